#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the Windows engine under Wine, in a Wine prefix of its own:
#   - the share of short-lived programs the process snapshots miss: a cmd
#     loop inside Wine starts a renamed copy of cmd from %TEMP% that exits at
#     once, N times, and the alert log is counted for them;
#   - the engine's CPU time and resident memory over a minute of idling.
#   bench/windows-engine.sh <windows build dir> [N]
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${2:-100}"
source="$(cd "$(dirname "$0")/.." && pwd)"
work="$build/bench-engine"
rm -rf "$work"
mkdir -p "$work"
qt="${TARNWICK_MINGW_QT:-$HOME/.cache/tarnwick/mingw-qt}/qt"
dirs=()
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  dirs+=("$(dirname "$(readlink -f "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")")
done
run() { "$source/cmake/wine-run.sh" "$work/wine" "$qt" "${dirs[@]}" -- "$@"; }
run cmd /c exit
export WINEPREFIX="$work/wine" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
data="$WINEPREFIX/drive_c/ProgramData/Tarnwick"

run "$build/bin/Tarnwick_engine.exe" run >/dev/null 2>&1 &
for _ in $(seq 600); do [ -f "$data/Tarnwick.stats.json" ] && break; sleep 0.1; done
[ -f "$data/Tarnwick.stats.json" ] || { echo "the engine did not start" >&2; exit 1; }
pid="$(for p in $(pgrep -f "Tarnwick_engine.exe run"); do
  [ "$(cat /proc/"$p"/comm)" = "Tarnwick_engine" ] && echo "$p"; done | head -n 1)"
[ -n "$pid" ] || pid="$(pgrep -n -f 'Tarnwick_engine.exe')"

# Idle: a minute with nothing happening in the prefix.
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0="$(ticks)"
sleep 60
t1="$(ticks)"
hz="$(getconf CLK_TCK)"
rss="$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")"
echo "idle: $(( (t1 - t0) * 1000 / hz )) ms of CPU in 60 s; resident $(( rss / 1024 )) MiB"

# Short-lived programs.
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp"
cp "$WINEPREFIX/drive_c/windows/system32/cmd.exe" "$temp/twprobe.exe"
before=0
run cmd /c "for /L %i in (1,1,$runs) do @%TEMP%\\twprobe.exe /c exit" >/dev/null 2>&1
sleep 3
seen="$(grep 'Program run from a temporary folder' "$data/Tarnwick.log.jsonl" | grep -c 'twprobe.exe' || true)"
seen=$(( seen - before ))
echo "short-lived programs: $runs started, $seen seen, $(( (runs - seen) * 100 / runs ))% missed"
