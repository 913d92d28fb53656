// TarvexToolCLI: one port operation or one test per run (see startup.h).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "exits.h"
#include "results_record.h"
#include "standard_streams.h"
#include "startup.h"

namespace {

// The run's status once its output has been judged: lines that could not be
// written (a full disk, a closed pipe or terminal) are results lost, so a
// run that would have ended with 0 fails.
int judgeOutput(int status, bool outputClosed) {
    std::cout.flush();
    const bool failed = outputClosed || std::cout.bad() || std::ferror(stdout) != 0 ||
                        std::fflush(stdout) != 0;
    if (!failed) return status;
    const std::string error =
        "\nERROR - the standard output could not be written: output and results are lost, "
        "exiting.\n";
    tarvex::ResultsRecord::instance().setError(error);
    std::cerr << error << std::flush;
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output, though given /dev/null, still fails the run.
    const bool outputClosed = tarvex::setUpStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // TARVEX_RESULTS: one line per run, whichever way the run ends.
    auto& record = tarvex::ResultsRecord::instance();
    record.begin("TarvexToolCLI", tarvex::engineVersion(), args);
    int status = 1;
    try {
        status = tarvex::runEngine(args);
    } catch (const tarvex::EngineExit& e) {
        status = e.status;
    } catch (const std::exception& e) {
        const std::string error = std::string("\nERROR - ") + e.what() + ", exiting.\n";
        record.setError(error);
        std::cout.flush();
        std::cerr << error;
        status = 1;
    }
    status = judgeOutput(status, outputClosed);
    record.finish(status);
    return status;
}
