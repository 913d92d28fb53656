#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
# the default build, then the sanitizer builds and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== default build =="
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ "${TARVEX_QUICK:-0}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"

  echo "== ThreadSanitizer =="
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs"

  if [ -f fuzz/run.sh ]; then
    echo "== fuzzing (short) =="
    bash fuzz/run.sh
  fi
fi
echo "All tests passed."
