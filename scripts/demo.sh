#!/usr/bin/env bash
# The README's main job: installs what is missing, builds, starts a simulated
# bench and runs a receiver BER test on lane 0 through the launcher's console
# mode (or the engine itself when the launcher was not built). Non-interactive:
# the operator prompts are acknowledged by the closed standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset default
cmake --build --preset default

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
build/bin/tarvex-bench --dir "$bench_dir/bench" --log "$bench_dir/events.jsonl" &
bench_pid=$!
for _ in $(seq 100); do
  [ -f "$bench_dir/bench/adapters" ] && break
  kill -0 "$bench_pid" 2>/dev/null || { echo "tarvex-bench did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$bench_dir/bench/adapters" ] || { echo "tarvex-bench not ready after 10 s" >&2; exit 1; }

export TARVEX_ADAPTER="sim:$bench_dir/bench"
export Halden_GUI_path="$PWD/build/bin/tarvex-fixture-sim"

# The typical receiver BER run on lane 0 as the window builds it, with a short wait.
test_args=(-Dp 0 -L0 -L1 -L 0 -G3 -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 3 -Se None -Pr 0 -X)
if [ -x build/bin/TarvexTool ]; then
  cmd=(build/bin/TarvexTool -cli "${test_args[@]}")
else
  cmd=(build/bin/TarvexToolCLI "${test_args[@]}")
fi

echo "== ${cmd[*]} =="
start=$(date +%s.%N)
status=0
"${cmd[@]}" </dev/null || status=$?
end=$(date +%s.%N)
echo "== exit status $status, test wall time $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') s =="
exit "$status"
