#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
#  - every suite under AddressSanitizer + UndefinedBehaviorSanitizer (g++),
#  - the threaded parts (transport, the engine against the bench) under
#    ThreadSanitizer (clang, so both compilers' warnings are errors),
#  - a short fuzzing run of the sideband receiver (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every suite =="
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$((jobs * 2))"

echo "== ThreadSanitizer: transport and the engine against the bench =="
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target \
  transport_fsm_tests transport_connection_tests device_tests engine_e2e_tests
# Suites that were not built here register a *_NOT_BUILT placeholder.
ctest --preset tsan -j "$((jobs * 2))" -E '_NOT_BUILT'

echo "== fuzzing the sideband receiver (short) =="
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash fuzz/run.sh

echo "All tests passed."
