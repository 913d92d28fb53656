// Opening a long results record: 100,000 run lines (one in a hundred a
// foreign or torn line) read and parsed by RecordTail, and the History view
// opening the same file (table filled, newest first). Run:
//   build/bin/history_bench --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/history_record.h"

#ifdef TARVEX_HISTORY_BENCH_VIEW
#include <QApplication>

#include "history/view/history_view.h"
#endif

namespace {

constexpr int kLines = 100000;

// A record like a bench's after months of runs: receiver BER tests, margin
// capability reads and failures, with a foreign line now and then.
const std::string& recordFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "tarvex_history_bench.jsonl";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < kLines; ++i) {
            if (i % 100 == 99) {
                out << "Connected DUT: 1137-8086 (pasted by hand)\n";
                continue;
            }
            const bool failed = i % 7 == 0;
            out << R"({"time":"2026-12-15T23:48:40Z","program":"TarvexToolCLI","version":"1.1.2",)"
                << R"("argv":["-Dp","0","-L0","-L1","-L","0","-G3","-U","Disabled","-Pa","PRBS31","-Tt","RXBER",)"
                << R"("-D","All","-Wt",")" << (i % 60) << R"(","-Se","None","-Pr","0","-X"],"run":"RXBER",)"
                << R"("dut":{"vendorId":"0x8086","deviceId":"0x1137"},"results":[)"
                << R"({"key":"DWCTR","value":")" << i << R"("},{"key":"ERRCTR","value":")" << (failed ? 12 : 0)
                << R"("},{"key":"BER","value":"1.0e-12"}],"status":)" << (failed ? 1 : 0) << R"(,"error":)"
                << (failed ? R"("!!! Lock failed")" : "null") << "}\n";
        }
        return file.string();
    }();
    return path;
}

void BM_ReadRecord(benchmark::State& state) {
    const std::string& path = recordFile();
    for (auto _ : state) {
        history::RecordTail tail(path);
        const history::TailUpdate update = tail.read();
        if (update.runs.size() + update.skipped != static_cast<std::size_t>(kLines))
            state.SkipWithError("lines lost");
        benchmark::DoNotOptimize(update.runs.data());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TARVEX_HISTORY_BENCH_VIEW
void BM_OpenHistoryView(benchmark::State& state) {
    const std::string& path = recordFile();
    for (auto _ : state) {
        HistoryView view;
        view.resize(1200, 700);
        view.setRecordPath(QString::fromStdString(path));
        view.show();
        QApplication::processEvents();
        if (view.runCount() + view.skippedLines() != kLines) state.SkipWithError("lines lost");
    }
}
BENCHMARK(BM_OpenHistoryView)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef TARVEX_HISTORY_BENCH_VIEW
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
