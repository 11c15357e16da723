#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program of the build under Wine, as ctest and the test
# discovery do through CMAKE_CROSSCOMPILING_EMULATOR:
#   wine-run.sh <wine prefix> <qt folder> <runtime dll folder>... -- <program> [args]
# Without a program it only makes the prefix.
# The prefix is private to the build tree, so no other Wine user's programs
# or settings are seen, and its own wineserver is used. The Windows Qt's
# DLLs, plugins and QML modules are found through the environment, the
# mingw runtime DLLs through Wine's PATH.
set -euo pipefail
prefix="$1"
qt="$2"
shift 2
path="Z:${qt}/bin"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  path="$path;Z:$1"
  shift
done
shift

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts while the prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPATH="$path"
export QT_PLUGIN_PATH="Z:${qt}/plugins"
export QML_IMPORT_PATH="Z:${qt}/qml"
# The GUI tests run on the offscreen platform, which under Wine finds no
# fonts unless given a folder (Segoe UI is not there), and draw with the
# software renderer: Direct3D draws nothing under Wine.
export QT_QPA_FONTDIR="${QT_QPA_FONTDIR:-Z:/usr/share/fonts/truetype/dejavu}"
export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-software}"
# Wine keeps the caller's QT_* variables from Windows programs (they would
# be meant for a Linux Qt) but hands over WINEQT_* ones without the WINE.
for name in $(compgen -e); do
  case "$name" in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done
mkdir -p "$prefix"
# One process creates the prefix; the others wait for it.
if [ ! -f "$prefix/system.reg" ]; then
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
if [ "$#" -eq 0 ]; then
  exit 0
fi

# Wine's own background processes (services, explorer), started by whichever
# program finds none running, inherit that program's output streams and
# outlive it; a caller waiting for the end of the output (ctest) would wait
# for them. So the program writes to files, copied out once it has ended.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# Now and then, on a busy machine, Wine gives up on a program before it
# runs (no byte written, a failure status, a few hundredths of a second):
# every program of the build writes something when it runs, so a silent
# failure is started again, twice at most, and said on the error stream.
for attempt in 1 2 3; do
  status=0
  /usr/lib/wine/wine64 "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  echo "wine-run.sh: $1 ended with status $status before writing anything; starting it again" >&2
done
cat "$err" >&2
cat "$out"
exit "$status"
