#!/usr/bin/env bash
# Builds the receive-state-machine fuzzer (clang, libFuzzer) and runs it
# briefly. FUZZ_SECONDS (default 30) sets the time, FUZZ_BUILD_DIR the build
# directory (default: the fuzz preset's). Non-interactive; exits non-zero on a
# crash, leaving the crashing input in the working directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fsm_fuzzer

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# New inputs go to the scratch corpus; the committed seeds stay as they are.
"$build/bin/fsm_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  "$corpus" fuzz/corpus/fsm </dev/null
