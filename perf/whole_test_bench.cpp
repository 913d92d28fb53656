// Whole tests against the simulated bench, in-process and through the
// engine's own dispatcher, as the console runs them without answers to wait
// for: the receiver BER test (-Tt RXBER -L0 -L1 -L 0 -Wt 1) and the
// transmitter compliance test (-Tt TX -L0 -L1, Router, no Tx modification).
// Each run opens the connection (adapter list, SBU multiplexer, DUT
// identifiers), runs the test and closes; its wall time is set against the
// waits the protocol imposes on it (whole_run.h).
// Run: build/bin/whole_test_bench
#include <chrono>
#include <functional>
#include <sstream>

#include "device/device.h"
#include "dispatch.h"
#include "exits.h"
#include "transport/ftdi.h"
#include "whole_run.h"

namespace {

using namespace tarvex;
using namespace tarvex::perf;

// Runs the test `name` once per iteration, the engine-wide values set up by
// `configure` on top of lanes 0 and 1 enabled and the default DUT type.
void wholeTest(benchmark::State& state, const std::string& name,
               const std::function<void(EngineValues&)>& configure) {
    Bench bench;
    ImposedWaits clock;
    static Discard discard;
    std::ostream quiet(&discard);

    RunFigures figures;
    for (auto _ : state) {
        EngineValues engine;
        engine.args.fileSemaphorePath = bench.semaphore();
        engine.args.test = name;
        engine.lane0 = engine.lane1 = true;
        configure(engine);
        // Console mode with input at its end: every prompt is answered at once.
        std::istringstream noInput;
        const bool ran = timedRun(bench, clock, engine, noInput, quiet, figures, [&](Device& dut) {
            RunContext ctx{engine, dut, clock, quiet};
            dispatch(ctx);
        });
        if (!ran) {
            state.SkipWithError(("the " + name + " test failed").c_str());
            break;
        }
    }
    figures.report(state);
}

void BM_RxBerTest(benchmark::State& state) {
    wholeTest(state, "RXBER", [](EngineValues& e) {
        e.testedLane = TestedLane::Lane0;
        e.args.time = 1;
    });
}
BENCHMARK(BM_RxBerTest)->Iterations(10)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TxTest(benchmark::State& state) {
    wholeTest(state, "TX", [](EngineValues& e) { e.testedLane = TestedLane::Both; });
}
BENCHMARK(BM_TxTest)->Iterations(10)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
