#pragma once
// The engine's start-up, steps 1 to 11: command line, engine-wide values,
// semaphore directory, adapter connection, driver, dispatch, close. The
// pieces are separate so unit tests can check them without an adapter.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "console_input.h"
#include "options.h"
#include "transport/ftdi.h"

namespace tarvex {

class Device;

// -U: "Commands" and "Full" print the transactions, "Traffic" and "Full" the
// bytes; "None" (the default) and "Disabled" print nothing.
TransportSettings transportSettings(const std::string& sbDebugMode);

// Step 7: creates the semaphore directory with its parents and removes a
// semaphore file left over. Ends the run (status 1) when that cannot be done.
void prepareSemaphoreDirectory(const std::string& semaphorePath, Clock& clock);

// TARVEX_FIXTURE_TIMEOUT: how long one fixture controller command may run,
// in decimal seconds ("60", "0.5"); nothing for text that is not such a
// number above 0.
std::optional<std::chrono::milliseconds> fixtureTimeout(const std::string& text);

// What a run needs of the process around its driver: the run clock, console
// input that a signal can wake, and SIGINT and SIGTERM routed to the run's
// own exit. Create it before any other thread exists; keep it for the run.
class RunProcess {
public:
    RunProcess();
    RunProcess(const RunProcess&) = delete;
    RunProcess& operator=(const RunProcess&) = delete;

    SteadyClock& clock() { return clock_; }
    std::istream& console() { return console_; }

private:
    SteadyClock clock_;
    ConsoleInput consoleBuffer_;
    std::istream console_;
    std::shared_ptr<void> signals_;
};

// What a run hands its owner as it goes, each as soon as it is known (any may
// be empty): the operation or test it does, the DUT's ids as read at opening,
// every result entry the driver prints (Device's ResultSink).
struct RunOutputs {
    std::function<void(const std::string& run)> run;
    std::function<void(const DutIds& ids)> dut;
    std::function<void(const std::string& key, const std::string& value)> results;
    std::function<void(const std::string& unit)> unit;
};

class ResultsRecord;
// Outputs that go into `record` as they come, so a process ended from
// another thread still records them.
RunOutputs recordingOutputs(ResultsRecord& record);

// Steps 8 to 11 for every program that drives the DUT the engine's way: the
// adapter connection as the environment names it (Halden_GUI_path,
// TARVEX_FIXTURE_TIMEOUT, TARVEX_ADAPTER; without `sideband`, no sideband
// exchange at opening), the driver (the QN5 variant with -QN5), `work` with
// it, then the connection closed. Messages go to `err`; the DUT ids and the
// printed results to `outputs`. A signal on the way ends the run through the
// driver's error exit.
void runWithDriver(EngineValues& engine, RunProcess& process, bool sideband,
                   const RunOutputs& outputs, const std::function<void(Device&)>& work,
                   std::ostream& err = std::cerr);

// The whole run; returns the exit status, or ends through EngineExit.
int runEngine(const std::vector<std::string>& args, const RunOutputs& outputs = {});

}  // namespace tarvex
