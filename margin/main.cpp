// tarvex-margin: a receiver margin scan over one link bring-up (scan.h).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "engine_values.h"
#include "exits.h"
#include "interrupt.h"
#include "scan_output.h"
#include "results_record.h"
#include "scan.h"
#include "scan_options.h"
#include "store/writer.h"
#include "standard_streams.h"
#include "engine_startup.h"
#include "system_error_text.h"

namespace {

using namespace tarvex;
using namespace tarvex::margin;

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Refuses a result file that cannot be written before anything is opened:
// a scan whose results cannot be kept is not worth the bench's time.
std::string unwritable(const std::string& option, const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return option + " " + path + ": is a directory";
    const bool existed = std::filesystem::exists(path, ec);
    std::ofstream f(path, std::ios::app);
    if (!f) return option + " " + path + ": cannot be written (" + errnoText(errno) + ")";
    f.close();
    if (!existed) std::filesystem::remove(path, ec);
    return {};
}

// --stop-line: a line "stop" on standard input, while the scan runs, ends it
// as SIGTERM would. After the scan a late line does nothing (a signal then
// would end the process at once, files unwritten).
class StopLine {
public:
    void start() {
        std::thread([this] {
            for (std::string line; std::getline(std::cin, line);) {
                if (trimmed(line) == "stop") {
                    std::lock_guard g(mutex_);
                    if (active_) Interruption::deliver(SIGTERM);
                    return;
                }
            }
        }).detach();
    }
    void end() {
        std::lock_guard g(mutex_);
        active_ = false;
    }

private:
    std::mutex mutex_;
    bool active_ = true;
};

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc | std::ios::binary);
    f << text;
    f.close();
    return static_cast<bool>(f);
}

// How the scan ended: its status and, for a failure, the message it ended
// with (the first cause) and its class.
struct Outcome {
    int status = 0;
    std::optional<std::string> error;
    std::optional<Failure> failure;
};

// fixtureProgramNamed: Halden_GUI_path is set (main() reads it).
Outcome scan(const std::vector<std::string>& args, bool fixtureProgramNamed, ResultsRecord& record,
             std::optional<std::string>& jsonPath) {
    const ParsedCommandLine parsed = parseScanCommandLine(args);
    if (!parsed.options) {
        (parsed.status == 0 ? std::cout : std::cerr) << parsed.text;
        if (parsed.status != 0) return {parsed.status, trimmed(parsed.error), Failure::Input};
        return {parsed.status, std::nullopt, std::nullopt};
    }
    const ScanOptions& options = *parsed.options;
    record.setRun("MARGIN_SCAN");
    if (options.engine.unit && !options.engine.unit->empty()) record.setUnit(*options.engine.unit);
    jsonPath = options.jsonPath;
    for (const auto& [option, path] :
         {std::pair{"--json", options.jsonPath}, std::pair{"--csv", options.csvPath}}) {
        if (!path) continue;
        if (const auto why = unwritable(option, *path); !why.empty()) {
            const std::string message = "tarvex-margin: error: " + why + "\n";
            std::cerr << message;
            return {2, trimmed(message), Failure::Input};
        }
    }

    EngineValues engine = deriveEngineValues(options.engine);
    ScanReport report;
    bool filesFailed = false;
    // Called after every passing step: builds only the texts asked for.
    auto save = [&] {
        if (options.jsonPath && !writeFile(*options.jsonPath, reportJson(report, options)))
            filesFailed = true;
        if (options.csvPath && !writeFile(*options.csvPath, reportCsv(report, options)))
            filesFailed = true;
    };
    // Until the end the files say the scan is unfinished, so a process
    // ended from outside leaves them marked.
    auto saveUnfinished = [&] {
        report.error = "the scan has not finished";
        save();
        report.error.reset();
    };

    if (options.stopLine && !fixtureProgramNamed) {
        const std::string message =
            "tarvex-margin: error: --stop-line needs the fixture controller program "
            "(Halden_GUI_path): a fixture driven by hand is answered on standard input\n";
        std::cerr << message;
        return {2, trimmed(message), Failure::Input};
    }

    const RunOutputs outputs = recordingOutputs(record);
    int status = 0;
    std::optional<std::string> error;
    std::optional<Failure> failure;
    static StopLine stopLine;  // its reader thread may outlive this function
    try {
        RunProcess process;  // before any other thread: it routes the signals
        if (options.stopLine) stopLine.start();
        try {
            runWithDriver(engine, process, true, outputs, [&](Device& dut) {
                try {
                    runScan(dut, process.clock(), options, report, std::cout, saveUnfinished);
                } catch (const std::exception& e) {
                    dut.exit_error(Device::failureMessage(e.what()), Failure::Dut);
                }
            }, std::cerr);
        } catch (const EngineExit&) {
            stopLine.end();
            throw;
        }
        stopLine.end();
    } catch (const EngineExit& e) {
        status = e.status;
        if (!e.message.empty()) error = e.message;
        failure = e.failure;
    }
    if (status == 0 && !report.complete) status = 1;  // no exit path leaves it so; be sure
    if (status != 0) {
        report.complete = false;
        const std::string message = trimmed(error.value_or(""));
        report.error = message.empty() ? "failed with status " + std::to_string(status) : message;
    }
    for (auto& [key, value] : toRecordText(scanResult(report, options)))
        record.addResult(std::move(key), std::move(value));
    save();
    std::cout << reportTable(report) << std::flush;
    if (filesFailed) {
        const std::string message = "ERROR - the result files could not be written, exiting.\n";
        std::cerr << message;
        if (!error) error = trimmed(message);
        if (status == 0) status = 1;
    }
    if (status == 0) return {0, std::nullopt, std::nullopt};
    return {status, error, failure};
}

}  // namespace

int main(int argc, char** argv) {
    // The scan does not judge its standard output: a closed one gets
    // /dev/null, so no file or socket the scan opens takes its place.
    (void)setUpStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Read at the entry, so that the scan takes it as a value.
    const bool fixtureProgramNamed = std::getenv("Halden_GUI_path") != nullptr;
    // TARVEX_RESULTS: one line per run, whichever way the run ends.
    const auto record = std::make_shared<ResultsRecord>(
        "tarvex-margin", engineVersion(), args, ResultsRecord::pathFromEnvironment(),
        store::writingWanted());
    holdRecordForProcessEnd(record);
    Outcome outcome{1, std::nullopt, std::nullopt};
    std::optional<std::string> jsonPath;
    try {
        outcome = scan(args, fixtureProgramNamed, *record, jsonPath);
    } catch (const EngineExit& e) {
        outcome.status = e.status;
        if (e.status != 0 && !e.message.empty()) outcome.error = e.message;
        if (e.status != 0) outcome.failure = e.failure;
    } catch (const std::exception& e) {
        std::cerr << "\nERROR - " << e.what() << ", exiting.\n";
        outcome = {1, e.what(), std::nullopt};
    }
    record->finish(outcome.status, outcome.error, outcome.failure);
    // The results store follows the record (TARVEX_STORE).
    store::storeEngineRun(record->line(), record->path(), jsonPath.value_or(""));
    return outcome.status;
}
