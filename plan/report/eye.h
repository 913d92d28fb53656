#pragma once
// A margin scan's eye per target and lane, from tarvex-margin's JSON, with
// the same numbers the window's Margin Scan plot draws (MarginPlotModel in
// launcher/scan/margin_results.h): the outer box is the capability's largest
// offsets (or, without one, the result's own largest offset), a "both"
// result sets both sides, and an entry is complete only when every result of
// it is. Drawn here as SVG, for the report.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::plan::report {

struct EyeEntry {
    std::string target;
    int lane = 0;
    double maxTimingUi = 0;
    double maxVoltageMv = 0;
    std::optional<double> left, right;  // UI
    std::optional<double> low, high;    // mV
    bool complete = true;
    bool exceeds = false;
    std::string label() const;  // "Router Lane 0"
};

struct EyeScan {
    bool complete = false;
    std::string error;
    std::vector<EyeEntry> entries;
};

// Nothing (and `why`) for anything that is not tarvex-margin's JSON.
std::optional<EyeScan> eyeScan(const nlohmann::json& scan, std::string* why = nullptr);

// One entry as a 520x380 inline SVG (escaped text, no scripts).
std::string eyeSvg(const EyeEntry& entry);

}  // namespace tarvex::plan::report
