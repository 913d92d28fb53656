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
        clock.reset();
        double fixture = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            ConnectionConfig config;
            config.fixtureProgram = TARVEX_PERF_FIXTURE;
            config.adapterSelector = bench.selector();
            config.out = &quiet;
            config.err = &std::cerr;
            config.in = &noInput;
            config.clock = &clock;
            FTDI con(true, std::nullopt, std::move(config));
            TimedFixture timed(con, clock);
            Device dut(timed, engine, clock, noInput, quiet, std::cerr);
            dut.RUN_HW_LANE_MARGINING(0, true, true, TestedLane::Both, MarginTest::Timing,
                                      MarginSide::HighRight, 0, false, MarginIndependent::Both);
            con.close();
            fixture = timed.seconds();
        } catch (const EngineExit&) {
            state.SkipWithError("the margining run failed");
            break;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.add(wall, clock.seconds(), fixture);
    }
    figures.report(state);
}
BENCHMARK(BM_HwLaneMarginingRun)->Iterations(10)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
