/*
 * Keeps the command line as one static table of options, from which the usage and help texts are
 * written and by which the arguments are parsed. The parser reports by row number, so the table,
 * the Row enum and the array of destinations in parsePlanCommandLine have to stay in the same
 * order. Text options end up as strings, flags as booleans and the operand as the plan.
 */
#include "plan_options.h"

#include "cli.h"

namespace tarvex::plan {

namespace {

using K = OptionKind;

// In the order of the manual page.
enum Row { Out, Only, DryRun, Yes, Pdf, Events, Resume, Report, FromRecord, Unit };

}  // namespace

// Built on the first call and then shared by reference. A row's position is its identity: a row
// inserted here needs its place in Row and in the destinations too.
const std::vector<OptionSpec>& planOptionRows() {
    // clang-format off
    static const std::vector<OptionSpec> rows = {
        {"", "--out", "outDir", K::Text,
         "The results folder (default: results/PLAN NAME-UTC TIME/).", {}, {}, {}, 0},
        {"", "--only", "pattern", K::Text,
         "Run only the steps whose names match PATTERN (a glob: * and ?).", {}, {}, {}, 0},
        {"", "--dry-run", "dryRun", K::Flag,
         "Show the expanded steps and their command lines without running them.", {}, {}, {}, 0},
        {"", "--yes", "yes", K::Flag,
         "Go on past operator steps without waiting for Enter (the report says so).", {}, {}, {},
         0},
        {"", "--pdf", "pdf", K::Flag,
         "Print report.html to report.pdf too (needs headless Chromium).", {}, {}, {}, 0},
        {"", "--events", "events", K::Flag,
         "Event lines on standard output, for a program that follows the run.", {}, {}, {}, 0},
        {"", "--resume", "resumeDir", K::Text,
         "Go on with an interrupted run in DIR: the steps it has not finished (a changed plan "
         "is refused).",
         {}, {}, {}, 0},
        {"", "--report", "reportDir", K::Text,
         "Write the reports of DIR again from its run.json and steps.jsonl.", {}, {}, {}, 0},
        {"", "--from-record", "recordPath", K::Text,
         "Turn a results record (the lines TARVEX_RESULTS collects) into a results folder and "
         "its reports, in the folder --out names.",
         {}, {}, {}, 0},
        {"", "--unit", "unit", K::Text,
         "The DUT's unit tag, kept in run.json and the results store (wins over the plan's "
         "unit = and TARVEX_UNIT).",
         {}, {}, {}, 0},
    };
    // clang-format on
    return rows;
}

const std::vector<std::vector<SynopsisItem>>& planSynopsis() {
    const std::string plan(kPlanOperand);
    static const std::vector<std::vector<SynopsisItem>> lines = {
        {{plan, false}, {"--out"}, {"--only"}, {"--dry-run"}, {"--yes"}, {"--pdf"}, {"--events"},
         {"--unit"}},
        {{"--resume", false}, {plan}, {"--yes"}, {"--pdf"}, {"--events"}},
        {{"--report", false}, {"--pdf"}},
        {{"--from-record", false}, {"--out", false}},
    };
    return lines;
}

std::string planUsage() {
    std::string text;
    // An empty text marks the first line, which gets "Usage: "; later lines get seven spaces, the
    // same width, so the program names line up.
    for (const auto& line : planSynopsis())
        text += std::string(text.empty() ? "Usage: " : "       ") + "tarvex-plan " +
                synopsisLine(line, planOptionRows()) + "\n";
    return text;
}

std::string planHelp() { return planUsage() + "Options:\n" + optionList(planOptionRows(), true); }

std::optional<std::string> parsePlanCommandLine(const std::vector<std::string>& args,
                                                PlanCommandLine& c) {
    const auto& rows = planOptionRows();
    const ParsedOptions parsed = parseOptions(rows, args, {.operands = 1});
    // Help is looked at before the refusal, so asking for it wins over a mistake elsewhere on the
    // line, and no other field is filled.
    if (parsed.help) {
        c.help = true;
        return std::nullopt;
    }
    if (parsed.refused()) return parsed.error;
    // One entry per row; nullptr marks a flag, which is read by name below. The loop runs to the
    // table's length, so this array must be as long.
    std::string* const values[] = {&c.out,  &c.only,   nullptr,   nullptr,      nullptr,
                                   nullptr, &c.resume, &c.report, &c.fromRecord, &c.unit};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parsed.given(i) || !values[i]) continue;
        // An empty string in the result stands for "not given", so an empty value is refused
        // instead of being silently dropped.
        if (parsed.value[i].empty()) return rows[i].longForm + " needs a value";
        *values[i] = parsed.value[i];
    }
    c.dryRun = parsed.given(DryRun);
    c.yes = parsed.given(Yes);
    c.pdf = parsed.given(Pdf);
    c.events = parsed.given(Events);
    if (!parsed.operands.empty()) c.plan = parsed.operands.front();
    return std::nullopt;
}

}  // namespace tarvex::plan
