#!/usr/bin/env bash
# The installed programs as a normal user runs them: the package unpacked
# (dpkg-deb -x), or a tree laid out as it (ROOT/usr/bin, ROOT/usr/lib/tarvex),
# made read-only, run as uid 65534
# (nobody) with HOME and XDG_DATA_HOME in a folder of its own, against the
# unpacked bench:
#  - a whole RXBER through the launcher's console mode (started in the install
#    folder, recorded to the user's results.jsonl as the window has it),
#  - the plan run the Test Plan dialog starts: tarvex-plan --out
#    <user's results folder>/<plan name>-<UTC time> PLAN --events,
#  - the margin scan the Margin Scan dialog starts (its JSON in a temporary
#    folder),
# each from the install folder as working folder; then nothing in the tree
# has changed and the results lie in the user's folder.
# Needs root (setpriv changes the user). Usage:
#   scripts/test-installed.sh PACKAGE.deb|ROOT [PLAN.toml]   (default examples/quick.toml)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
plan_src=$(realpath "${2:-$here/examples/quick.toml}")
uid=65534
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The tree and the user's folders under a folder the user may enter but not
# write.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-user.XXXXXX")
chmod 755 "$work"
if [ -f "$1" ]; then
  root="$work/root"
  dpkg-deb -x "$1" "$root"
else
  root=$(realpath "$1")
fi
bin="$root/usr/bin"
private="$root/usr/lib/tarvex"
user="$work/user"
home="$user/home"
data="$home/.local/share"
mkdir -p "$home/plans" "$user/tmp"
cp "$plan_src" "$home/plans/"
plan="$home/plans/$(basename "$plan_src")"
$SUDO chown -R "$uid:$uid" "$user"
[ -d "$root" ] || { echo "test-installed: no package or tree $1" >&2; rm -rf "$work"; exit 1; }
bench_pid=""
cleanup() {
  if [ -n "$bench_pid" ] && kill -0 "$bench_pid" 2>/dev/null; then
    $SUDO kill -TERM "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  $SUDO chmod -R u+w "$root" 2>/dev/null || true
  $SUDO rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The tree read-only, and what it holds before.
$SUDO chmod -R a-w "$root"
listing() { (cd "$root" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort); }
before=$(listing)

user_env=($SUDO setpriv --reuid="$uid" --regid="$uid" --clear-groups
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$data" TMPDIR="$user/tmp" LANG=C.UTF-8
  TARVEX_ADAPTER="sim:$user/bench" Halden_GUI_path="$private/tarvex-fixture-sim"
  TARVEX_RESULTS="$data/TarvexTool/results.jsonl" ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"})
as_user() { "${user_env[@]}" "$@"; }
fail() { echo "installed, as a normal user: $*" >&2; exit 1; }
as_user test -x "$bin/TarvexTool" || fail "uid $uid cannot start $bin/TarvexTool (a folder above it closed?)"

# Not through the function: the pid is the bench's own (setpriv and env exec it).
"${user_env[@]}" "$private/tarvex-bench" --dir "$user/bench" --log "$user/events.jsonl" &
bench_pid=$!
for _ in $(seq 100); do
  [ -f "$user/bench/adapters" ] && break
  kill -0 "$bench_pid" 2>/dev/null || fail "tarvex-bench did not start"
  sleep 0.1
done
[ -f "$user/bench/adapters" ] || fail "tarvex-bench not ready after 10 s"
# The window makes the data folder before it starts anything.
as_user mkdir -p "$data/TarvexTool"

echo "-- RXBER through the launcher's console mode, from the install folder"
status=0
out=$(cd "$bin" && as_user "$bin/TarvexTool" -cli -Dp 0 -L0 -L1 -L 0 -G3 -U Disabled -Pa PRBS31 \
  -Tt RXBER -D All -Wt 1 -Se None -Pr 0 -X -Sp "$home/semaphore/semaphore.txt" </dev/null 2>&1) ||
  status=$?
printf '%s\n' "$out" | tail -n 5
[ "$status" -eq 0 ] && grep -q '^Test RXBER finished' <<<"$out" ||
  { printf '%s\n' "$out"; fail "the RXBER ended with status $status"; }

echo "-- the Test Plan dialog's run: tarvex-plan --out in the user's results folder"
# The folder name as the dialog makes it (user_folders.h: runFolderName).
name=$(sed -n 's/^plan *= *"\(.*\)".*/\1/p' "$plan" | head -n 1 |
  sed 's/[^A-Za-z0-9._-]\{1,\}/_/g; s/[_.]*$//')
results="$data/TarvexTool/results"
as_user mkdir -p "$results"
run_dir="$results/${name:-plan}-$(date -u +%Y%m%dT%H%M%SZ)"
status=0
events=$(cd "$bin" && as_user "$bin/tarvex-plan" --out "$run_dir" "$plan" --events </dev/null 2>"$user/plan.err") ||
  status=$?
end=$(grep '"event":"end"' <<<"$events" || true)
echo "$end"
[ "$status" -eq 0 ] && grep -q '"failed":0' <<<"$end" ||
  { printf '%s\n' "$events"; cat "$user/plan.err"; fail "the plan ended with status $status"; }
for f in run.json steps.jsonl report.html report.json junit.xml; do
  [ -f "$run_dir/$f" ] || fail "no $f in $run_dir"
done
grep -q "\"report\":\"$run_dir/report.html\"" <<<"$end" || fail "the report is not in $run_dir"

echo "-- the Margin Scan dialog's scan, its JSON in a temporary folder"
scan_dir=$(as_user mktemp -d)
status=0
(cd "$bin" && as_user "$bin/tarvex-margin" -Dp 0 -L0 -L1 -L All -D Router -G3 --kinds both --sides both \
  --dwell 1 --error-limit 0 --json "$scan_dir/margin-scan.json" </dev/null >"$user/scan.out" 2>&1) || status=$?
tail -n 3 "$user/scan.out"
[ "$status" -eq 0 ] && [ -s "$scan_dir/margin-scan.json" ] ||
  { cat "$user/scan.out"; fail "the margin scan ended with status $status"; }

echo "-- nothing written into the install tree; the records in the user's folder"
after=$(listing)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") || true; fail "the install tree changed"; }
# Everything the user made lies in the user's folder.
stray=$($SUDO find "$work" "$root" -user "$uid" -not -path "$user" -not -path "$user/*" 2>/dev/null || true)
[ -z "$stray" ] || fail "files of the user outside its folder: $stray"
runs=$(grep -c '"program"' "$data/TarvexTool/results.jsonl" 2>/dev/null || true)
[ "${runs:-0}" -ge 2 ] || fail "the user's results.jsonl holds ${runs:-0} runs, not the RXBER's and the scan's"
echo "installed programs as uid $uid: RXBER, plan ($run_dir), margin scan; the tree unchanged"
