#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What watching program starts costs, beside the usual observers, in one run:
# a shell loop runs /bin/true N times (fork and exec each) with
#   - no observer,
#   - bpftrace counting sched_process_exec in the kernel,
#   - auditd with an execve rule,
#   - the engine (whole machine, default configuration),
# interleaved ROUNDS times so a change in the machine's load falls on all
# of them. For each: programs started per second, and the observer's CPU
# time (user + system, from /proc/<pid>/stat) per 1,000 programs. An
# observer that is not installed is said and left out:
#   apt-get install bpftrace auditd
# Needs root. auditd is started only when it is not running, with a rule of
# its own, and both are taken away at the end.
#   bench/engine/exec_cost.sh <Tarnwick_engine> [N] [ROUNDS]
set -euo pipefail
engine="$(readlink -f "$1")"
n="${2:-2000}"
rounds="${3:-3}"
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 1; }
tick="$(getconf CLK_TCK)"
work="$(mktemp -d)"
observer=""
started_auditd=""
rule=(always,exit -F arch=b64 -S execve -k tarnwick-bench)

cpu_ticks() { # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

stop_observer() {
  if [ -n "$observer" ]; then
    kill "$observer" 2>/dev/null || true
    # Not waited on by pid: the observer may not be this shell's child.
    for _ in $(seq 300); do kill -0 "$observer" 2>/dev/null || break; sleep 0.1; done
    observer=""
  fi
}

cleanup() {
  stop_observer
  auditctl -d "${rule[@]}" >/dev/null 2>&1 || true
  if [ -n "$started_auditd" ]; then
    kill "$started_auditd" 2>/dev/null || true
    auditctl -e 0 >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { # a condition, with a deadline; fails loudly
  local what="$1"; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  echo "timed out waiting for $what" >&2
  return 1
}

start_bpftrace() {
  # Its tracepoints need tracefs, mounted in a mount namespace of its own.
  unshare -m sh -c 'mount -t tracefs nodev /sys/kernel/tracing && exec bpftrace -e \
    "tracepoint:sched:sched_process_exec { @n = count(); }"' >"$work/bpftrace.out" 2>&1 &
  observer=$!
  wait_for "bpftrace to attach" grep -qs "Attaching" "$work/bpftrace.out"
}

start_auditd() {
  if ! pgrep -x auditd >/dev/null; then
    auditd
    wait_for "auditd to start" pgrep -x auditd >/dev/null
    started_auditd="$(pgrep -x auditd | head -1)"
  fi
  auditctl -e 1 >/dev/null
  auditctl -a "${rule[@]}" >/dev/null
  observer="$(pgrep -x auditd | head -1)"
}

start_engine() {
  rm -rf "$work/data"
  "$engine" run --data-dir "$work/data" >"$work/engine.out" 2>&1 &
  observer=$!
  wait_for "the engine to start" grep -qs '"Engine started"' "$work/data/Tarnwick.log.jsonl"
  sleep 1.5 # its first look at what already runs
}

run_loop() {
  local start end
  start="$(date +%s%N)"
  sh -c 'i=0; while [ $i -lt '"$n"' ]; do /bin/true; i=$((i+1)); done'
  end="$(date +%s%N)"
  echo $(( (end - start) / 1000 ))
}

measure() { # name
  local name="$1" before="" after us
  case "$name" in
    none) ;;
    bpftrace) command -v bpftrace >/dev/null || { echo "$name: not installed"; return; }; start_bpftrace ;;
    auditd) command -v auditd >/dev/null || { echo "$name: not installed"; return; }; start_auditd ;;
    engine) start_engine ;;
  esac
  [ -n "$observer" ] && before="$(cpu_ticks "$observer")"
  us="$(run_loop)"
  if [ -n "$observer" ]; then
    after="$(cpu_ticks "$observer")"
    awk -v name="$name" -v n="$n" -v us="$us" -v t="$((after - before))" -v tick="$tick" 'BEGIN {
      printf "%-9s %6.0f execs/s   observer CPU %5.0f ms per 1,000 execs\n", name, n / (us / 1e6), t * 1000 / tick * 1000 / n }'
  else
    awk -v name="$name" -v n="$n" -v us="$us" 'BEGIN { printf "%-9s %6.0f execs/s\n", name, n / (us / 1e6) }'
  fi
  case "$name" in
    auditd) auditctl -d "${rule[@]}" >/dev/null 2>&1 || true; observer="" ;;
    *) stop_observer ;;
  esac
}

echo "$n programs per run, $rounds rounds, $(nproc) cores"
for round in $(seq "$rounds"); do
  echo "round $round"
  for name in none bpftrace auditd engine; do measure "$name"; done
done
