#pragma once
// Two plan runs side by side: BER, margins and measurements with their
// deltas, the worse side marked.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "report/model.h"

namespace tarvex::results {

struct RunSide {
    std::string label;                     // shown as the column head: unit, time, bench
    plan::report::Report report;           // run.json and steps.jsonl, as the plan report reads them
    std::map<int, nlohmann::json> scans;   // step index -> tarvex-margin's JSON of that scan step
    nlohmann::json bench = nullptr;        // {"host": "...", "adapter": "..."} or null
    std::string unit;                      // the unit tag, "" when none
};

// A whole HTML page (self-contained: styles and SVG inline).
std::string compareHtml(const RunSide& a, const RunSide& b);

}  // namespace tarvex::results
