#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU time the panel spends over 60 s of idle polling: the real `tarnwick`
# on the offscreen platform, a data folder with a full alert log, stats and
# connections files, and no engine to start (the executable runs from a copy
# with no engine beside it). Usage: bench/app/idle_cpu.sh [build-folder] [seconds] [log-lines]
# (1000 lines by default: the panel reads the last 500, the rest lies before them).
set -euo pipefail
build=${1:-build/default}
secs=${2:-60}
lines=${3:-1000}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/ProgramData/Tarnwick"
cp "$build/bin/tarnwick" "$work/bin/"
data="$work/ProgramData/Tarnwick"
now=$(date +%s)
for i in $(seq 1 "$lines"); do
  printf '{"ts_unix":%d,"source":"Process","severity":"low","title":"noise %d","detail":"Image: a.exe\\nPath: C:\\\\a.exe"}\n' \
    $((now - 2 * lines - 1000 + 2 * i)) "$i"
done > "$data/Tarnwick.log.jsonl"
echo '{"total_alerts":1000,"threats":0,"actions":3,"quarantined":0,"uptime_secs":7200,"peak_risk":12}' > "$data/Tarnwick.stats.json"
echo '{"conns":[{"pid":1,"image":"a.exe","remote_addr":"1.2.3.4","remote_port":443,"state":"ESTABLISHED","flag":"ok"}]}' > "$data/Tarnwick.conns.json"

export ProgramData="$work/ProgramData" QT_QPA_PLATFORM=offscreen HOME="$work"
"$work/bin/tarnwick" >/dev/null 2>&1 &
pid=$!
sleep 3 # start-up is not idle polling
alive() { # a panel that failed to start would leave a zombie with a stat file
  local st
  read -r -a st < "/proc/$pid/stat" && [ "${st[2]}" != Z ] || { echo "the panel is not running" >&2; exit 1; }
}
alive
read -r -a before < "/proc/$pid/stat"
sleep "$secs"
alive
read -r -a after < "/proc/$pid/stat"
ticks=$(getconf CLK_TCK)
# Fields 14 and 15 (utime, stime) in clock ticks; the command name has no spaces.
used=$(( (after[13] + after[14]) - (before[13] + before[14]) ))
awk -v t="$used" -v hz="$ticks" -v s="$secs" \
  'BEGIN { printf "panel CPU over %d s idle: %.2f s (%.2f %% of one core)\n", s, t / hz, 100 * t / hz / s }'
