#pragma once
// A step's results and measurements against the plan's limits. Each check is
// one JSON entry of steps.jsonl: {"key" or "name", "min", "max", "value",
// "verdict": pass | fail, "reason": why it failed or null}.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "plan_file.h"
#include "scan_result.h"

namespace tarvex::plan {

// A limit checked against a value text: {"key","min","max","value","verdict","reason"}.
nlohmann::json checkLimit(const Limit& limit, const std::optional<std::string>& value);

// The limits against a run's results ([{"key","value"}]): one entry per limit.
nlohmann::json checkResultLimits(const std::vector<Limit>& limits, const nlohmann::json& results);

// A scan's limits against tarvex-margin's result: one entry per target, lane
// and side of the limit's kind (no result: every limit fails as missing).
nlohmann::json checkScanLimits(const std::vector<Limit>& limits,
                               const std::optional<margin::ScanResult>& scan);
// The same against tarvex-margin's JSON file (missing or unreadable: every
// limit fails as missing).
nlohmann::json checkScanLimits(const std::vector<Limit>& limits,
                               const std::filesystem::path& scanFile);

// What a measure hook printed, turned into measurements with verdicts.
nlohmann::json measurementsFrom(const std::vector<std::string>& lines, std::optional<int> preset);

// The failed measurement that stands for a measure hook that gave none.
nlohmann::json failedMeasurement(const std::string& reason, std::optional<int> preset);

// Whether an entry of either list failed.
bool anyFailed(const nlohmann::json& limits, const nlohmann::json& measurements);

// A number as the reasons show it ("0.3", "1e-12").
std::string numberText(double v);

}  // namespace tarvex::plan
