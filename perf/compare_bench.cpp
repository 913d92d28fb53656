// tarvex-results compare's page from two loaded 1,000-step plan runs: each
// step with BER counters of the router and a retimer, four measurements,
// and every tenth a scan of two lanes and four sides.
#include <benchmark/benchmark.h>

#include "compare.h"

namespace {

using nlohmann::json;

// Builds one synthetic run entirely from its index and seed, so repeated benchmark runs measure
// the same input. The seed shifts verdicts, counters and values, which gives the comparison real
// differences to show.
tarvex::results::RunSide side(int seed) {
    json run = {{"format", 1}, {"plan", "bench"}, {"started", "2026-12-16T08:40:00Z"},
                {"ended", "2026-12-16T10:40:00Z"}, {"steps", json::array()}};
    std::string lines;
    tarvex::results::RunSide s;
    for (int i = 0; i < 1000; ++i) {
        const bool scan = i % 10 == 9;
        const std::string name = "step " + std::to_string(i) + " lane " + std::to_string(i % 2);
        run["steps"].push_back({{"index", i}, {"name", name}, {"kind", scan ? "scan" : "test"},
                                {"command", {"TarvexToolCLI", "-Tt", "RXBER"}}});
        // With seed 0 steps 0, 7 and 14 fail; with seed 3 it is steps 4, 11 and 18.
        json line = {{"index", i}, {"name", name}, {"kind", scan ? "scan" : "test"}, {"status", 0},
                     {"verdict", (i + seed) % 7 ? "pass" : "fail"}, {"context", {{"lane", i % 2}}},
                     {"results", json::array()}, {"measurements", json::array()}};
        for (const char* key : {"DWCTR", "ERRCTR", "BER", "Ret1_DWCTR", "Ret1_ERRCTR", "Ret1_BER"})
            line["results"].push_back({{"key", key}, {"value", std::to_string((i * 7 + seed) % 13)}});
        // The four entries differ by preset; the values stay within 100 to 149, so they never fall
        // below min and the fixed pass verdict holds.
        for (int p = 0; p < 4; ++p)
            line["measurements"].push_back({{"name", "eye_height"}, {"value", 100 + (i + p + seed) % 50},
                                            {"unit", "mV"}, {"min", 100}, {"max", nullptr}, {"preset", p},
                                            {"lane", i % 2}, {"verdict", "pass"}});
        // buildReport gets the step records as one JSON object per line.
        lines += line.dump() + "\n";
        if (scan) {
            json results = json::array();
            for (int lane = 0; lane < 2; ++lane)
                for (const char* sideName : {"low", "high"})
                    results.push_back({{"lane", lane}, {"kind", "voltage"}, {"side", sideName}, {"steps", 20},
                                       {"value", 60 + (i + seed) % 20}, {"unit", "mV"}, {"complete", true}});
            // Keyed by the step index, and present only for steps of kind scan: 9, 19 and so on up
            // to 999.
            s.scans[i] = {{"program", "tarvex-margin"}, {"complete", true},
                          {"targets", {{{"name", "Router"}, {"results", results}}}}};
        }
    }
    s.label = "run " + std::to_string(seed);
    s.report = tarvex::plan::report::buildReport(run, lines);
    return s;
}

void BM_Compare1000Steps(benchmark::State& state) {
    // Both runs are built before the timed loop, so only compareHtml and the size bookkeeping are
    // measured.
    const auto a = side(0), b = side(3);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string html = tarvex::results::compareHtml(a, b);
        bytes = html.size();
        // Keeps the page from being optimised away as unused.
        benchmark::DoNotOptimize(html.data());
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Compare1000Steps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
