#pragma once
// tarvex-margin's result: the one writer and reader of its JSON (--json), its
// CSV (--csv) and the text each margin has in the results record, and the eye
// every plot of a scan draws (the window's Margin Scan and History, the plan
// report). Plain C++ without the engine, so whatever reads a scan links only
// this (tarvex_scan_result).
//
// The JSON, two-space indented:
//   {"program":"tarvex-margin","version":"1.1.2","complete":true,"error":null,
//    "dut":{"vendorId":"0x1234","deviceId":"0x5678"},
//    "settings":{"port":0,"lanes":[0,1],"testedLane":"All","dutType":"All",
//                "kinds":["voltage","timing"],"sides":["low","high"],"dwellMs":100,
//                "errorLimit":0,"optionalRange":false,"hw":false},
//    "targets":[{"name":"Router","capability":{...},"supported":true,"note":null,
//                "results":[{"lane":0,"kind":"voltage","side":"low","steps":30,
//                            "value":117.1875,"unit":"mV","maxSteps":64,"maxValue":250,
//                            "exceeds":false,"method":"sw","complete":true,
//                            "failedAtStep0":false,"optionalRange":false}, ...]}, ...]}
//
// The record's text, one entry per margin:
//   "Router Lane0 voltage low" = "117.1875mV (30 steps[, exceeds][, incomplete])"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::margin {

// A device's READ_LANE_MARGIN_CAP value as the file gives it.
struct ScanCapability {
    std::string raw;  // "0x" and 16 hex digits
    bool hwSupported = false;
    bool swSupported = false;
    bool timingSupported = false;
    int independentVoltage = 0;
    int independentTiming = 0;
    int voltageSteps = 0;
    double maxVoltageOffsetMv = 0;
    int timingSteps = 0;
    double maxTimingOffsetUi = 0;
    int mode = 0;
    bool twoLanes = false;
    bool optionalRangeSupported = false;
    int optionalVoltageSteps = 0;
    double optionalMaxVoltageOffsetMv = 0;

    bool operator==(const ScanCapability&) const = default;
};

// One side of one lane.
struct ScanMargin {
    int lane = 0;
    std::string kind;  // "voltage" or "timing"
    std::string side;  // "low", "high", "left", "right" or "both"
    int steps = 0;     // the last passing step
    double value = 0;  // in `unit`
    std::string unit;  // "mV" or "UI"
    int maxSteps = 0;
    double maxValue = 0;
    bool exceeds = false;  // every step up to the largest passed
    std::string method;    // "sw" or "hw"
    bool complete = false;
    bool failedAtStep0 = false;
    bool optionalRange = false;

    bool operator==(const ScanMargin&) const = default;
};

struct ScanTarget {
    std::string name;  // "Router", "Retimer<i>"
    ScanCapability capability;
    bool supported = false;
    std::string note;  // why a kind or the device is not scanned; "" for none
    std::vector<ScanMargin> results;

    bool operator==(const ScanTarget&) const = default;
};

// What the scan was asked for.
struct ScanSettings {
    int port = 0;
    std::vector<int> lanes;
    std::string testedLane;
    std::string dutType;
    std::vector<std::string> kinds;  // "voltage", "timing"
    std::vector<std::string> sides;  // "low", "high"
    int dwellMs = 0;
    int errorLimit = 0;
    bool optionalRange = false;
    bool hw = false;

    bool operator==(const ScanSettings&) const = default;
};

struct ScanResult {
    std::string version;
    bool complete = false;
    std::optional<std::string> error;
    std::optional<std::string> vendorId, deviceId;  // "dut", written when both are known
    std::optional<ScanSettings> settings;
    std::vector<ScanTarget> targets;

    bool operator==(const ScanResult&) const = default;
};

// A number as the JSON, the CSV and the record carry it: up to 10
// significant digits, no exponent for the values a scan gives ("64.125",
// "0.25", "0").
std::string number(double v);

// The JSON file's text, with its last line end. Texts that are not UTF-8
// (an error, a note) have U+FFFD in their place, so the file always parses.
std::string toJson(const ScanResult& scan);

// The file read back; nothing (and `why`) for anything that is not one
// object of its shape: "not JSON", "not one JSON object", "\"targets\" is
// not a list", "a target is not an object", "a result is not an object",
// "a result lacks its lane, kind or value". Beyond those, what a field lacks
// reads as its default (a flag as false, a text as "").
std::optional<ScanResult> parseScanJson(std::string_view text, std::string* why = nullptr);

// The CSV: a header, then one row per margin in file order. A field with a
// comma, quote or line end is quoted.
std::string toCsv(const ScanResult& scan);

// One record entry (key, value) per margin, in file order.
std::vector<std::pair<std::string, std::string>> toRecordText(const ScanResult& scan);

// The margins among a record's entries (other entries are left out), by
// target in the order they first appear. Only what the text holds: no
// capability, settings, method, largest offsets, or outcome.
std::vector<ScanTarget> parseRecordText(
    const std::vector<std::pair<std::string, std::string>>& results);

// What a plot draws for one target and lane: the outer box (the
// capability's largest offsets, or without one the margins' own largest
// offset) and the four margins from the centre. A "both" margin sets both
// sides; an eye is complete only when every margin of it is.
struct Eye {
    std::string target;
    int lane = 0;
    double maxTimingUi = 0;
    double maxVoltageMv = 0;
    std::optional<double> left, right;  // UI
    std::optional<double> low, high;    // mV
    bool complete = true;
    bool exceeds = false;       // a margin reached the largest offset
    std::string label() const;  // "Router Lane 0"
};

// One eye per target and lane, in the order they first appear.
std::vector<Eye> eyes(const ScanResult& scan);

}  // namespace tarvex::margin
