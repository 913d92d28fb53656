#pragma once
// A plan run's results folder as the runner fills it (docs/plan-format.md):
// the files' names, the command each step runs, run.json's header, and
// steps.jsonl appended line by line and read back for --resume.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "plan_file.h"
#include "run_context.h"
#include "step_line.h"

namespace tarvex::plan {

// A step's index as its files are named: "003".
std::string indexText(std::size_t index);

// The semaphore file the engine runs share with the runner.
std::filesystem::path semaphoreFile(const RunSettings& s);

// The argument vector a step runs (empty for an operator step).
std::vector<std::string> stepCommand(const Step& step, const RunSettings& s);

// run.json's header for a new run of `steps` (the selected ones).
RunHeader runHeader(const Plan& plan, const std::vector<const Step*>& steps, const RunSettings& s,
                    const std::string& planSha256);

// The text of DIR/steps.jsonl ("" when there is none). A last line cut short
// (the runner killed in the middle of writing it) is removed from the file.
std::string readStepsFile(const std::filesystem::path& dir);

// The indices that steps.jsonl holds a line for, as readStepsFile leaves it.
std::vector<std::size_t> finishedSteps(const std::filesystem::path& dir);

// Appends one line and flushes it to the disk; empty, or the reason.
std::string appendDurably(const std::filesystem::path& file, const std::string& line);

// Writes a file whole (a temporary beside it, then renamed); empty, or the reason.
std::string writeWhole(const std::filesystem::path& file, const std::string& text);

// "2026-12-16T08:40:00Z", now.
std::string utcNow();

}  // namespace tarvex::plan
