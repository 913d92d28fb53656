#include "startup.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli.h"
#include "device/device.h"
#include "device/semaphore_files.h"
#include "dispatch.h"
#include "exits.h"

namespace fs = std::filesystem;

namespace tarvex {

namespace {

Pattern_Enum patternByName(const std::string& name) {
    static const std::pair<const char*, Pattern_Enum> names[] = {
        {"PRBS31", Pattern_Enum::PRBS31}, {"PRBS15", Pattern_Enum::PRBS15},
        {"PRBS9", Pattern_Enum::PRBS9},   {"PRBS7", Pattern_Enum::PRBS7},
        {"SQ2", Pattern_Enum::SQ2},       {"SQ4", Pattern_Enum::SQ4},
        {"SQ32", Pattern_Enum::SQ32},     {"SQ128", Pattern_Enum::SQ128},
        {"SLOS1", Pattern_Enum::SLOS1},
    };
    for (const auto& [n, p] : names)
        if (name == n) return p;
    return Pattern_Enum::PRBS15;  // the parser lets no other name through
}

dutType_Enum dutTypeByName(const std::string& name) {
    if (name == "Receptacle") return dutType_Enum::Receptacle;
    if (name == "All") return dutType_Enum::All;
    if (name == "TxFrequencyVariation") return dutType_Enum::TxFrequencyVariation;
    return dutType_Enum::Router;
}

}  // namespace

TransportSettings transportSettings(const std::string& sbDebugMode) {
    TransportSettings s;
    s.debugprint_UartCommands = sbDebugMode == "Commands" || sbDebugMode == "Full";
    s.debugprint_UartTraffic = sbDebugMode == "Traffic" || sbDebugMode == "Full";
    return s;
}

int testedLaneCode(const std::string& testedLane) {
    if (testedLane == "0") return 0;
    if (testedLane == "1") return 1;
    return 7;
}

EngineValues deriveEngineValues(const Args& args) {
    EngineValues e;
    e.args = args;
    e.pattern = patternByName(args.pattern);
    e.dutType = dutTypeByName(args.dutType);
    e.debugprint = args.debugprint;
    e.preset = args.preset;
    e.lane0 = args.lane0;
    e.lane1 = args.lane1;
    e.gen3_support = args.gen3_support;
    e.tbt3_support = args.tbt3_support;
    e.dutPort = args.dutPort;
    e.xTalk = args.xTalk;
    e.earlyOperation = args.earlyOperation;
    e.TxFFESwapDetectionMode = args.TxFFESwapDetectionMode;
    e.marginingTest = args.marginingTest == "V" ? 0 : 1;
    e.margin = args.margin == "L" ? 0 : 1;
    e.errorCounter = args.errorCounter == "CLEAR"   ? 1
                     : args.errorCounter == "START" ? 2
                     : args.errorCounter == "STOP"  ? 3
                                                    : 0;
    e.testedLane = testedLaneCode(args.testedLane);
    return e;
}

std::optional<std::string> removeFile(const std::string& path, Clock& clock) {
    constexpr int kFailingAttempts = 50;  // 5 s at 0.1 s
    int failures = 0;
    for (;;) {
        std::error_code ec;
        fs::remove(path, ec);
        std::error_code existsEc;
        if (!fs::exists(fs::symlink_status(path, existsEc))) return std::nullopt;
        // A removal that succeeded but left the file (still open elsewhere on
        // Windows) is waited for; one that fails outright is not retried forever.
        if (ec && ++failures >= kFailingAttempts)
            return "cannot remove " + path + ": " + ec.message();
        clock.sleepFor(seconds(0.1));
    }
}

void prepareSemaphoreDirectory(const std::string& semaphorePath, Clock& clock) {
    const fs::path file(semaphorePath);
    if (semaphorePath.empty() || file.filename().empty())
        directExit("ERROR - the semaphore path '" + semaphorePath + "' names no file, exiting.\n");
    const std::string dir = semaphoreDirectory(semaphorePath);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        directExit("ERROR - the semaphore directory '" + dir + "' cannot be created" +
                   (ec ? ": " + ec.message() : std::string()) + ", exiting.\n");
    if (fs::is_directory(file, ec))
        directExit("ERROR - the semaphore path '" + semaphorePath + "' is a directory, exiting.\n");
    if (const auto failure = removeFile(semaphorePath, clock))
        directExit("ERROR - the old semaphore file cannot be removed - " + *failure +
                   ", exiting.\n");
}

int runEngine(const std::vector<std::string>& argv) {
    // 1. Command line (status 2 or the help, before anything else).
    const Args args = parseCommandLine(argv, std::cout, std::cerr);

    // 2, 3, 5. Transport debug flags, copies and derived codes.
    const TransportSettings settings = transportSettings(args.sbDebugMode);
    EngineValues engine = deriveEngineValues(args);

    // 4. Echo of the arguments.
    if (args.debugprint) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        std::cout << line << "\n\n" << std::flush;
    }

    // 6. Tested lane; then what this build cannot run, before anything is touched.
    if (const auto rejection = testedLaneRejection(args)) directExit(*rejection);
    if (const auto unavailable = unavailableMessage(args)) directExit(*unavailable);

    SteadyClock clock;

    // 7. Semaphore directory.
    prepareSemaphoreDirectory(args.fileSemaphorePath, clock);

    // The counting operations need the retimer count of an earlier run: a
    // missing or broken file ends the run before the adapter is opened.
    if (const OperationRow* op = findOperation(args.operation); op && op->readsRetimersCtr) {
        const auto read = readRetimersCtr(retimersCtrPath(args.fileSemaphorePath));
        if (!read.count)
            directExit("\nERROR - " + read.error + "; run SET_RX_COMPLIANCE first, exiting.\n");
        engine.retimersCtr = *read.count;
    }

    // 8. Adapter connection; CONTROLLER_INIT opens without any sideband exchange.
    FTDI con(args.operation != "CONTROLLER_INIT", args.ftdiName, settings);

    // 9. The driver (the variants are refused above in this build).
    Device dut(con, engine, clock);

    // 10. Dispatch.
    RunContext ctx{engine, dut, clock, std::cout};
    dispatch(ctx);

    // 11. Close.
    dut.connection().close();
    return 0;
}

}  // namespace tarvex
