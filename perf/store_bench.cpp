// The results store's costs: an import of 100,000 record lines into SQLite
// (target under 5 s), and the write a run adds as it ends (target under
// 5 ms): open the store, check its version, insert the line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "results_record.h"
#include "store.h"
#include "store/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

std::string line(int i) {
    RunRecord r;
    r.time = "2026-12-01T08:00:00Z";
    r.program = "TarvexToolCLI";
    r.version = "1.1.2";
    r.argv = {"-Tt", "RXBER", "-Wt", std::to_string(i)};
    r.run = "RXBER";
    r.vendorId = "0x1234";
    r.deviceId = "0x5678";
    r.results = {{"ERRCTR", "0"}, {"Lane0_BER", "1.0e-12"}, {"Lane1_BER", "2.5e-12"}};
    r.benchHost = "lab-pc-" + std::to_string(i % 7);
    r.benchAdapter = "libftdi";
    r.unit = "board-" + std::to_string(i % 40);
    return resultsLine(r);
}

fs::path scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("tarvex-store-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

void BM_Import100kLines(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += line(i);
    const fs::path file = scratch("import.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
        state.ResumeTiming();
        auto s = store::Store::open({store::Location::Kind::Sqlite, file.string()}, "bench");
        const auto counts = s.importRecordText(text);
        if (counts.added != 100000) state.SkipWithError("not every line stored");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Import100kLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the engine's main adds after its record line: the writer's one call.
void BM_StoreWriteOfOneRun(benchmark::State& state) {
    const fs::path file = scratch("runs.sqlite");
    const fs::path record = scratch("record.jsonl");
    setenv("TARVEX_STORE", file.c_str(), 1);
    // A store with runs in it already, as a bench's would be.
    {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += line(1000000 + i);
        store::Store::open({store::Location::Kind::Sqlite, file.string()}, "bench").importRecordText(text);
    }
    int i = 0;
    for (auto _ : state) store::storeEngineRun(line(i++), record.string());
    unsetenv("TARVEX_STORE");
}
BENCHMARK(BM_StoreWriteOfOneRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
