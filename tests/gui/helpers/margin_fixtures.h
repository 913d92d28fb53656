#pragma once
// Fixtures of the Margin Scan suite: the program's JSON and a scripted
// stand-in for tarvex-margin. Kept out of the suite's source, whose raw
// strings the meta-object compiler does not read.
#include <QByteArray>

// One router with a symmetric voltage margin, a timing margin given as the
// minimum of both sides, and one retimer whose scan ended early.
inline const QByteArray kScanJson = R"({
  "program": "tarvex-margin", "version": "1.1.2", "complete": %COMPLETE%, "error": %ERROR%,
  "dut": {"vendorId": "0x8087", "deviceId": "0x1234"},
  "settings": {"port": 0, "lanes": [0, 1], "testedLane": "All", "dutType": "All",
               "kinds": ["voltage", "timing"], "sides": ["low", "high"], "dwellMs": 1,
               "errorLimit": 0, "optionalRange": false, "hw": false},
  "targets": [
    {"name": "Router",
     "capability": {"raw": "0x0000000000000000", "hwSupported": true, "swSupported": true,
                    "timingSupported": true, "independentVoltage": 1, "independentTiming": 0,
                    "voltageSteps": 64, "maxVoltageOffsetMv": 250, "timingSteps": 16,
                    "maxTimingOffsetUi": 0.5},
     "results": [
       {"lane": 0, "kind": "voltage", "side": "low", "steps": 30, "value": 117.1875, "unit": "mV",
        "maxSteps": 64, "maxValue": 250, "exceeds": false, "method": "sw", "complete": true},
       {"lane": 0, "kind": "voltage", "side": "high", "steps": 28, "value": 109.375, "unit": "mV",
        "maxSteps": 64, "maxValue": 250, "exceeds": false, "method": "sw", "complete": true},
       {"lane": 0, "kind": "timing", "side": "both", "steps": 16, "value": 0.5, "unit": "UI",
        "maxSteps": 16, "maxValue": 0.5, "exceeds": true, "method": "sw", "complete": true},
       {"lane": 1, "kind": "voltage", "side": "low", "steps": 20, "value": 78.125, "unit": "mV",
        "maxSteps": 64, "maxValue": 250, "exceeds": false, "method": "hw", "complete": true}
     ]},
    {"name": "Retimer1",
     "capability": {"raw": "0x0000000000000001", "hwSupported": false, "swSupported": true,
                    "timingSupported": false, "independentVoltage": 0, "independentTiming": 0,
                    "voltageSteps": 32, "maxVoltageOffsetMv": 0, "timingSteps": 0,
                    "maxTimingOffsetUi": 0},
     "results": [
       {"lane": 0, "kind": "voltage", "side": "both", "steps": 5, "value": 40, "unit": "mV",
        "maxSteps": 32, "maxValue": 160, "exceeds": false, "method": "sw", "complete": false}
     ]}
  ]
})";

inline QByteArray scanJson(bool complete, const char* error = "null") {
    return QByteArray(kScanJson)
        .replace("%COMPLETE%", complete ? "true" : "false")
        .replace("%ERROR%", error);
}

// A stand-in for tarvex-margin: records its arguments and TARVEX_RESULTS,
// prints progress and other lines, writes the JSON --json names (the file
// "json" of its folder, with "complete" as it ends) and, in "hang" mode,
// waits after two steps until SIGTERM, which it answers as the program does:
// a line on standard error, the partial file, status 1.
inline const QByteArray kFakeMargin = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args.txt"
printf '%s' "${TARVEX_RESULTS-unset}" > "$dir/results-env.txt"
json=
prev=
for a in "$@"; do
  [ "$prev" = "--json" ] && json=$a
  prev=$a
done
write() { sed "s/%COMPLETE%/$1/; s/%ERROR%/$2/" "$dir/json" > "$json"; }
trap 'echo "interrupted: fixture reset" >&2; write false "\"interrupted\""; exit 1' TERM
echo "Connected DUT: 1234-8087"
echo "PROGRESS 1/4 Router Lane0 voltage low step 1"
echo "PROGRESS 2/4 Router Lane0 voltage low step 2"
if [ "$(cat "$dir/mode")" = hang ]; then
  while :; do sleep 0.05; done
fi
echo "PROGRESS 4/4 Router Lane0 voltage high step 2"
echo "Router Lane0 voltage low 117.1875 mV"
write true null
exit 0
)SH";
