#!/usr/bin/env bash
# Installs the Debian 12 packages the programs or the tests need.
#   install-deps.sh             everything: the programs, the test suites, the
#                               sanitizer and fuzzing compilers, the Windows
#                               cross-build and wine, the package checks
#   install-deps.sh --programs  only what builds and runs the engine, the
#                               window, the plan runner and the simulated bench
#                               (what the demo needs)
# Idempotent and non-interactive; run as root (or with sudo available).
set -euo pipefail

programs=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcli11-dev
  libftdi1-dev libsqlite3-dev libpq-dev
  liblxi-dev libtirpc-dev
  libtomlplusplus-dev
  zlib1g-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
)

tests=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libumockdev-dev umockdev
  xvfb xauth
  chromium
  at-spi2-core dbus python3-pyatspi gir1.2-atspi-2.0
  g++-mingw-w64-x86-64-posix wine wine64 zip
  nsis
  postgresql-15
)

packages=("${programs[@]}")
case "${1:-}" in
  --programs) ;;
  "") packages+=("${tests[@]}") ;;
  *) echo "usage: install-deps.sh [--programs]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
