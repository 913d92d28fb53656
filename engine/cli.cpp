/*
 * Turns the words after the program name into an Args, with one table of options driving the
 * parser, the value checks, the usage text and the help. parseCommandLine rewrites the arguments
 * into forms CLI11 accepts, lets a Parser read them, refuses repeated values and then copies what
 * was given over the defaults. Inside Parser the table, the raw texts and the CLI11 options are
 * three lists that share one row index. Help and command-line errors both leave by throwing
 * EngineExit, so a returned Args comes from a fully accepted command line.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "exits.h"

namespace tarvex {

// The path an Args carries when -Sp is not given; collect() stores it and the help shows it, so
// both take it from here.
std::string defaultSemaphorePath() {
#ifdef _WIN32
    return "C:\\temp\\semaphore.txt";
#else
    // The error_code overload reports a failure instead of throwing, for example when TMPDIR names
    // a folder that does not exist; /tmp is used then.
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // Trailing slashes come off before the file name is joined on: "/var/tmp/" gives
    // "/var/tmp/semaphore.txt", not a doubled slash. The length test keeps a lone "/" from being
    // emptied.
    std::string dir = tmp.string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/semaphore.txt";
#endif
}

namespace {

// Outside Windows the default depends on the environment, so the help text is put together at run
// time. The Windows text is a literal and has to be kept in step with defaultSemaphorePath() by
// hand.
std::string semaphorePathHelp() {
#ifdef _WIN32
    return "Set File Semaphore path.(default is 'c:\\temp\\semaphore.txt')";
#else
    return "Set File Semaphore path.(default is '" + defaultSemaphorePath() + "')";
#endif
}

// Each row ends with its allowed choices, its lowest and highest value, and its exclusive group,
// where 0 means no group. The kind must agree with the type of the Args member: collect() converts
// by the member's type and relies on checkValue() having tested the text by the row's kind. Row
// order is the order of the usage line. Group numbers run from 1 to 3, and a higher one also needs
// more room in Parser's list of groups.
std::vector<OptionSpec> buildTable() {
    using K = OptionKind;
    // clang-format off
    return {
        {"-Nf", "--ftdiName", "ftdiName", K::Text, &Args::ftdiName,
         "TestEquipment FTDI Name. Example:'Dual RS232-HS A' (None by Default)", {}, {}, {}, 0},
        {"-S", "--FileSemaphore", "fileSemaphore", K::Flag, &Args::fileSemaphore,
         "Use File Semaphore for FFE Preset Request (by default: Disabled)", {}, {}, {}, 0},
        {"-Sp", "--FileSemaphorePath", "fileSemaphorePath", K::Text, &Args::fileSemaphorePath,
         semaphorePathHelp(), {}, {}, {}, 0},
        {"-P", "--DebugPrint", "debugprint", K::Flag, &Args::debugprint,
         "Debug Print Flag (by default: Disabled)", {}, {}, {}, 0},
        {"-asv", "--AshgroveMode", "asvMode", K::Flag, &Args::asvMode,
         "Ashgrove Mode Enabled (by default: Disabled)", {}, {}, {}, 1},
        {"-QN5", "--QN5Mode", "corvaneMode", K::Flag, &Args::corvaneMode,
         "QN5 Mode Enabled (by default: Disabled)", {}, {}, {}, 1},
        {"-U", "--SbDebugMode", "sbDebugMode", K::Text, &Args::sbDebugMode,
         "Side Band Debug Mode (Disabled/Commands/Traffic/Full, by default:Disabled)",
         {"Disabled", "Commands", "Traffic", "Full"}, {}, {}, 0},
        {"-V", "--Version", "getVersion", K::Flag, &Args::getVersion,
         "Get version and exit (by default: Disabled)", {}, {}, {}, 0},
        {"-Dp", "--PortDUT", "dutPort", K::Integer, &Args::dutPort,
         "DUT Tested Port (0...63, by default:0)", {}, 0, 63, 0},
        {"-L0", "--Lane0", "lane0", K::Flag, &Args::lane0,
         "DUT Lane0 Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-L1", "--Lane1", "lane1", K::Flag, &Args::lane1,
         "DUT Lane1 Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-L", "--TestedLane", "testedLane", K::Text, &Args::testedLane,
         "DUT Tested Lane (0/1/All, by default:All)", {"0", "1", "All"}, {}, {}, 0},
        {"-T", "--TBT3", "tbt3_support", K::Flag, &Args::tbt3_support,
         "DUT TBT3 Support Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-G3", "--Gen3", "gen3_support", K::Flag, &Args::gen3_support,
         "DUT Gen3 Support Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-Sw", "--SwapLanes", "swap_lanes", K::Text, &Args::swap_lanes,
         "Swap Lanes in Router side (by default: 'None')",
         {"None", "Router", "Retimer#2", "Router+Retimer#2"}, {}, {}, 0},
        {"-E", "--EarlyOperation", "earlyOperation", K::Flag, &Args::earlyOperation,
         "Early Operation Mode Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-Ex", "--StopExitOnError", "stopExitOnError", K::Flag, &Args::stopExitOnError,
         "Don't Drop the Link / Disconnect in case of ERROR (by default: Disconnect in case of ERROR)",
         {}, {}, {}, 0},
        {"-O", "--Operation", "operation", K::Text, &Args::operation,
         "Operation Name (SET_TX_COMPLIANCE,SET_RX_COMPLIANCE,START_BER_TEST,END_BER_TEST,"
         "END_BURST_TEST,READ_BURST_TEST,ENTER_EI_TEST,READ_LANE_MARGIN_CAP,RUN_HW_LANE_MARGINING,"
         "RUN_SW_LANE_MARGINING,READ_SW_MARGIN_ERR, by default:None",
         {"SET_TX_COMPLIANCE", "SET_RX_COMPLIANCE", "START_BER_TEST", "END_BER_TEST",
          "END_BURST_TEST", "READ_BURST_TEST", "ENTER_EI_TEST", "READ_LANE_MARGIN_CAP",
          "RUN_HW_LANE_MARGINING", "RUN_SW_LANE_MARGINING", "READ_SW_MARGIN_ERR",
          "CONTROLLER_INIT"}, {}, {}, 2},
        {"-Tt", "--Test", "test", K::Text, &Args::test,
         "Test Name (TX,RXBER,RXBURST,RXRL,RXFREQVAR,TXFREQVARTRAIN,ENTER_EI_TEST,"
         "TXFFE_SWAP_DETECTION, by default:None",
         {"TX", "RXBER", "RXBURST", "RXRL", "RXFREQVAR", "TXFFE_SWAP_DETECTION", "TXFREQVARTRAIN",
          "ENTER_EI_TEST"}, {}, {}, 2},
        {"-D", "--DutType", "dutType", K::Text, &Args::dutType,
         "DutType (Router/Receptacle/All, by default:Router)",
         {"Router", "All", "Receptacle", "TxFrequencyVariation"}, {}, {}, 0},
        {"-X", "--xTalk", "xTalk", K::Flag, &Args::xTalk,
         "Cross Talk Enable (by default:Disabled)", {}, {}, {}, 0},
        {"-Pa", "--Pattern", "pattern", K::Text, &Args::pattern,
         "Pattern (PRBS31/PRBS15/PRBS9/PRBS7/SQ128/SQ32/SQ4/SQ2/SLOS1, by default:PRBS15)",
         {"PRBS31", "PRBS15", "PRBS9", "PRBS7", "SQ128", "SQ32", "SQ4", "SQ2", "SLOS1"}, {}, {}, 0},
        {"-Pr", "--Preset", "preset", K::Integer, &Args::preset,
         "FFE Preset (0...15, by default:0)", {}, 0, 15, 0},
        {"-M", "--TxModificationEnable", "modification", K::Flag, &Args::modification,
         "Enables non-default values for Preset and for Tx Modifications (by default: Disabled)",
         {}, {}, {}, 0},
        {"-De", "--DeEmphasisEnable", "deemphasis", K::Flag, &Args::deemphasis,
         "Enables de-emphasis Tx Modifications (by default: Disabled)", {}, {}, {}, 0},
        {"-Ps", "--PreShootEnable", "preshoot", K::Flag, &Args::preshoot,
         "Enables pre-shoot Tx Modifications (by default: Disabled)", {}, {}, {}, 0},
        // A negative time would be a pause that never makes sense: refused here.
        {"-Wt", "--WaitTime", "time", K::Integer, &Args::time,
         "Test Time[Sec] (by default:3 Sec)", {}, 0, {}, 3},
        {"-Wm", "--WaitManual", "timeManual", K::Flag, &Args::timeManual,
         "Set Manual Test Time(by default: Disabled)", {}, {}, {}, 3},
        {"-Se", "--TxFFESwapDetectionEnabledMode", "TxFFESwapDetectionMode", K::Text,
         &Args::TxFFESwapDetectionMode,
         "TxFFE Swap Detection Mode ('None', 'Detect', 'UseLastDetection', 'ForceSwap', "
         "'ForceNoSwap' , by default: 'None')",
         {"None", "Detect", "UseLastDetection", "ForceSwap", "ForceNoSwap"}, {}, {}, 0},
        {"-Mt", "--MarginingTest", "marginingTest", K::Text, &Args::marginingTest,
         "Lane Margining Voltage/Time Test  (V/T, by default:T)", {"T", "V"}, {}, {}, 0},
        {"-Mi", "--MarginIndependent", "marginIndependent", K::Text, &Args::marginIndependent,
         "Independent Margin: minimum between the high and low, either high or low or both high "
         "or low (Both/Either/Min, by default:Both)",
         {"Both", "Either", "Min"}, {}, {}, 0},
        {"-Mm", "--Margin", "margin", K::Text, &Args::margin,
         "High/Low Lane Margin for Voltage Tests or Right/Left Lane Margin for Timing Tests,  "
         "(H/L or R/L, by default:L)",
         {"H", "R", "L"}, {}, {}, 0},
        {"-Mb", "--MarginBerLevel", "berLevel", K::Integer, &Args::berLevel,
         "Lane Margining BER Level Contour (by default:0)", {}, {}, {}, 0},
        {"-Mo", "--OptionalVoltageOffsetRangeEnable", "optionalVoltageOffsetRangeEnable", K::Flag,
         &Args::optionalVoltageOffsetRangeEnable,
         "Lane Margining Optional Voltage Offset Range Enable (by default: Disabled)", {}, {}, {}, 0},
        {"-Mf", "--voltageTimeOffset", "voltageTimeOffset", K::Integer, &Args::voltageTimeOffset,
         "Lane Margining Voltage/Time Offset (by default:0)", {}, {}, {}, 0},
        {"-Me", "--errorCounter", "errorCounter", K::Text, &Args::errorCounter,
         "Error Counter Control (NOP/CLEAR/START/STOP, by default:NOP)",
         {"NOP", "CLEAR", "START", "STOP"}, {}, {}, 0},
    };
    // clang-format on
}

// Text and Integer rows both use up the argument that follows them; the rewriting, the usage text
// and the repeat check depend on this one test.
bool takesValue(const OptionSpec& o) { return o.kind != OptionKind::Flag; }

// Exact and case-sensitive, so "-S" never matches "-Sp" and an abbreviated long form is not found.
// The pointer leads into the static table and stays good for the rest of the run; null means the
// word is no option of the table.
const OptionSpec* findByForm(std::string_view token) {
    for (const auto& o : optionTable())
        if (token == o.shortForm || token == o.longForm) return &o;
    return nullptr;
}

// The usage line and CLI11's option list both take the word from here, so they name a value alike.
std::string metavar(const OptionSpec& o) { return o.kind == OptionKind::Integer ? "INT" : "TEXT"; }

// The separator goes in once some text is there, so {"0", "1", "All"} with ", " gives "0, 1, All"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string s;
    for (const auto& i : items) {
        if (!s.empty()) s += sep;
        s += i;
    }
    return s;
}

// Strict decimal: optional sign and digits only ("010" is ten, "0x10" is refused).
std::optional<int> parseDecimal(const std::string& text) {
    // std::from_chars reads a minus sign but refuses a plus sign, so a leading "+" is taken off
    // first: "+5" is read as 5.
    std::string_view v = text;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // Refuses "", a lone "+" (empty by now) and a lone "-".
    if (v.empty() || (v.front() == '-' && v.size() == 1)) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // Two refusals in one: a number too large for int sets ec, and text after the digits leaves
    // end short, as in "12a", where reading stops at the "a".
    if (ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
    return value;
}

// Returns an empty string for an accepted value and otherwise the reason, which is the contract
// CLI11 expects of a validator. A row with choices is judged by them alone; its kind and limits
// are not looked at.
std::string checkValue(const OptionSpec& o, const std::string& value) {
    if (!o.choices.empty()) {
        // The comparison is case-sensitive: for -L, "All" is accepted and "all" is refused with
        // the list "0, 1, All".
        if (std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end())
            return "invalid choice: '" + value + "' (choose from " + joined(o.choices, ", ") + ")";
        return {};
    }
    if (o.kind != OptionKind::Integer) return {};
    const auto n = parseDecimal(value);
    if (!n) return "invalid decimal integer value: '" + value + "'";
    // With both limits set the message shows the whole range: -Dp 64 gives "value 64 out of range
    // (0...63)". The limits themselves are allowed values.
    if (o.min && o.max && (*n < *o.min || *n > *o.max))
        return "value " + value + " out of range (" + std::to_string(*o.min) + "..." +
               std::to_string(*o.max) + ")";
    // Reached by rows with a lower limit only: -Wt -1 gives "value -1 must not be less than 0".
    // Rows with no limits, such as -Mb, take any int.
    if (o.min && *n < *o.min)
        return "value " + value + " must not be less than " + std::to_string(*o.min);
    return {};
}

// CLI11 names an option by its long form; users know it by both.
std::string withShortForms(const std::string& msg) {
    std::string out;
    std::size_t i = 0;
    while (i < msg.size()) {
        // A name starts only at the beginning of the message or after a space, so two dashes
        // inside a word or a quoted value are left alone.
        if (msg.compare(i, 2, "--") == 0 && (i == 0 || msg[i - 1] == ' ')) {
            std::size_t end = i + 2;
            while (end < msg.size() &&
                   (std::isalnum(static_cast<unsigned char>(msg[end])) || msg[end] == '_'))
                ++end;
            const auto token = msg.substr(i, end - i);
            const OptionSpec* o = findByForm(token);
            // Only an exact long form from the table gains its short form: "--Test" becomes
            // "-Tt/--Test", while "--help", which has no row, stays as it is.
            out += (o && o->longForm == token) ? o->shortForm + "/" + token : token;
            // Jumps past the whole name, so it is not examined again letter by letter.
            i = end;
            continue;
        }
        out += msg[i++];
    }
    return out;
}

// Makes CLI11's help show the table's spelling. CLI11 itself was never told of forms such as
// "-Nf", so its own formatter could not print them.
class Formatter final : public CLI::Formatter {
public:
    // CLI11's usage line is replaced by usageText(); only the option groups at the end still come
    // from the base class, which calls the two overrides below for each option.
    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        return usageText() + "\n" + std::string(kProgramDescription) + "\n" +
               make_groups(app, mode);
    }
    // get_single_name() gives the long name without its dashes, so "ftdiName" is looked up as
    // "--ftdiName" and printed as "-Nf,--ftdiName". The help option is not in the table and falls
    // through to CLI11's own wording.
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        if (const OptionSpec* o = findByForm("--" + opt->get_single_name()))
            return o->shortForm + "," + o->longForm;
        return CLI::Formatter::make_option_name(opt, positional);
    }
    // A flag has type size 0 and gets nothing; other options get just " INT" or " TEXT". The base
    // class would also add notes such as the excluded options.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) return {};
        return " " + opt->get_type_name();
    }
};

// Everything CLI11 writes to lives here beside the application, so the object must stay alive from
// registration until collect() has read the results.
struct Parser {
    CLI::App app{std::string(kProgramDescription), std::string(kProgramName)};
    // The value text of each row; it stays empty for flags and for options not given.
    std::vector<std::string> raw;
    // Owned by app; entry i belongs to table row i.
    std::vector<CLI::Option*> options;

    Parser() {
        const auto& table = optionTable();
        // Sized once, before any option is registered: CLI11 keeps a reference to each raw[i], and
        // growing the vector later would leave those references dangling.
        raw.resize(table.size());
        app.formatter(std::make_shared<Formatter>());
        app.set_help_flag("-h,--help", "Show this help message and exit");
        // Set after the formatter was replaced, because the width belongs to the formatter object
        // and not to the application.
        app.get_formatter()->column_width(44);
        // Indexed by group number, with slot 0 left empty. at() below throws for a group above 3
        // instead of writing past the end.
        std::vector<std::vector<CLI::Option*>> groups(4);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const auto& o = table[i];
            // One-letter short forms are CLI11's own; the longer ones arrive rewritten.
            std::string names = o.longForm;
            // Two characters are a dash and one letter: "-S" is registered as
            // "-S,--FileSemaphore", but "-Sp" only as "--FileSemaphorePath".
            if (o.shortForm.size() == 2) names = o.shortForm + "," + names;
            CLI::Option* opt;
            if (o.kind == OptionKind::Flag) {
                // A flag is bound to no variable; collect() looks only at whether it was counted.
                // Disabling the override keeps CLI11 from taking a value joined to the flag.
                opt = app.add_flag(names)->description(o.help)->disable_flag_override();
            } else {
                opt = app.add_option(names, raw[i], o.help)->type_name(metavar(o));
                // The validator runs later, during the parse, and holds a reference to the row;
                // that works because the table is static and outlives every Parser.
                opt->check(
                    CLI::Validator([&o](std::string& v) { return checkValue(o, v); }, "", ""));
            }
            // Lets CLI11 accept a repeated option and still count it. Repeated flags need this,
            // and repeated values are then refused by refuseRepeatedValues() with both values in
            // the message.
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            options.push_back(opt);
            if (o.exclusiveGroup) groups.at(o.exclusiveGroup).push_back(opt);
        }
        // Any two different members of a group refuse each other, so -Wt together with -Wm is an
        // error in whichever order they come.
        for (const auto& g : groups)
            for (auto* a : g)
                for (auto* b : g)
                    if (a != b) a->excludes(b);
    }

    // A second value would silently replace the first ("-Tt RXBER -Tt RXBURST"
    // ran only the burst test), so a value option may be given once; a
    // repeated flag changes nothing and stays accepted.
    void refuseRepeatedValues() const {
        // Has to run after the parse, since the counts are zero until then.
        const auto& table = optionTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!takesValue(table[i]) || options[i]->count() < 2) continue;
            // results() still holds every value in the order given, not only the last one, so the
            // message can quote the first two. at(1) exists because the count is at least 2 here.
            const auto given = options[i]->results();
            throw CLI::ArgumentMismatch(table[i].longForm + ": given more than once ('" +
                                        given.front() + "', then '" + given.at(1) +
                                        "'); give it once");
        }
    }

    // Call it only after a successful parse: the integer conversion below dereferences
    // parseDecimal() without a test, which holds because the validator accepted the same text.
    Args collect() const {
        Args args;
        // Worked out at run time, before the loop, so that a given -Sp still replaces it.
        args.fileSemaphorePath = defaultSemaphorePath();
        const auto& table = optionTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Without this an option that was not given would overwrite its default with the empty
            // raw text.
            if (options[i]->count() == 0) continue;
            // The type of the member picks the assignment at compile time: a flag becomes true, an
            // int is converted, and the remaining types take the text itself.
            std::visit(
                [&](auto field) {
                    using F = decltype(field);
                    if constexpr (std::is_same_v<F, bool Args::*>)
                        args.*field = true;
                    else if constexpr (std::is_same_v<F, int Args::*>)
                        args.*field = *parseDecimal(raw[i]);
                    else
                        args.*field = raw[i];
                },
                table[i].field);
        }
        return args;
    }
};

}  // namespace

// Built on the first call and shared from then on. findByForm() and the validators hand out or
// keep addresses of its rows, so it must stay unchanged.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = buildTable();
    return table;
}

// Rewrites the multi-letter single-dash forms (also "-Nf=value") to their long
// forms; option values pass through untouched.
static std::vector<std::string> normaliseArguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        // A bare "--" ends the options. It and all that follows are copied unchanged, so a later
        // "-Nf" is not rewritten.
        if (t == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (const OptionSpec* o = findByForm(t)) {
            // Only a short form longer than two characters is replaced: "-Nf" becomes
            // "--ftdiName", while "-S" and "--FileSemaphore" pass as typed.
            out.push_back(o->shortForm == t && o->shortForm.size() > 2 ? o->longForm : t);
            // A flag has no value to carry along. A value option that is the last word is also
            // left as it is, and CLI11 then reports the missing value.
            if (!takesValue(*o) || i + 1 >= args.size()) continue;
            // Like argparse: "-Nf -P" lacks its value rather than naming an adapter "-P".
            const std::string& v = args[i + 1];
            // A word starting with a dash counts as a value only if it is a decimal number or the
            // dash alone, so "-Mf -5" sets the offset to -5.
            if (v.size() > 1 && v[0] == '-' && !parseDecimal(v))
                throw CLI::ArgumentMismatch(o->longForm + ": expected one argument");
            // Advances i as well, so the value is not looked up as an option on the next turn.
            out.push_back(args[++i]);
            continue;
        }
        const auto eq = t.find('=');
        // The joined form, split at the first "=" only: "-Nf=a=b" becomes "--ftdiName=a=b".
        // One-letter forms turn long here too, so "-D=All" becomes "--DutType=All". The dash test
        // above does not apply, so a value that starts with a dash can be given this way.
        if (eq != std::string::npos && t.size() > 1 && t[0] == '-') {
            if (const OptionSpec* o = findByForm(t.substr(0, eq))) {
                // A flag takes no value, so "-L0=1" is refused here rather than reaching CLI11.
                if (!takesValue(*o))
                    throw CLI::ArgumentMismatch(o->longForm + ": ignored explicit argument '" +
                                                t.substr(eq + 1) + "'");
                out.push_back(o->longForm + t.substr(eq));
                continue;
            }
        }
        // Words the table does not know go on unchanged, and CLI11 decides what to say about them.
        out.push_back(t);
    }
    return out;
}

std::string usageText() {
    // argparse-like: every option in table order, exclusive groups joined by " | ".
    std::vector<std::string> items{"[-h]"};
    const auto& table = optionTable();
    // Marks rows already printed as part of a group, so that each option shows up once.
    std::vector<bool> done(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (done[i]) continue;
        auto one = [&](const OptionSpec& o) {
            return takesValue(o) ? o.shortForm + " " + metavar(o) : o.shortForm;
        };
        if (table[i].exclusiveGroup == 0) {
            items.push_back("[" + one(table[i]) + "]");
            continue;
        }
        // A group is printed where its first member stands, even if the others come later in the
        // table, for example "[-Wt INT | -Wm]".
        std::vector<std::string> members;
        for (std::size_t j = i; j < table.size(); ++j)
            if (table[j].exclusiveGroup == table[i].exclusiveGroup) {
                members.push_back(one(table[j]));
                done[j] = true;
            }
        items.push_back("[" + joined(members, " | ") + "]");
    }
    const std::string head = "Usage: " + std::string(kProgramName);
    const std::string indent(head.size() + 1, ' ');
    std::string text = head;
    std::size_t lineLen = text.size();
    for (const auto& item : items) {
        // Lines hold at most 100 characters; the 1 is the space before the item. At length 90 a
        // 9-character item still fits and a 10-character one moves to the next line. A group is
        // one item and is never split.
        if (lineLen + 1 + item.size() > 100) {
            // One space less than the indent, because the item brings its own. The head is 24
            // characters long, so items on later lines start under the first one.
            text += "\n" + indent.substr(1);
            lineLen = indent.size() - 1;
        }
        text += " " + item;
        lineLen += 1 + item.size();
    }
    return text + "\n";
}

// Builds a Parser without parsing anything, just to have the options registered for the help.
std::string helpText() {
    Parser p;
    return p.app.help();
}

Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Parser p;
    try {
        // Inside the try block because the rewriting throws ArgumentMismatch too, which is a
        // ParseError and so gets the same error output.
        auto reversed = normaliseArguments(args);
        // CLI11's parse of a vector takes the arguments from the back, so they have to be handed
        // over in reverse.
        std::reverse(reversed.begin(), reversed.end());
        p.app.parse(reversed);
        p.refuseRepeatedValues();
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself derived from ParseError, so its handler must stay ahead of the
        // general one, or asking for help would end with exit code 2.
        out << p.app.help() << std::flush;
        throw EngineExit{0};
    } catch (const CLI::ParseError& e) {
        // The line is printed after the usage and also travels in the exception, so whoever
        // catches EngineExit has the same text.
        const std::string error =
            std::string(kProgramName) + ": error: " + withShortForms(e.what()) + "\n";
        err << usageText() << error << std::flush;
        throw EngineExit{2, error};
    }
    return p.collect();
}

}  // namespace tarvex
