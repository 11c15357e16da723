#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test. Needs no display and no running
# session bus: the GUI tests use the offscreen platform and the whole run
# gets a private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- ctest --preset default -j"$(nproc)"
