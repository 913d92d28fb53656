/*
 * Turns the run header and the step lines of a plan run into JSON and back, settles a verdict for
 * each step line and counts the steps by it. Reading goes through small lookups that treat most
 * members of the wrong type as missing, so damaged input still gives a partial result.
 * readStepLines splits the text, parses each line and keeps the parsed object beside the typed
 * line; matchLines then attaches those entries to the planned steps by index. Its result points
 * into the entries, so they have to stay alive and unmoved while it is in use.
 */
#include "step_line.h"

#include <climits>
#include <map>

namespace tarvex::plan {

using json = nlohmann::json;

namespace {

json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A member of the expected type, or none. Readers take what they can: a
// hand-edited or damaged file still reports.
std::optional<std::string> text(const json& o, const char* key) {
    // find gives end for a JSON value that is no object, so this lookup and the ones below need no
    // check of `o` itself.
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string textOr(const json& o, const char* key, std::string fallback = {}) {
    return text(o, key).value_or(std::move(fallback));
}

std::optional<std::size_t> count(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::size_t>();
}

// Entries that are no strings are dropped and the rest close up: ["a", 1, "b"] gives a, b.
std::vector<std::string> texts(const json& o, const char* key) {
    std::vector<std::string> out;
    const auto it = o.find(key);
    if (it == o.end() || !it->is_array()) return out;
    for (const json& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The type is not checked here, because dut, operator and logs may be an object or null. Code that
// uses such a member has to test it first, as derivedVerdict does.
json member(const json& o, const char* key, json fallback) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : *it;
}

json arrayMember(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : json::array();
}

json objectMember(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_object() ? *it : json::object();
}

// The match is exact, so "Pass" or an empty text is unknown and StepLine::fromJson derives the
// verdict instead.
bool knownVerdict(std::string_view v) {
    return v == "pass" || v == "fail" || v == "error" || v == "skipped";
}

// An entry counts by the exact verdict "fail"; one with no verdict, or with another such as
// "error", does not fail the step.
bool anyFailed(const json& list) {
    for (const json& entry : list)
        if (entry.is_object() && textOr(entry, "verdict") == "fail") return true;
    return false;
}

}  // namespace

json PlannedStep::toJson() const {
    return {{"index", index}, {"name", name}, {"kind", kind}, {"command", command},
            {"best", orNull(best)}};
}

json RunHeader::toJson() const {
    // The unnamed members go in first and the named ones are written over them, so this type's
    // values win when a key is in both.
    json out = more.is_object() ? more : json::object();
    json list = json::array();
    for (const PlannedStep& s : steps) list.push_back(s.toJson());
    out["format"] = format;
    out["plan"] = plan;
    out["plan_file"] = orNull(planFile);
    out["plan_sha256"] = orNull(planSha256);
    // Left out when unset, like the two record members below; the other optional members are
    // written as null.
    if (planDir) out["plan_dir"] = *planDir;
    out["tool_version"] = toolVersion;
    out["adapter"] = orNull(adapter);
    out["operator"] = orNull(operatorName);
    out["started"] = orNull(started);
    out["ended"] = orNull(ended);
    out["interrupted"] = interrupted;
    if (record) out["record"] = *record;
    if (recordMalformedLines) out["record_malformed_lines"] = *recordMalformedLines;
    out["instruments"] = instruments.is_object() ? instruments : json::object();
    out["steps"] = std::move(list);
    return out;
}

std::optional<RunHeader> RunHeader::fromJson(const json& run) {
    if (!run.is_object()) return std::nullopt;
    RunHeader h;
    if (const auto it = run.find("format"); it != run.end() && it->is_number_integer())
        h.format = static_cast<int>(it->get<long long>());
    h.plan = textOr(run, "plan");
    h.planFile = text(run, "plan_file");
    h.planSha256 = text(run, "plan_sha256");
    h.planDir = text(run, "plan_dir");
    h.toolVersion = textOr(run, "tool_version");
    h.adapter = text(run, "adapter");
    h.operatorName = text(run, "operator");
    h.started = text(run, "started");
    h.ended = text(run, "ended");
    if (const auto it = run.find("interrupted"); it != run.end() && it->is_boolean())
        h.interrupted = it->get<bool>();
    h.record = text(run, "record");
    if (const auto it = run.find("record_malformed_lines");
        it != run.end() && it->is_number_integer())
        h.recordMalformedLines = it->get<long long>();
    h.instruments = objectMember(run, "instruments");
    for (const json& s : arrayMember(run, "steps")) {
        if (!s.is_object()) continue;
        PlannedStep p;
        // The fallback is the number of steps read so far, so entries skipped above do not count:
        // in [{}, 7, {}] the last object gets index 1.
        p.index = count(s, "index").value_or(h.steps.size());
        p.name = textOr(s, "name");
        p.kind = textOr(s, "kind");
        p.command = texts(s, "command");
        p.best = text(s, "best");
        h.steps.push_back(std::move(p));
    }
    // Whatever is left after the erasures is unnamed. The list has to cover each key read above:
    // if plan_dir stayed in `more`, toJson would bring the old value back after planDir was
    // cleared.
    h.more = run;
    for (const char* named : {"format", "plan", "plan_file", "plan_sha256", "plan_dir",
                              "tool_version", "adapter", "operator", "started", "ended",
                              "interrupted", "record", "record_malformed_lines", "instruments",
                              "steps"})
        h.more.erase(named);
    return h;
}

// All keys are written on each line, with null for an unset text or status. Members this type does
// not name are not carried; StepLines::Entry::fields keeps those.
json StepLine::toJson() const {
    return {{"index", index},
            {"name", name},
            {"kind", kind},
            {"options", options},
            {"context", context},
            {"command", command},
            {"start", orNull(start)},
            {"end", orNull(end)},
            {"status", status ? json(*status) : json(nullptr)},
            {"verdict", verdict},
            {"attempts", attempts},
            {"run", orNull(run)},
            {"dut", dut},
            {"results", results},
            {"error", orNull(error)},
            {"limits", limits},
            {"measurements", measurements},
            {"screenshots", screenshots},
            {"scan", orNull(scan)},
            {"operator", operatorStep},
            {"logs", logs}};
}

std::optional<StepLine> StepLine::fromJson(const json& line) {
    if (!line.is_object()) return std::nullopt;
    // There is no fallback to the position as in RunHeader::fromJson: matchLines finds the step by
    // this index, and lines may be repeated or lost.
    const auto index = count(line, "index");
    if (!index) return std::nullopt;
    StepLine l;
    l.index = *index;
    l.name = textOr(line, "name");
    l.kind = textOr(line, "kind");
    l.options = objectMember(line, "options");
    l.context = objectMember(line, "context");
    l.command = texts(line, "command");
    l.start = text(line, "start");
    l.end = text(line, "end");
    // A plain cast could turn 4294967296 into 0 and a failure into a pass, hence the clamp below.
    // A status of another type stays none.
    if (const auto it = line.find("status"); it != line.end() && it->is_number_integer()) {
        const long long s = it->get<long long>();
        // Any status that is not 0 fails; one beyond an int stays non-zero.
        l.status = s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : static_cast<int>(s);
    }
    if (const auto it = line.find("attempts"); it != line.end() && it->is_number_integer())
        l.attempts = static_cast<int>(it->get<long long>());
    l.run = text(line, "run");
    l.dut = member(line, "dut", nullptr);
    l.results = arrayMember(line, "results");
    l.error = text(line, "error");
    l.limits = arrayMember(line, "limits");
    l.measurements = arrayMember(line, "measurements");
    l.screenshots = arrayMember(line, "screenshots");
    l.scan = text(line, "scan");
    l.operatorStep = member(line, "operator", nullptr);
    l.logs = member(line, "logs", nullptr);
    // This comes last because derivedVerdict reads the status, the operator member, the limits and
    // the measurements from `l`.
    const std::string verdict = textOr(line, "verdict");
    l.verdict = knownVerdict(verdict) ? verdict : derivedVerdict(l);
    return l;
}

// With no status, an operator object gives pass and anything else error. Status 3 gives fail
// whatever the limits say; status 0 with one failed limit gives fail as well.
std::string derivedVerdict(const StepLine& line) {
    if (!line.status) return line.operatorStep.is_object() ? "pass" : "error";
    if (*line.status != 0) return "fail";
    return anyFailed(line.limits) || anyFailed(line.measurements) ? "fail" : "pass";
}

StepLines readStepLines(std::string_view text) {
    StepLines out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view one = text.substr(at, end - at);
        // Without a final newline this goes one past the size, which ends the loop; with one it
        // equals the size, so no empty last line is read.
        at = end + 1;
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        if (one.find_first_not_of(" \t") == std::string_view::npos) continue;
        // With exceptions off, broken JSON gives a discarded value. That is no object, so fromJson
        // refuses it and the line counts as malformed.
        json fields = json::parse(one, nullptr, false);
        std::optional<StepLine> line = StepLine::fromJson(fields);
        if (!line) {
            ++out.malformed;
            continue;
        }
        // Has to come before the move below, which empties `line`.
        fields["verdict"] = line->verdict;
        out.entries.push_back({std::move(*line), std::move(fields)});
    }
    return out;
}

// Any other text counts as not run, including the "not run" that matchLines passes for a step
// without a line.
void VerdictCounts::add(std::string_view verdict) {
    if (verdict == "pass")
        ++passed;
    else if (verdict == "fail" || verdict == "error")
        ++failed;
    else
        ++notRun;
}

RunSteps matchLines(const std::vector<PlannedStep>& steps, const StepLines& lines) {
    RunSteps out;
    out.lineOf.assign(steps.size(), nullptr);
    std::map<std::size_t, std::size_t> slotOf;
    // A step's index need not be its position, hence the map. emplace keeps the first slot when
    // two planned steps share an index.
    for (std::size_t i = 0; i < steps.size(); ++i) slotOf.emplace(steps[i].index, i);
    for (const StepLines::Entry& e : lines.entries) {
        const auto slot = slotOf.find(e.line.index);
        if (slot == slotOf.end()) {
            ++out.strayLines;
            continue;
        }
        out.lineOf[slot->second] = &e;
    }
    // Counted after all lines are placed, so a step with two lines counts once, by the later one.
    // With no planned steps everyStepHasLine stays true.
    for (const StepLines::Entry* e : out.lineOf) {
        out.counts.add(e ? std::string_view(e->line.verdict) : std::string_view("not run"));
        out.everyStepHasLine = out.everyStepHasLine && e;
    }
    return out;
}

}  // namespace tarvex::plan
