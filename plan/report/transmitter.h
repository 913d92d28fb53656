#pragma once
// The transmitter part of the report: a step's measurements taken per preset
// (by an instrument or the measure hook) as one table per lane, a row per
// preset and a column per measurement with its value, limit and margin, and
// the preset that ranks best. Built once into the step's JSON
// ("transmitter") so report.json, junit.xml and report.html show the same.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarvex::plan::report {

// How far a value lies inside its limits: value - min, max - value, the
// smaller of the two with both (negative outside). None without a limit or
// a numeric value.
std::optional<double> measurementMargin(const nlohmann::json& measurement);

// The step's tables, or null when none of its measurements names a preset:
// {"best_by": NAME|null, "rule": "named"|"default",
//  "lanes": [{"lane": 0, "best_preset": 3|null, "best_margin": 23.4|null,
//             "note": "..."|null,
//             "columns": [{"name", "unit", "min", "max"}],
//             "presets": [{"preset": 3, "best": true, "verdict": "pass",
//                          "screenshot": "004-scope-p03.png"|null,
//                          "measurements": {NAME: {"value", "margin", "verdict", "reason"}}}]}]}
// The best preset: the largest margin of the ranking measurement (the
// step's `best`, else its first measurement that has a limit) among the
// presets whose every measurement passed, or among all of them when none
// did. A measurement without a limit does not rank: no preset is marked and
// the note says why. Equal margins: the lower preset.
nlohmann::json transmitterTables(const nlohmann::json& step);

// The tables of step["transmitter"] as HTML with a plot per measurement over
// the presets, and the step's screenshots from `dir`: inline up to
// kScreenshotInlineCap bytes, a link to the file above it.
std::string transmitterHtml(const nlohmann::json& step, const std::filesystem::path& dir);

// One measurement over the presets of a lane table as a small inline SVG:
// the values, the limits dashed, the best preset ringed.
std::string presetPlotSvg(const nlohmann::json& lane, const std::string& measurement);

inline constexpr std::size_t kScreenshotInlineCap = 1024 * 1024;

}  // namespace tarvex::plan::report
