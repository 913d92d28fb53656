#!/usr/bin/env bash
# Runs the Windows build's unit suites, a subset of the end-to-end suite, the
# window's suites and the window itself under wine, in a private wine prefix.
# The end-to-end side (harness, bench) comes from a Linux build.
# Usage: scripts/test-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build-windows}")
linux=$(realpath "${2:-build-asan}")
logs="$win/test-logs"
mkdir -p "$logs"

# The window's run on the real `windows` platform needs a display: one
# Xvfb for the whole run, started before the wine prefix's services so they
# have it too.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x960x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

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
bench_pid=
stop_all() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$bench_pid" ]; then kill "$bench_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap stop_all EXIT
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
    if [ -f "$logs/$name.txt" ]; then tail -n 60 "$logs/$name.txt"; fi
  fi
}

# Every *_tests.exe: among them the process helper's table (process_tests)
# and the fixture controller's run with its last resort
# (transport_controller_tests), which start the child programs beside them.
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

echo "-- the window's suites (Qt 6 for Windows, offscreen platform)"
# The form and its command lines, the field views, and of the Margin Scan's
# suite the cases that hold on every platform: the argument vector, the
# progress lines, the plot model and CSV (its other cases start POSIX
# stand-ins or compare POSIX paths; its runs against the bench skip here).
# wine passes no QT_QPA_PLATFORM on to the program: -platform says it. And
# no display: under wine an offscreen program that has one can hang waiting
# for the prefix's desktop.
offscreen() {
  local suite=$1
  shift
  # QtTest's report into a file of its own: its standard output does not
  # reach a redirect under wine.
  run "$suite" timeout -k 10 300 env -u DISPLAY wine "$win/bin/$suite.exe" -platform offscreen \
    -o "Z:$logs/$suite.txt,txt" "$@"
}
for suite in tst_form tst_field_view; do
  [ -f "$win/bin/$suite.exe" ] && offscreen "$suite"
done
[ -f "$win/bin/tst_margin_scan.exe" ] && offscreen tst_margin_scan \
  argumentVectorFromTheForm formStateGivesTheScanForm progressLines plotModelAndCsvFromTheJson

if [ -f "$win/bin/tst_external_bench.exe" ] && [ -x "$linux/bin/tarvex-bench" ]; then
  echo "-- the window on the windows platform (wine, Xvfb) against the bench on TCP"
  bench_dir=$(mktemp -d)/bench
  "$linux/bin/tarvex-bench" --dir "$bench_dir" --tcp >"$logs/external-bench.log" 2>&1 &
  bench_pid=$!
  for _ in $(seq 100); do [ -f "$bench_dir/adapters" ] && break; sleep 0.1; done
  # An RXBER from the window to its summary box (the screen saved then),
  # Stop of the engine and of a Margin Scan through the stop event.
  run tst_external_bench timeout -k 10 400 env TARVEX_EXTERNAL_BENCH="$bench_dir" \
    TARVEX_ADAPTER=d2xx TARVEX_D2XX_BENCH="$bench_dir" \
    Halden_GUI_path="Z:$win/bin/tarvex-fixture-tcp.exe" \
    TARVEX_SCREENSHOT="Z:$logs/windows-rxber.png" \
    wine "$win/bin/tst_external_bench.exe" -platform windows -o "Z:$logs/tst_external_bench.txt,txt"
  kill "$bench_pid" 2>/dev/null || true
  wait "$bench_pid" 2>/dev/null || true
  bench_pid=
fi

echo "-- start-up of TarvexTool.exe: version, console mode, missing files"
version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check_launcher() {
  local out status
  out=$(wine "$win/bin/TarvexTool.exe" -V 2>&1 | tr -d '\r') && [ "$out" = "Version: $version" ] || {
    echo "TarvexTool.exe -V: $out"; return 1; }
  # -cli returns the engine's status: 2 for an unknown option.
  status=0
  Halden_GUI_path=none wine "$win/bin/TarvexTool.exe" -cli -O NO_SUCH_OPERATION >"$logs/cli.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] && grep -q 'FINISHED COMMAND' "$logs/cli.out" || {
    echo "TarvexTool.exe -cli: status $status"; cat "$logs/cli.out"; return 1; }
  # cli.flag beside the program makes every start console mode.
  local copy
  copy=$(mktemp -d)
  cp -r "$win/bin/." "$copy/"
  touch "$copy/cli.flag"
  status=0
  Halden_GUI_path=none wine "$copy/TarvexTool.exe" -O NO_SUCH_OPERATION >"$logs/cli-flag.out" 2>&1 || status=$?
  rm "$copy/cli.flag"
  [ "$status" -eq 2 ] && grep -q 'RUNNING COMMAND' "$logs/cli-flag.out" || {
    echo "cli.flag: status $status"; cat "$logs/cli-flag.out"; rm -rf "$copy"; return 1; }
  # The platform plugin missing: named, not a silent exit.
  rm "$copy/platforms/qwindows.dll"
  status=0
  out=$(TARVEX_NO_MESSAGE_BOX=1 QT_QPA_PLATFORM= wine "$copy/TarvexTool.exe" 2>&1) || status=$?
  rm -rf "$copy"
  [ "$status" -eq 1 ] && grep -q 'platforms.qwindows.dll is missing' <<<"$out" || {
    echo "missing plugin: status $status: $out"; return 1; }
}
run launcher_startup check_launcher

installer=$(ls "$win"/package/TarvexTool-*-setup.exe 2>/dev/null | tail -n1 || true)
if [ -n "$installer" ]; then
  echo "-- the installer: silent install into a fresh prefix, the programs from there, uninstall"
  check_installer() {
    local prefix dir out
    prefix=$(mktemp -d)/wineprefix
    # A prefix of its own, with its own wine server.
    WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wine "$installer" /S || { echo "install failed"; return 1; }
    dir="$prefix/drive_c/Program Files/TarvexTool"
    [ -f "$dir/TarvexTool.exe" ] && [ -f "$dir/platforms/qwindows.dll" ] || {
      echo "nothing installed in $dir"; ls -R "$prefix/drive_c/Program Files" | head -40; return 1; }
    ls "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TarvexTool/TarvexTool.lnk" >/dev/null || {
      echo "no Start-menu entry"; return 1; }
    # The engine's -V changes nothing (the launcher answers it): the engine
    # starts from the installed folder and, with no vendor driver in this
    # prefix, names the missing ftd2xx.dll.
    out=$(cd "$dir" && Halden_GUI_path='C:\windows\system32\cmd.exe' WINEPREFIX=$prefix \
          wine ./TarvexToolCLI.exe -V 2>&1 | tr -d '\r')
    echo "TarvexToolCLI.exe -V: $out"
    grep -q 'the FTDI D2XX driver (ftd2xx.dll) is not installed' <<<"$out" || return 1
    out=$(cd "$dir" && WINEPREFIX=$prefix wine ./TarvexTool.exe -V 2>&1 | tr -d '\r')
    echo "TarvexTool.exe -V: $out"
    [ "$out" = "Version: $version" ] || return 1
    # The window's default results folder, asked from the installed folder:
    # the user's %LOCALAPPDATA%, not C:\Program Files (the check's program
    # copied in and taken out again before the uninstall).
    cp "$win/bin/user_folders_tests.exe" "$dir/"
    WINEPREFIX=$prefix wine "$dir/user_folders_tests.exe" --gtest_filter='DefaultResultsFolder.*' ||
      { rm -f "$dir/user_folders_tests.exe"; echo "default results folder in the install folder"; return 1; }
    rm -f "$dir/user_folders_tests.exe"
    WINEPREFIX=$prefix wine "$dir/Uninstall.exe" /S || { echo "uninstall failed"; return 1; }
    # The uninstaller runs from a copy of itself: wait for it to finish.
    WINEPREFIX=$prefix wineserver -w
    [ ! -e "$dir" ] || { echo "left behind:"; ls -R "$dir"; return 1; }
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$(dirname "$prefix")"
  }
  run installer check_installer
fi

echo "Windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
