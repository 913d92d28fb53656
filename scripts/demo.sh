#!/usr/bin/env bash
# The README's main job: installs what the programs need (not what the tests
# add), builds only the programs it runs, starts a simulated bench and runs a
# receiver BER test on lane 0 through the launcher's console mode.
# Non-interactive: the operator prompts are acknowledged by the closed
# standard input. Ends by saying where the run was recorded and how to open
# the window against a bench of its own; nothing is left running.
set -euo pipefail
cd "$(dirname "$0")/.."

t0=$(date +%s)
bash scripts/install-deps.sh --programs
t1=$(date +%s)

cmake --preset demo >/dev/null
cmake --build --preset demo
t2=$(date +%s)
bin="$PWD/build-demo/bin"

bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo.XXXXXX")
bench_pid=""
cleanup() {
  if [ -n "$bench_pid" ] && kill -0 "$bench_pid" 2>/dev/null; then
    kill -TERM "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  rm -rf "$bench_dir"
}
trap cleanup EXIT INT TERM

echo "== starting the simulated bench in $bench_dir/bench =="
"$bin/tarvex-bench" --dir "$bench_dir/bench" --log "$bench_dir/events.jsonl" &
bench_pid=$!
for _ in $(seq 100); do
  [ -f "$bench_dir/bench/adapters" ] && break
  kill -0 "$bench_pid" 2>/dev/null || { echo "tarvex-bench did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$bench_dir/bench/adapters" ] || { echo "tarvex-bench not ready after 10 s" >&2; exit 1; }

record="$PWD/build-demo/results.jsonl"
export TARVEX_ADAPTER="sim:$bench_dir/bench"
export Halden_GUI_path="$bin/tarvex-fixture-sim"
export TARVEX_RESULTS="$record"

# The typical receiver BER run on lane 0 as the window builds it, with a short wait.
test_args=(-Dp 0 -L0 -L1 -L 0 -G3 -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 3 -Se None -Pr 0 -X)
cmd=("$bin/TarvexTool" -cli "${test_args[@]}")

echo "== ${cmd[*]} =="
start=$(date +%s.%N)
status=0
"${cmd[@]}" </dev/null || status=$?
end=$(date +%s.%N)
echo "== exit status $status, test wall time $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') s =="
echo "== install $((t1 - t0)) s, build $((t2 - t1)) s =="
echo
echo "The run was recorded (one JSON line per run) in:"
echo "  $record"
echo "To open the window against a simulated bench of its own, with its History"
echo "tab on the same record, copy this line (closing the window stops that bench):"
echo "  $bin/tarvex-bench --dir /tmp/tarvex-bench & TARVEX_ADAPTER=sim:/tmp/tarvex-bench Halden_GUI_path=$bin/tarvex-fixture-sim TARVEX_RESULTS=$record $bin/TarvexTool; kill %1"
exit "$status"
