// junit.xml in the common JUnit schema: one <testsuite> of one <testcase>
// per step; <failure> names the limit that failed, <error> a run that did
// not end with a status, <skipped> a step that did not run.
#include <cstdio>

#include "report/model.h"
#include "report/text.h"

namespace tarvex::plan::report {

using nlohmann::json;

namespace {

// Adds the surrounding quotes itself, so callers write only name= or message= before it.
std::string attr(std::string_view text) { return "\"" + escapeXml(text) + "\""; }

// Gives "0" when either time is missing or unreadable, or when the end lies before the start, so
// the time attribute is a plain non-negative number for each step and needs no escaping.
std::string seconds(const json& step) {
    const auto start = parseUtc(field(step, "start"));
    const auto end = parseUtc(field(step, "end"));
    if (!start || !end || *end < *start) return "0";
    return std::to_string((*end - *start).count());
}

// "ERRCTR: 3 > max 0" for each failed limit and measurement.
std::vector<std::string> failures(const json& step) {
    // May come back empty even for a step whose verdict is "fail"; junitXml then falls back to the
    // step's error or exit status.
    std::vector<std::string> out;
    for (const char* list : {"limits", "measurements"}) {
        const auto it = step.find(list);
        if (it == step.end() || !it->is_array()) continue;
        for (const json& entry : *it) {
            if (!entry.is_object() || field(entry, "verdict") != "fail") continue;
            // The first letter tells the two lists apart: an entry of "limits" is named by its
            // "key", an entry of "measurements" by its "name".
            const std::string key = field(entry, list[0] == 'l' ? "key" : "name");
            const std::string reason = field(entry, "reason");
            const std::string preset = field(entry, "preset");
            // A measurement eye_height of preset 3 with no reason and a min of 15 becomes
            // "eye_height (preset 3): outside its limits (min 15)".
            std::string text = key + (preset.empty() ? "" : " (preset " + preset + ")") + ": " +
                               (reason.empty() ? "outside its limits" : reason);
            if (entry.contains("min") && !entry["min"].is_null())
                text += " (min " + display(entry["min"]) + ")";
            if (entry.contains("max") && !entry["max"].is_null())
                text += " (max " + display(entry["max"]) + ")";
            out.push_back(text);
        }
    }
    return out;
}

// The transmitter tables as a case's properties: per lane the best preset
// and what ranked it, per preset and measurement the value and the margin.
std::string txProperties(const json& step) {
    // A step without transmitter tables gets no <properties> element at all, not an empty one.
    const auto tx = step.find("transmitter");
    if (tx == step.end() || !tx->is_object()) return {};
    std::string x = "      <properties>\n";
    const auto property = [&](const std::string& name, const std::string& value) {
        x += "        <property name=" + attr(name) + " value=" + attr(value) + "/>\n";
    };
    // Reading a const json with [] never inserts a key, so each key used below has to be there,
    // holding null where there is no value. A new key read this way must first be put into the
    // tables.
    for (const json& lane : (*tx)["lanes"]) {
        // A null lane is written as "-", giving names such as "tx.lane-.best_preset"; lane 0 gives
        // "tx.lane0.best_preset".
        const std::string prefix = "tx.lane" + (lane["lane"].is_null() ? std::string("-") : display(lane["lane"]));
        property(prefix + ".best_preset", display(lane["best_preset"]));
        property(prefix + ".best_by", display(lane["best_by"]));
        if (!lane["note"].is_null()) property(prefix + ".note", display(lane["note"]));
        for (const json& row : lane["presets"])
            for (const auto& [name, cell] : row["measurements"].items()) {
                // Lane 0, preset 3 and eye_height give "tx.lane0.p3.eye_height" for the value and
                // the same name with ".margin" for the margin, which is left out when null.
                const std::string at = prefix + ".p" + display(row["preset"]) + "." + name;
                property(at, display(cell["value"]));
                if (!cell["margin"].is_null()) property(at + ".margin", display(cell["margin"]));
            }
    }
    return x + "      </properties>\n";
}

// "lane 0: best preset 3 by eye_height (margin 23.4)" per lane.
std::string txSummary(const json& step) {
    const auto tx = step.find("transmitter");
    if (tx == step.end() || !tx->is_object()) return {};
    std::string out;
    for (const json& lane : (*tx)["lanes"]) {
        out += "lane " + (lane["lane"].is_null() ? std::string("-") : display(lane["lane"])) + ": ";
        // Without a best preset the lane's note stands in as the explanation. Both branches end
        // the line with a newline, which junitXml counts on when it trims the last one.
        if (lane["best_preset"].is_null())
            out += "no best preset (" + display(lane["note"]) + ")\n";
        else
            out += "best preset " + display(lane["best_preset"]) + " by " + display(lane["best_by"]) +
                   " (margin " + display(lane["best_margin"]) + ")\n";
    }
    return out;
}

}  // namespace

// Builds the document as one string in two passes over the steps: the first counts errors and
// failures, since those totals belong in the opening tags, and the second writes a <testcase> for
// each step. Text from the report goes through attr or escapeXml before it is appended.
std::string junitXml(const Report& report) {
    int errors = 0, failuresCount = 0;
    for (const json& step : report.steps) {
        const std::string verdict = field(step, "verdict");
        if (verdict == "error") ++errors;
        else if (verdict == "fail") ++failuresCount;
    }
    const std::string plan = field(report.header, "plan");
    // Stays 0 while the run has no readable end, for instance when it is still going.
    long long total = 0;
    const auto started = parseUtc(field(report.header, "started"));
    const auto ended = parseUtc(field(report.header, "ended"));
    if (started && ended && *ended >= *started) total = (*ended - *started).count();

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Begins with a space and is used twice, because <testsuites> holds a single <testsuite> and
    // both carry the same totals.
    const std::string counts = " tests=\"" + std::to_string(report.steps.size()) +
                               "\" failures=\"" + std::to_string(failuresCount) + "\" errors=\"" +
                               std::to_string(errors) + "\" skipped=\"" +
                               std::to_string(report.notRun) + "\" time=\"" +
                               std::to_string(total) + "\"";
    x += "<testsuites name=" + attr(plan) + counts + ">\n";
    x += "  <testsuite name=" + attr(plan) + counts;
    // The time is parsed only to check it; the attribute carries the header's own text.
    if (started) x += " timestamp=" + attr(field(report.header, "started"));
    x += ">\n    <properties>\n";
    const auto property = [&](const std::string& name, const std::string& value) {
        x += "      <property name=" + attr(name) + " value=" + attr(value) + "/>\n";
    };
    property("tool_version", field(report.header, "tool_version"));
    property("adapter", field(report.header, "adapter"));
    property("operator", field(report.header, "operator"));
    // A single device is plain "dut"; two devices become "dut1" and "dut2", in the order of
    // dutIds.
    for (std::size_t i = 0; i < report.dutIds.size(); ++i)
        property(report.dutIds.size() == 1 ? "dut" : "dut" + std::to_string(i + 1),
                 report.dutIds[i]);
    if (const auto it = report.header.find("instruments"); it != report.header.end() && it->is_object())
        for (auto i = it->begin(); i != it->end(); ++i) {
            std::string id;
            // Joins the parts that are present with single spaces, so a missing serial leaves no
            // double space.
            for (const char* key : {"maker", "model", "serial", "firmware"})
                if (!field(i.value(), key).empty()) id += (id.empty() ? "" : " ") + field(i.value(), key);
            property("instrument." + i.key(), id + " (" + field(i.value(), "resource") + ")");
        }
    property("complete", report.complete ? "true" : "false");
    x += "    </properties>\n";

    for (const json& step : report.steps) {
        const std::string verdict = field(step, "verdict");
        x += "    <testcase name=" + attr(field(step, "name")) +
             " classname=" + attr(plan.empty() ? "plan" : plan) + " time=\"" + seconds(step) +
             "\">\n";
        // The properties go in ahead of the result element, and system-out comes last in the case.
        x += txProperties(step);
        if (verdict == "fail") {
            std::vector<std::string> why = failures(step);
            const std::string error = field(step, "error");
            // Guarantees at least one entry, which the why.front() calls below rely on. With no
            // failed limit and no error text, a status of 2 gives "exit status 2".
            if (why.empty())
                why.push_back(!error.empty() ? error
                                             : "exit status " + field(step, "status"));
            std::string body;
            for (const std::string& line : why) body += line + "\n";
            // Skips the error when it already is the first line, as happens when it was the
            // fallback above; otherwise it follows the failed limits.
            if (!error.empty() && why.front() != error) body += error + "\n";
            x += "      <failure message=" + attr(why.front()) + " type=\"limit\">" +
                 escapeXml(body) + "</failure>\n";
        } else if (verdict == "error") {
            const std::string error = field(step, "error");
            x += "      <error message=" + attr(error.empty() ? "the step did not run to a status" : error) +
                 "/>\n";
        } else if (verdict != "pass") {
            x += "      <skipped message=" + attr(verdict) + "/>\n";
        }
        std::vector<std::string> argv;
        // Goes through display so that an argument stored as a number is still shown instead of
        // making a string conversion throw.
        if (step.contains("command") && step["command"].is_array())
            for (const json& a : step["command"]) argv.push_back(display(a));
        std::string out = argv.empty() ? std::string() : commandLine(argv) + "\n";
        out += txSummary(step);
        if (!out.empty()) {
            // The command line and the lane summaries each end with a newline, so the character
            // dropped here is always that final newline.
            out.pop_back();
            x += "      <system-out>" + escapeXml(out) + "</system-out>\n";
        }
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

}  // namespace tarvex::plan::report
