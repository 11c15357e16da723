#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the product and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target tarnwickctl
exec build/default/bin/tarnwickctl status "$@"
