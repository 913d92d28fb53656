#!/usr/bin/env bash
# Fills a private prefix with what the Windows cross-build needs from Debian's
# packages: GoogleTest/GoogleMock built from /usr/src/googletest with the
# mingw-w64 toolchain, the CLI11 and nlohmann-json headers with their CMake
# configs, and Qt 6 for Windows (qtbase 6.4.2 built from Debian's qt6-base
# source package) in PREFIX/qt6. A private prefix rather than Debian's own
# configs, which would put -isystem /usr/include (Linux headers) on the
# Windows compile line.
#
# Qt comes from the archive qt6.4.2-mingw-w64-x86_64.tar.xz, its SHA-256
# checked against the SHA256SUMS beside it: $TARVEX_QT_MINGW_ARCHIVE, else
# ../shared/toolchains/ beside the project. Without one it is built here from
# Debian's qt6-base source package (about an hour on 2 cores).
# Usage: scripts/windows-deps.sh [PREFIX]   (default: build-windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "${1:-build-windows-deps}")
qt_name=qt6.4.2-mingw-w64-x86_64
qt_version=6.4.2
qt_source_version=6.4.2+dfsg-10

# GoogleTest, CLI11, nlohmann-json (stamp kept from before Qt was here).
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix/include" "$prefix/share/cmake"

  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

  work="$prefix/googletest-build"
  cmake -S /usr/src/googletest -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" -j "$(nproc)" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
  touch "$prefix/.complete"
fi

# toml++ (header-only), outside the stamp so an older prefix gains it.
[ -d "$prefix/include/toml++" ] || cp -r /usr/include/toml++ "$prefix/include/"

# Qt: its own stamp, so a prefix made before Qt was needed gains it.
qt_stamp="$prefix/.qt-complete"
if [ -f "$qt_stamp" ]; then
  exit 0
fi

find_archive() {
  local candidate
  # The setting first, then the shared toolchains folder beside the checkout.
  for candidate in "${TARVEX_QT_MINGW_ARCHIVE:-}" "$root/../shared/toolchains/$qt_name.tar.xz"; do
    if [ -n "$candidate" ] && [ -f "$candidate" ]; then
      realpath "$candidate"
      return 0
    fi
  done
  return 1
}

unpack_archive() {
  local archive=$1 sums expected actual
  sums="$(dirname "$archive")/SHA256SUMS"
  if [ ! -f "$sums" ]; then
    echo "windows-deps: no SHA256SUMS beside $archive" >&2
    exit 1
  fi
  expected=$(awk -v f="$(basename "$archive")" '$2 == f || $2 == "*" f { print $1 }' "$sums")
  actual=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
    echo "windows-deps: $archive does not match its SHA256SUMS (expected '${expected}', got $actual)" >&2
    exit 1
  fi
  rm -rf "$prefix/qt6" "$prefix/$qt_name"
  tar -xJf "$archive" -C "$prefix"
  mv "$prefix/$qt_name" "$prefix/qt6"
  echo "Qt $qt_version for Windows from $archive"
}

# The recipe of ../shared/toolchains/README.md: Debian's qt6-base source,
# only the modules and features the launcher and its suites use.
build_from_source() {
  local work="$prefix/qt-source"
  echo "windows-deps: no Qt archive found; building Qt $qt_version from Debian's qt6-base source (about an hour on 2 cores)"
  if ! grep -rqs -e '^deb-src' -e '^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # A deb-src entry with the URI and suite of Debian 12's deb822 deb entry.
    local uri suite
    uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
    suite=$(sed -n 's/^Suites: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "${uri:-http://deb.debian.org/debian}" "${suite:-bookworm}" >/etc/apt/sources.list.d/tarvex-deb-src.sources
    apt-get update >/dev/null
  fi
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source --download-only "qt6-base=$qt_source_version" >/dev/null)
  tar -xJf "$work"/qt6-base_*.orig.tar.xz -C "$work"
  cp "$root/cmake/qt-mingw-w64-x86_64.cmake" "$work/toolchain.cmake"
  cmake -S "$work/qtbase-everywhere-src-$qt_version" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix/qt6" -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_tabletevent=OFF -DINPUT_opengl=no >"$work/configure.log"
  cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log"
  cmake --install "$work/build" >/dev/null
  cp "$work/toolchain.cmake" "$prefix/qt6/mingw-w64-x86_64.cmake"
  rm -rf "$work"
}

if archive=$(find_archive); then
  unpack_archive "$archive"
else
  build_from_source
fi
touch "$qt_stamp"
echo "Windows dependencies in $prefix"
