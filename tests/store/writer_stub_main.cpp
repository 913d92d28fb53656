// A bench in a hurry: COUNT runs, each recorded as the engine records it
// (its line appended to the record) and then handed to the store's writer.
//   store_writer_stub NAME COUNT RECORD
#include <cstdlib>
#include <string>

#include "results_record.h"
#include "store/writer.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string name = argv[1];
    const int count = std::atoi(argv[2]);
    const std::string record = argv[3];
    for (int i = 0; i < count; ++i) {
        tarvex::RunRecord r;
        r.time = tarvex::utcTimestamp(std::chrono::system_clock::now());
        r.program = "TarvexToolCLI";
        r.version = tarvex::engineVersion();
        r.argv = {"-Tt", "RXBER", "--unit", name, "-Wt", std::to_string(i)};
        r.run = "RXBER";
        r.results = {{"ERRCTR", std::to_string(i % 3)}};
        r.benchHost = name;
        r.benchAdapter = "sim";
        r.unit = name;
        const std::string line = tarvex::resultsLine(r);
        if (!tarvex::appendLine(record, line).empty()) return 1;
        tarvex::store::storeEngineRun(line, record);
    }
    return 0;
}
