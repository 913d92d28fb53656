#!/usr/bin/env bash
# Whole-run timing of instruments in a plan: 16 presets x 2 lanes of the
# transmitter test against the simulated bench, three measurements at each
# preset,
#   scope  taken by tarvex-plan from a SCPI scope on the loopback (the
#          in-test scope as a program: setup, *OPC?, three queries, each
#          followed by SYST:ERR?),
#   hook   printed by a measure hook that returns fixed numbers.
# The instruments' cost is the ratio scope/hook (target: under 1.05).
# Usage: perf/plan_instruments_bench.sh [BIN_DIR] [RUNS]
set -euo pipefail

bin=$(realpath "${1:-build/bin}")
runs=${2:-3}
work=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&- || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$bin/tarvex-bench" --dir "$work/bench" --log "$work/bench.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/bench/adapters" ] && break; sleep 0.05; done
export TARVEX_ADAPTER=sim:$work/bench Halden_GUI_path=$bin/tarvex-fixture-sim

# The scope serves until its standard input closes.
mkfifo "$work/scope.in"
"$bin/tarvex-test-scope" <"$work/scope.in" >"$work/scope.port" &
pids+=($!)
exec 3>"$work/scope.in"
for _ in $(seq 100); do [ -s "$work/scope.port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/scope.port")

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
least() { awk -v a="${1:-1e9}" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }

step='
[[steps]]
name = "TX presets lane {lane}"
test = "TX"
for_each = { lane = [0, 1] }
presets = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]
options = { TestedLane = "{lane}", Pattern = "PRBS31", TxModificationEnable = true, DutType = "Receptacle" }
'
head='plan = "16 presets x 2 lanes"
[defaults]
Gen3 = true
Lane0 = true
Lane1 = true
'
cat >"$work/hook.sh" <<'HOOK'
#!/bin/sh
echo '{"name": "eye_height", "value": 120.5, "unit": "mV", "min": 100}'
echo '{"name": "eye_width", "value": 0.62, "unit": "UI", "min": 0.3}'
echo '{"name": "jitter", "value": 21.25, "unit": "ps", "max": 40}'
HOOK
chmod +x "$work/hook.sh"
{
    echo "$head"
    echo '[hooks]'
    echo "measure = [\"$work/hook.sh\"]"
    echo "$step"
} >"$work/hook.toml"
{
    echo "$head"
    echo '[instruments.scope]'
    echo "resource = \"TCPIP::127.0.0.1::$port::SOCKET\""
    echo "$step"
    cat <<'MEASURE'
[steps.measure]
instrument = "scope"
setup = [":MEAS:SOUR CHAN{lane}"]
[steps.measure.queries]
eye_height = { query = ":MEAS:EYE:HEIG?", unit = "mV", min = 100 }
eye_width = { query = ":MEAS:EYE:WIDT?", unit = "UI", min = 0.3 }
jitter = { query = ":MEAS:JITT:TJ?", unit = "ps", max = 40 }
MEASURE
} >"$work/scope.toml"

best_scope= best_hook=
for r in $(seq "$runs"); do
    for kind in hook scope; do
        t0=$(now)
        "$bin/tarvex-plan" "$work/$kind.toml" --out "$work/results-$kind-$r" \
            >"$work/$kind-$r.out" </dev/null || { cat "$work/$kind-$r.out"; exit 1; }
        t=$(secs "$t0" "$(now)")
        n=$(grep -o '"verdict": *"pass"' "$work/results-$kind-$r/steps.jsonl" | wc -l)
        echo "$kind run $r: $t s ($n measurements and steps passed)"
        if [ "$kind" = hook ]; then best_hook=$(least "$best_hook" "$t"); else best_scope=$(least "$best_scope" "$t"); fi
    done
done
awk -v s="$best_scope" -v h="$best_hook" \
    'BEGIN { printf "best: scope %.3f s, hook %.3f s, ratio %.3f (target under 1.05)\n", s, h, s / h }'
