// report.html: one file that opens offline (inline CSS and SVG, no script).
// Every text from the results folder goes through escapeHtml.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "report/eye.h"
#include "report/model.h"
#include "report/text.h"
#include "report/transmitter.h"

namespace tarvex::plan::report {

using nlohmann::json;

namespace {

// A log shows at most its last this many bytes: the end is where a run says
// why it failed, and a runaway log must not make the report unusable.
constexpr std::size_t kLogCap = 64 * 1024;

// The v- classes here are the ones verdictClass returns, and the other selectors match classes
// written by the functions below, so a class has to be renamed in both places. The print rule
// keeps a step's section on one page where it fits.
constexpr const char* kStyle = R"CSS(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0 auto;max-width:1200px;padding:16px 24px;color:#1d1d1f;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:24px 0 8px;border-bottom:1px solid #ddd}h3{font-size:15px;margin:0 0 6px}
table{border-collapse:collapse;margin:6px 0 12px;width:100%}th,td{border:1px solid #d0d0d0;padding:3px 6px;text-align:left;vertical-align:top}
th{background:#f3f4f6}td.num{text-align:right;font-variant-numeric:tabular-nums}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:8px 0}dl.facts dt{font-weight:600}dl.facts dd{margin:0}
.counts span{display:inline-block;margin-right:12px;padding:2px 10px;border-radius:10px;font-weight:600}
span.v-pass{color:#0b6b2b}span.v-fail,span.v-error{color:#b00020}span.v-skipped,span.v-notrun{color:#6b6b6b}
span.v-pass,span.v-fail,span.v-error,span.v-skipped,span.v-notrun{font-weight:600}
section.step.v-fail,section.step.v-error{border-color:#e3a1ab}tr.v-notrun td,tr.v-skipped td{color:#6b6b6b}
.counts .v-pass{background:#e3f4e8}.counts .v-fail{background:#fde7ea}.counts .v-notrun{background:#eee}
tr.v-fail td,tr.v-error td{background:#fff5f6}
.banner{padding:8px 12px;border:2px solid #c77700;background:#fff4e0;font-weight:600;margin:8px 0}
.failures{border:2px solid #b00020;background:#fff5f6;padding:6px 12px;margin:12px 0}.failures.none{border-color:#0b6b2b;background:#f1faf3}
.failures h2{border:0;margin:4px 0}
section.step{border:1px solid #ddd;border-radius:6px;padding:10px 12px;margin:12px 0}
pre{background:#f6f8fa;padding:6px 8px;overflow:auto;white-space:pre-wrap;word-break:break-all;margin:4px 0}
details{margin:4px 0}summary{cursor:pointer}
.eyes{display:flex;flex-wrap:wrap;gap:8px}svg.eye{border:1px solid #ddd;font:12px sans-serif}
.note{color:#6b6b6b}
table.tx caption{text-align:left;padding:2px 0;font-weight:600}tr.best td{background:#e8f4ec}
.best-tag{display:inline-block;margin-left:4px;padding:0 6px;border-radius:8px;background:#0b6b2b;color:#fff;font-size:11px}
.txplots{display:flex;flex-wrap:wrap;gap:8px}svg.txplot{border:1px solid #ddd;font:10px sans-serif}
.shots{display:flex;flex-wrap:wrap;gap:8px}figure.shot{margin:0}figure.shot img{max-width:360px;border:1px solid #ddd;display:block}
figure.shot figcaption{font-size:12px;color:#444}
@media print{section.step{break-inside:avoid}details{display:block}}
)CSS";

std::string h(std::string_view text) { return escapeHtml(text); }

// Maps onto a closed set, so a verdict's own text never becomes part of a class attribute. An
// unknown verdict, an empty one or the "-" of a row without limits falls back to v-notrun and its
// grey look.
std::string verdictClass(const std::string& verdict) {
    if (verdict == "pass" || verdict == "fail" || verdict == "error" || verdict == "skipped")
        return "v-" + verdict;
    return "v-notrun";
}

// The visible text is the verdict as recorded, even when its class is the fallback.
std::string verdictSpan(const std::string& verdict) {
    return "<span class=\"" + verdictClass(verdict) + "\">" + h(verdict) + "</span>";
}

// Lets callers loop without checking first: a missing key, or one that holds something other than
// an array, reads as empty. The empty array is static because a reference is returned; otherwise
// the reference points into the step, which must outlive it.
const json& list(const json& step, const char* key) {
    static const json empty = json::array();
    const auto it = step.find(key);
    return it != step.end() && it->is_array() ? *it : empty;
}

// The name sits under "key" in a limit and under "name" in a measurement, hence nameKey. With min
// 5 and max 10 the text is "5 ≤ NAME ≤ 10"; with one bound it starts with the name, and with none
// it is the name alone. The result is not escaped: callers do that.
std::string limitText(const json& limit, const char* nameKey) {
    std::string text;
    const std::string min = field(limit, "min"), max = field(limit, "max");
    const std::string name = field(limit, nameKey);
    if (!min.empty() && !max.empty()) text = min + " ≤ " + name + " ≤ " + max;
    else if (!min.empty()) text = name + " ≥ " + min;
    else if (!max.empty()) text = name + " ≤ " + max;
    else text = name;
    return text;
}

std::vector<std::string> commandOf(const json& step) {
    std::vector<std::string> argv;
    for (const json& a : list(step, "command")) argv.push_back(display(a));
    return argv;
}

// " mV": the unit of a transmitter table's column, with its space; "" without.
std::string unitOf(const json& lane, const std::string& column) {
    // The leading space is part of the result, so a caller can append it to a number and get no
    // stray space when the column has no unit.
    for (const json& c : list(lane, "columns"))
        if (field(c, "name") == column && !field(c, "unit").empty()) return " " + field(c, "unit");
    return {};
}

// Why a step failed, in a line: its failed limits and measurements, else its
// message, else its status.
std::string failureReason(const json& step) {
    // Collected in order of weight: failed limits, then failed measurements, joined by semicolons
    // at the end. A recorded reason is preferred; without one the limit itself is written out as
    // "outside ...".
    std::vector<std::string> parts;
    for (const json& l : list(step, "limits"))
        if (field(l, "verdict") == "fail")
            parts.push_back(field(l, "key") + ": " + (field(l, "reason").empty() ? "outside " + limitText(l, "key") : field(l, "reason")));
    // A preset sweep fails a measurement at many presets: one entry per
    // measurement naming them, with the first one's reason (the table has the rest).
    struct Failed {
        std::string name, reason;
        std::vector<std::string> presets;
    };
    std::vector<Failed> failed;
    for (const json& m : list(step, "measurements")) {
        if (field(m, "verdict") != "fail") continue;
        const std::string name = field(m, "name"), preset = field(m, "preset");
        // Entries merge only when both sides have a preset. A measurement taken without one gets
        // an entry of its own each time, even if the name repeats.
        auto it = std::find_if(failed.begin(), failed.end(), [&](const Failed& f) {
            return f.name == name && !f.presets.empty() && !preset.empty();
        });
        if (it == failed.end()) {
            // Only the first failure's reason is stored; later presets of the same name add just
            // their number.
            failed.push_back({name, field(m, "reason").empty() ? "outside " + limitText(m, "name") : field(m, "reason"), {}});
            // push_back may have moved the vector's storage, so the iterator is taken anew.
            it = failed.end() - 1;
        }
        if (!preset.empty()) it->presets.push_back(preset);
    }
    for (const Failed& f : failed) {
        std::string presets;
        for (const std::string& p : f.presets) presets += (presets.empty() ? "" : ", ") + p;
        // Failing at presets 3 and 5 gives "NAME at presets 3, 5 (first: REASON)"; failing at 3
        // alone gives "NAME (preset 3): REASON".
        if (f.presets.size() > 1)
            parts.push_back(f.name + " at presets " + presets + " (first: " + f.reason + ")");
        else
            parts.push_back(f.name + (presets.empty() ? "" : " (preset " + presets + ")") + ": " + f.reason);
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    // The message is added after the failed limits and measurements, not only in their absence.
    const std::string error = field(step, "error");
    if (!error.empty()) out += (out.empty() ? "" : "; ") + error;
    // The exit status is the last resort, used when nothing above said anything. Status 0 explains
    // no failure, so the result can stay empty.
    if (out.empty() && !field(step, "status").empty() && field(step, "status") != "0")
        out = "exit status " + field(step, "status");
    return out;
}

// Besides the text, note is set on every path: it goes into the log's summary line, where the
// reader learns whether the log is missing, whole or cut.
std::string readCapped(const std::filesystem::path& path, std::string& note) {
    // Opened at the end, so that the position is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        note = "missing";
        return {};
    }
    const std::streamoff size = in.tellg();
    std::streamoff from = 0;
    // With a cap of 65536 bytes, a log of 100000 is read from byte 34464, and the note says "the
    // first 34464 of 100000 bytes left out". The cut falls on a byte, not on a line.
    if (size > static_cast<std::streamoff>(kLogCap)) {
        from = size - static_cast<std::streamoff>(kLogCap);
        note = "the first " + std::to_string(from) + " of " + std::to_string(size) +
               " bytes left out";
    } else {
        note = std::to_string(size) + " bytes";
    }
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Trimmed to what was really read, in case the file became shorter after its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// One line of the bit error table. A counter the step did not report keeps its "-", and a verdict
// of "-" means that no limit applied to this target.
struct BerRow {
    std::string lane;
    int targetOrder = 0;  // 0 the router, N retimer N
    std::string target;
    std::string dwctr = "-", errctr = "-", ber = "-";
    std::string verdict = "-";
    long long step = 0;
    std::string stepName;
};

// Rows of the BER table from the steps' results: DWCTR/ERRCTR/BER and their
// "RetN_" forms, one row per step and target.
std::vector<BerRow> berRows(const std::vector<json>& steps) {
    // The whole key has to match. "Ret2_BER" gives 2 and BER; plain "BER" leaves the first group
    // unmatched, which stands for the router. Static, so the pattern is compiled once.
    static const std::regex key(R"(^(?:Ret(\d+)_)?(DWCTR|ERRCTR|BER)$)");
    std::vector<BerRow> rows;
    for (const json& step : steps) {
        // Rows are gathered per step first, so the same target measured in two steps stays two
        // rows.
        std::vector<BerRow> mine;
        for (const json& r : list(step, "results")) {
            std::smatch m;
            const std::string k = field(r, "key");
            if (!std::regex_match(k, m, key)) continue;
            const int order = m[1].matched ? std::atoi(m[1].str().c_str()) : 0;
            auto it = std::find_if(mine.begin(), mine.end(),
                                   [&](const BerRow& row) { return row.targetOrder == order; });
            if (it == mine.end()) {
                BerRow row;
                row.targetOrder = order;
                row.target = order == 0 ? "Router" : "Retimer " + std::to_string(order);
                // The same index is used in the id of the step's section, which the table links
                // to.
                row.step = step.value("index", 0LL);
                row.stepName = field(step, "name");
                // The lane is looked up in the step's for_each values first, then in its
                // TestedLane option. A step with neither shows "-".
                const json context = step.contains("context") ? step["context"] : json();
                row.lane = field(context, "lane");
                if (row.lane.empty()) row.lane = field(step.contains("options") ? step["options"] : json(), "TestedLane");
                if (row.lane.empty()) row.lane = "-";
                mine.push_back(row);
                it = mine.end() - 1;
            }
            const std::string value = field(r, "value");
            // A key that occurs twice for a target leaves its last value.
            if (m[2] == "DWCTR") it->dwctr = value;
            else if (m[2] == "ERRCTR") it->errctr = value;
            else it->ber = value;
        }
        // A row's verdict: its own target's limits, when the plan set any.
        for (BerRow& row : mine) {
            // Rebuilds the key's prefix from the number: 2 gives "Ret2_", and the router's 0 gives
            // none. A limit on the router's BER therefore does not colour a retimer's row.
            const std::string prefix = row.targetOrder ? "Ret" + std::to_string(row.targetOrder) + "_" : "";
            for (const json& l : list(step, "limits")) {
                const std::string k = field(l, "key");
                if (k != prefix + "DWCTR" && k != prefix + "ERRCTR" && k != prefix + "BER") continue;
                // A failure sticks: a later limit that passed replaces only the initial "-", so
                // one failed limit fails the row whatever the order.
                if (field(l, "verdict") == "fail") row.verdict = "fail";
                else if (row.verdict == "-") row.verdict = "pass";
            }
            rows.push_back(row);
        }
    }
    // Lanes are compared as text. The sort is stable, so rows with the same lane and target keep
    // the order in which the steps ran.
    std::stable_sort(rows.begin(), rows.end(), [](const BerRow& a, const BerRow& b) {
        if (a.lane != b.lane) return a.lane < b.lane;
        return a.targetOrder < b.targetOrder;
    });
    return rows;
}

// Only the value is escaped; the name is written as it is and must be a literal from this code. An
// empty value shows as "-", so the row stays visible.
void fact(std::string& s, const char* name, const std::string& value) {
    s += "<dt>";
    s += name;
    s += "</dt><dd>" + (value.empty() ? std::string("-") : h(value)) + "</dd>";
}

// Who measured: each instrument's identity as it answered *IDN?.
void instruments(std::string& s, const Report& r) {
    // The table is left out altogether when the run recorded no instruments. The object's keys are
    // the names shown in the first column.
    const auto it = r.header.find("instruments");
    if (it == r.header.end() || !it->is_object() || it->empty()) return;
    s += "<table id=\"instruments\" class=\"instruments\"><thead><tr><th>Instrument</th><th>Maker</th>"
         "<th>Model</th><th>Serial</th><th>Firmware</th><th>Resource</th></tr></thead><tbody>";
    for (auto i = it->begin(); i != it->end(); ++i) {
        s += "<tr><td>" + h(i.key()) + "</td>";
        for (const char* key : {"maker", "model", "serial", "firmware", "resource"})
            s += "<td>" + h(field(i.value(), key)) + "</td>";
        s += "</tr>";
    }
    s += "</tbody></table>";
}

void header(std::string& s, const Report& r) {
    const std::string plan = field(r.header, "plan");
    s += "<header id=\"header\"><h1>" + h(plan.empty() ? "Test plan" : plan) + "</h1>";
    if (!r.complete) {
        // The most specific cause wins: an interruption, then a run without an end time, and only
        // then steps without a result.
        std::string why = field(r.header, "interrupted") == "true" ? "the run was interrupted"
                          : field(r.header, "ended").empty()        ? "the run has not ended"
                                                                    : "some steps have no result";
        s += "<div class=\"banner\" id=\"incomplete\">Incomplete: " + h(why) + "; " +
             std::to_string(r.notRun) + " of " + std::to_string(r.steps.size()) +
             " steps did not run.</div>";
    }
    s += "<dl class=\"facts\">";
    // A run can have seen several devices, so their ids are joined into one fact.
    std::string duts;
    for (const std::string& id : r.dutIds) duts += (duts.empty() ? "" : ", ") + id;
    fact(s, "Plan file", field(r.header, "plan_file"));
    fact(s, "DUT", duts);
    fact(s, "Tool version", field(r.header, "tool_version"));
    fact(s, "Bench adapter", field(r.header, "adapter"));
    fact(s, "Started", field(r.header, "started"));
    fact(s, "Ended", field(r.header, "ended"));
    fact(s, "Operator", field(r.header, "operator"));
    s += "</dl>";
    instruments(s, r);
    s += "<p class=\"counts\" id=\"counts\"><span class=\"v-pass\">" + std::to_string(r.passed) +
         " passed</span><span class=\"v-fail\">" + std::to_string(r.failed) +
         " failed</span><span class=\"v-notrun\">" + std::to_string(r.notRun) +
         " not run</span></p>";
    // Left-out lines are reported so that a shorter list of steps is not mistaken for the whole
    // run.
    if (r.malformedLines)
        s += "<p class=\"note\" id=\"malformed\">" + std::to_string(r.malformedLines) +
             " line(s) of steps.jsonl could not be read and were left out.</p>";
    // The same notice for a folder made from a results record. The count is compared as text, so
    // both a missing field and "0" mean no notice.
    const std::string recordSkipped = field(r.header, "record_malformed_lines");
    if (!recordSkipped.empty() && recordSkipped != "0")
        s += "<p class=\"note\">" + h(recordSkipped) +
             " line(s) of the results record could not be read and were left out.</p>";
    s += "</header>";
}

// The items are built before the box, because its class and content depend on whether there are
// any. Skipped steps and steps that did not run are not failures; the banner and the counts above
// account for the latter.
void failuresBox(std::string& s, const Report& r) {
    std::string items;
    for (const json& step : r.steps) {
        const std::string verdict = field(step, "verdict");
        if (verdict != "fail" && verdict != "error") continue;
        items += "<li><a href=\"#step-" + field(step, "index") + "\">" + h(field(step, "name")) +
                 "</a> " + verdictSpan(verdict) + ": " + h(failureReason(step)) + "</li>";
    }
    if (items.empty())
        s += "<section id=\"failures\" class=\"failures none\"><h2>Failures</h2><p>No step failed.</p></section>";
    else
        s += "<section id=\"failures\" class=\"failures\"><h2>Failures</h2><ul>" + items + "</ul></section>";
}

void summary(std::string& s, const Report& r) {
    s += "<h2>Summary</h2><table id=\"summary\" class=\"summary\"><thead><tr><th>#</th><th>Step</th>"
         "<th>Verdict</th><th>Key results</th><th>Limits</th></tr></thead><tbody>";
    for (const json& step : r.steps) {
        const std::string verdict = field(step, "verdict");
        // Results the plan has limits on first, then the others, four at most.
        std::vector<std::string> limited;
        // These keys only decide which results come first in the cell.
        for (const json& l : list(step, "limits")) limited.push_back(field(l, "key"));
        std::vector<std::string> shown, rest;
        for (const json& res : list(step, "results")) {
            const std::string kv = field(res, "key") + "=" + field(res, "value");
            (std::find(limited.begin(), limited.end(), field(res, "key")) != limited.end() ? shown : rest)
                .push_back(kv);
        }
        // With the limited results in front, the cut to four below drops the others first.
        shown.insert(shown.end(), rest.begin(), rest.end());
        // Measurements count as results too (a TX step has no others); a
        // preset sweep shows its best preset per lane instead of each value.
        const auto tx = step.find("transmitter");
        const bool sweep = tx != step.end() && tx->is_object();
        // Each lane gives one entry such as "lane 0: best preset 5 (NAME margin 3 mV)", or says
        // that it has no best preset.
        if (sweep)
            for (const json& lane : (*tx)["lanes"])
                shown.push_back("lane " + field(lane, "lane") + ": " +
                                (lane["best_preset"].is_null()
                                     ? std::string("no best preset")
                                     : "best preset " + field(lane, "best_preset") + " (" +
                                           field(lane, "best_by") + " margin " +
                                           number(lane["best_margin"].get<double>()) +
                                           unitOf(lane, field(lane, "best_by")) + ")"));
        // In a sweep the values tied to a preset are left out, as the lane entries stand for them.
        // Measurements without a preset number are still listed.
        for (const json& m : list(step, "measurements"))
            if (!sweep || !m.contains("preset") || !m["preset"].is_number_integer())
                shown.push_back(field(m, "name") + "=" + field(m, "value") +
                                (field(m, "unit").empty() ? "" : " " + field(m, "unit")) +
                                (field(m, "preset").empty() ? "" : " (preset " + field(m, "preset") + ")"));
        std::string results;
        // Six entries show as the first four and "+2 more". The entries are escaped here, as they
        // were joined from raw text.
        for (std::size_t i = 0; i < shown.size() && i < 4; ++i) results += (i ? ", " : "") + h(shown[i]);
        if (shown.size() > 4) results += " <span class=\"note\">+" + std::to_string(shown.size() - 4) + " more</span>";
        std::string limits;
        for (const json& l : list(step, "limits"))
            limits += (limits.empty() ? "" : "<br>") + std::string("<span class=\"") +
                      verdictClass(field(l, "verdict")) + "\">" + h(limitText(l, "key")) + "</span>";
        // A measurement's limit once, however many presets took it: failed
        // when any of them failed.
        std::vector<std::pair<std::string, bool>> measured;
        for (const json& m : list(step, "measurements")) {
            // A measurement without bounds was judged against nothing and has no line in this
            // column.
            if (field(m, "min").empty() && field(m, "max").empty()) continue;
            const std::string text = limitText(m, "name");
            const bool failed = field(m, "verdict") == "fail";
            // The limit's text is the key for merging: the same name with other bounds stays a
            // separate line. A vector keeps the order of first appearance.
            auto it = std::find_if(measured.begin(), measured.end(),
                                   [&](const auto& e) { return e.first == text; });
            // Failure is carried over: if preset 2 fails and preset 3 passes, the merged line
            // stays failed.
            if (it == measured.end()) measured.emplace_back(text, failed);
            else it->second = it->second || failed;
        }
        for (const auto& [text, failed] : measured)
            limits += (limits.empty() ? "" : "<br>") + std::string("<span class=\"") +
                      (failed ? "v-fail" : "v-pass") + "\">" + h(text) + "</span>";
        // The row's colour comes from the step's verdict, while each limit in the last cell
        // carries its own.
        s += "<tr class=\"" + verdictClass(verdict) + "\"><td class=\"num\">" + field(step, "index") +
             "</td><td><a href=\"#step-" + field(step, "index") + "\">" + h(field(step, "name")) +
             "</a></td><td>" + verdictSpan(verdict) + "</td><td>" + results + "</td><td>" + limits +
             "</td></tr>";
    }
    s += "</tbody></table>";
}

void berTable(std::string& s, const Report& r) {
    const std::vector<BerRow> rows = berRows(r.steps);
    // A plan without any bit error results gets no heading and no empty table.
    if (rows.empty()) return;
    s += "<h2>Bit error rate</h2><table id=\"ber\" class=\"ber\"><thead><tr><th>Lane</th><th>Target</th>"
         "<th>Step</th><th>DWCTR</th><th>ERRCTR</th><th>BER</th><th>Limits</th></tr></thead><tbody>";
    for (const BerRow& row : rows)
        s += "<tr class=\"" + verdictClass(row.verdict) + "\"><td>" + h(row.lane) + "</td><td>" +
             h(row.target) + "</td><td><a href=\"#step-" + std::to_string(row.step) + "\">" +
             h(row.stepName) + "</a></td><td class=\"num\">" + h(row.dwctr) +
             "</td><td class=\"num\">" + h(row.errctr) + "</td><td class=\"num\">" + h(row.ber) +
             "</td><td>" + (row.verdict == "-" ? "-" : verdictSpan(row.verdict)) + "</td></tr>";
    s += "</tbody></table>";
}

// A scan that cannot be shown leaves a note in its place and the report goes on, so one damaged
// file does not cost the reader the other steps.
void scanSection(std::string& s, const json& step, const std::filesystem::path& dir) {
    const std::string file = field(step, "scan");
    if (file.empty()) return;
    s += "<h4>Margins</h4>";
    // Checked before the name is joined to the folder: with std::filesystem an absolute name would
    // replace the folder, and ".." would lead out of it.
    if (!plainFileName(file)) {
        s += "<p class=\"note\">The scan's file name is not a file of this folder.</p>";
        return;
    }
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) {
        s += "<p class=\"note\">" + h(file) + " is missing.</p>";
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    const std::optional<EyeScan> scan = eyeScan(text.str(), &why);
    if (!scan) {
        s += "<p class=\"note\">" + h(file) + " cannot be read: " + h(why) + "</p>";
        return;
    }
    // A scan that stopped early still gets its eyes and its table; the banner warns that they are
    // not the full picture.
    if (!scan->complete)
        s += "<p class=\"banner\">The scan did not complete" +
             (scan->error.empty() ? std::string() : ": " + h(scan->error)) + ".</p>";
    s += "<div class=\"eyes\">";
    for (const EyeEntry& e : scan->entries) s += eyeSvg(e);
    s += "</div><table class=\"margins\"><thead><tr><th>Target</th><th>Lane</th><th>Left (UI)</th>"
         "<th>Right (UI)</th><th>Low (mV)</th><th>High (mV)</th><th>Complete</th><th>Reaches largest offset</th>"
         "</tr></thead><tbody>";
    // A margin that was not measured shows "-" and not 0, which would read as a closed eye.
    const auto cell = [](const std::optional<double>& v) {
        return "<td class=\"num\">" + (v ? number(*v) : std::string("-")) + "</td>";
    };
    for (const EyeEntry& e : scan->entries)
        s += "<tr><td>" + h(e.target) + "</td><td>" + std::to_string(e.lane) + "</td>" + cell(e.left) +
             cell(e.right) + cell(e.low) + cell(e.high) + "<td>" + (e.complete ? "yes" : "no") +
             "</td><td>" + (e.exceeds ? "yes" : "no") + "</td></tr>";
    s += "</tbody></table>";
}

void stepSection(std::string& s, const json& step, const std::filesystem::path& dir) {
    const std::string verdict = field(step, "verdict");
    // The id is what the links of the failures box, the summary and the bit error table point to,
    // so its form has to match theirs.
    s += "<section class=\"step " + verdictClass(verdict) + "\" id=\"step-" + field(step, "index") +
         "\"><h3>" + field(step, "index") + ". " + h(field(step, "name")) + " " + verdictSpan(verdict) +
         "</h3><dl class=\"facts\">";
    fact(s, "Kind", field(step, "kind"));
    if (!field(step, "run").empty()) fact(s, "Run", field(step, "run"));
    fact(s, "Start", field(step, "start"));
    fact(s, "End", field(step, "end"));
    if (!field(step, "status").empty()) fact(s, "Exit status", field(step, "status"));
    // Shown only when the step was repeated; a single attempt is the normal case.
    if (!field(step, "attempts").empty() && field(step, "attempts") != "1")
        fact(s, "Attempts", field(step, "attempts"));
    // The step is const, and reading a missing key of a const JSON object is not allowed, so its
    // presence is tested first.
    if (step.contains("dut") && step["dut"].is_object())
        fact(s, "DUT", field(step["dut"], "vendorId") + ":" + field(step["dut"], "deviceId"));
    if (!field(step, "error").empty()) fact(s, "Message", field(step, "error"));
    if (step.contains("operator") && step["operator"].is_object()) {
        fact(s, "Operator prompt", field(step["operator"], "text"));
        fact(s, "Answer", field(step["operator"], "answer"));
    }
    s += "</dl>";
    const std::vector<std::string> argv = commandOf(step);
    // The arguments are joined into one line for reading and escaped after that, so that
    // characters such as < appear as they were passed.
    if (!argv.empty()) s += "<h4>Command</h4><pre class=\"command\">" + h(commandLine(argv)) + "</pre>";

    if (!list(step, "results").empty()) {
        s += "<h4>Results</h4><table class=\"results\"><thead><tr><th>Key</th><th>Value</th></tr></thead><tbody>";
        for (const json& r : list(step, "results"))
            s += "<tr><td>" + h(field(r, "key")) + "</td><td>" + h(field(r, "value")) + "</td></tr>";
        s += "</tbody></table>";
    }
    if (!list(step, "limits").empty()) {
        s += "<h4>Limits</h4><table class=\"limits\"><thead><tr><th>Key</th><th>Min</th><th>Max</th>"
             "<th>Value</th><th>Verdict</th><th>Reason</th></tr></thead><tbody>";
        for (const json& l : list(step, "limits"))
            s += "<tr class=\"" + verdictClass(field(l, "verdict")) + "\"><td>" + h(field(l, "key")) +
                 "</td><td class=\"num\">" + h(field(l, "min")) + "</td><td class=\"num\">" +
                 h(field(l, "max")) + "</td><td class=\"num\">" + h(field(l, "value")) + "</td><td>" +
                 verdictSpan(field(l, "verdict")) + "</td><td>" + h(field(l, "reason")) + "</td></tr>";
        s += "</tbody></table>";
    }
    // The same test as in the summary, so both places agree on whether the step is a preset sweep.
    const bool sweep = step.contains("transmitter") && step["transmitter"].is_object();
    // Called for steps of every kind and placed before the raw measurements, so a sweep's tables
    // are read first.
    s += transmitterHtml(step, dir);
    if (!list(step, "measurements").empty()) {
        // Beside the preset tables the list is the raw record: folded away.
        if (sweep)
            s += "<details class=\"all-measurements\"><summary>All " +
                 std::to_string(list(step, "measurements").size()) + " measurements</summary>";
        s += "<h4>Measurements</h4><table class=\"measurements\"><thead><tr><th>Name</th><th>Value</th>"
             "<th>Unit</th><th>Min</th><th>Max</th><th>Margin</th><th>Preset</th><th>Lane</th><th>Verdict</th>"
             "<th>Reason</th></tr></thead><tbody>";
        for (const json& m : list(step, "measurements"))
            s += "<tr class=\"" + verdictClass(field(m, "verdict")) + "\"><td>" + h(field(m, "name")) +
                 "</td><td class=\"num\">" + h(field(m, "value")) + "</td><td>" + h(field(m, "unit")) +
                 "</td><td class=\"num\">" + h(field(m, "min")) + "</td><td class=\"num\">" +
                 h(field(m, "max")) + "</td><td class=\"num\">" + h(m.contains("margin") && m["margin"].is_number() ? number(m["margin"].get<double>()) : std::string()) +
                 "</td><td class=\"num\">" + h(field(m, "preset")) + "</td><td class=\"num\">" +
                 h(field(m, "lane")) + "</td><td>" +
                 verdictSpan(field(m, "verdict")) + "</td><td>" + h(field(m, "reason")) + "</td></tr>";
        s += "</tbody></table>";
        // Closes the fold opened above under the same condition; the two must change together.
        if (sweep) s += "</details>";
    }
    scanSection(s, step, dir);

    const auto logs = step.find("logs");
    if (logs != step.end() && logs->is_object()) {
        // The order is fixed here and does not follow the JSON. A log the step does not name is
        // passed over.
        for (const char* which : {"stdout", "stderr", "hooks"}) {
            const std::string name = field(*logs, which);
            if (name.empty()) continue;
            // The note starts out as the refusal. Only for a plain file name does readCapped
            // replace it with the size or with "missing"; otherwise the entry shows the refusal
            // and an empty text.
            std::string note = "not a file of this folder", text;
            if (plainFileName(name)) text = readCapped(dir / name, note);
            s += "<details class=\"log\"><summary>" + std::string(which) + " log: " + h(name) + " (" +
                 h(note) + ")</summary><pre>" + h(text) + "</pre></details>";
        }
    }
    s += "</section>";
}

}  // namespace

// Builds the page in one string, from the general to the particular: header, failures, summary,
// bit error table, then each step in full. The folder is needed only for the steps, whose scans,
// logs and transmitter parts refer to files in it.
std::string reportHtml(const Report& r, const std::filesystem::path& dir) {
    std::string s;
    // An estimate to spare reallocations, not a limit: ten steps reserve 4096 + 10 * 2048 = 24576
    // bytes.
    s.reserve(4096 + r.steps.size() * 2048);
    const std::string plan = field(r.header, "plan");
    // The policy lets a browser use inline styles and images embedded as data URIs, and nothing
    // else. A script, a linked style sheet or an image by file name would not load, so whatever is
    // added to the page has to be embedded.
    s += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; img-src data:\">"
         "<title>" + h(plan.empty() ? "Test plan" : plan) + " - test plan report</title><style>";
    s += kStyle;
    s += "</style></head><body>";
    header(s, r);
    failuresBox(s, r);
    summary(s, r);
    berTable(s, r);
    s += "<h2>Steps</h2>";
    for (const json& step : r.steps) stepSection(s, step, dir);
    s += "</body></html>\n";
    return s;
}

}  // namespace tarvex::plan::report
