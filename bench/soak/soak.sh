#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soak run: a panel watches a data folder on the offscreen platform while
# soak_writer.py appends RATE findings a second to its alert log for SECONDS.
# The panel's resident memory and CPU time are sampled from /proc at start
# (after 5 s of warm-up), middle and end. With bench_soak_panel (the panel
# with a stopwatch, the default) its own report adds the refresh times and
# the longest UI-thread stall; with the plain `tarnwick` only /proc is used.
# Usage: bench/soak/soak.sh [panel-executable] [seconds] [rate]
set -euo pipefail
exe=$(realpath "${1:-build/default/bin/bench_soak_panel}")
secs=${2:-600}
rate=${3:-200}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
panel=""
writer=""
trap 'kill $writer $panel 2>/dev/null || true; rm -rf "$work"' EXIT

# A copy of the panel alone in its folder: no engine beside it to start.
mkdir -p "$work/bin" "$work/ProgramData/Tarnwick"
cp "$exe" "$work/bin/"
data="$work/ProgramData/Tarnwick"
echo '{"total_alerts":0,"threats":0,"actions":0,"quarantined":0,"uptime_secs":1,"peak_risk":0}' > "$data/Tarnwick.stats.json"
echo '{"conns":[{"pid":1,"image":"a","remote_addr":"1.2.3.4","remote_port":443,"state":"ESTABLISHED","flag":"ok"}]}' > "$data/Tarnwick.conns.json"
: > "$data/Tarnwick.log.jsonl"

export ProgramData="$work/ProgramData" QT_QPA_PLATFORM=offscreen HOME="$work" XDG_CONFIG_HOME="$work/config"
report=$(( secs >= 60 ? secs / 10 : 5 ))
"$work/bin/$(basename "$exe")" "$secs" "$report" > "$work/report.txt" 2>"$work/panel.err" &
panel=$!
python3 "$here/soak_writer.py" "$data/Tarnwick.log.jsonl" "$rate" "$secs" &
writer=$!

ticks=$(getconf CLK_TCK)
sample() { # label: resident memory and CPU time of the panel now
  local rss stat
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$panel/status")
  read -r -a stat < "/proc/$panel/stat"
  awk -v l="$1" -v r="$rss" -v t=$(( stat[13] + stat[14] )) -v hz="$ticks" \
    'BEGIN { printf "%-6s rss %7d KiB  cpu %7.2f s\n", l, r, t / hz }'
}
sleep 5
sample start
sleep $(( secs / 2 - 5 ))
sample middle
sleep $(( secs / 2 - 3 ))
sample end
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
kill "$panel" 2>/dev/null || true
wait "$panel" 2>/dev/null || true
panel=""
writer=""
echo "log at the end: $(stat -c %s "$data/Tarnwick.log.jsonl") bytes, $(wc -l < "$data/Tarnwick.log.jsonl") findings"
cat "$work/report.txt"
