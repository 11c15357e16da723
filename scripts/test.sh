#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test, in stages:
#   default  the default build (g++, RelWithDebInfo): the whole suite, the
#            fuzz harnesses replaying their seeds included;
#   load     the default build's engine scenario tests and detection coverage
#            suite (label "load") again, with every core kept busy by
#            processes this script starts and stops: what a test waits for
#            must come also when the machine is loaded;
#   fuzz     the fuzz preset (clang, libFuzzer with AddressSanitizer and
#            UndefinedBehaviorSanitizer): each parser of outside input for a
#            bounded number of inputs and seconds per harness;
#   asan     the asan preset (g++, AddressSanitizer + UndefinedBehaviorSanitizer):
#            the whole suite again, so a memory or UB fault fails CI even
#            where the plain build happens to survive it; all but the Debian
#            package check (a sanitizer build is no package to ship) and the
#            coverage suite's fallback path (the engine's scenario tests
#            already run that path's code here; the suite's BPF path runs).
#   windows  the windows preset (mingw-w64 cross build): core, CLI, the
#            Windows backend against stub executables, the GUI tests and
#            the installer, all under Wine. Its toolchain is prepared first
#            (scripts/windows-toolchain.sh), as every other dependency is.
# Needs no display and no running session bus: the GUI tests use the
# offscreen platform and each run gets a private D-Bus session.
# TARNWICK_TEST_STAGES (default "default load fuzz asan windows") picks the
# stages, e.g. TARNWICK_TEST_STAGES=default for the plain build alone.
set -euo pipefail
cd "$(dirname "$0")/.."
all_stages="default load fuzz asan windows"
stages="${TARNWICK_TEST_STAGES:-$all_stages}"
for stage in $stages; do
  case " $all_stages " in
    *" $stage "*) ;;
    *) echo "Unknown stage '$stage' in TARNWICK_TEST_STAGES (stages: $all_stages)" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
if [[ " $stages " == *" windows "* ]]; then
  # Before the first build, so a toolchain that cannot be had fails the run
  # at once rather than after the Linux stages.
  if ! scripts/windows-toolchain.sh >/dev/null; then
    echo "== windows: the toolchain could not be prepared (said above); leave the stage out with" \
      "TARNWICK_TEST_STAGES=\"${stages//windows/}\"" >&2
    exit 1
  fi
fi
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
# Most tests wait on timers, processes and sockets rather than the CPU, so
# ctest runs more of them at once than there are cores; tests that must not
# overlap say so with a resource lock, and the engine tests take slots of
# tests/engine-slots.json.
test_jobs=$((jobs * 2))

# The load stage's busy processes: one per core, each ended by this script
# or, should it be killed itself, after half an hour at the latest.
busy=()
stop_busy() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
  fi
}
trap stop_busy EXIT

for stage in $stages; do
  started=$SECONDS
  preset=$stage
  if [ "$stage" = load ]; then
    preset=default
  fi
  echo "== $stage: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $stage: test (built in $((SECONDS - started)) s)" >&2
  case "$stage" in
    asan)
      # Qt's own libraries are not instrumented: leaks they keep until exit
      # are not ours to fix, every other report fails the run (but the one
      # false report tests/sanitizers/asan.supp names).
      ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:suppressions=$PWD/tests/sanitizers/asan.supp" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        dbus-run-session -- ctest --preset asan -j"$test_jobs"
      ;;
    load)
      for _ in $(seq "$jobs"); do
        timeout 1800 sha256sum /dev/zero >/dev/null &
        busy+=($!)
      done
      echo "== load: $jobs busy processes (sha256sum /dev/zero) beside the tests" >&2
      dbus-run-session -- ctest --preset load -j"$test_jobs"
      stop_busy
      ;;
    fuzz)
      # The harnesses are CPU-bound under a cap per harness: one per core.
      runs=$(sed -n 's/^TARNWICK_FUZZ_RUNS:STRING=//p' build/fuzz/CMakeCache.txt)
      secs=$(sed -n 's/^TARNWICK_FUZZ_SECONDS:STRING=//p' build/fuzz/CMakeCache.txt)
      echo "== fuzz: each harness for $runs inputs or $secs s, whichever ends first, $jobs at a time" >&2
      ctest --preset fuzz -j"$jobs"
      ;;
    windows)
      ctest --preset windows -j"$jobs"
      ;;
    *)
      dbus-run-session -- ctest --preset "$stage" -j"$test_jobs"
      ;;
  esac
  echo "== $stage: done in $((SECONDS - started)) s" >&2
done
