#include "engine_startup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "cli.h"
#include "console_input.h"
#include "device/asv.h"
#include "device/corvane.h"
#include "device/device.h"
#include "device/semaphore_files.h"
#include "dispatch.h"
#include "engine_values.h"
#include "exits.h"
#include "interrupt.h"
#include "results_record.h"

namespace fs = std::filesystem;

namespace tarvex {

TransportSettings transportSettings(const std::string& sbDebugMode) {
    TransportSettings s;
    s.debugprint_UartCommands = sbDebugMode == "Commands" || sbDebugMode == "Full";
    s.debugprint_UartTraffic = sbDebugMode == "Traffic" || sbDebugMode == "Full";
    return s;
}

void prepareSemaphoreDirectory(const std::string& semaphorePath, Clock& clock) {
    const fs::path file(semaphorePath);
    if (semaphorePath.empty() || file.filename().empty())
        directExit("ERROR - the semaphore path '" + semaphorePath + "' names no file, exiting.\n",
                   Failure::Input);
    const std::string dir = semaphoreDirectory(semaphorePath);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        directExit("ERROR - the semaphore directory '" + dir + "' cannot be created" +
                       (ec ? ": " + ec.message() : std::string()) + ", exiting.\n",
                   Failure::Input);
    if (fs::is_directory(file, ec))
        directExit("ERROR - the semaphore path '" + semaphorePath + "' is a directory, exiting.\n",
                   Failure::Input);
    if (const auto removed = removeFile(semaphorePath, clock); !removed)
        directExit("ERROR - the old semaphore file cannot be removed - " + removed.error() +
                       ", exiting.\n",
                   Failure::Input);
}

// A variable of the process's environment; with `emptyIsUnset`, set but empty
// counts as unset, as shells make "unsetting" easy to get wrong.
static std::optional<std::string> environmentValue(const char* name, bool emptyIsUnset) {
    const char* v = std::getenv(name);
    if (!v || (emptyIsUnset && !*v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::chrono::milliseconds> fixtureTimeout(const std::string& text) {
    // Plain decimal seconds: digits, optionally a point and more digits.
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string frac = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (whole.empty() || whole.size() > 6 || !digits(whole) || !digits(frac) ||
        (point != std::string::npos && frac.empty()))
        return std::nullopt;
    long long ms = std::stoll(whole) * 1000;
    for (std::size_t i = 0, scale = 100; i < frac.size() && scale > 0; ++i, scale /= 10)
        ms += (frac[i] - '0') * static_cast<long long>(scale);
    if (ms <= 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

RunOutputs recordingOutputs(ResultsRecord& record) {
    return {.run = [&record](const std::string& run) { record.setRun(run); },
            .dut = [&record](const DutIds& ids) { record.setDut(ids.vendorId, ids.deviceId); },
            .results = [&record](const std::string& key, const std::string& value) {
                record.addResult(key, value);
            },
            .unit = [&record](const std::string& unit) { record.setUnit(unit); }};
}

RunProcess::RunProcess()
    : console_(&consoleBuffer_),
      // A signal wakes the pauses of the run clock and the console read.
      signals_(Interruption::install({.wake =
                                          [this] {
                                              clock_.cutPausesShort(
                                                  [] { Interruption::point(); });
                                              consoleBuffer_.wake();
                                          },
                                      .calm = [this] { clock_.cutPausesShort({}); }})) {}

void runWithDriver(EngineValues& engine, RunProcess& process, bool sideband,
                   const RunOutputs& outputs, const std::function<void(Device&)>& work,
                   std::ostream& err) {
    const Args& args = engine.args;
    // The connection gets what it needs of the process from here.
    ConnectionConfig connection;
    connection.fixtureProgram = environmentValue("Halden_GUI_path", false);
    if (const auto limit = environmentValue("TARVEX_FIXTURE_TIMEOUT", true)) {
        const auto parsed = fixtureTimeout(*limit);
        if (!parsed)
            endRun(std::cout, err,
                   "ERROR - TARVEX_FIXTURE_TIMEOUT '" + *limit +
                       "' is not a number of seconds above 0, exiting.\n",
                   Failure::Input);
        connection.fixtureTimeout = *parsed;
    }
    connection.adapterSelector = environmentValue("TARVEX_ADAPTER", true);
    connection.settings = transportSettings(args.sbDebugMode);
    connection.out = &std::cout;
    connection.err = &err;
    connection.in = &process.console();
    connection.clock = &process.clock();
    connection.unclaimedFailure = [&err](const std::string& message) {
        endProcessNow(std::cout, err, message, Failure::Transport);
    };
    connection.interruptionPoint = [] { Interruption::point(); };
    // Interrupted while opening: the DUT is not reached yet, so there is
    // nothing to reset; the adapter is released as the connection unwinds.
    std::optional<FTDI> con;
    try {
        Interruption::point();
        con.emplace(sideband, args.ftdiName, std::move(connection));
    } catch (const RunInterrupted& interrupted) {
        const std::string message = interruptedMessage(interrupted.signal);
        Interruption::takeUp(message, Failure::Interrupted);
        endRun(std::cout, err, message, Failure::Interrupted);
    }
    if (const auto ids = con->dutIds(); ids && outputs.dut) outputs.dut(*ids);

    // 9. The driver: the Ashgrove variant with -asv, the QN5 variant with -QN5.
    std::istream& console = process.console();
    Clock& clock = process.clock();
    std::unique_ptr<Device> dut;
    if (args.asvMode)
        dut = std::make_unique<Device_ASV>(*con, engine, clock, console, std::cout, err,
                                           outputs.results);
    else if (args.corvaneMode)
        dut = std::make_unique<Device_Corvane>(*con, engine, clock, console, std::cout, err,
                                               outputs.results);
    else
        dut = std::make_unique<Device>(*con, engine, clock, console, std::cout, err,
                                       outputs.results);

    // 10. The work, 11. close; a signal on the way ends in the driver's exit.
    try {
        work(*dut);
        dut->connection().close();
    } catch (const RunInterrupted& interrupted) {
        dut->exit_interrupted(interrupted.signal);
    }
}

int runEngine(const std::vector<std::string>& argv, const RunOutputs& outputs) {
    // 1. Command line (status 2 or the help, before anything else).
    const Args args = parseCommandLine(argv, std::cout, std::cerr);
    if (const std::string& run = args.operation.empty() ? args.test : args.operation;
        !run.empty() && outputs.run)
        outputs.run(run);
    if (args.unit && !args.unit->empty() && outputs.unit) outputs.unit(*args.unit);

    // 2, 3, 5. Derived codes (the transport's debug flags come with the
    // connection).
    EngineValues engine = deriveEngineValues(args);

    // 4. Echo of the arguments.
    if (args.debugprint) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        std::cout << line << "\n\n" << std::flush;
    }

    // 6. Tested lane; then what this build cannot run, before anything is touched.
    if (const auto rejection = testedLaneRejection(args)) directExit(*rejection, Failure::Input);
    if (const auto unavailable = unavailableMessage(args)) directExit(*unavailable, Failure::Input);

    // SIGINT and SIGTERM from here on end the run through its proper exit;
    // set up before any thread exists.
    RunProcess process;

    // 7. Semaphore directory.
    prepareSemaphoreDirectory(args.fileSemaphorePath, process.clock());

    // The counting operations, and the margining queries for DUT type All,
    // need the retimer count of an earlier run: a missing or broken file
    // ends the run before the adapter is opened.
    if (const OperationRow* op = findOperation(args.operation);
        op && readsRetimersCtr(*op, engine.dutType)) {
        const auto count = readRetimersCtr(retimersCtrPath(args.fileSemaphorePath));
        const char* const firstRun = op->retimersCtr == RetimerCountFile::ReadForAll
                                         ? "a margining run (RUN_HW_LANE_MARGINING or "
                                           "RUN_SW_LANE_MARGINING) with -D All"
                                         : "SET_RX_COMPLIANCE";
        if (!count)
            directExit("\nERROR - " + count.error() + "; run " + firstRun + " first, exiting.\n",
                       Failure::Input);
        engine.retimersCtr = *count;
    }

    // 8 to 11. Adapter connection (CONTROLLER_INIT opens without any
    // sideband exchange), driver, dispatch, close.
    runWithDriver(engine, process, args.operation != "CONTROLLER_INIT", outputs, [&](Device& dut) {
        RunContext ctx{engine, dut, process.clock(), std::cout};
        dispatch(ctx);
    });
    return 0;
}

}  // namespace tarvex
