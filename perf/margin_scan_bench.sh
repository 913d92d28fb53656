#!/usr/bin/env bash
# Whole-run timing of a margin scan of the default bench (router and one
# retimer, both lanes, voltage and timing, both sides, -D All) three ways:
#   scan      one tarvex-margin run: one bring-up, then every step;
#   per-step  the same steps as engine runs, one software margining step per
#             TarvexToolCLI run as a script without tarvex-margin does it
#             (RUN_SW_LANE_MARGINING with CLEAR, again with START, the dwell,
#             READ_SW_MARGIN_ERR): a sample of steps, extrapolated to the
#             scan's step count, since every run re-plugs the cable;
#   floor     what the protocol cannot avoid: steps x dwell plus one
#             bring-up (a tarvex-margin run against a bench whose devices
#             offer nothing to scan: start, adapter, bring-up, capabilities).
# Usage: perf/margin_scan_bench.sh [BIN_DIR] [DWELL_MS] [SAMPLE_STEPS] [RUNS]
set -euo pipefail

bin=$(realpath "${1:-build/bin}")
dwell=${2:-1}
sample=${3:-4}
runs=${4:-3}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

bench() {  # bench NAME [SCENARIO_JSON]
    local dir=$work/$1 args=()
    if [ -n "${2:-}" ]; then
        echo "$2" >"$work/$1.json"
        args=(--scenario "$work/$1.json")
    fi
    "$bin/tarvex-bench" --dir "$dir" --log "$work/$1.log" "${args[@]}" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$dir/adapters" ] && break; sleep 0.05; done
}
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

export Halden_GUI_path=$bin/tarvex-fixture-sim
bench scan
bench empty '{"margining": {"capabilities": "0x0"}}'
bench step

echo "dwell ${dwell} ms, ${runs} runs each"
best_scan=
for r in $(seq "$runs"); do
    t0=$(now)
    TARVEX_ADAPTER=sim:$work/scan "$bin/tarvex-margin" -D All -w "$dwell" >"$work/scan.out"
    t=$(secs "$t0" "$(now)")
    steps=$(grep -c '^PROGRESS ' "$work/scan.out")
    echo "scan run $r: $t s, $steps steps"
    best_scan=$(awk -v a="${best_scan:-1e9}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
done

best_up=
for r in $(seq "$runs"); do
    t0=$(now)
    TARVEX_ADAPTER=sim:$work/empty "$bin/tarvex-margin" -D All -w "$dwell" >/dev/null
    t=$(secs "$t0" "$(now)")
    echo "bring-up only run $r: $t s"
    best_up=$(awk -v a="${best_up:-1e9}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
done

# The sample: the first steps of the router's and the retimer's lane 0
# voltage low sweeps, each run addressing one device as the scan does.
t0=$(now)
for i in $(seq 0 $((sample - 1))); do
    dut=Router
    [ $((i % 2)) -eq 1 ] && dut=Receptacle
    offset=$((i / 2))
    common=(-L0 -L1 -L 0 -D "$dut" -Sp "$work/sem/semaphore.txt")
    for counter in CLEAR START; do
        TARVEX_ADAPTER=sim:$work/step "$bin/TarvexToolCLI" -O RUN_SW_LANE_MARGINING \
            "${common[@]}" -Mt V -Mm L -Mf "$offset" -Me "$counter" >/dev/null
    done
    sleep "$(awk -v d="$dwell" 'BEGIN { print d / 1000 }')"
    TARVEX_ADAPTER=sim:$work/step "$bin/TarvexToolCLI" -O READ_SW_MARGIN_ERR \
        "${common[@]}" >/dev/null
done
per_step=$(awk -v t="$(secs "$t0" "$(now)")" -v n="$sample" 'BEGIN { printf "%.3f", t / n }')
echo "per-step engine runs: $per_step s a step (sample of $sample)"

awk -v scan="$best_scan" -v up="$best_up" -v per="$per_step" -v steps="$steps" \
    -v dwell="$dwell" 'BEGIN {
    floor = steps * dwell / 1000 + up
    engine = per * steps
    printf "steps %d, dwell %d ms\n", steps, dwell
    printf "scan (best)                 %8.3f s\n", scan
    printf "one engine run per step     %8.1f s (extrapolated)\n", engine
    printf "protocol floor              %8.3f s (one bring-up %.3f s + steps x dwell)\n", floor, up
    printf "speed-up over per-step runs %8.1f x\n", engine / scan
    printf "scan / floor                %8.3f\n", scan / floor
}'
