#pragma once
// Running an expanded plan into a results folder (docs/plan-format.md): each
// step as a child process in semaphore mode with the runner as the partner,
// the hooks, limits, the step lines (appended and flushed one by one), and
// the run's header. The report is written by plan/report.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "plan_file.h"

namespace tarvex::plan {

struct RunSettings {
    std::filesystem::path dir;       // the results folder (absolute)
    std::filesystem::path planDir;   // where hooks run: the original plan's folder
    std::filesystem::path programs;  // the folder of TarvexToolCLI and tarvex-margin
    bool yes = false;
    bool events = false;
    bool interactive = false;  // standard input is a terminal
};

// The argument vector a step runs (empty for an operator step).
std::vector<std::string> stepCommand(const Step& step, const RunSettings& s);

// run.json's header for a new run of `steps` (the selected ones).
nlohmann::json runHeader(const Plan& plan, const std::vector<const Step*>& steps,
                         const RunSettings& s, const std::string& planSha256);

// A limit checked against a value text: {"key","min","max","value","verdict","reason"}.
nlohmann::json checkLimit(const Limit& limit, const std::optional<std::string>& value);

// A scan's limits against tarvex-margin's JSON: one entry per target, lane
// and side of the limit's kind.
nlohmann::json checkScanLimits(const std::vector<Limit>& limits, const nlohmann::json& scan);

// What a measure hook printed, turned into measurements with verdicts.
nlohmann::json measurementsFrom(const std::vector<std::string>& lines,
                                std::optional<int> preset);

// The indices that steps.jsonl holds a line for. A last line cut short (the
// runner killed in the middle of writing it) is removed from the file.
std::vector<std::size_t> finishedSteps(const std::filesystem::path& dir);

// Appends one line and flushes it to the disk; empty, or the reason.
std::string appendDurably(const std::filesystem::path& file, const std::string& line);

// Writes a file whole (a temporary beside it, then renamed); empty, or the reason.
std::string writeWhole(const std::filesystem::path& file, const std::string& text);

// Set by the signal handlers: 0, or SIGINT/SIGTERM's number.
void installSignalHandlers();
int pendingSignal();

struct RunOutcome {
    bool interrupted = false;  // a signal, or the operator stopped the plan
};

// Runs `toRun` (steps without a line) in order, appending their lines.
RunOutcome runSteps(const Plan& plan, const std::vector<const Step*>& toRun, std::size_t total,
                    std::size_t alreadyDone, const RunSettings& s);

}  // namespace tarvex::plan
