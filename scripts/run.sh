#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the product (the panel, tarnwickctl and the engine: the "product"
# build preset, no tests or benchmarks) and starts the control panel. On a
# machine without a display (neither DISPLAY nor WAYLAND_DISPLAY set) the
# panel cannot open its window, so this says so and prints the engine status
# with tarnwickctl instead: the command never waits on a window nobody can
# see. The build shares build/default with scripts/test.sh, which builds the
# rest on top of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset product -j"$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/default/bin/tarnwick "$@"
fi

echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): not opening the panel; engine status follows." >&2
exec build/default/bin/tarnwickctl status "$@"
