#pragma once
// One measurement or margin of a unit over its runs.
#include <string>
#include <vector>

namespace tarvex::results {

struct TrendPoint {
    std::string time;  // UTC, ISO 8601 ("2026-12-16T08:40:00Z")
    double value = 0;
    std::string run;   // the run's id or label, shown on hover
};

struct TrendSeries {
    std::string name;  // "eye_height lane 0 preset 3", "voltage_mv Router lane 0 low"
    std::string unit;  // "mV", "UI", ...
    std::vector<TrendPoint> points;  // oldest first
};

// An SVG plot of one series.
std::string trendSvg(const TrendSeries& series);
// A whole HTML page: a plot per series, titled with the unit tag.
std::string trendHtml(const std::string& unit, const std::vector<TrendSeries>& series);

}  // namespace tarvex::results
