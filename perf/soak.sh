#!/usr/bin/env bash
# Soak: OPS (default 1000) consecutive engine runs, each one port operation
# (START_BER_TEST and END_BER_TEST in turn, after the opening's two
# identifier reads), against one simulated bench whose DUT drops 1 % and
# corrupts 1 % of its answers. Reports the failures by message, the engine's
# peak memory and open files, the bench's memory and open files over the
# soak, and a leak check (valgrind) of LEAK_SAMPLE (default 20) engine runs
# and of a bench serving them. Figures: docs/performance.md.
#
#   perf/soak.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bin=$build/bin
ops=${OPS:-1000}
sample=${LEAK_SAMPLE:-20}
for p in TarvexToolCLI tarvex-bench tarvex-fixture-sim; do
  [ -x "$bin/$p" ] || { echo "soak: $bin/$p not built" >&2; exit 2; }
done

work=$(mktemp -d)
bench_pid=
cleanup() {
  [ -n "$bench_pid" ] && kill "$bench_pid" 2>/dev/null && wait "$bench_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo '{"faults": {"drop": 0.01, "corrupt": 0.01, "seed": 7}}' >"$work/scenario.json"
mkdir -p "$work/sem"
printf 0 >"$work/sem/retimersCtr"
export Halden_GUI_path=$bin/tarvex-fixture-sim

# Starts a bench (optionally under a wrapper) on directory $1; sets bench_pid.
start_bench() {
  local dir=$1
  shift
  "$@" "$bin/tarvex-bench" --dir "$dir" --scenario "$work/scenario.json" \
    --log "$work/events-$(basename "$dir").jsonl" 2>"$work/bench-$(basename "$dir").err" &
  bench_pid=$!
  for _ in $(seq 600); do [ -f "$dir/adapters" ] && return; sleep 0.1; done
  echo "soak: the bench did not come up" >&2
  exit 1
}
stop_bench() {
  kill "$bench_pid"
  wait "$bench_pid" || true
  bench_pid=
}
op_of() { if [ $(($1 % 2)) -eq 1 ]; then echo START_BER_TEST; else echo END_BER_TEST; fi; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l || true; }  # 0 once it has ended
kib_of() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# ---- the soak ----
start_bench "$work/bench"
export TARVEX_ADAPTER=sim:$work/bench
bench_fds_start=$(fds_of "$bench_pid")
bench_rss_start=$(kib_of "$bench_pid" VmRSS)
failures=0
engine_rss_max=0
engine_fds_max=0
declare -A why
start=$(date +%s.%N)
for i in $(seq "$ops"); do
  args=(-O "$(op_of "$i")" -L 0 -Sp "$work/sem/semaphore.txt")
  if [ $((i % 100)) -eq 0 ]; then
    # Its open files, sampled while it runs.
    "$bin/TarvexToolCLI" "${args[@]}" </dev/null >"$work/out" 2>"$work/err" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      n=$(fds_of "$pid")
      [ "$n" -gt "$engine_fds_max" ] && engine_fds_max=$n
      sleep 0.002
    done
    status=0
    wait "$pid" || status=$?
  else
    status=0
    /usr/bin/time -f %M -o "$work/rss" "$bin/TarvexToolCLI" "${args[@]}" </dev/null \
      >"$work/out" 2>"$work/err" || status=$?
    rss=$(tail -n 1 "$work/rss")
    [ "$rss" -gt "$engine_rss_max" ] && engine_rss_max=$rss
  fi
  if [ "$status" -ne 0 ]; then
    failures=$((failures + 1))
    msg=$(grep -m1 -E 'ERROR' "$work/err" | sed -E 's/[0-9]+/N/g' || true)
    why["$status: ${msg:-no message}"]=$((${why["$status: ${msg:-no message}"]:-0} + 1))
  fi
done
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
bench_fds_end=$(fds_of "$bench_pid")
bench_rss_end=$(kib_of "$bench_pid" VmRSS)
bench_hwm=$(kib_of "$bench_pid" VmHWM)
ends=$(grep -c '"ev":"op_start","opcode":"EBER"' "$work/events-bench.jsonl" || true)
stop_bench

echo "== soak: $ops runs, 1 % of answers dropped and 1 % corrupted =="
printf 'wall time            %.1f s (%.0f ms a run)\n' "$elapsed" "$(echo "$elapsed * 1000 / $ops" | bc -l)"
echo "failed runs          $failures"
for k in "${!why[@]}"; do echo "  ${why[$k]} x status $k"; done
echo "EBER started         $ends for $((ops / 2)) END_BER_TEST runs"
echo "engine peak RSS      $((engine_rss_max / 1024)) MiB (largest of the runs)"
echo "engine open files    $engine_fds_max at most (sampled in every 100th run)"
echo "bench RSS            $((bench_rss_start / 1024)) MiB at start, $((bench_rss_end / 1024)) MiB after, peak $((bench_hwm / 1024)) MiB"
echo "bench open files     $bench_fds_start at start, $bench_fds_end after"

# ---- leak check on a sample ----
if ! command -v valgrind >/dev/null; then
  echo "leak check skipped: valgrind not installed"
  exit 0
fi
vg=(valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --error-exitcode=3)
start_bench "$work/leak" "${vg[@]}" --log-file="$work/bench-valgrind.txt"
export TARVEX_ADAPTER=sim:$work/leak
engine_leaky=0
for i in $(seq "$sample"); do
  "${vg[@]}" --log-file="$work/engine-valgrind-$i.txt" "$bin/TarvexToolCLI" \
    -O "$(op_of "$i")" -L 0 -Sp "$work/sem/semaphore.txt" </dev/null >/dev/null 2>&1 || {
    [ $? -eq 3 ] && engine_leaky=$((engine_leaky + 1))
  }
done
stop_bench
echo "== leak check (valgrind) =="
echo "engine runs with leaks or memory errors  $engine_leaky of $sample"
if [ -s "$work/bench-valgrind.txt" ]; then
  echo "bench after $sample runs:"
  cat "$work/bench-valgrind.txt"
else
  echo "bench after $sample runs: no leaks or memory errors"
fi
