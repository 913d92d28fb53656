#!/usr/bin/env bash
# Fills a private prefix with what the Windows cross-build needs from Debian's
# packages: GoogleTest/GoogleMock built from /usr/src/googletest with the
# mingw-w64 toolchain, and the CLI11 and nlohmann-json headers with their
# CMake configs. A private prefix rather than Debian's own configs, which
# would put -isystem /usr/include (Linux headers) on the Windows compile line.
# Usage: scripts/windows-deps.sh [PREFIX]   (default: build-windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "${1:-build-windows-deps}")
stamp="$prefix/.complete"

if [ -f "$stamp" ]; then
  exit 0
fi

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/share/cmake"

cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/toml++ "$prefix/include/"
cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

work="$prefix/googletest-build"
cmake -S /usr/src/googletest -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$work" -j "$(nproc)" >/dev/null
cmake --install "$work" >/dev/null
rm -rf "$work"
touch "$stamp"
echo "Windows dependencies in $prefix"
