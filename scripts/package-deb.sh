#!/usr/bin/env bash
# Builds the Debian package (build-package/tarvex-tool_<version>-<release>_amd64.deb)
# and checks it without installing it on this machine:
#  - lintian: no errors (warnings and notes are listed),
#  - its dependencies resolve (apt-get install --simulate),
#  - unpacked into a throwaway folder (dpkg-deb -x): the version, the margin
#    scanner's help, the pages and completion, and a whole receiver BER test
#    through the launcher's console mode against the unpacked bench,
#  - and unpacked again, read-only, run as a normal user (uid 65534): the
#    RXBER, the Test Plan dialog's plan run and a margin scan write only in
#    that user's folder (scripts/test-installed.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
phase() { echo "== $1 ($((SECONDS - start)) s) =="; }

bash scripts/install-deps.sh
# What making and checking a package needs beyond the build.
extra=(dpkg-dev file lintian desktop-file-utils)
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

phase "building (package preset: build-package/)"
cmake --preset package
cmake --build --preset package -j "$(nproc)"

phase "cpack"
rm -f build-package/tarvex-tool_*.deb
(cd build-package && cpack -G DEB)
debs=(build-package/tarvex-tool_*_amd64.deb)
deb="$PWD/${debs[0]}"
[ -f "$deb" ] || { echo "no package was made" >&2; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

phase "lintian"
# Errors fail the script; everything else is shown for the reader.
lint_status=0
lint=$(lintian --info --display-info --pedantic --fail-on error "$deb" 2>&1) || lint_status=$?
printf '%s\n' "$lint" | grep -v '^running with root privileges' || true
if [ "$lint_status" -ne 0 ]; then
  echo "lintian found errors (status $lint_status)" >&2
  exit 1
fi

phase "dependencies resolve (apt-get install --simulate)"
if ! simulated=$(apt-get install --simulate -q "$deb" 2>&1); then
  # Package lists may be missing on a fresh machine: read them once and retry.
  $SUDO apt-get update -q
  simulated=$(apt-get install --simulate -q "$deb" 2>&1) || { echo "$simulated" >&2; exit 1; }
fi
printf '%s\n' "$simulated" | grep -E '^Inst |newly installed' || true
# Here the dependencies are installed already: each must also be one the
# package lists offer, as on a lab PC that has none of them.
IFS=',' read -r -a depends <<<"$(dpkg-deb -f "$deb" Depends)"
names=()
for dep in "${depends[@]}"; do names+=("$(awk '{print $1}' <<<"$dep")"); done
candidates=$(apt-cache policy "${names[@]}" | awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
  /^  Candidate: [0-9]/ { print name }')
for name in "${names[@]}"; do
  grep -qxF "$name" <<<"$candidates" || { echo "no candidate for $name in the package lists" >&2; exit 1; }
done
echo "every dependency has a candidate: $(dpkg-deb -f "$deb" Depends)"
# The results store's client libraries, which dpkg-shlibdeps finds in the
# programs that write it and in tarvex-results.
for lib in libsqlite3-0 libpq5; do
  [[ ", $(dpkg-deb -f "$deb" Depends)," == *", $lib "* || ", $(dpkg-deb -f "$deb" Depends)," == *", $lib,"* ]] ||
    { echo "the package's Depends lacks $lib" >&2; exit 1; }
done

phase "running the unpacked package"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-deb.XXXXXX")
bench_pid=""
cleanup() {
  if [ -n "$bench_pid" ] && kill -0 "$bench_pid" 2>/dev/null; then
    kill -TERM "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
private="$root/usr/lib/tarvex"

version=$(dpkg-deb -f "$deb" Version)
got=$("$bin/TarvexTool" -V)
[ "$got" = "Version: ${version%-*}" ] || { echo "TarvexTool -V printed '$got' for package $version" >&2; exit 1; }
echo "$got"
"$bin/tarvex-margin" -h | head -n 1
"$bin/tarvex-results" -h | head -n 1

for page in "$root"/usr/share/man/man1/*.1.gz; do
  man -l "$page" >/dev/null 2>&1 || { echo "man cannot show $page" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/tarvex-tool.desktop"
# The completion as bash asks it: the DUT types after -D.
dut_types=$(bash -c 'source "$1"; COMP_WORDS=(TarvexToolCLI -D ""); COMP_CWORD=2; _TarvexToolCLI; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/TarvexToolCLI")
[ "$dut_types" = "Router All Receptacle TxFrequencyVariation" ] ||
  { echo "completion after -D offered '$dut_types'" >&2; exit 1; }
commands=$(bash -c 'source "$1"; COMP_WORDS=(tarvex-results ""); COMP_CWORD=1; _tarvex_results; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/tarvex-results")
[ "$commands" = "import list show export compare trend sync" ] ||
  { echo "tarvex-results completion offered '$commands'" >&2; exit 1; }

"$private/tarvex-bench" --dir "$work/bench" --log "$work/events.jsonl" &
bench_pid=$!
for _ in $(seq 100); do
  [ -f "$work/bench/adapters" ] && break
  kill -0 "$bench_pid" 2>/dev/null || { echo "tarvex-bench did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/bench/adapters" ] || { echo "tarvex-bench not ready after 10 s" >&2; exit 1; }
export TARVEX_ADAPTER="sim:$work/bench"
export Halden_GUI_path="$private/tarvex-fixture-sim"

# The engine takes -V as any run without an operation: it connects, names
# the DUT and closes.
"$bin/TarvexToolCLI" -V -Sp "$work/semaphore/semaphore.txt"

# A whole receiver BER test as the window builds it, through the launcher,
# which finds the engine next to itself in the unpacked /usr/bin.
out="$work/rxber.txt"
status=0
"$bin/TarvexTool" -cli -Dp 0 -L0 -L1 -L 0 -G3 -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 1 \
  -Se None -Pr 0 -X -Sp "$work/semaphore/semaphore.txt" </dev/null >"$out" 2>&1 || status=$?
cat "$out"
if [ "$status" -ne 0 ] || ! grep -q '^Test RXBER finished' "$out" || ! grep -q '^BER:' "$out"; then
  echo "the unpacked package's RXBER test failed (status $status)" >&2
  exit 1
fi

# A run into a store of its own, listed by the unpacked tarvex-results.
TARVEX_STORE="$work/store.sqlite" TARVEX_UNIT="rev-B 0042" "$bin/TarvexToolCLI" -O READ_LANE_MARGIN_CAP -D Router \
  -Sp "$work/semaphore/semaphore.txt" </dev/null >/dev/null
listed=$("$bin/tarvex-results" --store "$work/store.sqlite" list --unit "rev-B 0042" --jsonl)
grep -q '"run":"READ_LANE_MARGIN_CAP"' <<<"$listed" ||
  { echo "tarvex-results listed no stored run: '$listed'" >&2; exit 1; }

phase "as a normal user, the unpacked tree read-only (scripts/test-installed.sh)"
# A tree of its own, unpacked where that user may reach it.
bash scripts/test-installed.sh "$deb" examples/quick.toml

phase "package checked: $(basename "$deb")"
