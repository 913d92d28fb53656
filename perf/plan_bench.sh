#!/usr/bin/env bash
# Whole-run timing of tarvex-plan against the simulated bench:
#   plan   a plan of 20 quick operations (READ_LANE_MARGIN_CAP), report
#          included, run by tarvex-plan;
#   loop   the same 20 engine runs from a shell loop (console mode, the same
#          options otherwise), results only on standard output;
#   load   tarvex-plan --dry-run of a plan that expands to 10,000 steps
#          (reading, checking every expanded command line, printing).
# The plan's overhead is the ratio plan/loop (target: within 1.05x).
# Usage: perf/plan_bench.sh [BIN_DIR] [RUNS]
set -euo pipefail

bin=$(realpath "${1:-build/bin}")
runs=${2:-3}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$bin/tarvex-bench" --dir "$work/bench" --log "$work/bench.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/bench/adapters" ] && break; sleep 0.05; done
export TARVEX_ADAPTER=sim:$work/bench Halden_GUI_path=$bin/tarvex-fixture-sim

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
least() { awk -v a="${1:-1e9}" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }

cat >"$work/plan.toml" <<'PLAN'
plan = "20 quick operations"
[defaults]
Gen3 = true
Lane0 = true
Lane1 = true
[[steps]]
name = "Capability {n}"
operation = "READ_LANE_MARGIN_CAP"
for_each = { n = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20] }
options = { TestedLane = 0, DutType = "Router" }
limits = { MandatoryVoltageMarginSteps = { min = 32 } }
PLAN

best_plan= best_loop=
for r in $(seq "$runs"); do
    t0=$(now)
    "$bin/tarvex-plan" "$work/plan.toml" --out "$work/results-$r" >"$work/plan-$r.out" </dev/null || {
        cat "$work/plan-$r.out"; exit 1; }
    t=$(secs "$t0" "$(now)")
    echo "plan run $r: $t s ($(grep -c ' pass: ' "$work/plan-$r.out") steps passed)"
    best_plan=$(least "$best_plan" "$t")

    t0=$(now)
    for n in $(seq 20); do
        "$bin/TarvexToolCLI" -L0 -L1 -L 0 -G3 -D Router -O READ_LANE_MARGIN_CAP \
            -Sp "$work/sem/semaphore.txt" >"$work/loop-$n.out" </dev/null
    done
    t=$(secs "$t0" "$(now)")
    echo "loop run $r: $t s"
    best_loop=$(least "$best_loop" "$t")
done
awk -v p="$best_plan" -v l="$best_loop" \
    'BEGIN { printf "best: plan %.3f s, shell loop %.3f s, ratio %.3f (target 1.05)\n", p, l, p / l }'

# 10,000 expanded steps: 100 x 100 matrix, every step's options checked.
{
    echo 'plan = "ten thousand"'
    echo '[defaults]'
    echo 'Gen3 = true'
    echo '[[steps]]'
    echo 'name = "BER {wait} s lane {lane} #{n}"'
    echo 'test = "RXBER"'
    printf 'for_each = { n = ['; seq -s, 1 50 | tr -d '\n'; printf '], lane = [0, 1], wait = ['
    seq -s, 1 100 | tr -d '\n'; echo '] }'
    echo 'options = { TestedLane = "{lane}", WaitTime = "{wait}", Lane0 = true, Lane1 = true }'
    echo 'limits = { ERRCTR = { max = 0 } }'
} >"$work/big.toml"
best_load=
for r in $(seq "$runs"); do
    t0=$(now)
    "$bin/tarvex-plan" "$work/big.toml" --dry-run --out "$work/big" >"$work/big.out"
    t=$(secs "$t0" "$(now)")
    echo "load of $(grep -c '^[0-9]*\. ' "$work/big.out") steps, run $r: $t s"
    best_load=$(least "$best_load" "$t")
done
echo "best: 10,000-step plan loaded, checked and printed in $best_load s"
