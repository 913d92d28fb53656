/*
 * Builds tarvex-margin's option table and turns arguments into ScanOptions. The table joins rows
 * copied from the engine with the scan's own settings and output rows, and is built on first use
 * and then kept. parseScanCommandLine gives that one table to the parser, lets applyOptions fill
 * the engine part, then maps the scan's own rows by their dest name and checks combinations a
 * single row cannot express. scanUsage prints the same rows, so help and parser cannot drift
 * apart.
 */
#include "scan_options.h"

#include <cstddef>
#include <utility>

#include "cli.h"
#include "option_text.h"

namespace tarvex::margin {

namespace {

// The engine's rows the bring-up reads, as the engine has them; -D narrowed
// to the target sets a scan can walk.
const char* const kSharedForms[] = {"-Nf", "-Dp", "-L0", "-L1", "-L", "-D",   "-T",  "-G3",
                                    "-Sw", "-E",  "-Ex", "-U",  "-P", "-asv", "-QN5",
                                    "-Un"};

std::vector<OptionSpec> buildSharedRows() {
    std::vector<OptionSpec> rows;
    for (const char* form : kSharedForms) {
        // Every form in the list must exist in the engine's table, as the lookup is dereferenced
        // directly. The row is a copy, so narrowing its choices leaves the engine's own row as it
        // was.
        OptionSpec row = *findOption(form);
        if (row.dest == "dutType")
            std::erase_if(row.choices, [](const std::string& c) {
                return c != "Router" && c != "Receptacle" && c != "All";
            });
        rows.push_back(std::move(row));
    }
    return rows;
}

using K = OptionKind;

// The dest text ties a row to its branch in parseScanCommandLine; a row without one would be
// accepted and have no effect. Rows not given are skipped there, so the defaults in force are the
// initialisers in ScanOptions, and the default texts here, such as "100" for dwellMs, have to
// match them.
std::vector<OptionSpec> buildSettingRows() {
    // clang-format off
    return {
        {"-k", "--kinds", "kinds", K::Text, "margin kinds scanned", {"voltage", "timing", "both"},
         {}, {}, 0, "both"},
        {"-s", "--sides", "sides", K::Text, "sides scanned", {"low-left", "high-right", "both"},
         {}, {}, 0, "both"},
        {"-w", "--dwell", "dwellMs", K::Integer, "dwell per step in ms", {}, 1, 60000, 0, "100"},
        {"-e", "--error-limit", "errorLimit", K::Integer, "a counter above it fails the step", {},
         0, 15, 0, "0"},
        {"", "--optional-range", "optionalRange", K::Flag,
         "the optional voltage offset range, where supported", {}, {}, {}, 0},
        {"", "--hw", "hw", K::Flag, "hardware margining where the capability allows", {}, {}, {},
         0},
    };
    // clang-format on
}

std::vector<OptionSpec> buildOutputRows() {
    // clang-format off
    return {
        {"", "--json", "jsonPath", K::Text, "results as JSON", {}, {}, {}, 0},
        {"", "--csv", "csvPath", K::Text, "results as CSV", {}, {}, {}, 0},
        {"", "--stop-line", "stopLine", K::Flag, "a line \"stop\" on standard input ends the scan",
         {}, {}, {}, 0},
    };
    // clang-format on
}

}  // namespace

// The static is filled once and never changed, so callers may keep the reference.
const std::vector<OptionSpec>& scanSharedRows() {
    static const std::vector<OptionSpec> rows = buildSharedRows();
    return rows;
}

const std::vector<OptionSpec>& scanSettingRows() {
    static const std::vector<OptionSpec> rows = buildSettingRows();
    return rows;
}

const std::vector<OptionSpec>& scanOptionRows() {
    static const std::vector<OptionSpec> rows = [] {
        // The shared rows must come first: scanUsage cuts the table at their count to tell the
        // scan's own rows from the engine's.
        std::vector<OptionSpec> all = scanSharedRows();
        all.insert(all.end(), scanSettingRows().begin(), scanSettingRows().end());
        const std::vector<OptionSpec> outputs = buildOutputRows();
        all.insert(all.end(), outputs.begin(), outputs.end());
        return all;
    }();
    return rows;
}

std::string scanUsage() {
    const auto& all = scanOptionRows();
    const auto shared = scanSharedRows().size();
    const std::vector<OptionSpec> own(all.begin() + static_cast<std::ptrdiff_t>(shared), all.end());
    return "Usage: tarvex-margin [options]\n"
           "Receiver margin scan over one link bring-up: every target, lane, kind and side\n"
           "stepped outward until the error counter exceeds the limit.\n"
           "\n" +
           optionList({}, true) +
           "Adapter and link (as TarvexToolCLI; TARVEX_ADAPTER and Halden_GUI_path honoured;\n"
           "neither lane enabled: both lanes):\n" +
           optionList(scanSharedRows(), false) + "Scan:\n" + optionList(own, false) +
           "A stop line ends the scan as SIGTERM does (fixture reset, files kept); a result\n"
           "file that cannot be written is refused before the adapter is opened.\n"
           "Exit status: 0 complete scan, 1 failure after start (files marked incomplete),\n"
           "2 command-line error.\n";
}

ParsedCommandLine parseScanCommandLine(const std::vector<std::string>& args) {
    const auto& rows = scanOptionRows();
    const ParsedOptions parsed = parseOptions(rows, args);
    if (parsed.help) return {std::nullopt, 0, scanUsage(), {}};
    const auto refusal = [](const std::string& message) {
        std::string error = "tarvex-margin: error: " + message + "\n";
        return ParsedCommandLine{std::nullopt, 2,
                                 "Usage: tarvex-margin [options] (-h for help)\n" + error, error};
    };
    if (parsed.refused()) return refusal(parsed.error);

    ScanOptions o;
    applyOptions(rows, parsed, o.engine);
    // parsed is indexed like rows, so i names the same option in both.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parsed.given(i)) continue;
        const std::string& dest = rows[i].dest;
        const std::string& value = parsed.value[i];
        if (dest == "kinds") {
            // Each choice switches off only the opposite one: "timing" gives voltage false and
            // timing true, and "both" leaves the two true.
            o.voltage = value != "timing";
            o.timing = value != "voltage";
        } else if (dest == "sides") {
            o.lowLeft = value != "high-right";
            o.highRight = value != "low-left";
        } else if (dest == "dwellMs") {
            o.dwellMs = parsed.integer(i);
        } else if (dest == "errorLimit") {
            o.errorLimit = parsed.integer(i);
        } else if (dest == "optionalRange") {
            o.optionalRange = true;
        } else if (dest == "hw") {
            o.hw = true;
        } else if (dest == "jsonPath") {
            o.jsonPath = value;
        } else if (dest == "csvPath") {
            o.csvPath = value;
        } else if (dest == "stopLine") {
            o.stopLine = true;
        }
    }
    // Has to come before the -L check: with neither -L0 nor -L1 given, -L 1 is then accepted,
    // where a check on the raw values would refuse it. One lane given alone stays alone.
    if (!o.engine.lane0 && !o.engine.lane1) o.engine.lane0 = o.engine.lane1 = true;
    const auto& lane = o.engine.testedLane;
    // For example -L0 with -L 1 would leave scannedLanes nothing to return.
    if ((lane == "0" && !o.engine.lane0) || (lane == "1" && !o.engine.lane1))
        return refusal("-L " + lane + ": lane " + lane + " is not enabled");
    // Standard input then belongs to the stop line: nothing else may wait
    // for an answer there.
    if (o.stopLine && o.engine.stopExitOnError)
        return refusal(
            "--stop-line and -Ex exclude each other (-Ex waits for an answer on standard input)");
    // A path that was not given has no value and passes; only one given as empty text is refused.
    for (const auto* path : {&o.jsonPath, &o.csvPath})
        if (*path && (*path)->empty()) return refusal("an empty file name for --json/--csv");
    return {o, 0, {}, {}};
}

}  // namespace tarvex::margin
