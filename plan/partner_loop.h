#pragma once
// One run of a step's program: the engine in semaphore mode with the runner
// as its partner (its prompts answered, its messages acknowledged, the
// preset loop driven and measured), or tarvex-margin for a scan. What it
// leaves goes into the step's line.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "failure.h"
#include "run_context.h"
#include "step_line.h"

namespace tarvex::plan {

// A step's three logs, opened afresh for it.
struct StepLogs {
    std::ofstream out;    // the program's standard output
    std::ofstream err;    // its standard error
    std::ofstream hooks;  // the hooks' runs and output
};

// How one run of a step's program ended, beyond what its line keeps.
struct ProgramEnd {
    // Why the runner ended the run early ("interrupted" for a signal, an
    // unanswered prompt, a reply that could not be written), also put before
    // the line's error; "" when it ran its course.
    std::string problem;
    // The class of the failure the run's record names, when it names one.
    std::optional<Failure> failure;
};

// Runs the step's program once: sets the line's status and, from the run's
// results record, its run, dut, results and error, and appends to its
// measurements.
ProgramEnd runProgram(const RunContext& ctx, const Step& step, StepLine& line, StepLogs& logs);

// Whether a run that failed on its own is worth one more try: the transport
// or the fixture controller failed, not the DUT.
bool worthAnotherTry(const StepLine& line, const ProgramEnd& end);

}  // namespace tarvex::plan
