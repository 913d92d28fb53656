#!/usr/bin/env bash
# Runs the Windows build's unit suites and a subset of the end-to-end suite
# under wine, in a private wine prefix. The end-to-end side (harness, bench)
# comes from a Linux build.
# Usage: scripts/test-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build-windows}")
linux=$(realpath "${2:-build-asan}")
logs="$win/test-logs"
mkdir -p "$logs"

export WINEPREFIX="$win/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No dialogs offering to install Mono or Gecko into the new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# One wine server for the whole run (-p: it stays between programs, so each
# start is fast); the prefix's services start here, apart from any pipe a
# test reads. Stopped at the end, also on failure.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Debian's wine64 alone has no 32-bit part: wineboot says so and still makes
# the 64-bit prefix, which is all these programs need.
wineboot -i >"$logs/wineboot.log" 2>&1 || true
if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
  cat "$logs/wineboot.log"
  echo "no wine prefix in $WINEPREFIX" >&2
  exit 1
fi

failed=0
passed=0
run() {
  local name=$1
  shift
  local start=$SECONDS
  if "$@" >"$logs/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "  passed  $name ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "  FAILED  $name ($((SECONDS - start)) s):"
    tail -n 60 "$logs/$name.log"
  fi
}

echo "-- unit suites (TarvexToolCLI.exe's libraries, under wine)"
for exe in "$win"/bin/*_tests.exe; do
  run "$(basename "$exe" .exe)" wine "$exe"
done

echo "-- end to end: TarvexToolCLI.exe through the stand-in ftd2xx.dll, bench on TCP"
export TARVEX_E2E_WINDOWS_BIN="$win/bin"
run windows_e2e_tests "$linux/bin/windows_e2e_tests"
# A part of the end-to-end suite, about 30 cases of what holds on every
# platform (each wine start costs time): entry and exits, controller reset,
# retimer count, the error exit, semaphore mode, port-operation completion
# codes, bring-up, BER counting, TxFFE, and one case each of receiver
# compliance per DUT type, transmitter compliance and electrical idle.
run engine_e2e_subset "$linux/bin/engine_e2e_tests" --gtest_filter="$(tr -d ' \n' <<'FILTER'
Help.*:ControllerInit.*:RetimersCtr.*:ErrorExit.*:SemaphoreMode.*:NoOperation/*:
Operation/*:Link/*:Counters/*:Receiver/Txffe.*:
Receiver/Compliance.*/Router:Receiver/Compliance.*/ReceptacleBehindTwoRetimers:
Receiver/Compliance.*/UseLastDetection:
Tx/Transmitter.*/ReceptacleBehindTwoRetimersLanesSwapped:Idle/*/OneLane
FILTER
)"

echo "Windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
