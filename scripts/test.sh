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

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
logs=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-test.XXXXXX")

# Each stage's wall time, printed as a table at the end (also after a
# failure), so a change that makes the command slower is seen at once.
stages=()
stage_start=$(date +%s)
stage() {
  local now
  now=$(date +%s)
  stages+=("$1|$((now - stage_start))")
  stage_start=$now
}
report() {
  local total=0 row name secs
  echo
  echo "== time per stage =="
  for row in "${stages[@]}"; do
    name=${row%|*}; secs=${row##*|}; total=$((total + secs))
    printf '  %-44s %4d min %02d s\n' "$name" $((secs / 60)) $((secs % 60))
  done
  printf '  %-44s %4d min %02d s\n' "total" $((total / 60)) $((total % 60))
  # ctest's own timings of the sanitizer passes, summed per GoogleTest suite
  # (the part of a test name before its first dot).
  if ls "$logs"/ctest-*.log >/dev/null 2>&1; then
    echo "== slowest ten suites (summed over their cases, per pass) =="
    cat "$logs"/ctest-*.log |
      sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: *\([^ ]*\) .* \([0-9.]*\) sec$/\1 \2/p' |
      awk '{ split($1, p, "."); t[p[1]] += $2 } END { for (s in t) printf "%10.1f s  %s\n", t[s], s }' |
      sort -rn | head -10
  fi
}
trap 'report; rm -rf "$logs"' EXIT

bash scripts/install-deps.sh
stage "install packages"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every suite =="
cmake --preset asan
cmake --build --preset asan -j "$jobs"
stage "ASan+UBSan: build"
ctest --preset asan -j "$((jobs * 2))" | tee "$logs/ctest-asan.log"
stage "ASan+UBSan: suites"

echo "== ThreadSanitizer: transport, the engine against the bench, the bench and its scope, SCPI =="
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target \
  transport_fsm_tests transport_connection_tests transport_close_tests device_tests \
  record_tests engine_e2e_tests process_tests transport_controller_tests \
  scpi_tests sim_tests
stage "TSan: build"
# Suites that were not built here register a *_NOT_BUILT placeholder. The
# vendor variants and the margin scan's table of cases drive the same
# transport as the rest and start no threads of their own, so they run under
# AddressSanitizer only (the scan's stop line keeps its thread here). The
# manual pages and completion are checked where their generator is built.
ctest --preset tsan -j "$((jobs * 2))" -E '_NOT_BUILT|Asv|Corvane|Qn5|MarginScanCases|Docgen' |
  tee "$logs/ctest-tsan.log"
stage "TSan: suites"

echo "== fuzzing: receiver, command line, scenario parser, semaphore replies (short) =="
FUZZ_SECONDS="${FUZZ_SECONDS:-6}" bash fuzz/run.sh
stage "fuzzing: build and runs"

echo "== Windows: cross-build, unit suites and end-to-end subset under wine =="
bash scripts/windows-deps.sh build-windows-deps
cmake --preset windows
stage "Windows: dependencies"
cmake --build --preset windows -j "$jobs"
stage "Windows: build"
bash scripts/package-windows.sh >/dev/null
stage "Windows: package and installer"
bash scripts/test-windows.sh build-windows build-asan
stage "Windows: suites under wine"

echo "== Debian package =="
bash scripts/package-deb.sh
stage "Debian package: build, lintian, run"

echo "All tests passed."
