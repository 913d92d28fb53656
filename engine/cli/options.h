#pragma once
// Engine-wide values: the parsed options by destination name (args), as the
// command line gave them, and the values derived from them once at start-up
// (engine_values.h). The driver reads the derived values, never the option
// texts they came from. Only the start-up and the dispatcher set them.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types.h"

namespace tarvex {

// Every member starts at its row's default (option_table.cpp): nothing is
// restated here. {} is only what a row without a default leaves.
struct Args {
    Args();

    std::optional<std::string> ftdiName;
    bool fileSemaphore{};
    std::string fileSemaphorePath;
    bool debugprint{};
    bool asvMode{};
    bool corvaneMode{};
    std::string sbDebugMode;
    bool getVersion{};
    int dutPort{};
    bool lane0{};
    bool lane1{};
    std::string testedLane;
    bool tbt3_support{};
    bool gen3_support{};
    std::string swap_lanes;
    bool earlyOperation{};
    bool stopExitOnError{};
    std::string operation;
    std::string test;
    std::string dutType;
    bool xTalk{};
    std::string pattern;
    int preset{};
    bool modification{};
    bool deemphasis{};
    bool preshoot{};
    int time{};
    bool timeManual{};
    std::string TxFFESwapDetectionMode;
    std::string marginingTest;
    std::string marginIndependent;
    std::string margin;
    int berLevel{};
    bool optionalVoltageOffsetRangeEnable{};
    int voltageTimeOffset{};
    std::string errorCounter;
    std::optional<std::string> unit;
};

using ArgsField = std::variant<bool Args::*, int Args::*, std::string Args::*,
                               std::optional<std::string> Args::*>;

// The Args member an option sets, by its destination name; none for a name
// that is not one of the engine's options.
std::optional<ArgsField> argsField(std::string_view dest);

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
