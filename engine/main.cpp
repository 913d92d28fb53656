// TarvexToolCLI: one port operation or one test per run (see startup.h).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "exits.h"
#include "results_record.h"
#include "startup.h"

namespace {

// Standard streams the engine was started without. A descriptor left free
// would be taken by the first file or socket the engine opens, and the
// output lines would go there (into the adapter's connection, say). Each
// gets /dev/null instead; a closed standard output still fails the run.
bool occupyClosedStandardStreams() {
    bool outputClosed = false;
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (fd == 1) outputClosed = true;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
    return outputClosed;
}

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
    const bool outputClosed = occupyClosedStandardStreams();
#ifndef _WIN32
    // A reader that went away is a write error to report, not a signal that
    // ends the run in the middle of a test without its clean-up.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The launcher's window reads the output while the engine runs: every
    // line and every prompt must reach it at once. Unbuffered rather than
    // line-buffered: the Windows C runtime treats _IOLBF as full buffering
    // and rejects it with a zero size.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::cout << std::unitbuf;
    std::cerr << std::unitbuf;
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
