#pragma once
// Running an expanded plan into a results folder (docs/plan-format.md): each
// step in order, its line appended and flushed as it ends, the progress and
// the events. The parts: the engine run with the runner as its partner
// (partner_loop), the hooks, the limits, the folder's files and the step line
// (results_folder, step_line), the signals. The report is written by
// plan/report.
#include <cstddef>
#include <vector>

#include "plan_file.h"
#include "run_context.h"

namespace tarvex::plan {

struct RunOutcome {
    bool interrupted = false;  // a signal, or the operator stopped the plan
};

class InstrumentSet;

// Runs `toRun` (steps without a line) in order, appending their lines;
// measure tables through `instruments` (opened: instrument_measure.h).
RunOutcome runSteps(const Plan& plan, const std::vector<const Step*>& toRun, std::size_t total,
                    std::size_t alreadyDone, const RunSettings& s,
                    InstrumentSet* instruments = nullptr);

}  // namespace tarvex::plan
