#pragma once
// Engine-wide values: the parsed options by destination name (args), as the
// command line gave them, and the values derived from them once at start-up
// (engine_values.h). The driver reads the derived values, never the option
// texts they came from. Only the start-up and the dispatcher set them.
#include <optional>
#include <string>

#include "types.h"

namespace tarvex {

struct Args {
    std::optional<std::string> ftdiName;
    bool fileSemaphore = false;
    std::string fileSemaphorePath;  // platform default filled in by the parser
    bool debugprint = false;
    bool asvMode = false;
    bool corvaneMode = false;
    std::string sbDebugMode = "None";
    bool getVersion = false;
    int dutPort = 0;
    bool lane0 = false;
    bool lane1 = false;
    std::string testedLane = "All";
    bool tbt3_support = false;
    bool gen3_support = false;
    std::string swap_lanes = "None";
    bool earlyOperation = false;
    bool stopExitOnError = false;
    std::string operation;
    std::string test;
    std::string dutType = "Router";
    bool xTalk = false;
    std::string pattern = "PRBS15";
    int preset = 0;
    bool modification = false;
    bool deemphasis = false;
    bool preshoot = false;
    int time = 3;
    bool timeManual = false;
    std::string TxFFESwapDetectionMode = "None";
    std::string marginingTest = "T";
    std::string marginIndependent = "Both";
    std::string margin = "L";
    int berLevel = 0;
    bool optionalVoltageOffsetRangeEnable = false;
    int voltageTimeOffset = 0;
    std::string errorCounter = "NOP";
};

struct EngineValues {
    Args args;
    bool debugprint = false;
    Pattern_Enum pattern = Pattern_Enum::PRBS15;
    dutType_Enum dutType = dutType_Enum::Router;
    int preset = 0;
    bool lane0 = false;
    bool lane1 = false;
    bool gen3_support = false;
    bool tbt3_support = false;
    int dutPort = 0;
    bool xTalk = false;
    bool earlyOperation = false;
    TestedLane testedLane = TestedLane::Both;
    LaneSwap swapLanes = LaneSwap::None;
    SwapDetectionMode TxFFESwapDetectionMode = SwapDetectionMode::None;
    MarginTest marginingTest = MarginTest::Timing;
    MarginSide margin = MarginSide::LowLeft;
    MarginIndependent marginIndependent = MarginIndependent::Both;
    ErrorCounter errorCounter = ErrorCounter::Nop;
    std::optional<int> retimersCtr;
};

}  // namespace tarvex
