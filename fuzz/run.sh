#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each briefly: the receive
# state machine, the command line, the bench's scenario parser and the
# semaphore replies. FUZZ_SECONDS (default 6) is the time per target,
# FUZZ_BUILD_DIR the build directory (default: the fuzz preset's), FUZZ_TARGETS
# a subset. Non-interactive; exits non-zero on the first crash, leaving the
# crashing input in the working directory. Long runs and their figures:
# docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-6}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=${FUZZ_TARGETS:-fsm cli scenario semaphore}

cmake --preset fuzz -B "$build" >/dev/null
for t in $targets; do
  cmake --build "$build" --target "${t}_fuzzer"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in $targets; do
  echo "== ${t}_fuzzer, ${seconds} s =="
  mkdir -p "$scratch/$t"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  status=0
  "$build/bin/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch/$t" "fuzz/corpus/$t" </dev/null >"$scratch/$t.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$t.log"
    exit "$status"
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$t.log"
done
