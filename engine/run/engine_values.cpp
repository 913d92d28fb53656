/*
 * Turns the option texts of the parsed command line into the enum values that the engine runs
 * with. Small lookup functions each hold a table of texts and enum values and share one search
 * helper, and deriveEngineValues calls them while it fills an EngineValues. Nothing here reports
 * an error: a text that matches no entry quietly becomes a default, so a new option text must be
 * added here as well as in the parser.
 */
#include "engine_values.h"

#include <utility>

namespace tarvex {

namespace {

// The value named `text` in `table`, or `fallback`.
template <class T, std::size_t N>
T byName(const std::pair<const char*, T> (&table)[N], const std::string& text, T fallback) {
    // The comparison is by content, whole and case-sensitive: "all" does not match "All". The
    // first matching row wins.
    for (const auto& [name, value] : table)
        if (text == name) return value;
    return fallback;
}

}  // namespace

TestedLane testedLaneByName(const std::string& name) {
    static const std::pair<const char*, TestedLane> names[] = {
        {"0", TestedLane::Lane0}, {"1", TestedLane::Lane1}, {"All", TestedLane::Both}};
    // "All" and an unknown text both give Both, so the result cannot tell them apart.
    return byName(names, name, TestedLane::Both);
}

LaneSwap laneSwapByName(const std::string& name) {
    static const std::pair<const char*, LaneSwap> names[] = {
        {"None", LaneSwap::None},
        {"Router", LaneSwap::Router},
        {"Retimer#2", LaneSwap::Retimer2},
        {"Router+Retimer#2", LaneSwap::RouterAndRetimer2}};
    // The combined text is a row of its own; "Router+Retimer#2" is not split at the plus sign, and
    // the reverse order would give None.
    return byName(names, name, LaneSwap::None);
}

SwapDetectionMode swapDetectionModeByName(const std::string& name) {
    static const std::pair<const char*, SwapDetectionMode> names[] = {
        {"None", SwapDetectionMode::None},
        {"Detect", SwapDetectionMode::Detect},
        {"DetectOnly", SwapDetectionMode::DetectOnly},
        {"UseLastDetection", SwapDetectionMode::UseLastDetection},
        {"ForceSwap", SwapDetectionMode::ForceSwap},
        {"ForceNoSwap", SwapDetectionMode::ForceNoSwap}};
    return byName(names, name, SwapDetectionMode::None);
}

Pattern_Enum patternByName(const std::string& name) {
    static const std::pair<const char*, Pattern_Enum> names[] = {
        {"PRBS31", Pattern_Enum::PRBS31}, {"PRBS15", Pattern_Enum::PRBS15},
        {"PRBS9", Pattern_Enum::PRBS9},   {"PRBS7", Pattern_Enum::PRBS7},
        {"SQ2", Pattern_Enum::SQ2},       {"SQ4", Pattern_Enum::SQ4},
        {"SQ32", Pattern_Enum::SQ32},     {"SQ128", Pattern_Enum::SQ128},
        {"SLOS1", Pattern_Enum::SLOS1},
    };
    return byName(names, name, Pattern_Enum::PRBS15);
}

dutType_Enum dutTypeByName(const std::string& name) {
    static const std::pair<const char*, dutType_Enum> names[] = {
        {"Router", dutType_Enum::Router},
        {"Receptacle", dutType_Enum::Receptacle},
        {"All", dutType_Enum::All},
        {"TxFrequencyVariation", dutType_Enum::TxFrequencyVariation}};
    return byName(names, name, dutType_Enum::Router);
}

EngineValues deriveEngineValues(const Args& args) {
    EngineValues e;
    // The whole option set travels along, because runWithDriver still reads sbDebugMode, ftdiName
    // and the variant flags from engine.args.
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
    e.testedLane = testedLaneByName(args.testedLane);
    e.swapLanes = laneSwapByName(args.swap_lanes);
    e.TxFFESwapDetectionMode = swapDetectionModeByName(args.TxFFESwapDetectionMode);
    // Only "V" selects Voltage; any other text, an empty one included, gives Timing.
    e.marginingTest = args.marginingTest == "V" ? MarginTest::Voltage : MarginTest::Timing;
    // "H" (voltage) and "R" (timing) name the same side.
    e.margin = args.margin == "L" ? MarginSide::LowLeft : MarginSide::HighRight;
    // Tested in order with Both as the remainder: "Either" fails the first test and matches the
    // second.
    e.marginIndependent = args.marginIndependent == "Min"      ? MarginIndependent::Min
                          : args.marginIndependent == "Either" ? MarginIndependent::Either
                                                               : MarginIndependent::Both;
    // "STOP" passes the first two tests and gives Stop; a text that is none of the three gives
    // Nop.
    e.errorCounter = args.errorCounter == "CLEAR"   ? ErrorCounter::Clear
                     : args.errorCounter == "START" ? ErrorCounter::Start
                     : args.errorCounter == "STOP"  ? ErrorCounter::Stop
                                                    : ErrorCounter::Nop;
    // retimersCtr is not set here; runEngine fills it later from the count file, for operations
    // that read it.
    return e;
}

}  // namespace tarvex
