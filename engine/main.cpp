// TarvexToolCLI: one port operation or one test per run (see engine_startup.h).
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exits.h"
#include "results_record.h"
#include "standard_streams.h"
#include "store/writer.h"
#include "engine_startup.h"

namespace {

// The run's status once its output has been judged: lines that could not be
// written (a full disk, a closed pipe or terminal) are results lost, so a
// run that would have ended with 0 fails. `error` gains the message unless
// the run already ended with one.
int judgeOutput(int status, bool outputClosed, std::optional<std::string>& error) {
    std::cout.flush();
    const bool failed = outputClosed || std::cout.bad() || std::ferror(stdout) != 0 ||
                        std::fflush(stdout) != 0;
    if (!failed) return status;
    const std::string message =
        "\nERROR - the standard output could not be written: output and results are lost, "
        "exiting.\n";
    if (!error) error = message;
    std::cerr << message << std::flush;
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output, though given /dev/null, still fails the run.
    const bool outputClosed = tarvex::setUpStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // TARVEX_RESULTS: one line per run, whichever way the run ends.
    const auto record = std::make_shared<tarvex::ResultsRecord>(
        "TarvexToolCLI", tarvex::engineVersion(), args,
        tarvex::ResultsRecord::pathFromEnvironment(), tarvex::store::writingWanted());
    tarvex::holdRecordForProcessEnd(record);
    const tarvex::RunOutputs outputs = tarvex::recordingOutputs(*record);
    int status = 1;
    std::optional<std::string> error;
    std::optional<tarvex::Failure> failure;
    try {
        status = tarvex::runEngine(args, outputs);
    } catch (const tarvex::EngineExit& e) {
        status = e.status;
        if (status != 0 && !e.message.empty()) error = e.message;
        if (status != 0) failure = e.failure;
    } catch (const std::exception& e) {
        error = std::string("\nERROR - ") + e.what() + ", exiting.\n";
        std::cout.flush();
        std::cerr << *error;
        status = 1;
    }
    status = judgeOutput(status, outputClosed, error);
    record->finish(status, error, failure);
    // The results store follows the record (TARVEX_STORE); it never
    // changes the run's status.
    tarvex::store::storeEngineRun(record->line(), record->path());
    return status;
}
