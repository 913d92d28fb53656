/*
 * Turns the text of a TOML plan into a Plan of steps with finished command lines, or into one
 * message that says where the plan is wrong. parsePlan parses the text and gives the tree to a
 * Loader, which reads the top-level settings first because the steps are checked against them.
 * Each [[steps]] table is then read into a Template and expanded at once over its for_each matrix.
 * Templates and raw measure tables point into the TOML tree, so it must outlive the load; the Plan
 * holds copies. Problems travel as exceptions and become text in parsePlan.
 */
#include "plan_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

// These macros must stand before the toml++ include, which reads them while it is compiled. The
// formatters are switched off because plans are read here and not written.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
// Inline tables over several lines (queries = { a = {...},\n b = {...} }):
// how a measure table's queries read best. Every TOML 1.0 file reads as before.
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#include <toml++/toml.h>

#include "cli.h"
#include "dispatch.h"
#include "option_table.h"
#include "run_rows.h"
#include "scan_options.h"
#include "scpi.h"

namespace tarvex::plan {

// The names equal the plan's own keys. They also serve as a fallback step name and start the key
// of the engine check cache, so two kinds must not share one. The return after the switch covers a
// value outside the enum.
const char* kindName(StepKind k) {
    switch (k) {
        case StepKind::Test: return "test";
        case StepKind::Operation: return "operation";
        case StepKind::Scan: return "scan";
        case StepKind::Operator: return "operator";
    }
    return "test";
}

// Takes the long name without its dashes, such as "TestedLane". An option that was not given
// yields "", and so does a flag set to false, because buildArguments leaves it out of the list.
std::string Step::option(std::string_view longName) const {
    for (const auto& [k, v] : options)
        if (k == longName) return v;
    return {};
}

// Both forms pass the path; only -S makes the engine wait for a partner. It must be left out when
// nobody will answer.
std::vector<std::string> semaphoreArgs(const std::string& semaphorePath, bool partner) {
    if (!partner) return {"-Sp", semaphorePath};
    return {"-S", "-Sp", semaphorePath};
}

bool globMatch(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            // A mismatch after a star goes back to it and lets it take one more character;
            // remembering the latest star is enough. With "a*c" on "abcc" the star takes "b", the
            // first c matches too early, so the star takes "bc" and the last c ends the match.
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The pattern has to cover the whole text: "lane" does not match "lane0". Stars left at the
    // end stand for nothing, so "lane*" matches "lane".
    return pi == p.size();
}

namespace {

// A refusal: where it is and what is wrong; the step is added by the caller
// that knows it.
struct Refusal {
    // Kept by value, since the TOML tree is already destroyed when parsePlan words the message.
    toml::source_position at;
    std::string message;
};

// Does not return, so callers can use a value right after the check that guards it. What is thrown
// is not a std::exception and has to be caught by its own type.
[[noreturn]] void refuse(const toml::source_region& where, std::string message) {
    throw Refusal{where.begin, std::move(message)};
}

std::string typeName(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number";
        case toml::node_type::boolean: return "true/false";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        // Covers the TOML date, time and date-time values, none of which a plan uses.
        default: return "a date or time";
    }
}

[[noreturn]] void wrongType(const toml::node& n, const std::string& what, const std::string& want) {
    refuse(n.source(), what + ": expected " + want + ", not " + typeName(n));
}

// A table's entries in the order the file gives them (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& t) {
    // The pointers lead into the table, so the result is good only as long as the TOML tree is.
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        // Comparing the column as well keeps entries of an inline table in order: { b = 1, a = 2 }
        // gives b, then a. The order matters: it sets how the matrix turns and which query is the
        // default for best.
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return out;
}

// Refuses a misspelt key instead of ignoring it, and lists the accepted ones. `where` is put
// straight after the quoted key, so it has to begin with a blank.
void onlyKeys(const toml::table& t, const std::vector<std::string_view>& known,
              const std::string& where) {
    for (auto&& [k, v] : t)
        if (std::find(known.begin(), known.end(), k.str()) == known.end()) {
            std::string list;
            for (auto kn : known) list += (list.empty() ? "" : ", ") + std::string(kn);
            refuse(k.source(), "unknown key '" + std::string(k.str()) + "'" + where +
                                   " (known: " + list + ")");
        }
}

const toml::table& asTable(const toml::node& n, const std::string& what) {
    if (!n.is_table()) wrongType(n, what, "a table");
    return *n.as_table();
}

std::string asString(const toml::node& n, const std::string& what) {
    if (!n.is_string()) wrongType(n, what, "a string");
    return n.as_string()->get();
}

// The command is a list of arguments, not a shell line. At least a non-empty program name is
// guaranteed, so users of a configured hook may call front(); later arguments may be empty.
// Whether the program can be started is not tested here.
std::vector<std::string> argumentVector(const toml::node& n, const std::string& what) {
    if (!n.is_array()) wrongType(n, what, "an array of strings (program, arguments)");
    std::vector<std::string> out;
    for (const auto& e : *n.as_array()) out.push_back(asString(e, what));
    if (out.empty() || out.front().empty()) refuse(n.source(), what + ": names no program");
    return out;
}

double asNumber(const toml::node& n, const std::string& what) {
    // TOML keeps integers and floats apart, so "max = 5" arrives as an integer and has to be
    // accepted here as 5.0.
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point()) return n.as_floating_point()->get();
    wrongType(n, what, "a number");
}

std::string numberText(double v) {
    char buf[64];
    // to_chars gives the shortest text that reads back as the same value and ignores the locale:
    // 0.1 becomes "0.1", where std::to_string would give "0.100000".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
}

// A scalar's text as placeholders and options take it.
std::string scalarText(const toml::node& n, const std::string& what) {
    if (n.is_string()) return n.as_string()->get();
    if (n.is_integer()) return std::to_string(n.as_integer()->get());
    // The words "true" and "false" are what optionText and buildArguments compare with later, so
    // all three have to agree.
    if (n.is_boolean()) return n.as_boolean()->get() ? "true" : "false";
    if (n.is_floating_point()) return numberText(n.as_floating_point()->get());
    wrongType(n, what, "a string, number or true/false");
}

// Keeps the type that scalarText loses: 3 stays a number. The last line takes the rest to be
// strings, and as_string() is null for an array or a date, so the node must have passed scalarText
// first, as the matrix values have.
nlohmann::json scalarJson(const toml::node& n) {
    if (n.is_integer()) return n.as_integer()->get();
    if (n.is_boolean()) return n.as_boolean()->get();
    if (n.is_floating_point()) return n.as_floating_point()->get();
    return n.as_string()->get();
}

// Used both for for_each keys and for placeholders, so a key that is accepted can also be written
// as {key}. The cast is needed because isalnum is undefined for negative char values.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

using Context = std::vector<std::pair<std::string, std::string>>;

// "{name}" replaced by the matrix value of that name; a placeholder without a
// value is refused.
std::string expand(const std::string& text, const Context& ctx, const toml::node& where,
                   const std::string& what) {
    if (text.find('{') == std::string::npos) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '{') {
            std::size_t j = i + 1;
            while (j < text.size() && isNameChar(text[j])) ++j;
            // Only a closed brace pair around at least one name character is a placeholder; other
            // braces are copied as they are. With lane = 2, "L{lane} {}" becomes "L2 {}".
            if (j < text.size() && text[j] == '}' && j > i + 1) {
                const std::string name = text.substr(i + 1, j - i - 1);
                const auto it = std::find_if(ctx.begin(), ctx.end(),
                                             [&](const auto& p) { return p.first == name; });
                if (it == ctx.end())
                    refuse(where.source(), what + ": placeholder {" + name +
                                               "} has no value (no for_each entry '" + name +
                                               "')");
                // The inserted value is not scanned again, so braces inside it survive.
                // fillMeasure depends on this to keep {preset} in place.
                out += it->second;
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Options the runner sets itself, or that would make a step something else.
bool runnerOwned(const std::string& name) {
    // Names are compared without their dashes. The semaphore options come from semaphoreArgs, and
    // the test or operation from the step's own key, so a second value from the plan would
    // contradict them.
    return name == "FileSemaphore" || name == "FileSemaphorePath" || name == "Operation" ||
           name == "Test" || name == "Version";
}

const OptionSpec* findLong(const std::vector<OptionSpec>& rows, std::string_view name) {
    // The length test skips a row that has no long name before its dashes are cut off. The result
    // points into `rows`, which must outlive it; nullptr means the name is unknown.
    for (const auto& r : rows)
        if (r.longForm.size() > 2 && std::string_view(r.longForm).substr(2) == name) return &r;
    return nullptr;
}

// A scan setting's key in a plan: its row's value name in snake case
// ("dwellMs" -> "dwell_ms").
std::string scanKey(const OptionSpec& row) {
    std::string key;
    for (const char c : row.dest) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            key += '_';
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            key += c;
        }
    }
    return key;
}

// The runs that ask preset after preset, as a refusal names them.
std::string presetLoopRuns() {
    std::vector<std::string_view> names;
    for (const auto* rows : {&testRows(), &operationRows()})
        for (const auto& r : *rows)
            if (r.presetLoop) names.push_back(r.name);
    std::string out;
    // The separator goes before each name: nothing before the first, " and " before the last, ", "
    // otherwise. Three names read "A, B and C", two read "A and B".
    for (std::size_t i = 0; i < names.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") +
               std::string(names[i]);
    return out;
}

// Keeps the node rather than its text: placeholders are filled anew for each expanded step, and a
// refusal needs the position in the plan.
struct OptionValue {
    const toml::node* node;
    std::string name;
};

// One [[steps]] table before expansion.
struct Template {
    const toml::table* table;
    std::size_t number;  // 1-based, in file order
    std::string nameText;
    std::optional<std::string> shownName;  // for refusals before expansion
    StepKind kind = StepKind::Test;
    std::string run;
    const toml::node* operatorNode = nullptr;
    const toml::node* nameNode = nullptr;
    // The for_each keys in file order, with their values as nodes. readTemplate makes sure that no
    // list is empty and that every value is a scalar.
    std::vector<std::pair<std::string, std::vector<const toml::node*>>> matrix;
    std::vector<OptionValue> options;  // the step's own
    // Long option form and value; an empty value marks a flag, which goes on the command line
    // alone.
    std::vector<std::pair<std::string, std::string>> scanArgs;
    std::vector<int> presets;
    const toml::node* presetsNode = nullptr;
    std::vector<Limit> limits;
    const toml::table* measure = nullptr;  // the step's own measure table
    const toml::node* bestNode = nullptr;
};

// A measure table as read, its commands' nodes kept: they are filled in per
// expanded step, and a placeholder without a value is refused where it is.
struct RawMeasure {
    std::string instrument;
    std::vector<const toml::node*> setup;
    struct Query {
        // Its command stays empty here; fillMeasure sets it in a copy for each expanded step.
        MeasureQuery q;
        const toml::node* command;
    };
    std::vector<Query> queries;
    const toml::node* screenshot = nullptr;
};

// Meant for one load: the defaults, measure tables and checked command lines gathered in its
// members stay there and would leak into a second plan.
class Loader {
public:
    explicit Loader(std::string source) : source_(std::move(source)) {}

    // The order of reading matters. Defaults, instruments and hooks come before the steps, which
    // use all three, and instruments come before hooks, because hooks.measure may name one of
    // them.
    Plan load(const toml::table& root) {
        onlyKeys(root,
                 {"plan", "unit", "defaults", "hooks", "instruments", "steps", "stop_on_fail",
                  "retries"},
                 " at the top of the plan");
        Plan plan;
        if (const auto* n = root.get("plan"))
            plan.name = asString(*n, "plan");
        else
            refuse(root.source(), "the plan has no name (plan = \"...\")");
        if (const auto* n = root.get("unit")) plan.unit = asString(*n, "unit");
        if (const auto* n = root.get("stop_on_fail")) {
            if (!n->is_boolean()) wrongType(*n, "stop_on_fail", "true or false");
            plan.stopOnFail = n->as_boolean()->get();
        }
        if (const auto* n = root.get("retries")) {
            if (!n->is_integer() || n->as_integer()->get() < 0 || n->as_integer()->get() > 10)
                refuse(n->source(), "retries: expected an integer 0 to 10");
            plan.retries = static_cast<int>(n->as_integer()->get());
        }
        if (const auto* n = root.get("defaults")) {
            for (auto [k, v] : inFileOrder(asTable(*n, "defaults"))) {
                const std::string name(k->str());
                // Only the name is checked now. The value may hold placeholders, so optionText
                // checks it for each step that takes it.
                checkOptionName(name, *k, optionTable(), "defaults");
                defaults_.push_back({v, name});
            }
        }
        if (const auto* n = root.get("instruments"))
            loadInstruments(asTable(*n, "instruments"), plan);
        // Set even when the plan has no instruments, since readMeasure follows the pointer without
        // a test; the list is then simply empty. The list does not change after this point.
        instruments_ = &plan.instruments;
        if (const auto* n = root.get("hooks")) loadHooks(asTable(*n, "hooks"), plan.hooks);
        hasPromptHook_ = !plan.hooks.prompt.empty();

        const auto* steps = root.get("steps");
        if (!steps) refuse(root.source(), "the plan has no steps ([[steps]])");
        // Guarantees that each element is a table, so as_table() in the loop below is not null.
        if (!steps->is_array_of_tables()) wrongType(*steps, "steps", "[[steps]] tables");
        if (steps->as_array()->empty()) refuse(steps->source(), "the plan has no steps");
        std::size_t number = 0;
        for (const auto& s : *steps->as_array()) {
            // Counts tables, not steps. If the first table expands to four steps, the second table
            // has number 2 while its first step has index 4. The number is also the key of
            // stepMeasure_.
            ++number;
            Template t = readTemplate(*s.as_table(), number);
            try {
                // readTemplate wraps its own refusals. Those of the expansion are wrapped here,
                // with the name of the very combination that failed.
                expandInto(t, plan);
            } catch (Refusal& r) {
                throw StepRefusal{r, t.number, current_};
            }
        }
        return plan;
    }

    // Not related to Refusal by inheritance, so a handler for Refusal does not catch it and add
    // the step a second time.
    struct StepRefusal {
        Refusal refusal;
        std::size_t number;
        std::string name;
    };

private:
    void checkOptionName(const std::string& name, const toml::key& k,
                         const std::vector<OptionSpec>& rows, const std::string& where) {
        // Tested before the lookup, so that such a name gets this explanation and not a message
        // about an unknown option.
        if (runnerOwned(name))
            refuse(k.source(), where + ": " + name + " is set by the plan runner itself" +
                                   (name == "Test" || name == "Operation"
                                        ? " (give the step test = or operation =)"
                                        : ""));
        if (!findLong(rows, name)) {
            // Reached only for a scan: in the other cases `rows` is the engine's table itself, and
            // a name missing there is plainly unknown.
            if (findLong(optionTable(), name))
                refuse(k.source(), where + ": option " + name + " does not apply to a scan");
            refuse(k.source(), where + ": unknown option '" + name +
                                   "' (options are the engine's long names, such as TestedLane)");
        }
    }

    void loadInstruments(const toml::table& t, Plan& plan) {
        for (auto [k, v] : inFileOrder(t)) {
            const std::string name(k->str());
            const std::string what = "instruments." + name;
            const auto& it = asTable(*v, what);
            onlyKeys(it, {"resource", "timeout_ms"}, " in [" + what + "]");
            InstrumentEntry entry;
            entry.name = name;
            const auto* r = it.get("resource");
            if (!r) refuse(it.source(), what + ": no resource (resource = \"TCPIP::host::5025::SOCKET\")");
            entry.resource = asString(*r, what + ".resource");
            std::string error;
            // Parsed here so that a bad address is refused at its place in the plan; the entry
            // keeps the text. A well-formed address may still be of a kind that is not supported,
            // which the next test catches.
            const auto parsed = scpi::parseResource(entry.resource, error);
            if (!parsed) refuse(r->source(), what + ".resource: " + error);
            if (const auto p = scpi::supportProblem(*parsed); !p.empty())
                refuse(r->source(), what + ".resource: " + p);
            if (const auto* n = it.get("timeout_ms")) {
                // The upper limit is ten minutes, and it also makes the cast to int below
                // lossless. Without timeout_ms the entry keeps its initial value.
                if (!n->is_integer() || n->as_integer()->get() < 1 ||
                    n->as_integer()->get() > 600000)
                    refuse(n->source(), what + ".timeout_ms: expected milliseconds 1 to 600000");
                entry.timeoutMs = static_cast<int>(n->as_integer()->get());
            }
            plan.instruments.push_back(std::move(entry));
        }
    }

    // Serves both hooks.measure and a step's own table; `what` is the prefix that tells them apart
    // in messages. Commands are checked for type but not filled in, because the placeholder values
    // are known only per expanded step.
    RawMeasure readMeasure(const toml::table& t, const std::string& what) {
        onlyKeys(t, {"instrument", "setup", "queries", "screenshot"}, " in " + what);
        RawMeasure m;
        const auto* in = t.get("instrument");
        if (!in) refuse(t.source(), what + ": no instrument (instrument = \"NAME\")");
        m.instrument = asString(*in, what + ".instrument");
        if (std::none_of(instruments_->begin(), instruments_->end(),
                         [&](const InstrumentEntry& i) { return i.name == m.instrument; })) {
            std::string names;
            for (const auto& i : *instruments_) names += (names.empty() ? "" : ", ") + i.name;
            refuse(in->source(), what + ".instrument: the plan names no instrument '" +
                                     m.instrument + "' (" +
                                     (names.empty() ? "add [instruments." + m.instrument + "]"
                                                    : "it names " + names) +
                                     ")");
        }
        if (const auto* n = t.get("setup")) {
            if (!n->is_array()) wrongType(*n, what + ".setup", "an array of commands");
            for (const auto& e : *n->as_array()) {
                // Called for its type check alone; the text is dropped and the node kept.
                // fillMeasure can therefore use as_string() on it without a test.
                asString(e, what + ".setup");
                m.setup.push_back(&e);
            }
        }
        const auto* qs = t.get("queries");
        if (!qs) refuse(t.source(), what + ": no queries (queries = { NAME = { query = \"...\" } })");
        // File order is kept because the first query becomes the step's best when the plan names
        // none.
        for (auto [k, v] : inFileOrder(asTable(*qs, what + ".queries"))) {
            const std::string name(k->str());
            const std::string qw = what + ".queries." + name;
            const auto& q = asTable(*v, qw);
            onlyKeys(q, {"query", "unit", "min", "max"}, " in " + qw);
            RawMeasure::Query entry{{name, {}, {}, {}, {}}, q.get("query")};
            if (!entry.command) refuse(q.source(), qw + ": no query (query = \":MEAS:...?\")");
            if (asString(*entry.command, qw + ".query").empty())
                refuse(entry.command->source(), qw + ".query: empty");
            if (const auto* n = q.get("unit")) entry.q.unit = asString(*n, qw + ".unit");
            if (const auto* n = q.get("min")) entry.q.min = asNumber(*n, qw + ".min");
            if (const auto* n = q.get("max")) entry.q.max = asNumber(*n, qw + ".max");
            // Either bound may be missing. Equal bounds are accepted and leave a single allowed
            // value.
            if (entry.q.min && entry.q.max && *entry.q.min > *entry.q.max)
                refuse(v->source(), qw + ": min is above max");
            m.queries.push_back(std::move(entry));
        }
        if (m.queries.empty()) refuse(qs->source(), what + ".queries: none given");
        if (const auto* n = t.get("screenshot")) {
            asString(*n, what + ".screenshot");
            m.screenshot = n;
        }
        return m;
    }

    // The measure table for one expanded step: every placeholder filled but
    // {preset}, which stays for the runner.
    MeasureTable fillMeasure(const RawMeasure& raw, Context ctx, const Step& step,
                             const std::string& what) {
        // A lane from for_each takes precedence; otherwise the step's TestedLane fills {lane}.
        // With TestedLane = 1, "CH{lane}" becomes "CH1". The step's options must be complete by
        // now. ctx is a copy, so the additions stay within this table.
        if (std::none_of(ctx.begin(), ctx.end(), [](const auto& p) { return p.first == "lane"; }) &&
            !step.option("TestedLane").empty())
            ctx.emplace_back("lane", step.option("TestedLane"));
        const bool hasPreset = !step.presets.empty() || !step.option("Preset").empty();
        // Maps the placeholder to itself, so expand accepts it and leaves it in the text. The
        // preset in force is known only while the step runs.
        if (hasPreset) ctx.emplace_back("preset", "{preset}");
        auto fill = [&](const toml::node& n, const std::string& w) {
            const std::string text = n.as_string()->get();
            // Tested before expand, whose message would ask for a for_each entry; here the missing
            // presets are the cause.
            if (!hasPreset && text.find("{preset}") != std::string::npos)
                refuse(n.source(), w + ": placeholder {preset} has no value (the step has no "
                                       "presets and no Preset)");
            return expand(text, ctx, n, w);
        };
        MeasureTable m;
        m.instrument = raw.instrument;
        for (const auto* n : raw.setup) m.setup.push_back(fill(*n, what + ".setup"));
        for (const auto& q : raw.queries) {
            MeasureQuery filled = q.q;
            filled.command = fill(*q.command, what + ".queries." + q.q.name + ".query");
            m.queries.push_back(std::move(filled));
        }
        if (raw.screenshot) m.screenshot = fill(*raw.screenshot, what + ".screenshot");
        return m;
    }

    void loadHooks(const toml::table& t, Hooks& hooks) {
        onlyKeys(t, {"measure", "prompt", "before_step", "timeout_s"}, " in [hooks]");
        if (const auto* n = t.get("measure")) {
            // Two forms share this key: a table is kept in the loader and filled in per step,
            // while an array names a program and goes into the hooks. With a table hooks.measure
            // stays empty.
            if (n->is_table())
                hookMeasure_ = readMeasure(*n->as_table(), "hooks.measure");
            else
                hooks.measure = argumentVector(*n, "hooks.measure");
        }
        if (const auto* n = t.get("prompt")) hooks.prompt = argumentVector(*n, "hooks.prompt");
        if (const auto* n = t.get("before_step"))
            hooks.beforeStep = argumentVector(*n, "hooks.before_step");
        if (const auto* n = t.get("timeout_s")) {
            hooks.timeoutS = asNumber(*n, "hooks.timeout_s");
            // Written as !(x > 0) so that nan, which TOML allows, is refused too; a plain x <= 0
            // would let it through.
            if (!(hooks.timeoutS > 0) || hooks.timeoutS > 86400)
                refuse(n->source(), "hooks.timeout_s: expected seconds above 0, at most 86400");
        }
    }

    Template readTemplate(const toml::table& s, std::size_t number) {
        Template t;
        t.table = &s;
        t.number = number;
        // current_ is the name that refusals show. It is taken from whatever the table offers
        // before anything is checked, so that an early refusal can already name the step, and
        // "name" replaces it once read.
        current_.clear();
        try {
            // The step as refusals name it, before anything else is checked.
            for (const char* k : {"test", "operation", "operator"})
                if (const auto* n = s.get(k); n && n->is_string() && current_.empty())
                    current_ = n->as_string()->get();
            if (current_.empty() && s.contains("scan")) current_ = "scan";
            if (const auto* n = s.get("name")) {
                t.nameNode = n;
                t.nameText = asString(*n, "name");
                current_ = t.nameText;
            }
            onlyKeys(s,
                     {"name", "test", "operation", "scan", "operator", "for_each", "options",
                      "limits", "presets", "measure", "best"},
                     " in the step");
            int kinds = 0;
            // contains() adds 0 or 1 for each key, so exactly one kind of step must be present. A
            // table with test and scan counts 2 and is refused.
            for (const char* k : {"test", "operation", "scan", "operator"}) kinds += s.contains(k);
            if (kinds != 1)
                refuse(s.source(), kinds == 0
                                       ? "the step has none of test, operation, scan, operator"
                                       : "the step has more than one of test, operation, scan, "
                                         "operator");
            if (const auto* n = s.get("test")) {
                t.kind = StepKind::Test;
                t.run = asString(*n, "test");
                // The engine's own option row decides which names exist, so no second list of
                // tests has to be kept here.
                checkChoice("-Tt", t.run, *n, "test");
            } else if (const auto* n = s.get("operation")) {
                t.kind = StepKind::Operation;
                t.run = asString(*n, "operation");
                checkChoice("-O", t.run, *n, "operation");
            } else if (const auto* n = s.get("scan")) {
                t.kind = StepKind::Scan;
                readScan(asTable(*n, "scan"));
            } else {
                t.kind = StepKind::Operator;
                t.operatorNode = s.get("operator");
                asString(*t.operatorNode, "operator");
                // A key that would have no effect is refused, not ignored. for_each is not in the
                // list: an operator's text may hold placeholders.
                for (const char* k : {"options", "limits", "presets"})
                    if (const auto* n = s.get(k))
                        refuse(n->source(), std::string(k) + ": an operator step runs nothing");
                if (current_.empty()) current_ = t.operatorNode->as_string()->get();
            }
            if (current_.empty()) current_ = t.run.empty() ? kindName(t.kind) : t.run;
            t.scanArgs = std::move(scanArgs_);
            // A vector that was moved from has no specified content; clearing it keeps one scan's
            // settings out of the next step.
            scanArgs_.clear();
            if (const auto* n = s.get("for_each")) {
                for (auto [k, v] : inFileOrder(asTable(*n, "for_each"))) {
                    const std::string key(k->str());
                    if (key.empty() || !std::all_of(key.begin(), key.end(), isNameChar))
                        refuse(k->source(), "for_each: '" + key +
                                                "' is no placeholder name (letters, digits, _ and -)");
                    if (!v->is_array()) wrongType(*v, "for_each." + key, "an array of values");
                    // expandInto reads the first value of every key before it advances, so an
                    // empty list would be read out of range.
                    if (v->as_array()->empty())
                        refuse(v->source(), "for_each." + key + ": the matrix is empty");
                    std::vector<const toml::node*> values;
                    for (const auto& e : *v->as_array()) {
                        // Refuses arrays, tables and dates at once. The text is dropped, since
                        // expansion needs the node both as text and as JSON.
                        scalarText(e, "for_each." + key);
                        values.push_back(&e);
                    }
                    t.matrix.emplace_back(key, std::move(values));
                }
            }
            // The table of permitted options depends on the kind, and expandInto makes the same
            // choice. The two must agree, because buildArguments uses the lookup without a null
            // test.
            const auto& rows = t.kind == StepKind::Scan ? margin::scanOptionRows() : optionTable();
            if (const auto* n = s.get("options"))
                for (auto [k, v] : inFileOrder(asTable(*n, "options"))) {
                    const std::string name(k->str());
                    checkOptionName(name, *k, rows, "options");
                    // A setting that only the scan program knows has its place in the scan table;
                    // here it gets a hint to that effect.
                    if (t.kind == StepKind::Scan && findLong(margin::scanOptionRows(), name) &&
                        !findLong(optionTable(), name))
                        refuse(k->source(), "options: " + name + " goes in scan = { ... }");
                    t.options.push_back({v, name});
                }
            if (const auto* n = s.get("presets")) {
                t.presetsNode = n;
                if (t.kind != StepKind::Test && t.kind != StepKind::Operation)
                    refuse(n->source(), "presets: only a test or an operation has presets");
                if (!n->is_array()) wrongType(*n, "presets", "an array of presets 0 to 15");
                if (n->as_array()->empty()) refuse(n->source(), "presets: the list is empty");
                for (const auto& e : *n->as_array()) {
                    if (!e.is_integer() || e.as_integer()->get() < 0 || e.as_integer()->get() > 15)
                        refuse(e.source(), "presets: expected presets 0 to 15");
                    // The order of the list is kept: the first preset starts the run and the
                    // others follow in turn.
                    t.presets.push_back(static_cast<int>(e.as_integer()->get()));
                }
            }
            if (const auto* n = s.get("limits")) readLimits(asTable(*n, "limits"), t);
            if (const auto* n = s.get("measure")) {
                t.measure = &asTable(*n, "measure");
                if (t.kind != StepKind::Test && t.kind != StepKind::Operation)
                    refuse(n->source(), "measure: only a test or an operation measures");
                stepMeasure_[number] = readMeasure(*t.measure, "measure");
            }
            if (const auto* n = s.get("best")) {
                t.bestNode = n;
                const std::string best = asString(*n, "best");
                // The step's own table takes precedence over the one under hooks. With neither
                // there is no list of names to compare with, and best is accepted as written.
                const RawMeasure* m = stepMeasure_.count(number) ? &stepMeasure_[number]
                                      : hookMeasure_ ? &*hookMeasure_
                                                     : nullptr;
                if (m && std::none_of(m->queries.begin(), m->queries.end(),
                                      [&](const RawMeasure::Query& q) { return q.q.name == best; })) {
                    std::string names;
                    for (const auto& q : m->queries) names += (names.empty() ? "" : ", ") + q.q.name;
                    refuse(n->source(), "best: '" + best +
                                            "' is no query of the step's measure table (" + names +
                                            ")");
                }
            }
        } catch (Refusal& r) {
            throw StepRefusal{r, number, current_};
        }
        return t;
    }

    // The found row is used without a null test, so `form` must be a short form the engine's table
    // really has, as -Tt and -O are expected to be.
    void checkChoice(const char* form, const std::string& value, const toml::node& n,
                     const std::string& what) {
        const auto problem = checkValue(*findOption(form), value);
        if (!problem.empty()) refuse(n.source(), what + ": " + problem);
    }

    // scan = { ... }: tarvex-margin's settings by their keys (scanKey).
    void readScan(const toml::table& t) {
        // Built once and kept. keys[i] belongs to scanSettingRows()[i], and the loop below relies
        // on that, so neither list may be reordered or filtered alone.
        static const std::vector<std::string> keys = [] {
            std::vector<std::string> k;
            for (const auto& row : margin::scanSettingRows()) k.push_back(scanKey(row));
            return k;
        }();
        onlyKeys(t, std::vector<std::string_view>(keys.begin(), keys.end()), " in scan");
        // Goes through the rows and not the plan's table, so the arguments come out in row order
        // however the plan is written.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const OptionSpec& row = margin::scanSettingRows()[i];
            const std::string what = "scan." + keys[i];
            const auto* n = t.get(keys[i]);
            if (!n) continue;
            if (row.kind == OptionKind::Flag) {
                if (!n->is_boolean()) wrongType(*n, what, "true or false");
                // false is the same as leaving the setting out. The empty value tells
                // buildArguments to add the form by itself.
                if (n->as_boolean()->get()) scanArgs_.emplace_back(row.longForm, "");
                continue;
            }
            if (!n->is_string() && !n->is_integer()) wrongType(*n, what, "a string or an integer");
            const std::string v = scalarText(*n, keys[i]);
            // Applies the check that belongs to the option's row, so a bad value is refused at its
            // own position in the plan.
            if (const auto problem = checkValue(row, v); !problem.empty())
                refuse(n->source(), what + ": " + problem);
            scanArgs_.emplace_back(row.longForm, v);
        }
    }

    void readLimits(const toml::table& lt, Template& t) {
        if (t.kind == StepKind::Operator) refuse(lt.source(), "limits: an operator step runs nothing");
        for (auto [k, v] : inFileOrder(lt)) {
            const std::string key(k->str());
            // A scan's results have two limits that can be set. For a test or an operation the key
            // is taken as written.
            if (t.kind == StepKind::Scan && key != "voltage_mv" && key != "timing_ui")
                refuse(k->source(),
                       "limits: a scan's limits are voltage_mv and timing_ui, not '" + key + "'");
            const auto& entry = asTable(*v, "limits." + key);
            onlyKeys(entry, {"min", "max"}, " in limits." + key);
            Limit l{key, {}, {}};
            if (const auto* n = entry.get("min")) l.min = asNumber(*n, "limits." + key + ".min");
            if (const auto* n = entry.get("max")) l.max = asNumber(*n, "limits." + key + ".max");
            // An entry without a bound would check nothing, so it is refused instead of looking
            // like a limit.
            if (!l.min && !l.max) refuse(v->source(), "limits." + key + ": give min, max or both");
            if (l.min && l.max && *l.min > *l.max)
                refuse(v->source(), "limits." + key + ": min is above max");
            t.limits.push_back(std::move(l));
        }
    }

    // One option's text for one expansion, checked against its row.
    std::string optionText(const OptionValue& ov, const OptionSpec& row, const Context& ctx) {
        const toml::node& n = *ov.node;
        const std::string what = ov.name;
        if (n.is_array() || n.is_table()) wrongType(n, what, "a single value");
        std::string text = scalarText(n, what);
        // Only strings can hold placeholders; a bare number or boolean is already final.
        if (n.is_string()) text = expand(text, ctx, n, what);
        if (row.kind == OptionKind::Flag) {
            // The words are accepted as strings too, so a flag can follow the matrix: with
            // for_each flag = [true, false], the option value "{flag}" becomes "true" and then
            // "false".
            if (n.is_boolean() || (n.is_string() && (text == "true" || text == "false")))
                return text;
            wrongType(n, what, "true or false");
        }
        if (n.is_boolean()) wrongType(n, what, row.kind == OptionKind::Integer ? "an integer" : "a value");
        // 1.0 is refused rather than rounded for an integer option. Where an option does take a
        // fraction, the plan gives it as a string.
        if (n.is_floating_point()) wrongType(n, what, "an integer or a string");
        if (const auto problem = checkValue(row, text); !problem.empty())
            refuse(n.source(), what + ": " + problem);
        return text;
    }

    void expandInto(const Template& t, Plan& plan) {
        // Odometer over the matrix: the last key turns fastest.
        std::vector<std::size_t> at(t.matrix.size(), 0);
        const auto& rows = t.kind == StepKind::Scan ? margin::scanOptionRows() : optionTable();
        for (;;) {
            Context ctx;
            Step step;
            for (std::size_t i = 0; i < t.matrix.size(); ++i) {
                const toml::node& v = *t.matrix[i].second[at[i]];
                ctx.emplace_back(t.matrix[i].first, scalarText(v, t.matrix[i].first));
                // The step keeps the matrix values with their types, while ctx holds them as text
                // for the placeholders.
                step.context[t.matrix[i].first] = scalarJson(v);
            }
            // The place in the whole plan, counted over all tables. Results and --resume know a
            // step by this number, so it must not depend on which steps are selected.
            step.index = plan.steps.size();
            step.line = t.table->source().begin.line;
            step.kind = t.kind;
            step.run = t.run;
            // The name is expanded before the rest, so that later refusals name this combination
            // and not the pattern.
            current_ = t.nameText.empty() ? std::string() : expand(t.nameText, ctx, *t.nameNode, "name");
            if (t.kind == StepKind::Operator) {
                step.operatorText = expand(t.operatorNode->as_string()->get(), ctx,
                                           *t.operatorNode, "operator");
                if (current_.empty()) current_ = step.operatorText;
            }
            if (current_.empty()) current_ = t.run.empty() ? std::string(kindName(t.kind)) : t.run;
            step.name = current_;
            step.presets = t.presets;
            step.limits = t.limits;
            // Must come before the measure table is filled in, which reads TestedLane and Preset
            // from the step's options.
            if (t.kind != StepKind::Operator) buildArguments(t, rows, ctx, step);
            if (const auto own = stepMeasure_.find(t.number); own != stepMeasure_.end())
                step.measure = fillMeasure(own->second, ctx, step, "measure");
            else if (hookMeasure_ && (t.kind == StepKind::Test || t.kind == StepKind::Operation))
                step.measure = fillMeasure(*hookMeasure_, ctx, step, "hooks.measure");
            // A name from the plan wins; otherwise the first query is used. front() is valid
            // because readMeasure refuses a table without queries.
            if (t.bestNode)
                step.best = t.bestNode->as_string()->get();
            else if (step.measure)
                step.best = step.measure->queries.front().name;
            plan.steps.push_back(std::move(step));

            // Moves to the next combination, carrying from right to left. With speed = [3, 4] and
            // lane = [0, 1] the steps are 3/0, 3/1, 4/0 and 4/1; then both keys wrap, and the
            // carry past the first key ends the loop.
            std::size_t i = at.size();
            while (i > 0) {
                --i;
                if (++at[i] < t.matrix[i].second.size()) break;
                at[i] = 0;
                if (i == 0) return;
            }
            // Without for_each there is nothing to turn: the single pass has made the one step.
            if (at.empty()) return;
        }
    }

    void buildArguments(const Template& t, const std::vector<OptionSpec>& rows,
                        const Context& ctx, Step& step) {
        // Defaults first, the step's own options replace them.
        std::map<std::string, std::string> given;
        // Remembers which node gave each value, so a refusal can point at it even when it came
        // from the defaults.
        std::map<std::string, const toml::node*> where;
        for (const auto& d : defaults_) {
            const OptionSpec* row = findLong(rows, d.name);
            if (!row) continue;  // a default a scan does not take
            given[d.name] = optionText(d, *row, ctx);
            where[d.name] = d.node;
        }
        for (const auto& o : t.options) {
            // The lookup succeeds because readTemplate checked the name against the same table.
            // Assigning replaces a default of the same name.
            given[o.name] = optionText(o, *findLong(rows, o.name), ctx);
            where[o.name] = o.node;
        }
        if (!t.presets.empty()) {
            // A Preset from the defaults counts as well, so a step with presets is refused even if
            // the plan sets Preset only there.
            if (given.count("Preset"))
                refuse(where["Preset"]->source(),
                       "Preset: the step's presets give the first preset; leave Preset out");
            // The engine starts with the first preset and the runner supplies the rest. With
            // presets 4, 7 and 9 the command line says 4, and the engine's questions are answered
            // 7, 9 and then "stop".
            given["Preset"] = std::to_string(t.presets.front());
            // A step that does not give DutType counts as a Router and is refused below; the
            // message then shows that assumed value.
            const auto dut = given.count("DutType") ? given["DutType"] : std::string("Router");
            if (given["TxModificationEnable"] != "true" || dut == "Router")
                refuse(t.presetsNode->source(),
                       "presets: the engine's preset loop needs TxModificationEnable = true and "
                       "a DutType other than Router (DutType is " + dut + ")");
            const RunRow* run =
                t.kind == StepKind::Test ? findTestRow(t.run) : findOperationRow(t.run);
            if (!run || !run->presetLoop)
                refuse(t.presetsNode->source(),
                       "presets: only " + presetLoopRuns() + " run the preset loop");
        }
        // Goes through the table, not the plan, so the same options give the same command line in
        // whatever order they were written. Lines that are alike then share one engine check.
        for (const auto& row : rows) {
            const std::string name = row.longForm.substr(2);
            const auto it = given.find(name);
            if (it == given.end()) continue;
            // A false flag is dropped, as if it had not been given. This is how a step switches
            // off a flag that the defaults set to true.
            if (row.kind == OptionKind::Flag && it->second == "false") continue;
            step.options.emplace_back(name, it->second);
            step.args.push_back(row.shortForm.empty() ? row.longForm : row.shortForm);
            if (row.kind != OptionKind::Flag) step.args.push_back(it->second);
        }
        if (t.kind == StepKind::Test) {
            step.args.insert(step.args.end(), {"-Tt", t.run});
        } else if (t.kind == StepKind::Operation) {
            step.args.insert(step.args.end(), {"-O", t.run});
        } else {
            for (const auto& [form, value] : t.scanArgs) {
                step.args.push_back(form);
                if (!value.empty()) step.args.push_back(value);
            }
        }
        // Comes last because the whole line is judged, the test, operation or scan arguments
        // included.
        const EngineCheck& check = checkWithEngine(t, step);
        if (!check.refusal.empty()) refuse(t.table->source(), check.refusal);
        // The engine runs in semaphore mode with the runner as its partner
        // only when it may wait for one (run_rows.h), or when the prompt hook
        // follows the BERT presets.
        step.partner = t.kind != StepKind::Scan && (hasPromptHook_ || waitsForPartner(check.args));
    }

    // What the engine's own parser and start-up checks make of the whole
    // command line, so nothing the engine would refuse reaches the bench.
    struct EngineCheck {
        // Empty when the line was accepted; `args` has meaning only then.
        std::string refusal;
        Args args;  // as the engine would take them (not for a scan)
    };

    // Lines repeat across a matrix: each distinct one is parsed once.
    const EngineCheck& checkWithEngine(const Template& t, const Step& step) {
        // The separator keeps the arguments apart: "1", "2" and "12" would otherwise give the same
        // key. The kind is part of it because a scan goes through another parser.
        std::string key = kindName(t.kind);
        for (const auto& a : step.args) key += '\x1f' + a;
        // An unordered_map keeps its elements in place when it grows, so the reference returned
        // here stays valid while later lines are added.
        auto [it, fresh] = checked_.try_emplace(key);
        if (fresh) it->second = engineCheck(t.kind, step.args);
        return it->second;
    }

    static EngineCheck engineCheck(StepKind kind, const std::vector<std::string>& args) {
        EngineCheck check;
        if (kind == StepKind::Scan) {
            auto withFile = args;
            // Added to a copy for this check alone; step.args stays as it was built.
            withFile.insert(withFile.end(), {"--json", "scan.json"});
            const auto parsed = margin::parseScanCommandLine(withFile);
            if (!parsed.options) {
                // Line breaks at the end are cut so that the reason fits into a one-line refusal.
                std::string e = parsed.error;
                while (!e.empty() && e.back() == '\n') e.pop_back();
                check.refusal = "the scan would be refused: " + e;
            }
            return check;
        }
        // Semaphore mode (-S) or not: the engine refuses the same lines.
        auto withSemaphore = semaphoreArgs("sem/semaphore.txt", false);
        withSemaphore.insert(withSemaphore.end(), args.begin(), args.end());
        const ParsedOptions parsed = parseOptions(optionTable(), withSemaphore);
        if (parsed.refused()) {
            check.refusal = "the engine would refuse the step: " + std::string(kProgramName) +
                            ": error: " + parsed.error;
            return check;
        }
        Args& a = check.args;
        applyOptions(optionTable(), parsed, a);
        // These look at the options taken together, after each has been parsed by itself. The
        // first one that objects supplies the message.
        for (const auto& msg : {testedLaneRejection(a), unavailableMessage(a)})
            if (msg) {
                std::string m = *msg;
                // Blanks and line breaks around the message are cut. One made of nothing else has
                // no first position and is left as it is.
                const auto first = m.find_first_not_of("\n ");
                const auto last = m.find_last_not_of("\n ");
                m = first == std::string::npos ? m : m.substr(first, last - first + 1);
                check.refusal = "the engine would refuse the step: " + m +
                                (testedLaneRejection(a) ? " (give TestedLane = 0 or 1)" : "");
                return check;
            }
        return check;
    }

    std::string source_;
    bool hasPromptHook_ = false;
    // Borrowed from the plan being built, so it is valid only during load().
    const std::vector<InstrumentEntry>* instruments_ = nullptr;
    std::optional<RawMeasure> hookMeasure_;
    std::map<std::size_t, RawMeasure> stepMeasure_;  // by step number
    std::vector<OptionValue> defaults_;
    // Carries the settings from readScan to readTemplate, which empties it for the next step.
    std::vector<std::pair<std::string, std::string>> scanArgs_;
    std::string current_;
    // One result per distinct kind and command line; its elements are not removed during the load.
    std::unordered_map<std::string, EngineCheck> checked_;
};

std::string where(const std::string& source, const toml::source_position& at) {
    std::string s = source;
    if (at.line) s += ":" + std::to_string(at.line);
    if (at.column) s += ":" + std::to_string(at.column);
    return s;
}

}  // namespace

// Returns either a plan or an error and does not let a TOML error or a refusal escape. `source`
// only names the text in messages; no file is opened, so a caller that needs the bytes as well can
// read them itself.
LoadResult parsePlan(std::string_view text, const std::string& source) {
    LoadResult r;
    try {
        toml::table root = toml::parse(text, source);
        Loader loader(source);
        r.plan = loader.load(root);
    } catch (const toml::parse_error& e) {
        r.error = where(source, e.source().begin) + ": " + std::string(e.description());
    } catch (const Refusal& e) {
        r.error = where(source, e.at) + ": " + e.message;
    } catch (const Loader::StepRefusal& e) {
        // The fullest form: place, table number, name, reason, as in: plan.toml:12:1: step 2 "Lane
        // 0": the reason. The number counts [[steps]] tables, so it can differ from the step's
        // number in the expanded plan.
        r.error = where(source, e.refusal.at) + ": step " + std::to_string(e.number) +
                  (e.name.empty() ? "" : " \"" + e.name + "\"") + ": " + e.refusal.message;
    }
    return r;
}

LoadResult loadPlan(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The only error here that has no line or column, because nothing was read.
    if (!in) return {std::nullopt, file.string() + ": cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    return parsePlan(text.str(), file.string());
}

}  // namespace tarvex::plan
