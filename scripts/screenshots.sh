#!/usr/bin/env bash
# Takes the README's pictures of the main window, in normal and in full
# (-debug) mode, under a virtual X server of 1280x720 (a small laptop
# screen): docs/screenshots/normal.png and docs/screenshots/full.png, each
# from a scratch configuration folder, so that they show the first launch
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

rm -f "$out/margin-scan.png"
TARVEX_MARGIN_SCREENSHOT="$out/margin-scan.png" QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$(mktemp -d)" \
  xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24" \
  "$build/bin/tst_margin_scan" realScanPlotsTheProgramsNumbers >/dev/null </dev/null
if [ ! -s "$out/margin-scan.png" ]; then
  echo "screenshots: no picture in $out/margin-scan.png (build tst_margin_scan and tarvex-margin)" >&2
  exit 1
fi
echo "screenshots: $out/margin-scan.png"
