/*
 * Defines the options of the tarvex-results command and turns its arguments into a
 * ResultsCommandLine. One table of option rows drives parsing, the usage lines and the help text.
 * parseResultsCommandLine() runs the general parser over that table, copies the values out by row
 * position, then checks the command and its operands. Row order is therefore shared by the table,
 * the Row enum and the parser's list of targets, and the three must change together.
 */
#include "results_options.h"

#include "cli.h"

namespace tarvex::results {

namespace {

using K = OptionKind;

// These are positions in resultsOptionRows(), used to ask whether a flag was given. A row inserted
// in the table without a name at the same place here would shift every later one.
enum Row { Store, Unit, VendorId, DeviceId, Bench, Test, Verdict, Since, Until, Plans, Jsonl,
           Csv, Json, Out, Measurement };

// The names the parser accepts. The synopsis and the "no command" message spell them out
// separately, so a new command has to be added there as well.
const char* const kCommands[] = {"import", "list", "show", "export", "compare", "trend", "sync"};

}  // namespace

const std::vector<OptionSpec>& resultsOptionRows() {
    // clang-format off
    static const std::vector<OptionSpec> rows = {
        {"", "--store", "store", K::Text,
         "The results store: a SQLite file or postgresql://... (default: TARVEX_STORE, else the "
         "user's results.sqlite).", {}, {}, {}, 0},
        {"", "--unit", "unit", K::Text, "Only runs of this unit tag.", {}, {}, {}, 0},
        {"", "--vendor-id", "vendorId", K::Text, "Only runs of a DUT with this vendor id (0x1234).",
         {}, {}, {}, 0},
        {"", "--device-id", "deviceId", K::Text, "Only runs of a DUT with this device id.", {}, {},
         {}, 0},
        {"", "--bench", "bench", K::Text, "Only runs on this bench (host name or adapter).", {}, {},
         {}, 0},
        {"", "--test", "test", K::Text, "Only runs of this test or operation (plan runs: plan name).",
         {}, {}, {}, 0},
        {"", "--verdict", "verdict", K::Text, "Only passed or failed runs.", {"pass", "fail"}, {},
         {}, 0},
        {"", "--since", "since", K::Text, "Only runs from this UTC date or time on (2026-12-01).",
         {}, {}, {}, 0},
        {"", "--until", "until", K::Text, "Only runs up to this UTC date (the whole day) or time.",
         {}, {}, {}, 0},
        {"", "--plans", "plans", K::Flag, "Plan runs instead of engine runs.", {}, {}, {}, 0},
        {"", "--jsonl", "jsonl", K::Flag, "One JSON line per run (what the window reads).", {}, {},
         {}, 0},
        {"", "--csv", "csv", K::Flag, "Export as CSV.", {}, {}, {}, 1},
        {"", "--json", "json", K::Flag, "Export as JSON.", {}, {}, {}, 1},
        {"", "--out", "outPath", K::Text, "Write the page to FILE (default: standard output).", {},
         {}, {}, 0},
        {"", "--measurement", "measurement", K::Text,
         "Only the series of this measurement or margin kind (eye_height, voltage_mv).", {}, {},
         {}, 0},
    };
    // clang-format on
    return rows;
}

const std::vector<std::vector<SynopsisItem>>& resultsSynopsis() {
    static const std::vector<std::vector<SynopsisItem>> lines = {
        {{"import", false}, {"PATH...", false}},
        {{"list", false}, {"--plans"}, {"--jsonl"}, {"--unit"}, {"--vendor-id"}, {"--device-id"},
         {"--bench"}, {"--test"}, {"--verdict"}, {"--since"}, {"--until"}},
        {{"show", false}, {"ID", false}},
        {{"export", false}, {"--csv"}, {"--json"}, {"--plans"}, {"--unit"}, {"--since"},
         {"--until"}},
        {{"compare", false}, {"A", false}, {"B", false}, {"--out"}},
        {{"trend", false}, {"UNIT", false}, {"--measurement"}, {"--out"}},
        {{"sync", false}, {"PATH..."}},
    };
    return lines;
}

// The first line starts with "Usage: " and the others with seven spaces, so the commands line up.
// --store is written into each line here, which is why the synopsis rows leave it out.
std::string resultsUsage() {
    std::string text;
    for (const auto& line : resultsSynopsis())
        text += std::string(text.empty() ? "Usage: " : "       ") + "tarvex-results [--store STORE] " +
                synopsisLine(line, resultsOptionRows()) + "\n";
    return text;
}

std::string resultsHelp() {
    return resultsUsage() +
           "Runs of every bench in one store: import records and plan folders, list, show,\n"
           "export, compare two plan runs (ids, folders or unit:NAME), a unit's trend, and\n"
           "sync what was recorded while the server was away.\n"
           "Options:\n" +
           optionList(resultsOptionRows(), true);
}

// Returns an error text, or nothing on success. Help also returns nothing, before a command is
// set, so the caller has to look at c.help before using c.command.
std::optional<std::string> parseResultsCommandLine(const std::vector<std::string>& args,
                                                   ResultsCommandLine& c) {
    const auto& rows = resultsOptionRows();
    const ParsedOptions parsed = parseOptions(rows, args, {.operands = 100000});
    if (parsed.help) {
        c.help = true;
        return std::nullopt;
    }
    if (parsed.refused()) return parsed.error;
    // One target per option row, in table order. The four nullptr entries are the flags --plans,
    // --jsonl, --csv and --json, which carry no value and are read by name after the loop.
    std::optional<std::string>* const values[] = {
        &c.store, &c.unit,  &c.vendorId, &c.deviceId, &c.bench,   &c.test,   &c.verdict,
        &c.since, &c.until, nullptr,     nullptr,     nullptr,    nullptr,   &c.out,
        &c.measurement};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parsed.given(i) || !values[i]) continue;
        // An option given with an empty value is refused, so --unit "" reports "--unit needs a
        // value" and does not pass as a filter with no text.
        if (parsed.value[i].empty()) return rows[i].longForm + " needs a value";
        *values[i] = parsed.value[i];
    }
    c.plans = parsed.given(Plans);
    c.jsonl = parsed.given(Jsonl);
    c.csv = parsed.given(Csv);
    c.json = parsed.given(Json);
    if (parsed.operands.empty()) return std::string("no command (import, list, show, export, compare, trend, sync)");
    // The first operand is the command and the rest belong to it: "compare A B" leaves A and B.
    // The check for an empty list has to come first, because front() and begin() + 1 need an
    // element.
    c.command = parsed.operands.front();
    c.operands.assign(parsed.operands.begin() + 1, parsed.operands.end());
    bool known = false;
    for (const char* name : kCommands) known = known || c.command == name;
    if (!known) return "unknown command '" + c.command + "'";
    const auto count = c.operands.size();
    // Each command has its own operand count. sync has no check here, so it is accepted with any
    // number of paths, including none.
    if ((c.command == "show" || c.command == "trend") && count != 1)
        return c.command + " takes one " + (c.command == "show" ? "ID" : "UNIT");
    if (c.command == "compare" && count != 2) return std::string("compare takes two runs: A B");
    if (c.command == "import" && count == 0) return std::string("import needs a record file or results folder");
    // The message can quote the first operand because this branch is reached only when there is
    // one.
    if ((c.command == "list" || c.command == "export") && count != 0)
        return c.command + " takes no operand ('" + c.operands.front() + "')";
    if (c.command == "export" && !c.csv && !c.json) return std::string("export needs --csv or --json");
    return std::nullopt;
}

}  // namespace tarvex::results
