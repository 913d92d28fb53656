#pragma once
// tarvex-plan's command line as rows (option_table.h), parsed by the
// engine's parser, and the ways of running it: its usage, help and manual
// page are written from these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"
#include "option_text.h"

namespace tarvex::plan {

// The plan file, the one operand.
inline constexpr std::string_view kPlanOperand = "PLAN.toml";

const std::vector<OptionSpec>& planOptionRows();

// One synopsis line per way of running tarvex-plan (a new plan, --resume,
// --report, --from-record).
const std::vector<std::vector<SynopsisItem>>& planSynopsis();

// "Usage: tarvex-plan ..." and one line per further way.
std::string planUsage();
// The usage, then every option with its help.
std::string planHelp();

struct PlanCommandLine {
    std::string plan, out, only, resume, report, fromRecord, unit;
    bool dryRun = false, yes = false, pdf = false, events = false, help = false;
};

// The refusal (without the program's name), or nothing.
std::optional<std::string> parsePlanCommandLine(const std::vector<std::string>& args,
                                                PlanCommandLine& c);

}  // namespace tarvex::plan
