// tarvex-bench: serves a simulated bench directory until SIGINT/SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "bench.h"

namespace {

// The signal handler may only write to a descriptor; the loop polls the other end.
int gStopWrite = -1;

// Runs in signal context, so it does nothing beyond one async-signal-safe write. The byte makes
// the read end of the pipe readable, and that ends Bench::run(). The result is dropped because a
// handler has nowhere to report it.
void onStopSignal(int) {
    const char c = 's';
    [[maybe_unused]] auto n = ::write(gStopWrite, &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated USB4 bench: adapters, DUT and fixture", "tarvex-bench"};
    std::string dir, scenarioPath, logPath;
    app.add_option("--dir", dir, "bench directory to create and serve")->required();
    app.add_option("--scenario", scenarioPath, "scenario file (JSON); built-in default when not given");
    app.add_option("--log", logPath, "event log (JSON lines); default DIR/events.jsonl");
    bool tcp = false;
    app.add_flag("--tcp", tcp,
                 "serve the adapters on TCP ports of 127.0.0.1 (tcp: lines in DIR/adapters) and the "
                 "fixture also there (DIR/fixture.tcp), for clients without Unix-domain sockets");
    // Optional, because 0 is a valid request (a free port) and must stay distinct from the option
    // not being given.
    std::optional<int> scpiPort;
    app.add_option("--scpi", scpiPort,
                   "serve the simulated scope (raw-socket SCPI) on this TCP port of 127.0.0.1; 0: a free "
                   "port, named in DIR/scpi.tcp and the ready event")
        ->check(CLI::Range(0, 65535));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or error text here and returns 0 for a help request. Every real
        // parse error becomes status 2, the same as a bad scenario; failures at run time return 1.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    tarvex::sim::Scenario scenario;
    try {
        scenario = scenarioPath.empty() ? tarvex::sim::defaultScenario() : tarvex::sim::loadScenario(scenarioPath);
    } catch (const tarvex::sim::ScenarioError& e) {
        std::cerr << "tarvex-bench: scenario " << e.what() << std::endl;
        return 2;
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("tarvex-bench: pipe");
        return 1;
    }
    // Set before the handlers are installed, or an early signal would write to descriptor -1 and
    // the stop request would be lost.
    gStopWrite = pipeFds[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        std::error_code ec;
        // Must precede the log, whose default path lies inside this directory. The error code is
        // not examined here; with the default path, a missing directory shows up in the log.ok()
        // check.
        std::filesystem::create_directories(dir, ec);
        tarvex::sim::EventLog log(logPath.empty() ? dir + "/events.jsonl" : logPath);
        if (!log.ok()) {
            std::cerr << "tarvex-bench: cannot write the event log " << (logPath.empty() ? dir + "/events.jsonl" : logPath)
                      << std::endl;
            return 1;
        }
        // The bench keeps references to the scenario and the log, so both are declared before it
        // and outlive it, also when an exception unwinds this block.
        tarvex::sim::Bench bench(scenario, dir, log);
        if (tcp) bench.offerTcp();
        if (scpiPort) bench.offerScpi(*scpiPort);
        bench.open();
        bench.run(pipeFds[0]);
        bench.close();
    } catch (const std::exception& e) {
        std::cerr << "tarvex-bench: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
