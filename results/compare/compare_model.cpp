/*
 * Builds the comparison of two plan runs as plain data, with no HTML. compareRuns() pairs the
 * steps first, then passes each pair to the row builders, which append to the Comparison's lists.
 * A row's step field is the position of its pair, so the step list and the pair list must grow
 * together. Each builder reads side A, then side B, into one keyed table, so a value found on one
 * side only still gets a row. Deltas and worse sides are set after both sides are read.
 */
#include "compare_model.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <regex>
#include <tuple>
#include <unordered_map>

#include "report/model.h"
#include "scan_result.h"

namespace tarvex::results {

using nlohmann::json;
using plan::report::field;

namespace {

// A missing key or a value that is not an array yields a shared empty array, so callers can loop
// without checking. The reference points into step or at that static, so it must not outlive step.
const json& list(const json& step, const char* key) {
    static const json empty = json::array();
    const auto it = step.find(key);
    return it != step.end() && it->is_array() ? *it : empty;
}

// A result's text as a number: the whole text, nothing else ("3", "2.86e-11").
std::optional<double> numberOf(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    // strtod sets errno on overflow but does not clear it, so an old error would reject a good
    // number. For "3 mV" end stops at the space, short of the text's end, and the result is none.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

// The context's lane wins; the TestedLane option is read only when that is empty. The contains()
// tests matter because operator[] on a const json with a missing key is undefined behaviour.
std::string laneOf(const json& step) {
    std::string lane = field(step.contains("context") ? step["context"] : json(), "lane");
    if (lane.empty()) lane = field(step.contains("options") ? step["options"] : json(), "TestedLane");
    return lane;
}

// value - min, max - value, the smaller with both; none without a limit.
std::optional<double> marginOf(const json& m) {
    const std::optional<double> v = numberOf(m.value("value", json()));
    if (!v) return std::nullopt;
    const std::optional<double> min = numberOf(m.value("min", json()));
    const std::optional<double> max = numberOf(m.value("max", json()));
    // A value of 12 with min 10 and max 20 gives 2, then min(2, 8) = 2. A value of 25 with max 20
    // gives -5: a negative margin means the limit is broken.
    std::optional<double> margin;
    if (min) margin = *v - *min;
    if (max) margin = margin ? std::min(*margin, *max - *v) : *max - *v;
    return margin;
}

// Needs both sides already stored. A row with one side keeps an empty delta and Worse::None. With
// a = 5, b = 3 and Better::Lower, the delta is -2 and A is worse.
void finish(ValueRow& row, Better better) {
    if (row.a && row.b) row.delta = *row.b - *row.a;
    row.worse = worseSide(better, row.a, row.b);
}

// Rows keyed so both sides' values land in one row, kept in first-seen order.
template <typename Key>
struct Rows {
    std::map<Key, std::size_t> at;
    std::vector<ValueRow> rows;
    ValueRow& operator[](const Key& key) {
        // emplace keeps the old index when the key exists, so the second side finds the first
        // side's row. Indexes are stored because growing the vector moves the rows; for the same
        // reason a returned reference holds only until the next new key.
        const auto [it, added] = at.emplace(key, rows.size());
        if (added) rows.emplace_back();
        return rows[it->second];
    }
};

void counterRows(std::size_t pair, const json* a, const json* b, std::vector<ValueRow>& out) {
    // "Ret2_ERRCTR" gives target 2 and name ERRCTR; a plain "BER" leaves the first group unmatched
    // and gives target 0, the Router. Keys of any other form are skipped.
    static const std::regex key(R"(^(?:Ret(\d+)_)?(DWCTR|ERRCTR|BRSTRSTCTR|BER)$)");
    Rows<std::pair<int, std::string>> rows;
    for (const auto& [side, step] : {std::pair{0, a}, std::pair{1, b}}) {
        for (const json& r : list(*step, "results")) {
            std::smatch m;
            // The match keeps iterators into k, so k must be a named string that lives as long as
            // m.
            const std::string k = field(r, "key");
            if (!std::regex_match(k, m, key)) continue;
            const int target = m[1].matched ? std::atoi(m[1].str().c_str()) : 0;
            ValueRow& row = rows[{target, m[2].str()}];
            row.step = pair;
            row.what = m[2].str();
            row.target = target == 0 ? "Router" : "Retimer " + std::to_string(target);
            row.lane = laneOf(*step);
            (side ? row.bText : row.aText) = field(r, "value");
            (side ? row.b : row.a) = numberOf(r.value("value", json()));
        }
    }
    for (ValueRow& row : rows.rows) {
        // A higher DWCTR is neither good nor bad, so it gets a delta but no worse side; for the
        // other counters the higher value is worse.
        finish(row, row.what == "DWCTR" ? Better::Neither : Better::Lower);
        out.push_back(std::move(row));
    }
}

void measurementRows(std::size_t pair, const json* a, const json* b, std::vector<ValueRow>& out) {
    Rows<std::tuple<std::string, std::string, std::string>> rows;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> margins;
    std::vector<std::pair<std::string, std::string>> verdicts;
    for (const auto& [side, step] : {std::pair{0, a}, std::pair{1, b}}) {
        for (const json& m : list(*step, "measurements")) {
            std::string lane = field(m, "lane");
            // A measurement's own lane comes first; the step's lane fills in when it has none. The
            // lane is part of the key, so this must be settled before the row lookup.
            if (lane.empty()) lane = laneOf(*step);
            const std::string name = field(m, "name"), preset = field(m, "preset");
            ValueRow& row = rows[{name, lane, preset}];
            // margins and verdicts run parallel to the rows by this index. The row is inserted
            // first and both vectors are resized after it, so that i is in range for them.
            const std::size_t i = rows.at[{name, lane, preset}];
            margins.resize(rows.rows.size());
            verdicts.resize(rows.rows.size());
            row.step = pair;
            row.what = name;
            row.lane = lane;
            row.preset = preset;
            if (row.unit.empty()) row.unit = field(m, "unit");
            (side ? row.bText : row.aText) = field(m, "value");
            (side ? row.b : row.a) = numberOf(m.value("value", json()));
            (side ? margins[i].second : margins[i].first) = marginOf(m);
            (side ? verdicts[i].second : verdicts[i].first) = field(m, "verdict");
        }
    }
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        ValueRow& row = rows.rows[i];
        // Neither leaves only the delta from this call; the worse side is set below. With min 10,
        // values 12 and 15 give margins 2 and 5, so A is worse; with max 10 they give -2 and -5,
        // so B is.
        finish(row, Better::Neither);
        // A limit says which way is worse: the smaller margin. Without one,
        // only a failing verdict does.
        if (margins[i].first && margins[i].second)
            row.worse = worseSide(Better::Higher, margins[i].first, margins[i].second);
        else
            row.worse = worseVerdict(verdicts[i].first, verdicts[i].second);
        out.push_back(std::move(row));
    }
}

std::optional<margin::ScanResult> scanOf(const RunSide& side, int index) {
    const auto it = side.scans.find(index);
    if (it == side.scans.end() || !it->second.is_object()) return std::nullopt;
    // The scan is turned back into text for the parser. The replace handler substitutes invalid
    // UTF-8, which would otherwise make dump() throw.
    return margin::parseScanJson(it->second.dump(-1, ' ', false, json::error_handler_t::replace));
}

// rfind at position 0 is a prefix test. A bare "Retimer" and an already spaced "Retimer 1" come
// back unchanged.
std::string targetText(const std::string& name) {
    // "Retimer1" reads as the BER table's "Retimer 1".
    if (name.rfind("Retimer", 0) == 0 && name.size() > 7 && name[7] != ' ')
        return "Retimer " + name.substr(7);
    return name;
}

void marginRows(std::size_t pair, const std::optional<margin::ScanResult>& a,
                const std::optional<margin::ScanResult>& b, std::vector<ValueRow>& out) {
    Rows<std::tuple<std::string, int, std::string, std::string>> rows;
    for (const auto& [side, scan] : {std::pair{0, &a}, std::pair{1, &b}}) {
        // A side without a scan adds nothing, so the other side's margins appear without a delta
        // or a worse mark.
        if (!*scan) continue;
        for (const margin::ScanTarget& t : (*scan)->targets)
            for (const margin::ScanMargin& m : t.results) {
                ValueRow& row = rows[{t.name, m.lane, m.kind, m.side}];
                row.step = pair;
                row.what = m.kind + " " + m.side;
                row.target = targetText(t.name);
                row.lane = std::to_string(m.lane);
                row.unit = m.unit;
                (side ? row.bText : row.aText) =
                    margin::number(m.value) + (m.complete ? "" : " (incomplete)");
                (side ? row.b : row.a) = m.value;
            }
    }
    for (ValueRow& row : rows.rows) {
        // An incomplete margin is marked in its text only; its number still counts in the delta
        // and in the worse side.
        finish(row, Better::Higher);
        out.push_back(std::move(row));
    }
}

}  // namespace

Worse worseSide(Better better, std::optional<double> a, std::optional<double> b) {
    if (better == Better::Neither || !a || !b || *a == *b) return Worse::None;
    const bool aWorse = better == Better::Higher ? *a < *b : *a > *b;
    return aWorse ? Worse::A : Worse::B;
}

Worse worseVerdict(const std::string& a, const std::string& b) {
    const auto failing = [](const std::string& v) { return v == "fail" || v == "error"; };
    if (failing(a) && b == "pass") return Worse::A;
    if (failing(b) && a == "pass") return Worse::B;
    return Worse::None;
}

Comparison compareRuns(const RunSide& a, const RunSide& b) {
    Comparison c;
    // B's steps by name, each name's occurrences in order.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < b.report.steps.size(); ++i)
        byName[field(b.report.steps[i], "name")].push_back(i);
    std::unordered_map<std::string, std::size_t> taken;
    std::vector<bool> matchedB(b.report.steps.size(), false);
    std::vector<std::pair<const json*, const json*>> pairs;
    for (const json& stepA : a.report.steps) {
        const std::string name = field(stepA, "name");
        const auto it = byName.find(name);
        // Counts how many of B's steps with this name are used up. If A has a name three times and
        // B twice, the first two pair in order and A's third goes to onlyA.
        std::size_t& n = taken[name];
        if (it == byName.end() || n >= it->second.size()) {
            c.onlyA.push_back(name);
            continue;
        }
        const std::size_t j = it->second[n++];
        matchedB[j] = true;
        const json& stepB = b.report.steps[j];
        StepPair p;
        p.name = name;
        p.aIndex = stepA.value("index", -1);
        p.bIndex = stepB.value("index", -1);
        p.aVerdict = field(stepA, "verdict");
        p.bVerdict = field(stepB, "verdict");
        p.worse = worseVerdict(p.aVerdict, p.bVerdict);
        // steps and pairs are extended together, so index i below names the same match in both.
        // The pointers refer to the callers' reports, which stay unchanged during the call.
        c.steps.push_back(std::move(p));
        pairs.emplace_back(&stepA, &stepB);
    }
    for (std::size_t j = 0; j < b.report.steps.size(); ++j)
        if (!matchedB[j]) c.onlyB.push_back(field(b.report.steps[j], "name"));

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [stepA, stepB] = pairs[i];
        counterRows(i, stepA, stepB, c.counters);
        measurementRows(i, stepA, stepB, c.measurements);
        // Stored scan JSON on either side is enough to build margin rows, even when neither step's
        // kind says "scan".
        if (field(*stepA, "kind") == "scan" || field(*stepB, "kind") == "scan" ||
            a.scans.count(c.steps[i].aIndex) || b.scans.count(c.steps[i].bIndex))
            marginRows(i, scanOf(a, c.steps[i].aIndex), scanOf(b, c.steps[i].bIndex), c.margins);
    }
    return c;
}

}  // namespace tarvex::results
