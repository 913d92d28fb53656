#pragma once
// The report's content, built once from run.json and steps.jsonl and shown
// three ways (report.json, junit.xml, report.html).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::plan::report {

struct Report {
    nlohmann::json header;              // run.json without its steps
    std::vector<nlohmann::json> steps;  // each step of run.json merged with its line
    int passed = 0;
    int failed = 0;   // "fail" and "error"
    int notRun = 0;   // "not run" and "skipped"
    bool complete = false;
    int malformedLines = 0;  // lines of steps.jsonl that were skipped
    std::vector<std::string> dutIds;  // distinct "vendorId:deviceId", in first-seen order
};

// Merges run.json (already parsed) with the text of steps.jsonl, as
// step_line.h reads them: a line that is not a JSON object with an index of
// a step of the plan is skipped and counted; a later line for the same step
// replaces an earlier one. A step without a line is "not run"; a line
// without a usable verdict gets one from its status and limits.
Report buildReport(const nlohmann::json& run, std::string_view stepsJsonl);

// Reads DIR/run.json and DIR/steps.jsonl (missing: no step has run). Empty,
// or the reason (run.json missing or not an object).
std::string loadReport(const std::filesystem::path& dir, Report& out);

nlohmann::json reportJson(const Report& report);
std::string junitXml(const Report& report);
// Logs and scan files are read from `dir` by the names the lines give.
std::string reportHtml(const Report& report, const std::filesystem::path& dir);

// Text of a JSON value for display: strings as they are, null as "",
// fractional numbers as number() writes them, other values as compact JSON.
std::string display(const nlohmann::json& value);
// display() of object[key]; "" when it is missing or `object` is no object.
std::string field(const nlohmann::json& object, const char* key);

// Writes `text` to `path` through a temporary file renamed over it, so a
// reader never sees half a report. Empty, or the reason.
std::string writeFile(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvex::plan::report
