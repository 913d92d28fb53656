#pragma once
// A margin scan's eye per target and lane, from tarvex-margin's JSON read by
// its own reader (scan_result.h), with the numbers every plot of a scan
// draws: the window's Margin Scan plot and History take the same eyes().
// Drawn here as SVG, for the report.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan_result.h"

namespace tarvex::plan::report {

using EyeEntry = margin::Eye;

struct EyeScan {
    bool complete = false;
    std::string error;
    std::vector<EyeEntry> entries;
};

// Nothing (and `why`) for anything that is not tarvex-margin's JSON.
std::optional<EyeScan> eyeScan(std::string_view scanJson, std::string* why = nullptr);

// One entry as a 520x380 inline SVG (escaped text, no scripts).
std::string eyeSvg(const EyeEntry& entry);

}  // namespace tarvex::plan::report
