#pragma once
// The test plan's report, written from what the runner leaves in a results
// folder: run.json (the plan's header and its expanded steps) and
// steps.jsonl (one line per finished step). See docs/plan-format.md.
#include <filesystem>
#include <string>

namespace tarvex::plan {

// Reads DIR/run.json and DIR/steps.jsonl and (re)writes DIR/report.json,
// DIR/report.html and DIR/junit.xml. Empty, or the reason it failed.
std::string writeReports(const std::filesystem::path& dir);

// DIR/report.html printed to DIR/report.pdf with headless Chromium. Empty,
// or the reason (Chromium not installed, printing failed).
std::string printPdf(const std::filesystem::path& dir);

// A results record (TARVEX_RESULTS lines of ad-hoc runs) turned into
// run.json and steps.jsonl in outDir, then the reports. Empty, or the reason.
std::string reportFromRecord(const std::filesystem::path& record,
                             const std::filesystem::path& outDir);

}  // namespace tarvex::plan
