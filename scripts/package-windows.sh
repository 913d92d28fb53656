#!/usr/bin/env bash
# Makes the Windows package: a zip and an NSIS installer with TarvexTool.exe
# (the window, Qt 6 for Windows), TarvexToolCLI.exe and tarvex-margin.exe
# (and tarvex-plan.exe where that program is built), cross-built with
# mingw-w64; the project's programs link the runtime statically, Qt's DLLs
# need the mingw-w64 runtime DLLs beside them. Then Qt's DLLs and the
# plugins the window loads, unchanged (LGPL), the licence texts of what is
# shipped, the Windows README and SHA256SUMS. The test-only ftd2xx.dll
# stand-in is never packed: the engine uses the vendor's driver on the
# user's machine.
# Usage: scripts/package-windows.sh [OUTPUT_DIR]   (default: build-windows/package)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build-windows/package}")

bash scripts/install-deps.sh
bash scripts/windows-deps.sh build-windows-deps
cmake --preset windows >/dev/null
programs=(TarvexTool TarvexToolCLI tarvex-margin)
if grep -qs 'add_executable(tarvex-plan' plan/CMakeLists.txt plan/*/CMakeLists.txt; then
  programs+=(tarvex-plan)
fi
cmake --build --preset windows -j "$(nproc)" --target "${programs[@]}" tarvex_qt_runtime

version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="TarvexTool-$version-windows-x64"
stage="$out/$name"
bin=build-windows/bin
qt=build-windows-deps/qt6
rm -rf "$stage" "$out/$name.zip" "$out/$name-setup.exe"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats" "$stage/licenses"

for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$bin/$program.exe"
done
# Qt's and the runtime's DLLs as built (not stripped: shipped as they are).
for dll in Qt6Core Qt6Gui Qt6Widgets libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
  cp "$bin/$dll.dll" "$stage/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$qt/plugins/imageformats/qico.dll" "$stage/imageformats/"
cp packaging/windows/tarvex.ico "$stage/"

# Windows line ends, so that every editor shows the texts as written.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }
sed -e "s/@VERSION@/$version/" packaging/windows/README.txt >"$stage/README.txt.lf"
crlf "$stage/README.txt.lf" "$stage/README.txt"
rm "$stage/README.txt.lf"
crlf packaging/windows/LICENSES.txt "$stage/licenses/README.txt"
crlf /usr/share/common-licenses/LGPL-3 "$stage/licenses/LGPL-3.txt"
crlf /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
crlf /usr/share/common-licenses/GPL-2 "$stage/licenses/GPL-2.txt"
crlf /usr/share/doc/libqt6core6/copyright "$stage/licenses/qt6-base-copyright.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-mingw-w64-copyright.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64-copyright.txt"
crlf /usr/share/doc/libcli11-dev/copyright "$stage/licenses/cli11-copyright.txt"
crlf /usr/share/doc/nlohmann-json3-dev/copyright "$stage/licenses/nlohmann-json-copyright.txt"
crlf /usr/share/doc/libtomlplusplus-dev/copyright "$stage/licenses/tomlplusplus-copyright.txt"

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs -d '\n' sha256sum >SHA256SUMS)

(cd "$out" && zip -q -r -X "$name.zip" "$name")

# The installer removes exactly the files it installed.
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
   sed -e 's|/|\\|g' -e 's|^|  Delete "$INSTDIR\\|' -e 's|$|"|') >"$out/uninstall-files.nsh"
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r |
   sed -e 's|/|\\|g' -e 's|^|  RMDir "$INSTDIR\\|' -e 's|$|"|') >>"$out/uninstall-files.nsh"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
  -DUNINSTALL_LIST="$out/uninstall-files.nsh" \
  packaging/windows/installer.nsi
rm "$out/uninstall-files.nsh"

echo "$out/$name.zip"
echo "$out/$name-setup.exe"
(cd "$out" && sha256sum "$name.zip" "$name-setup.exe")
cd "$root"
