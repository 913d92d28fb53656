#include "scan_options.h"

#include <charconv>
#include <functional>

namespace tarvex::margin {

namespace {

struct Refusal {
    std::string message;
};

// Strict decimal: digits with an optional sign, nothing else.
int decimal(const std::string& name, const std::string& text, int lo, int hi) {
    std::string_view v = text;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size())
        throw Refusal{name + ": '" + text + "' is not a whole number"};
    if (n < lo || n > hi)
        throw Refusal{name + ": " + text + " is outside " + std::to_string(lo) + ".." +
                      std::to_string(hi)};
    return n;
}

std::string choice(const std::string& name, const std::string& text,
                   const std::vector<std::string>& choices) {
    for (const auto& c : choices)
        if (text == c) return text;
    std::string list;
    for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c;
    throw Refusal{name + ": '" + text + "' is not one of " + list};
}

struct OptionRow {
    const char* shortForm;  // "" when there is none
    const char* longForm;
    bool takesValue;
    std::function<void(ScanOptions&, const std::string& name, const std::string& value)> apply;
};

const std::vector<OptionRow>& optionRows() {
    using O = ScanOptions;
    using S = std::string;
    static const std::vector<OptionRow> table = {
        {"-Nf", "--ftdiName", true, [](O& o, const S&, const S& v) { o.engine.ftdiName = v; }},
        {"-Dp", "--PortDUT", true,
         [](O& o, const S& n, const S& v) { o.engine.dutPort = decimal(n, v, 0, 63); }},
        {"-L0", "--Lane0", false, [](O& o, const S&, const S&) { o.engine.lane0 = true; }},
        {"-L1", "--Lane1", false, [](O& o, const S&, const S&) { o.engine.lane1 = true; }},
        {"-L", "--TestedLane", true,
         [](O& o, const S& n, const S& v) { o.engine.testedLane = choice(n, v, {"0", "1", "All"}); }},
        {"-D", "--DutType", true,
         [](O& o, const S& n, const S& v) {
             o.engine.dutType = choice(n, v, {"Router", "Receptacle", "All"});
         }},
        {"-T", "--TBT3", false, [](O& o, const S&, const S&) { o.engine.tbt3_support = true; }},
        {"-G3", "--Gen3", false, [](O& o, const S&, const S&) { o.engine.gen3_support = true; }},
        {"-Sw", "--SwapLanes", true,
         [](O& o, const S& n, const S& v) {
             o.engine.swap_lanes = choice(n, v, {"None", "Router", "Retimer#2", "Router+Retimer#2"});
         }},
        {"-E", "--EarlyOperation", false,
         [](O& o, const S&, const S&) { o.engine.earlyOperation = true; }},
        {"-Ex", "--StopExitOnError", false,
         [](O& o, const S&, const S&) { o.engine.stopExitOnError = true; }},
        {"-U", "--SbDebugMode", true,
         [](O& o, const S& n, const S& v) {
             o.engine.sbDebugMode = choice(n, v, {"Disabled", "Commands", "Traffic", "Full"});
         }},
        {"-P", "--DebugPrint", false, [](O& o, const S&, const S&) { o.engine.debugprint = true; }},
        {"-asv", "--AshgroveMode", false, [](O& o, const S&, const S&) { o.engine.asvMode = true; }},
        {"-QN5", "--QN5Mode", false,
         [](O& o, const S&, const S&) { o.engine.corvaneMode = true; }},
        {"-k", "--kinds", true,
         [](O& o, const S& n, const S& v) {
             const auto k = choice(n, v, {"voltage", "timing", "both"});
             o.voltage = k != "timing";
             o.timing = k != "voltage";
         }},
        {"-s", "--sides", true,
         [](O& o, const S& n, const S& v) {
             const auto s = choice(n, v, {"low-left", "high-right", "both"});
             o.lowLeft = s != "high-right";
             o.highRight = s != "low-left";
         }},
        {"-w", "--dwell", true,
         [](O& o, const S& n, const S& v) { o.dwellMs = decimal(n, v, 1, 60000); }},
        {"-e", "--error-limit", true,
         [](O& o, const S& n, const S& v) { o.errorLimit = decimal(n, v, 0, 15); }},
        {"", "--optional-range", false, [](O& o, const S&, const S&) { o.optionalRange = true; }},
        {"", "--hw", false, [](O& o, const S&, const S&) { o.hw = true; }},
        {"", "--json", true, [](O& o, const S&, const S& v) { o.jsonPath = v; }},
        {"", "--csv", true, [](O& o, const S&, const S& v) { o.csvPath = v; }},
        {"", "--stop-line", false, [](O& o, const S&, const S&) { o.stopLine = true; }},
    };
    return table;
}

}  // namespace

std::string scanUsage() {
    return R"(Usage: tarvex-margin [options]
Receiver margin scan over one link bring-up: every target, lane, kind and side
stepped outward until the error counter exceeds the limit.

Adapter and link (as TarvexToolCLI; TARVEX_ADAPTER and Halden_GUI_path honoured):
  -Nf, --ftdiName NAME           adapter name
  -Dp, --PortDUT N               DUT port 0..63 (default 0)
  -L0, --Lane0 / -L1, --Lane1    lane enables (neither given: both lanes)
  -L,  --TestedLane 0|1|All      lanes scanned (default All)
  -D,  --DutType Router|Receptacle|All   targets (default Router)
  -T,  --TBT3  -G3, --Gen3  -Sw, --SwapLanes None|Router|Retimer#2|Router+Retimer#2
  -E,  --EarlyOperation  -Ex, --StopExitOnError  -U, --SbDebugMode MODE
  -P,  --DebugPrint
  -asv, --AshgroveMode / -QN5, --QN5Mode   the vendor's driver, as the engine
Scan:
  -k,  --kinds voltage|timing|both       (default both)
  -s,  --sides low-left|high-right|both  (default both)
  -w,  --dwell MS                dwell per step, 1..60000 ms (default 100)
  -e,  --error-limit N           0..15: a counter above N fails the step (default 0)
       --optional-range          the optional voltage offset range, where supported
       --hw                      hardware margining where the capability allows
       --json FILE, --csv FILE   results (refused when not writable)
       --stop-line               a line "stop" on standard input ends the scan
                                 as SIGTERM does (fixture reset, files kept)
  -h,  --help                    this text
Exit status: 0 complete scan, 1 failure after start (files marked incomplete),
2 command-line error.
)";
}

ParsedCommandLine parseScanCommandLine(const std::vector<std::string>& args) {
    ScanOptions o;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string token = args[i];
            if (token == "-h" || token == "--help") return {std::nullopt, 0, scanUsage(), {}};
            std::optional<std::string> inlineValue;
            if (const auto eq = token.find('='); token.rfind("--", 0) == 0 && eq != std::string::npos) {
                inlineValue = token.substr(eq + 1);
                token.resize(eq);
            }
            const OptionRow* row = nullptr;
            for (const auto& s : optionRows())
                if (token == s.longForm || (*s.shortForm && token == s.shortForm)) row = &s;
            if (!row) throw Refusal{"unknown option '" + args[i] + "'"};
            const std::string name = *row->shortForm
                                         ? std::string(row->shortForm) + "/" + row->longForm
                                         : row->longForm;
            std::string value;
            if (row->takesValue) {
                if (inlineValue) {
                    value = *inlineValue;
                } else {
                    if (i + 1 >= args.size()) throw Refusal{name + " needs a value"};
                    value = args[++i];
                }
            } else if (inlineValue) {
                throw Refusal{name + " takes no value"};
            }
            row->apply(o, name, value);
        }
        if (!o.engine.lane0 && !o.engine.lane1) o.engine.lane0 = o.engine.lane1 = true;
        const auto& lane = o.engine.testedLane;
        if ((lane == "0" && !o.engine.lane0) || (lane == "1" && !o.engine.lane1))
            throw Refusal{"-L " + lane + ": lane " + lane + " is not enabled"};
        if (o.engine.asvMode && o.engine.corvaneMode)
            throw Refusal{"-asv and -QN5 exclude each other"};
        // Standard input then belongs to the stop line: nothing else may wait
        // for an answer there.
        if (o.stopLine && o.engine.stopExitOnError)
            throw Refusal{"--stop-line and -Ex exclude each other (-Ex waits for an answer "
                          "on standard input)"};
        for (const auto* path : {&o.jsonPath, &o.csvPath})
            if (*path && (*path)->empty()) throw Refusal{"an empty file name for --json/--csv"};
    } catch (const Refusal& r) {
        std::string error = "tarvex-margin: error: " + r.message + "\n";
        return {std::nullopt, 2, "Usage: tarvex-margin [options] (-h for help)\n" + error,
                std::move(error)};
    }
    return {o, 0, {}, {}};
}

}  // namespace tarvex::margin
