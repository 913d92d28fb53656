#!/usr/bin/env bash
# Makes the Windows package: a zip with TarvexToolCLI.exe (cross-built with
# mingw-w64, statically linked: it needs no runtime DLLs), a short Windows
# README and SHA256SUMS. The test-only ftd2xx.dll stand-in is never packed:
# the engine uses the vendor's driver on the user's machine.
# Usage: scripts/package-windows.sh [OUTPUT_DIR]   (default: build-windows/package)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build-windows/package}")

bash scripts/install-deps.sh
bash scripts/windows-deps.sh build-windows-deps
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target TarvexToolCLI

version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="TarvexTool-$version-windows-x64"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"

x86_64-w64-mingw32-strip -o "$stage/TarvexToolCLI.exe" build-windows/bin/TarvexToolCLI.exe
# Windows line ends, so that every editor shows the README as written.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
(cd "$stage" && sha256sum TarvexToolCLI.exe README.txt >SHA256SUMS)

(cd "$out" && zip -q -r -X "$name.zip" "$name")
echo "$out/$name.zip"
(cd "$stage" && cat SHA256SUMS)
cd "$root"
