// The test plan's report from a results folder of 1,000 finished steps (the
// plan's size the report must keep under a second for): receiver BER steps
// with limits and logs, transmitter steps with per-preset measurements, and
// a margin scan every fiftieth step. Times writeReports: reading run.json
// and steps.jsonl, the logs and scans, and writing the three reports.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "report/report.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every scan step's file gets this same text. It mixes the row shapes a scan can hold: lane 0 of
// the router has separate low and high voltage rows, its other rows use "both", and the retimer
// has voltage rows only.
const char* kScan = R"({"complete": true, "error": null, "targets": [
 {"name": "Router", "capability": {"maxVoltageOffsetMv": 250, "maxTimingOffsetUi": 0.5},
  "results": [
   {"lane": 0, "kind": "voltage", "side": "low", "value": 117.1875, "maxValue": 250, "complete": true},
   {"lane": 0, "kind": "voltage", "side": "high", "value": 109.375, "maxValue": 250, "complete": true},
   {"lane": 0, "kind": "timing", "side": "both", "value": 0.4, "maxValue": 0.5, "complete": true},
   {"lane": 1, "kind": "voltage", "side": "both", "value": 78.125, "maxValue": 250, "complete": true},
   {"lane": 1, "kind": "timing", "side": "both", "value": 0.3, "maxValue": 0.5, "complete": true}]},
 {"name": "Retimer1", "capability": {"maxVoltageOffsetMv": 160, "maxTimingOffsetUi": 0.5},
  "results": [
   {"lane": 0, "kind": "voltage", "side": "both", "value": 40, "maxValue": 160, "complete": true},
   {"lane": 1, "kind": "voltage", "side": "both", "value": 45, "maxValue": 160, "complete": true}]}]})";

// Writes the whole input folder and returns its path. The step stream is flushed and closed when
// the function returns, so the files are complete before the caller reads them.
fs::path makeFolder(int steps) {
    const fs::path dir = fs::temp_directory_path() / "tarvex_plan_report_bench";
    // Clears what an earlier run left under this fixed name, so old logs, scans or reports don't
    // mix with the new steps.
    fs::remove_all(dir);
    fs::create_directories(dir);
    json run = {{"format", 1}, {"plan", "Bench plan"}, {"tool_version", "1.1.2"},
                {"adapter", "sim:/tmp/bench"}, {"operator", "bench"},
                {"started", "2026-12-16T08:40:00Z"}, {"ended", "2026-12-16T12:40:00Z"},
                {"interrupted", false}, {"steps", json::array()}};
    std::ofstream lines(dir / "steps.jsonl", std::ios::binary);
    std::string log;
    // Forty lines, 1,830 bytes in all, built once and written as the stdout log of every step.
    for (int i = 0; i < 40; ++i) log += "Starting END_BER_TEST Port Operation, poll " + std::to_string(i) + "\n";
    for (int i = 0; i < steps; ++i) {
        const int lane = i % 2;
        // Scan takes precedence over transmitter: step 149 matches both tests and becomes a scan.
        // With 1,000 steps this gives 20 scans, 327 transmitter steps and 653 receiver steps.
        const bool scan = i % 50 == 49, tx = !scan && i % 3 == 2;
        const std::string name = (scan ? "Margins " : tx ? "TX presets lane " : "RX BER lane ") +
                                 std::to_string(lane) + " #" + std::to_string(i);
        const json command = {"TarvexToolCLI", "-Dp", "0", "-G3", "-Tt", tx ? "TX" : "RXBER",
                              "-Tl", std::to_string(lane), "-Pt", "PRBS31", "-Sm"};
        run["steps"].push_back({{"index", i}, {"name", name}, {"kind", scan ? "scan" : "test"},
                                {"command", command}});
        // Pads the index to three digits, so 7 gives "007" and 42 gives "042"; from 100 on it
        // stays as it is. The names recorded in the step's line and the files created below must
        // both use this prefix.
        const std::string prefix = (i < 100 ? "0" : "") + std::string(i < 10 ? "0" : "") + std::to_string(i);
        json line = {{"index", i}, {"name", name}, {"kind", scan ? "scan" : "test"},
                     {"options", {{"TestedLane", std::to_string(lane)}, {"Pattern", "PRBS31"}}},
                     {"context", {{"lane", lane}}}, {"command", command},
                     {"start", "2026-12-16T08:40:00Z"}, {"end", "2026-12-16T08:40:13Z"},
                     {"status", 0}, {"attempts", 1}, {"run", tx ? "TX" : "RXBER"},
                     {"dut", {{"vendorId", "0x8087"}, {"deviceId", "0x1234"}}},
                     {"results", json::array()}, {"limits", json::array()},
                     {"measurements", json::array()}, {"scan", nullptr}, {"operator", nullptr},
                     {"logs", {{"stdout", prefix + "-stdout.log"}, {"stderr", prefix + "-stderr.log"}}}};
        // Computed for every step but recorded only for receiver steps: 3 errors on each multiple
        // of 7, otherwise 0.
        const std::string errors = std::to_string(i % 7 == 0 ? 3 : 0);
        if (!tx && !scan) {
            line["results"] = {{{"key", "DWCTR"}, {"value", "3276800000"}},
                               {{"key", "ERRCTR"}, {"value", errors}},
                               {{"key", "BER"}, {"value", "2.86e-11"}},
                               {{"key", "Ret1_DWCTR"}, {"value", "3276800000"}},
                               {{"key", "Ret1_ERRCTR"}, {"value", "0"}},
                               {{"key", "Ret1_BER"}, {"value", "0.00e+00"}}};
            // The first limit follows the error count, so step 0 fails with the reason "3 > max
            // 0", while a step without errors gets a null reason. Both branches of the reason are
            // made json so that the conditional has one type.
            line["limits"] = {{{"key", "ERRCTR"}, {"min", nullptr}, {"max", 0}, {"value", errors},
                               {"verdict", errors == "0" ? "pass" : "fail"},
                               {"reason", errors == "0" ? json() : json(errors + " > max 0")}},
                              {{"key", "Ret1_ERRCTR"}, {"min", nullptr}, {"max", 0}, {"value", "0"},
                               {"verdict", "pass"}, {"reason", nullptr}}};
        }
        // One measurement per preset, falling from 140 to 125 mV, so each stays above the minimum
        // of 100 and its pass verdict holds.
        if (tx)
            for (int p = 0; p < 16; ++p)
                line["measurements"].push_back({{"name", "eye_height"}, {"value", 140 - p}, {"unit", "mV"},
                                                {"min", 100}, {"max", nullptr}, {"preset", p},
                                                {"verdict", "pass"}, {"reason", nullptr}});
        if (scan) {
            line["scan"] = prefix + "-margin.json";
            std::ofstream(dir / (prefix + "-margin.json")) << kScan;
        }
        // Only a receiver step can fail. Step 14 also has 3 as its error count, but it is a
        // transmitter step and passes.
        line["verdict"] = errors == "0" || tx || scan ? "pass" : "fail";
        // Dumped without indentation, because each step must stay on a single line of the JSONL
        // file.
        lines << line.dump() << '\n';
        std::ofstream(dir / (prefix + "-stdout.log")) << log;
        // The temporary stream creates an empty file, so the stderr log named in the step's line
        // exists.
        std::ofstream(dir / (prefix + "-stderr.log"));
    }
    // Written after the loop, once the steps array has been filled.
    std::ofstream(dir / "run.json") << run.dump(2);
    return dir;
}

// The folder is built before the timed loop and removed after it, so neither counts towards the
// result. Each iteration writes its reports into the same folder.
void BM_Report1000Steps(benchmark::State& state) {
    const fs::path dir = makeFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // An empty string means success; other text is the reason for the failure and is passed on
        // as the benchmark's error.
        const std::string why = tarvex::plan::writeReports(dir);
        if (!why.empty()) state.SkipWithError(why.c_str());
    }
    // Has to come before the folder is removed, as it reads the size of the last HTML report.
    state.counters["html_bytes"] = static_cast<double>(fs::file_size(dir / "report.html"));
    fs::remove_all(dir);
}
// The argument reaches makeFolder through state.range(0). Real time is used so that waiting on the
// disk counts as well as CPU work.
BENCHMARK(BM_Report1000Steps)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
