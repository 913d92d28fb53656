#pragma once
// The edge where option texts become engine values: every text the command
// line admits is turned into its enum or code here, once, so the dispatcher
// and the driver never compare option strings.
#include <string>

#include "options.h"
#include "types.h"

namespace tarvex {

// "0" -> Lane0, "1" -> Lane1, "All" -> Both.
TestedLane testedLaneByName(const std::string& name);
// -Sw: "None", "Router", "Retimer#2", "Router+Retimer#2".
LaneSwap laneSwapByName(const std::string& name);
// -Se: "None", "Detect", "DetectOnly", "UseLastDetection", "ForceSwap", "ForceNoSwap".
SwapDetectionMode swapDetectionModeByName(const std::string& name);
Pattern_Enum patternByName(const std::string& name);
dutType_Enum dutTypeByName(const std::string& name);

// Steps 3 and 5 of the start-up: copies of the options the driver uses and
// the values derived from them. The parser lets no other text through, so
// each parser above falls back to the option's default for an unknown one.
EngineValues deriveEngineValues(const Args& args);

}  // namespace tarvex
