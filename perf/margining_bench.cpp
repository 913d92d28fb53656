// A whole hardware lane margining run against the simulated bench: opening
// the connection, re-plug through the fixture controller, link bring-up, the
// crosstalk step, both TxFFE flows, the margining operation to the router and
// the retimer, closing. Its wall time is set against the waits the protocol
// imposes on it (whole_run.h).
// Run: build/bin/margining_bench
#include <chrono>
#include <sstream>

#include "device/device.h"
#include "exits.h"
#include "transport/ftdi.h"
#include "whole_run.h"

namespace {

using namespace tarvex;
using namespace tarvex::perf;

void BM_HwLaneMarginingRun(benchmark::State& state) {
    Bench bench;
    ImposedWaits clock;
    static Discard discard;
    std::ostream quiet(&discard);
    std::istringstream noInput;

    EngineValues engine;
    engine.args.fileSemaphorePath = bench.semaphore();
    engine.lane0 = engine.lane1 = true;
    engine.dutType = dutType_Enum::All;

    RunFigures figures;
    for (auto _ : state) {
        const bool ran = timedRun(bench, clock, engine, noInput, quiet, figures, [](Device& dut) {
            dut.RUN_HW_LANE_MARGINING({.link = {.port = 0,
                                                .lane0 = true,
                                                .lane1 = true,
                                                .lane = TestedLane::Both,
                                                .dutType = dutType_Enum::All},
                                       .test = MarginTest::Timing,
                                       .side = MarginSide::HighRight,
                                       .independent = MarginIndependent::Both});
        });
        if (!ran) {
            state.SkipWithError("the margining run failed");
            break;
        }
    }
    figures.report(state);
}
BENCHMARK(BM_HwLaneMarginingRun)->Iterations(10)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
