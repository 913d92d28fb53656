#pragma once
// The plan's hooks (measure, prompt, before_step): programs run in the
// plan's folder with the step in their environment, each until it ends, its
// timeout passes or a signal comes. Their lines go to the step's hooks log
// and out as events.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run_context.h"
#include "step_line.h"

namespace tarvex::plan {

struct HookRun {
    bool started = false;
    bool timedOut = false;
    bool interrupted = false;
    std::optional<int> status;
    std::string startError;
    std::vector<std::string> out;  // standard output lines
};

// TARVEX_STEP, _STEP_INDEX, _LANE, _PRESET, _DUT_TYPE and _STEP_RESULTS (the
// measurements so far) as "NAME=value".
std::vector<std::string> hookEnvironment(const Step& step, std::optional<int> preset,
                                         const nlohmann::json& measurements);

// `source` names the hook in the log and the events.
HookRun runHook(const RunContext& ctx, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const Step& step, const char* source,
                std::ostream& hookLog);

// The step's measurements at `preset` (none: the step's own): its measure
// table through the instruments, else the measure hook; appended to the
// line with "instrument" and "lane", each sent as a measurement event. A
// hook that fails adds a failed one saying why. Nothing without either.
void measure(const RunContext& ctx, const Step& step, std::optional<int> preset, StepLine& line,
             std::ostream& hookLog);

// The before_step hook: none when it passed (or there is none), else why the
// step does not run ("interrupted" for a signal).
std::optional<std::string> beforeStep(const RunContext& ctx, const Step& step,
                                      std::ostream& hookLog);

// The prompt hook's reply to the engine's `text` (its first line); none,
// with `problem` saying why ("interrupted" for a signal), when it gives none.
std::optional<std::string> promptHook(const RunContext& ctx, const Step& step,
                                      const std::string& text, std::ostream& hookLog,
                                      std::string& problem);

}  // namespace tarvex::plan
