/*
 * Parses arguments against any list of option rows and, on top of that, reads the engine's own
 * command line into an Args. parseOptions either runs a CLI11 parser over the rows or, when told
 * to pass others on, picks out the known options by hand. Both ways report through a ParsedOptions
 * whose counts and values follow the row order, and applyOptions later copies these into an Args.
 * parseCommandLine joins the steps for the engine's table and turns help and refusals into
 * EngineExit.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "exits.h"

namespace tarvex {

namespace {

bool takesValue(const OptionSpec& o) { return o.kind != OptionKind::Flag; }

using Rows = std::vector<OptionSpec>;

// A row may lack a short form, which is then an empty string; the first test keeps an empty
// argument from matching it.
bool isFormOf(const OptionSpec& o, std::string_view token) {
    if (token.empty()) return false;
    if (token == o.longForm || token == o.shortForm) return true;
    for (const auto& alias : o.aliases)
        if (token == alias) return true;
    return false;
}

// The first matching row wins. The pointer leads into the caller's rows and is good only as long
// as they are.
const OptionSpec* findByForm(const Rows& rows, std::string_view token) {
    for (const auto& o : rows)
        if (isFormOf(o, token)) return &o;
    return nullptr;
}

std::string metavar(const OptionSpec& o) { return o.kind == OptionKind::Integer ? "INT" : "TEXT"; }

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
    std::string_view v = text;
    // std::from_chars takes "-" but not "+", so the plus sign is removed by hand.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || (v.front() == '-' && v.size() == 1)) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // Refuses both a number that does not fit an int and one followed by other text, such as "5x".
    if (ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
    return value;
}

}  // namespace

// An empty result means accepted. The CLI11 validator and passOthersOn() both call it, so a value
// is judged alike in the two modes. Choices, where a row has them, replace the test of kind and
// limits.
std::string checkValue(const OptionSpec& o, const std::string& value) {
    if (!o.choices.empty()) {
        if (std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end())
            return "invalid choice: '" + value + "' (choose from " + joined(o.choices, ", ") + ")";
        return {};
    }
    if (o.kind != OptionKind::Integer) return {};
    const auto n = parseDecimal(value);
    if (!n) return "invalid decimal integer value: '" + value + "'";
    if (o.min && o.max && (*n < *o.min || *n > *o.max))
        return "value " + value + " out of range (" + std::to_string(*o.min) + "..." +
               std::to_string(*o.max) + ")";
    if (o.min && *n < *o.min)
        return "value " + value + " must not be less than " + std::to_string(*o.min);
    // Reached with an upper limit alone, since a row with both limits was dealt with above. With a
    // maximum of 5, the value 5 passes and 6 is refused.
    if (o.max && *n > *o.max)
        return "value " + value + " must not be more than " + std::to_string(*o.max);
    return {};
}

namespace {

// CLI11 names an option by its long form; users know it by both.
std::string withShortForms(const Rows& rows, const std::string& msg) {
    std::string out;
    std::size_t i = 0;
    while (i < msg.size()) {
        if (msg.compare(i, 2, "--") == 0 && (i == 0 || msg[i - 1] == ' ')) {
            std::size_t end = i + 2;
            // Dashes count as part of a name, so a long form like "--dry-run" is looked up whole
            // and not cut at "--dry".
            while (end < msg.size() && (std::isalnum(static_cast<unsigned char>(msg[end])) ||
                                        msg[end] == '_' || msg[end] == '-'))
                ++end;
            const auto token = msg.substr(i, end - i);
            const OptionSpec* o = findByForm(rows, token);
            // An alias matches its row but is not the long form, so it stays as written; so does a
            // row without a short form.
            out += (o && o->longForm == token && !o->shortForm.empty()) ? o->shortForm + "/" + token
                                                                        : token;
            i = end;
            continue;
        }
        out += msg[i++];
    }
    return out;
}

class Formatter final : public CLI::Formatter {
public:
    // Only a reference is kept, so the rows must outlive the formatter and the CLI11 application
    // that holds it.
    explicit Formatter(const Rows& rows) : rows_(rows) {}
    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        return usageText() + "\n" + std::string(kProgramDescription) + "\n" +
               make_groups(app, mode);
    }
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        // CLI11 returns the long name without dashes, and they are put back for the lookup.
        // Options outside the rows, such as the help flag, keep CLI11's own wording.
        if (const OptionSpec* o = findByForm(rows_, "--" + opt->get_single_name()))
            return o->shortForm.empty() ? o->longForm : o->shortForm + "," + o->longForm;
        return CLI::Formatter::make_option_name(opt, positional);
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        // Type size 0 marks a flag, which shows no value word.
        if (opt->get_type_size() == 0) return {};
        return " " + opt->get_type_name();
    }

private:
    const Rows& rows_;
};

// A refusal found before or after CLI11's own parse, worded as CLI11 words its own.
struct Refusal {
    // Takes the same route as a CLI11 error in Parser::parse(): its text gains the short forms and
    // lands in ParsedOptions::error.
    std::string message;
};

// Rewrites the multi-letter single-dash forms (also "-Nf=value") to their long
// forms; option values pass through untouched.
std::vector<std::string> normaliseArguments(const Rows& rows,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        if (t == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        // Any spelling of a row ends up as one CLI11 was told about: a longer short form or an
        // alias becomes the long form, and a one-letter short form stays.
        if (const OptionSpec* o = findByForm(rows, t)) {
            // CLI11 knows the long form and one-letter short forms only.
            out.push_back(o->shortForm == t && o->shortForm.size() == 2 ? t : o->longForm);
            if (!takesValue(*o) || i + 1 >= args.size()) continue;
            // Like argparse: "-Nf -P" lacks its value rather than naming an adapter "-P".
            const std::string& v = args[i + 1];
            // A negative number may follow as a value, as in "-Mf -5"; other words that start with
            // a dash count as the next option, except a lone dash.
            if (v.size() > 1 && v[0] == '-' && !parseDecimal(v))
                throw Refusal{o->longForm + ": expected one argument"};
            out.push_back(args[++i]);
            continue;
        }
        const auto eq = t.find('=');
        if (eq != std::string::npos && t.size() > 1 && t[0] == '-') {
            if (const OptionSpec* o = findByForm(rows, t.substr(0, eq))) {
                if (!takesValue(*o))
                    throw Refusal{o->longForm + ": ignored explicit argument '" + t.substr(eq + 1) +
                                  "'"};
                // Keeps everything from the first "=" on, so further "=" signs stay part of the
                // value.
                out.push_back(o->longForm + t.substr(eq));
                continue;
            }
        }
        out.push_back(t);
    }
    return out;
}

// One CLI11 application over a list of rows.
struct Parser {
    // Held by reference and also used by the validators, so the caller's rows must live until
    // parsing is done.
    const Rows& rows;
    CLI::App app{std::string(kProgramDescription), std::string(kProgramName)};
    std::vector<std::string> raw;
    std::vector<CLI::Option*> options;
    std::vector<std::string> operands;
    // How many operands are allowed; anything beyond it is refused after the parse.
    std::size_t operandLimit = 0;

    explicit Parser(const Rows& r, std::size_t operandCount = 0)
        : rows(r), operandLimit(operandCount) {
        // Must come before the options are added: CLI11 holds references to the elements, and a
        // later resize could move them.
        raw.resize(rows.size());
        app.formatter(std::make_shared<Formatter>(rows));
        app.set_help_flag("-h,--help", "Show this help message and exit");
        app.get_formatter()->column_width(44);
        // A map rather than a fixed list, because the rows come from the caller and their group
        // numbers can be any non-zero value.
        std::map<int, std::vector<CLI::Option*>> groups;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& o = rows[i];
            // One-letter short forms are CLI11's own; the longer ones arrive rewritten.
            std::string names = o.longForm;
            if (o.shortForm.size() == 2) names = o.shortForm + "," + names;
            CLI::Option* opt;
            if (o.kind == OptionKind::Flag) {
                opt = app.add_flag(names)->description(o.help)->disable_flag_override();
            } else {
                opt = app.add_option(names, raw[i], o.help)->type_name(metavar(o));
                opt->check(
                    CLI::Validator([&o](std::string& v) { return checkValue(o, v); }, "", ""));
            }
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            options.push_back(opt);
            if (o.exclusiveGroup) groups[o.exclusiveGroup].push_back(opt);
        }
        // Takes any number of operands, so that too many are reported by refuseExtraOperands().
        // With a count of 0 no positional is registered and CLI11 refuses stray words itself.
        if (operandCount > 0) app.add_option("operands", operands)->expected(0, -1);
        for (const auto& [group, members] : groups)
            for (auto* a : members)
                for (auto* b : members)
                    if (a != b) a->excludes(b);
    }

    // A second value would silently replace the first ("-Tt RXBER -Tt RXBURST"
    // ran only the burst test), so a value option may be given once; a
    // repeated flag changes nothing and stays accepted.
    void refuseRepeatedValues() const {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!takesValue(rows[i]) || options[i]->count() < 2) continue;
            // Holds each value as given, although CLI11 keeps only the last in raw.
            const auto given = options[i]->results();
            throw CLI::ArgumentMismatch(rows[i].longForm + ": given more than once ('" +
                                        given.front() + "', then '" + given.at(1) +
                                        "'); give it once");
        }
    }

    // In CLI11's words for an argument no option takes.
    void refuseExtraOperands() const {
        if (operands.size() <= operandLimit) return;
        // CLI11 keeps its extras last first, and names them so.
        const std::vector<std::string> extra(
            operands.rbegin(), operands.rend() - static_cast<std::ptrdiff_t>(operandLimit));
        // With operands a, b, c and a limit of 1, extra is c, b: the reverse range stops before
        // the allowed ones at the front.
        throw CLI::ExtrasError(extra);
    }

    // Reports help and refusals in the result instead of letting CLI11's exceptions out. In those
    // cases it returns early with count and value still empty, so look at help and error before
    // reading any row.
    ParsedOptions parse(const std::vector<std::string>& args) {
        ParsedOptions parsed;
        try {
            auto reversed = normaliseArguments(rows, args);
            // CLI11 consumes a vector from its end. The two checks after the parse need its counts
            // and operands, so they cannot move ahead of it.
            std::reverse(reversed.begin(), reversed.end());
            app.parse(reversed);
            refuseRepeatedValues();
            refuseExtraOperands();
        } catch (const CLI::CallForHelp&) {
            // This handler must stand before the one for ParseError, its base class, or help would
            // be reported as an error.
            parsed.help = true;
            return parsed;
        } catch (const CLI::ParseError& e) {
            parsed.error = withShortForms(rows, e.what());
            return parsed;
        } catch (const Refusal& r) {
            parsed.error = withShortForms(rows, r.message);
            return parsed;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // One entry per row, given or not, so that row numbers index both lists; a flag's
            // value is empty.
            parsed.count.push_back(static_cast<int>(options[i]->count()));
            parsed.value.push_back(raw[i]);
        }
        parsed.operands = operands;
        return parsed;
    }
};

// The first occurrence of each row is the program's; everything else is
// passed on as it came.
ParsedOptions passOthersOn(const Rows& rows, const std::vector<std::string>& args) {
    // Works without CLI11, so only an exact form counts: "--name=5" and "-h" go to others unless a
    // row spells them just so.
    ParsedOptions parsed;
    parsed.count.assign(rows.size(), 0);
    parsed.value.assign(rows.size(), {});
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::size_t row = 0;
        while (row < rows.size() && !isFormOf(rows[row], args[i])) ++row;
        // A later occurrence goes to others with its value following it: for a value row "-x", the
        // words "-x 1 -x 2" keep 1 and pass on "-x" and "2".
        if (row == rows.size() || parsed.count[row] > 0) {
            parsed.others.push_back(args[i]);
            continue;
        }
        parsed.count[row] = 1;
        if (!takesValue(rows[row])) continue;
        // The next word is taken as the value even if it starts with a dash; only checkValue() can
        // refuse it.
        const std::string problem =
            i + 1 < args.size() ? checkValue(rows[row], args[i + 1]) : "expected one argument";
        if (!problem.empty()) {
            parsed.error = withShortForms(rows, args[i] + ": " + problem);
            return parsed;
        }
        // Steps over the value, so it is neither matched against the rows nor passed on.
        parsed.value[row] = args[++i];
    }
    return parsed;
}

}  // namespace

// For rows that were given and hold a number: a bad row index throws out_of_range, and text that
// is not a decimal int throws bad_optional_access.
int ParsedOptions::integer(std::size_t row) const { return parseDecimal(value.at(row)).value(); }

ParsedOptions parseOptions(const std::vector<OptionSpec>& rows,
                           const std::vector<std::string>& args, const ParseRules& rules) {
    // Decided before the long-form test, since passing on matches each form directly and can do
    // without a long one.
    if (rules.passOthersOn) return passOthersOn(rows, args);
    for (const auto& row : rows)
        if (row.longForm.empty())
            throw std::invalid_argument("option " + row.shortForm + " has no long form");
    // The Parser ends with this statement; the result owns copies of the texts and keeps nothing
    // of it.
    return Parser(rows, rules.operands).parse(args);
}

// Pass the same rows that produced parsed, as the two are matched by index. Members whose option
// was not given keep the value args came with.
void applyOptions(const std::vector<OptionSpec>& rows, const ParsedOptions& parsed, Args& args) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto field = argsField(rows[i].dest);
        // A row whose destination is no Args member is skipped; its value can still be read from
        // parsed.
        if (!parsed.given(i) || !field) continue;
        // The member's type chooses between setting a flag, converting a number and copying the
        // text.
        std::visit(
            [&](auto member) {
                using F = decltype(member);
                if constexpr (std::is_same_v<F, bool Args::*>)
                    args.*member = true;
                else if constexpr (std::is_same_v<F, int Args::*>)
                    args.*member = parsed.integer(i);
                else
                    args.*member = parsed.value[i];
            },
            *field);
    }
}

std::string usageText() {
    // argparse-like: every option in table order, exclusive groups joined by " | ".
    std::vector<std::string> items{"[-h]"};
    const auto& table = optionTable();
    // Set for the members of a group once it is printed, so the outer loop passes over them.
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
        // Collects the group from here to the end of the table, so its members need not be
        // neighbours.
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
        // Counts the space before the item, which keeps each line within 100 characters unless a
        // single item is longer than that.
        if (lineLen + 1 + item.size() > 100) {
            // The item adds the last space of the indent itself, so wrapped lines align with the
            // first item.
            text += "\n" + indent.substr(1);
            lineLen = indent.size() - 1;
        }
        text += " " + item;
        lineLen += 1 + item.size();
    }
    return text + "\n";
}

std::string helpText() {
    Parser p(optionTable());
    return p.app.help();
}

// Returns only for an accepted command line; help ends with exit code 0 and a refusal with 2.
Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedOptions parsed = parseOptions(optionTable(), args);
    if (parsed.help) {
        out << helpText() << std::flush;
        throw EngineExit{0, {}};
    }
    if (parsed.refused()) {
        // Goes to err below the usage and into the exception as well, so the catcher can repeat
        // it.
        const std::string error = std::string(kProgramName) + ": error: " + parsed.error + "\n";
        err << usageText() << error << std::flush;
        throw EngineExit{2, error, Failure::Input};
    }
    Args result;
    // Applied over a fresh Args, which already holds the table's defaults.
    applyOptions(optionTable(), parsed, result);
    return result;
}

}  // namespace tarvex
