#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the panel weighs: resident memory and processor time over a window of
# seconds with its window shown and with it hidden to the tray; the time from
# a click on the tray icon to the first frame of the window built again; and
# the time from a finding appended to the log to its notification, shown and
# hidden. Each renderer mode in turn (the one the panel chooses for this
# machine, then OpenGL forced), on an X server of its own without a GPU, over
# a copy of the fixture data folder tests/data/screens, with a stand-in
# desktop (bench_tray_host: tray host, notification server, the hand on the
# icon and the close button) on a session bus of its own.
#
# Usage: bench/app/footprint.sh [build-folder] [seconds]   (default build/default, 60)
#   TARNWICK_BENCH_DISPLAY  X display number to start (default 94)
#   TARNWICK_BENCH_MODES    renderer modes, TARNWICK_RENDERER values (default "auto gpu";
#                           "software" also sets QT_QUICK_BACKEND=software)
#   TARNWICK_BENCH_PANEL    another panel executable to measure instead (a baseline)
#   TARNWICK_BENCH_LOG_LINES  a log of that many low findings in place of the
#                           fixture's own (the panel reads the last 500: a
#                           longer log shows what the part before them costs)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build/default}" && pwd)
secs=${2:-60}
display=${TARNWICK_BENCH_DISPLAY:-94}
modes=${TARNWICK_BENCH_MODES:-auto gpu}
panel=${TARNWICK_BENCH_PANEL:-$build/bin/tarnwick}
host_bin=$build/bin/bench_tray_host
samples=5

if [ -z "${TARNWICK_BENCH_ON_BUS:-}" ]; then
  # A session bus of its own: the tray host and the notification server
  # answer there and nowhere else.
  TARNWICK_BENCH_ON_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

for f in "$panel" "$host_bin"; do
  [ -x "$f" ] || { echo "missing $f (build the tarnwick and bench_tray_host targets)" >&2; exit 1; }
done
if [ -e "/tmp/.X$display-lock" ]; then
  echo "display :$display is taken; set TARNWICK_BENCH_DISPLAY" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=""
panel_pid=""
host_pid=""
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on :$display" >&2; exit 1; }

# ---- helpers ------------------------------------------------------------------

fail() { echo "FAIL: $*" >&2; exit 1; }

# The desktop's answer to one command (notifications arriving meanwhile are
# kept for `await_notified`).
ask() {
  local line
  echo "$1" >&"${HOST[1]}"
  while read -r -t 20 line <&"${HOST[0]}"; do
    case $line in
      notified*) echo "$line" >>"$work/notified" ;;
      *) echo "$line"; return 0 ;;
    esac
  done
  fail "the desktop did not answer '$1'"
}

# The time of the next notification.
await_notified() {
  local line
  if [ -s "$work/notified" ]; then
    line=$(head -n 1 "$work/notified")
    sed -i 1d "$work/notified"
  elif ! read -r -t 10 line <&"${HOST[0]}"; then
    fail "no notification within 10 s"
  fi
  set -- $line
  echo "$2"
}

ticks() { local st; read -r -a st <"/proc/$panel_pid/stat"; echo $((st[13] + st[14])); }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$panel_pid/status"; }
# Of the resident memory, the part backed by files (libraries, fonts): what
# a loaded graphics driver keeps mapped after its last context is gone.
file_kb() { awk '/^RssFile:/ {print $2}' "/proc/$panel_pid/status"; }
alive() { [ -r "/proc/$panel_pid/stat" ] && [ "$(awk '{print $3}' "/proc/$panel_pid/stat")" != Z ] || fail "the panel is not running"; }

# Resident memory (at the end, and the most seen) and processor time over
# `secs` seconds.
measure() {
  local label=$1 before after max=0 r end
  alive
  before=$(ticks)
  for _ in $(seq $((secs / 5))); do
    sleep 5
    alive
    r=$(rss_kb)
    [ "$r" -gt "$max" ] && max=$r
  done
  after=$(ticks)
  end=$(rss_kb)
  awk -v m="$mode_label" -v l="$label" -v e="$end" -v x="$max" -v f="$(file_kb)" -v t=$((after - before)) \
      -v hz="$(getconf CLK_TCK)" -v s="$secs" \
      'BEGIN { printf "%-9s %-7s %7.1f MB %7.1f MB %7.1f MB %8.2f %%\n", m, l, e / 1024, x / 1024, f / 1024, 100 * t / hz / s }' \
    >>"$work/results"
}

median() { sort -n | awk '{v[NR] = $1} END { if (NR == 0) print "n/a"; else printf "%d", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -n 1; }

# Findings appended to the log, one every 4 s (the panel shows at most three
# popups in ten seconds), each timed to its notification.
notify_latency() {
  local label=$1 i appended notified out=""
  for i in $(seq $samples); do
    sleep 4
    appended=$(ask "append $data/Tarnwick.log.jsonl {\"ts_unix\":$(date +%s),\"source\":\"Network\",\"severity\":\"Critical\",\"title\":\"bench $label $i\",\"detail\":\"Remote: 203.0.113.7:4444\"}")
    [[ $appended == appended* ]] || fail "could not append to the log"
    notified=$(await_notified)
    out+="$((notified - ${appended#appended })) "
  done
  echo "$out"
}

# Milliseconds of the first line matching `pattern` in the panel's log after
# line `from`, waiting up to 5 s.
log_time_after() {
  local from=$1 pattern=$2 t
  for _ in $(seq 50); do
    t=$(tail -n +"$((from + 1))" "$log" | awk -v p="$pattern" 'index($0, p) { printf "%d", $1 * 1000; exit }')
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.1
  done
  echo ""
}

# ---- one renderer mode ------------------------------------------------------------

run_mode() {
  mode=$1
  rm -rf "$work/run"
  mkdir -p "$work/run/bin" "$work/run/ProgramData/Tarnwick"
  # The panel runs from a folder with no engine beside it: it starts none.
  cp "$panel" "$work/run/bin/tarnwick"
  data=$work/run/ProgramData/Tarnwick
  cp -r "$source_dir/tests/data/screens/." "$data/"
  rm -rf "$data/configs"
  cp "$source_dir/tests/data/screens/configs/enterprise.json" "$data/Tarnwick.config.json"
  if [ -n "${TARNWICK_BENCH_LOG_LINES:-}" ]; then
    local now i
    now=$(date +%s)
    for i in $(seq 1 "$TARNWICK_BENCH_LOG_LINES"); do
      printf '{"ts_unix":%d,"source":"Process","severity":"low","title":"noise %d","detail":"Image: a.exe\\nPath: /opt/a"}\n' \
        $((now - 2 * TARNWICK_BENCH_LOG_LINES - 1000 + 2 * i)) "$i"
    done >"$data/Tarnwick.log.jsonl"
  fi
  log=$work/panel-$mode.log
  : >"$work/notified"

  coproc HOST { exec "$host_bin"; }
  host_pid=$HOST_PID
  # "software" is also said in Qt's own words, for a baseline panel that
  # knows no TARNWICK_RENDERER.
  local qt_backend=()
  [ "$mode" = software ] && qt_backend=(QT_QUICK_BACKEND=software)
  env "${qt_backend[@]}" QT_LOGGING_RULES="tarnwick.app.debug=true" QT_MESSAGE_PATTERN='%{time boot} %{message}' \
    TARNWICK_RENDERER="$mode" ProgramData="$work/run/ProgramData" HOME="$work/run" \
    "$work/run/bin/tarnwick" >"$log" 2>&1 &
  panel_pid=$!
  [[ $(ask wait-item) == item* ]] || fail "the panel's tray icon did not register"
  sleep 8 # start-up is not what is measured
  [ "$(ask "mapped Tarnwick")" = "mapped 1" ] || fail "the window is not on screen"
  chosen=$(awk '/renderer:/ { sub(/.*renderer: /, ""); print; exit }' "$log")
  mode_label=$mode
  case $chosen in *software*) mode_label="$mode:sw" ;; *system*) mode_label="$mode:gl" ;; esac

  measure shown
  shown_notify=$(notify_latency shown)

  [ "$(ask "close Tarnwick")" = "closed 1" ] || fail "could not close the window"
  sleep 8
  [ "$(ask "mapped Tarnwick")" = "mapped 0" ] || fail "the window is still on screen after closing it"
  measure hidden
  hidden_notify=$(notify_latency hidden)

  # Open from the tray, close again: each time from the click to the first
  # frame of the window built anew.
  reopen=""
  for _ in $(seq $samples); do
    local lines clicked frame
    lines=$(wc -l <"$log")
    clicked=$(ask click)
    frame=$(log_time_after "$lines" "first frame")
    [ -n "$frame" ] && reopen+="$((frame - ${clicked#clicked })) "
    sleep 1
    [ "$(ask "mapped Tarnwick")" = "mapped 1" ] || fail "the tray click did not bring the window back"
    lines=$(wc -l <"$log")
    ask "close Tarnwick" >/dev/null
    log_time_after "$lines" "released" >/dev/null
    sleep 1
  done

  {
    echo "$mode_label renderer:$chosen"
    echo "$mode_label tray click -> first frame (ms): $reopen (median $(tr ' ' '\n' <<<"$reopen" | grep . | median), max $(tr ' ' '\n' <<<"$reopen" | grep . | maximum))"
    echo "$mode_label finding -> notification, shown (ms): $shown_notify (median $(tr ' ' '\n' <<<"$shown_notify" | grep . | median))"
    echo "$mode_label finding -> notification, hidden (ms): $hidden_notify (median $(tr ' ' '\n' <<<"$hidden_notify" | grep . | median))"
  } >>"$work/notes"

  kill "$panel_pid"
  wait "$panel_pid" 2>/dev/null || true
  panel_pid=""
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

: >"$work/results"
: >"$work/notes"
for m in $modes; do
  echo "measuring renderer mode '$m' ($secs s shown, $secs s hidden)..." >&2
  run_mode "$m"
done

echo "panel: $panel"
echo "Xvfb :$display, no GPU; data: tests/data/screens${TARNWICK_BENCH_LOG_LINES:+ with a ${TARNWICK_BENCH_LOG_LINES}-line log}; ${secs} s per state; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-9s %-7s %10s %10s %10s %10s\n" mode window "RSS end" "RSS max" "of files" "CPU/core"
cat "$work/results"
cat "$work/notes"
