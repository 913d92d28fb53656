// The comparison page: one self-contained file (inline CSS, no script), every
// text from the runs through escapeHtml.
#include "compare.h"

#include <cstdio>

#include "compare_model.h"
#include "page_style.h"
#include "report/text.h"

namespace tarvex::results {

using nlohmann::json;
using plan::report::field;

namespace {

std::string h(std::string_view text) { return plan::report::escapeHtml(text); }

std::string verdictSpan(const std::string& verdict) {
    // The verdict becomes part of a class name when it is one of these four; any other gets
    // v-notrun. So "aborted" has the class v-notrun and still shows its own text, escaped.
    const bool known = verdict == "pass" || verdict == "fail" || verdict == "error" || verdict == "skipped";
    return "<span class=\"v-" + (known ? verdict : std::string("notrun")) + "\">" +
           h(verdict.empty() ? "-" : verdict) + "</span>";
}

std::string deltaText(double delta) {
    // The format below would print zero as +0. Other values get their sign and six significant
    // digits: 0.00123456789 gives +0.00123457 and 1500000000 gives +1.5e+09.
    if (delta == 0) return "0";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%+.6g", delta);
    return buffer;
}

std::string sideLabel(const RunSide& side, const char* fallback) {
    return side.label.empty() ? std::string(fallback) : side.label;
}

// The value is escaped here, so callers pass it raw; escaping it before would show &amp; where the
// run has &. The name goes in as it is and has to be a literal.
void fact(std::string& s, const char* name, const std::string& value) {
    s += "<dt>";
    s += name;
    s += "</dt><dd>" + (value.empty() ? std::string("-") : h(value)) + "</dd>";
}

// `which` is both the heading and the end of the section's id, and stands in for a missing label.
void sideHeader(std::string& s, const RunSide& side, const char* which) {
    const plan::report::Report& r = side.report;
    s += std::string("<section class=\"side\" id=\"side-") + which + "\"><h3>" + which + ": " +
         h(sideLabel(side, which)) + "</h3><dl class=\"facts\">";
    // What the side holds wins; the report's header fills in when it has no unit, and likewise for
    // the bench below.
    std::string unit = side.unit.empty() ? field(r.header, "unit") : side.unit;
    fact(s, "Unit", unit);
    const json bench = side.bench.is_object() ? side.bench
                       : r.header.contains("bench") ? r.header["bench"] : json();
    fact(s, "Bench", field(bench, "host"));
    // The bench's adapter comes first, then the one at the top level of the header, which is where
    // RunHeader::toJson writes it.
    fact(s, "Adapter", field(bench, "adapter").empty() ? field(r.header, "adapter") : field(bench, "adapter"));
    std::string duts;
    for (const std::string& id : r.dutIds) duts += (duts.empty() ? "" : ", ") + id;
    fact(s, "DUT", duts);
    fact(s, "Plan", field(r.header, "plan"));
    fact(s, "Started", field(r.header, "started"));
    fact(s, "Ended", field(r.header, "ended"));
    fact(s, "Tool version", field(r.header, "tool_version"));
    s += "</dl><p>" + std::to_string(r.passed) + " passed, " + std::to_string(r.failed) +
         " failed, " + std::to_string(r.notRun) + " not run" +
         (r.complete ? std::string() : std::string(" <span class=\"note\">(incomplete)</span>")) +
         "</p></section>";
}

// The leading space belongs to the result, so it can be put straight after "<td". When neither
// side is worse, both cells get the plain class.
std::string worseClass(Worse worse, Worse side) { return worse == side ? " class=\"num worse\"" : " class=\"num\""; }

// A, B, delta and the worse side's cells of one row.
std::string valueCells(const ValueRow& row) {
    std::string s = "<td" + worseClass(row.worse, Worse::A) + ">" + h(row.aText) + "</td><td" +
                    worseClass(row.worse, Worse::B) + ">" + h(row.bText) + "</td>";
    // A row without a delta still gets its cell, so the columns stay aligned.
    if (row.delta) {
        // The tone is seen from B, since the delta is B minus A, and follows the worse side
        // instead of the sign: +5 is worse for an error count but better for a margin.
        const char* tone = row.worse == Worse::B ? " delta-worse" : row.worse == Worse::A ? " delta-better" : "";
        s += std::string("<td class=\"num delta") + tone + "\">" + deltaText(*row.delta) + "</td>";
    } else {
        s += "<td class=\"num delta\">-</td>";
    }
    s += std::string("<td class=\"worse-side\">") +
         (row.worse == Worse::A ? "A" : row.worse == Worse::B ? "B" : "") + "</td>";
    return s;
}

// `step` has to be a valid position in c.steps. The target is the row id that stepsTable makes
// from the same number.
std::string stepLink(const Comparison& c, std::size_t step) {
    return "<a href=\"#pair-" + std::to_string(step) + "\">" + h(c.steps[step].name) + "</a>";
}

void stepsTable(std::string& s, const Comparison& c) {
    s += "<h2>Steps</h2><table id=\"steps\"><thead><tr><th>Step</th><th>A</th><th>B</th>"
         "<th>Worse</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const StepPair& p = c.steps[i];
        // The id comes from the position, not the name, so steps of the same name keep separate
        // link targets.
        s += "<tr id=\"pair-" + std::to_string(i) + "\"><td>" + h(p.name) + "</td><td" +
             (p.worse == Worse::A ? " class=\"worse\"" : "") + ">" + verdictSpan(p.aVerdict) + "</td><td" +
             (p.worse == Worse::B ? " class=\"worse\"" : "") + ">" + verdictSpan(p.bVerdict) +
             "</td><td class=\"worse-side\">" +
             (p.worse == Worse::A ? "A" : p.worse == Worse::B ? "B" : "") + "</td></tr>";
    }
    s += "</tbody></table>";
    if (!c.onlyA.empty() || !c.onlyB.empty()) {
        s += "<section class=\"unmatched\" id=\"unmatched\"><h3>Steps without a match</h3>";
        // The lists are held by pointer, which saves copying them; one that is empty gets no
        // paragraph.
        for (const auto& [which, names] : {std::pair{"A", &c.onlyA}, std::pair{"B", &c.onlyB}}) {
            if (names->empty()) continue;
            s += std::string("<p>Only in ") + which + ":</p><ul class=\"only-" + which + "\">";
            for (const std::string& n : *names) s += "<li>" + h(n) + "</li>";
            s += "</ul>";
        }
        s += "</section>";
    }
}

void counterTable(std::string& s, const Comparison& c) {
    // Without rows the heading is left out too, and the same goes for the measurement and margin
    // tables.
    if (c.counters.empty()) return;
    s += "<h2>Bit error rate and error counters</h2><table id=\"counters\"><thead><tr><th>Step</th>"
         "<th>Lane</th><th>Target</th><th>Counter</th><th>A</th><th>B</th><th>Δ (B − A)</th>"
         "<th>Worse</th></tr></thead><tbody>";
    // valueCells writes the last four cells of the row, so each table that uses it has to end its
    // head with A, B, delta and Worse.
    for (const ValueRow& row : c.counters)
        s += "<tr><td>" + stepLink(c, row.step) + "</td><td>" + h(row.lane.empty() ? "-" : row.lane) +
             "</td><td>" + h(row.target) + "</td><td>" + h(row.what) + "</td>" + valueCells(row) + "</tr>";
    s += "</tbody></table>";
}

void measurementTable(std::string& s, const Comparison& c) {
    if (c.measurements.empty()) return;
    s += "<h2>Measurements</h2><table id=\"measurements\"><thead><tr><th>Step</th><th>Name</th>"
         "<th>Lane</th><th>Preset</th><th>Unit</th><th>A</th><th>B</th><th>Δ (B − A)</th>"
         "<th>Worse</th></tr></thead><tbody>";
    // A lane or preset that does not apply is empty in the row and shown as "-".
    for (const ValueRow& row : c.measurements)
        s += "<tr><td>" + stepLink(c, row.step) + "</td><td>" + h(row.what) + "</td><td>" +
             h(row.lane.empty() ? "-" : row.lane) + "</td><td>" + h(row.preset.empty() ? "-" : row.preset) +
             "</td><td>" + h(row.unit) + "</td>" + valueCells(row) + "</tr>";
    s += "</tbody></table><p class=\"note\">The worse side of a measurement with limits has the "
         "smaller margin to them; without limits, the failing verdict.</p>";
}

void marginTable(std::string& s, const Comparison& c) {
    if (c.margins.empty()) return;
    s += "<h2>Margins</h2><table id=\"margins\"><thead><tr><th>Step</th><th>Target</th><th>Lane</th>"
         "<th>Margin</th><th>Unit</th><th>A</th><th>B</th><th>Δ (B − A)</th><th>Worse</th></tr></thead><tbody>";
    for (const ValueRow& row : c.margins)
        s += "<tr><td>" + stepLink(c, row.step) + "</td><td>" + h(row.target) + "</td><td>" + h(row.lane) +
             "</td><td>" + h(row.what) + "</td><td>" + h(row.unit) + "</td>" + valueCells(row) + "</tr>";
    s += "</tbody></table>";
}

}  // namespace

// compareRuns pairs the steps and judges which side is worse; the rest puts its result into one
// string in page order. The steps table is written even when no step was paired, because it also
// carries the list of steps without a match.
std::string compareHtml(const RunSide& a, const RunSide& b) {
    const Comparison c = compareRuns(a, b);
    std::string s;
    // A guess at the size: 8192 for the frame and 256 for each row, so 10 steps and 90 other rows
    // reserve 33792 bytes. A longer page still works, with a reallocation.
    s.reserve(8192 + (c.steps.size() + c.counters.size() + c.measurements.size() + c.margins.size()) * 256);
    // Kept raw here and escaped at both places it is used. Two sides without labels give "A vs B".
    const std::string title = sideLabel(a, "A") + " vs " + sideLabel(b, "B");
    // The policy lets through inline styles and data: images and blocks the rest, so a script or
    // an outside style sheet added to the page would not load unless it is changed as well.
    s += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; img-src data:\">"
         "<title>" + h(title) + " - comparison</title><style>";
    // The style sheet goes in unescaped, since a browser does not decode entities inside a style
    // element.
    s += kPageStyle;
    s += "</style></head><body><header id=\"header\"><h1>Comparison: " + h(title) +
         "</h1><p class=\"note\">Δ is B − A. The worse side is marked ▼: the failing verdict, "
         "the smaller margin, the larger error count.</p><div class=\"sides\">";
    sideHeader(s, a, "A");
    sideHeader(s, b, "B");
    s += "</div></header>";
    stepsTable(s, c);
    counterTable(s, c);
    measurementTable(s, c);
    marginTable(s, c);
    s += "</body></html>\n";
    return s;
}

}  // namespace tarvex::results
