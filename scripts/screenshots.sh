#!/usr/bin/env bash
# Takes the README's pictures of the main window, in normal and in full
# (-debug) mode, and the History tab over a small record, under a virtual
# X server of 1280x720 (a small laptop screen): docs/screenshots/normal.png,
# full.png and history.png, each from a scratch configuration folder, so
# that they show the first launch
# whatever the user's own launcher keeps. The launcher grabs its own window when
# TARVEX_SCREENSHOT names a file, then quits. The Margin Scan dialog with a
# plot, docs/screenshots/margin-scan.png, comes from the window suite's scan
# against the simulated bench, which grabs the dialog when
# TARVEX_MARGIN_SCREENSHOT names a file.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
launcher="$build/bin/TarvexTool"
out="$PWD/docs/screenshots"

if [ ! -x "$launcher" ]; then
  echo "screenshots: $launcher is missing; build first (cmake --build --preset default)" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "screenshots: xvfb-run is missing; run scripts/install-deps.sh" >&2
  exit 1
fi
mkdir -p "$out"
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT

shoot() {
  local file=$1
  shift
  rm -f "$out/$file"
  mkdir -p "$config/$file"
  TARVEX_SCREENSHOT="$out/$file" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$config/$file" \
    xvfb-run --auto-servernum --server-args="-screen 0 1280x720x24" "$launcher" "$@" </dev/null
  if [ ! -s "$out/$file" ]; then
    echo "screenshots: no picture in $out/$file" >&2
    exit 1
  fi
  echo "screenshots: $out/$file"
}

shoot normal.png
shoot full.png -debug

# The History tab over a small record: two receiver tests (one with no
# adapter plugged in) and an operation, as the engine appends them.
record="$config/results.jsonl"
cat >"$record" <<'RECORD'
{"time":"2026-12-16T08:40:00Z","program":"TarvexToolCLI","version":"1.1.2","argv":["-L0","-L1","-G3","-L","0","-Pa","PRBS31","-Tt","RXBER","-D","All","-Wt","3","-X"],"run":"RXBER","dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"DWCTR","value":"0x5F5E100"},{"key":"ERRCTR","value":"0x0"},{"key":"Ret1_ERRCTR","value":"0x0"}],"status":0,"error":null}
{"time":"2026-12-16T08:41:10Z","program":"TarvexToolCLI","version":"1.1.2","argv":["-L0","-L1","-G3","-L","1","-Pa","PRBS31","-Tt","RXBER","-D","All","-Wt","3","-X"],"run":null,"dut":null,"results":[],"status":1,"error":"ERROR - No FTDI devices found. Exiting."}
{"time":"2026-12-16T08:42:30Z","program":"TarvexToolCLI","version":"1.1.2","argv":["-O","READ_LANE_MARGIN_CAP","-D","Router"],"run":"READ_LANE_MARGIN_CAP","dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"MarginingSupported","value":"1"}],"status":0,"error":null}
RECORD
TARVEX_RESULTS="$record" TARVEX_SCREENSHOT_TAB=History shoot history.png

rm -f "$out/margin-scan.png"
TARVEX_MARGIN_SCREENSHOT="$out/margin-scan.png" QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$(mktemp -d)" \
  xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24" \
  "$build/bin/tst_margin_scan" realScanPlotsTheProgramsNumbers >/dev/null </dev/null
if [ ! -s "$out/margin-scan.png" ]; then
  echo "screenshots: no picture in $out/margin-scan.png (build tst_margin_scan and tarvex-margin)" >&2
  exit 1
fi
echo "screenshots: $out/margin-scan.png"
