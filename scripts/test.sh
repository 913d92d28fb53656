#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
#  - every suite under AddressSanitizer + UndefinedBehaviorSanitizer (g++),
#  - the threaded parts (transport, the engine against the bench) under
#    ThreadSanitizer (clang, so both compilers' warnings are errors),
#  - a short fuzzing run of the sideband receiver (clang, libFuzzer),
#  - the Windows engine: cross-built with mingw-w64, its unit suites and a
#    subset of the end-to-end suite run under wine (through the stand-in
#    ftd2xx.dll against the bench on TCP).
#  - the Debian package: built, checked by lintian, unpacked and run
#    against its own bench (scripts/package-deb.sh).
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
  transport_fsm_tests transport_connection_tests transport_close_tests device_tests \
  record_tests engine_e2e_tests process_tests transport_controller_tests
# Suites that were not built here register a *_NOT_BUILT placeholder. The
# vendor variants and the margin scan's table of cases drive the same
# transport as the rest and start no threads of their own, so they run under
# AddressSanitizer only (the scan's stop line keeps its thread here). The
# manual pages and completion are checked where their generator is built.
ctest --preset tsan -j "$((jobs * 2))" -E '_NOT_BUILT|Asv|Corvane|Qn5|MarginScanCases|Docgen'

echo "== fuzzing: receiver, command line, scenario parser, semaphore replies (short) =="
FUZZ_SECONDS="${FUZZ_SECONDS:-6}" bash fuzz/run.sh

echo "== Windows: cross-build, unit suites and end-to-end subset under wine =="
bash scripts/windows-deps.sh build-windows-deps
cmake --preset windows
cmake --build --preset windows -j "$jobs"
bash scripts/package-windows.sh >/dev/null
bash scripts/test-windows.sh build-windows build-asan

echo "== Debian package =="
bash scripts/package-deb.sh

echo "All tests passed."
