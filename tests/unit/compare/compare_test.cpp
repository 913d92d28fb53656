// The comparison's content (steps matched by name, each value's delta and
// worse side) from small runs built as the plan report builds them, the
// page's escaping of hostile names, and the trend plot.
#include <gtest/gtest.h>

#include <regex>

#include "compare.h"
#include "compare_model.h"
#include "report/model.h"
#include "trend.h"

namespace {

using nlohmann::json;
using namespace tarvex::results;

// One side: run.json's steps from `lines`' names and kinds, steps.jsonl
// from the lines themselves.
RunSide side(const std::string& label, const std::vector<json>& lines) {
    // The header is the same for both sides, so two runs differ only in what a test passes in. The
    // steps array starts empty and is filled in the loop below, in step with the JSON lines.
    json run = {{"format", 1}, {"plan", "p"}, {"tool_version", "1.1.2"}, {"started", "2026-12-16T08:40:00Z"},
                {"ended", "2026-12-16T08:50:00Z"}, {"interrupted", false}, {"steps", json::array()}};
    std::string jsonl;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        json line = lines[i];
        // The position in `lines` becomes the step's index in both run.json and steps.jsonl. Tests
        // rely on it: it is the key under which they add a scan, and the aIndex or bIndex they
        // expect back.
        line["index"] = i;
        if (!line.contains("kind")) line["kind"] = "test";
        if (!line.contains("verdict")) line["verdict"] = "pass";
        // Set to 0 without looking at what the caller gave, so a step fails here only through its
        // verdict.
        line["status"] = 0;
        run["steps"].push_back({{"index", i}, {"name", line["name"]}, {"kind", line["kind"]},
                                {"command", json::array({"TarvexToolCLI"})}});
        // dump() without an indent writes no line breaks and escapes those inside strings, so each
        // step is exactly one line of the JSONL text.
        jsonl += line.dump() + "\n";
    }
    // Unit, bench and scans are left at their defaults. A test that needs them sets them on the
    // returned side.
    RunSide s;
    s.label = label;
    s.report = tarvex::plan::report::buildReport(run, jsonl);
    return s;
}

// A complete margin scan of one target holding a single margin, so it gives at most one row per
// side. Steps and completeness are fixed; lane, kind, side, value and unit come from the caller.
json scanJson(const std::string& target, int lane, const std::string& kind, const std::string& side_, double value,
              const std::string& unit) {
    const json margin = {{"lane", lane}, {"kind", kind}, {"side", side_}, {"steps", 10},
                         {"value", value}, {"unit", unit}, {"complete", true}};
    const json t = {{"name", target}, {"results", json::array({margin})}};
    return {{"program", "tarvex-margin"}, {"version", "1.1.2"}, {"complete", true}, {"error", nullptr},
            {"targets", json::array({t})}};
}

// The shape of `a` and `b` follows `section`: a counter is [key, value text], a margin is [kind,
// side, value, unit], and a measurement is the object that m() builds. rowOf() indexes them by
// position, so the order matters.
struct Case {
    const char* name;
    const char* section;  // "counter", "margin", "measurement"
    json a, b;            // the value (with limits for measurements)
    // Sign of B minus A: +1 when B's value is larger. It says nothing about which side is worse;
    // that depends on the kind of value.
    int deltaSign;
    Worse worse;
};

// Both sides of one step holding the case's value; the one row it gives.
ValueRow rowOf(const Case& c, Comparison& out) {
    std::vector<json> la, lb;
    RunSide a, b;
    const std::string section = c.section;
    if (section == "counter") {
        const auto line = [](const json& v) {
            return json{{"name", "RX BER lane 1"}, {"context", {{"lane", 1}}},
                        {"results", {{{"key", v[0]}, {"value", v[1]}}}}};
        };
        a = side("A", {line(c.a)});
        b = side("B", {line(c.b)});
    } else if (section == "margin") {
        // No file of this name is created. The scan's content goes straight into `scans` under key
        // 0, the index of this only step.
        const json line = {{"name", "Margins"}, {"kind", "scan"}, {"scan", "000-margin.json"}};
        a = side("A", {line});
        b = side("B", {line});
        a.scans[0] = scanJson("Retimer1", 1, c.a[0], c.a[1], c.a[2], c.a[3]);
        b.scans[0] = scanJson("Retimer1", 1, c.b[0], c.b[1], c.b[2], c.b[3]);
    } else {
        const auto line = [](const json& m) {
            return json{{"name", "TX presets lane 0"}, {"context", {{"lane", 0}}}, {"measurements", {m}}};
        };
        a = side("A", {line(c.a)});
        b = side("B", {line(c.b)});
    }
    out = compareRuns(a, b);
    const auto& rows = section == "counter" ? out.counters : section == "margin" ? out.margins : out.measurements;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. With no rows the
    // test is marked failed and a default row is returned, so rows[0] is not read from an empty
    // list.
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? ValueRow{} : rows[0];
}

// GoogleTest finds this through the namespace of Case and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Delta : public testing::TestWithParam<Case> {};

TEST_P(Delta, SignAndWorseSide) {
    const Case& c = GetParam();
    Comparison comparison;
    const ValueRow row = rowOf(c, comparison);
    ASSERT_TRUE(row.delta.has_value());
    // Reduces the delta to -1, 0 or 1, so no exact floating-point difference has to be written in
    // the table. For 117.1875 against 78.125 the delta is -39.0625, giving 0 - 1 = -1.
    EXPECT_EQ((*row.delta > 0) - (*row.delta < 0), c.deltaSign) << *row.delta;
    EXPECT_EQ(row.worse, c.worse);
}

// The limits are json so that nullptr can stand for "no limit on this end". Name, preset and lane
// are constant, so A's and B's values land in the same row.
json m(double value, json min, json max, const char* verdict = "pass") {
    return {{"name", "eye_height"}, {"value", value}, {"unit", "mV"}, {"min", min},
            {"max", max}, {"preset", 3}, {"lane", 0}, {"verdict", verdict}};
}

// Delta and worse side are checked apart because they can disagree. In
// BothLimitsNearerEdgeIsWorse, A's 10 lies 10 from the nearest limit and B's 60 lies 40 from it,
// so A is worse although the delta is +50. Without limits the verdict decides. The last argument
// names each test, so case names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Compare, Delta,
    testing::Values(
        Case{"MoreErrorsOnB", "counter", json{"ERRCTR", "0"}, json{"ERRCTR", "5"}, +1, Worse::B},
        Case{"MoreErrorsOnA", "counter", json{"Ret1_ERRCTR", "7"}, json{"Ret1_ERRCTR", "2"}, -1, Worse::A},
        Case{"HigherBerOnA", "counter", json{"BER", "2.86e-11"}, json{"BER", "0.00e+00"}, -1, Worse::A},
        Case{"WordsCountedHaveNoWorseSide", "counter", json{"DWCTR", "100"}, json{"DWCTR", "300"}, +1,
             Worse::None},
        Case{"SmallerVoltageMarginOnB", "margin", json{"voltage", "low", 117.1875, "mV"},
             json{"voltage", "low", 78.125, "mV"}, -1, Worse::B},
        Case{"SmallerTimingMarginOnA", "margin", json{"timing", "left", 0.2, "UI"},
             json{"timing", "left", 0.275, "UI"}, +1, Worse::A},
        Case{"EqualMargins", "margin", json{"voltage", "high", 50, "mV"}, json{"voltage", "high", 50, "mV"}, 0,
             Worse::None},
        // A larger value is worse against a max limit, better against a min.
        Case{"MinLimitLargerIsBetter", "measurement", m(142.5, 100, nullptr), m(120, 100, nullptr), -1, Worse::B},
        Case{"MaxLimitLargerIsWorse", "measurement", m(30, nullptr, 40), m(35, nullptr, 40), +1, Worse::B},
        Case{"BothLimitsNearerEdgeIsWorse", "measurement", m(10, 0, 100), m(60, 0, 100), +1, Worse::A},
        Case{"NoLimitsOnlyVerdict", "measurement", m(5, nullptr, nullptr, "fail"), m(9, nullptr, nullptr), +1,
             Worse::A}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same name occurs twice on each side with opposite verdicts: pass then fail on A, fail then
// pass on B. Pairing the wrong occurrences would make the verdicts equal and lose both worse
// marks.
TEST(Compare, StepsMatchByNameInOrderAndTheRestAreListed) {
    const RunSide a = side("A", {{{"name", "RX BER lane 0"}},
                                 {{"name", "Only A"}},
                                 {{"name", "RX BER lane 0"}, {"verdict", "fail"}}});
    const RunSide b = side("B", {{{"name", "RX BER lane 0"}, {"verdict", "fail"}},
                                 {{"name", "Only B"}},
                                 {{"name", "RX BER lane 0"}}});
    const Comparison c = compareRuns(a, b);
    ASSERT_EQ(c.steps.size(), 2u);
    // The n-th occurrence of a name meets the other side's n-th.
    EXPECT_EQ(c.steps[0].aIndex, 0);
    EXPECT_EQ(c.steps[0].bIndex, 0);
    EXPECT_EQ(c.steps[0].worse, Worse::B);
    // Indexes count every step of the run, the unmatched one included, so the second pair is 2 and
    // 2 and not 1 and 1.
    EXPECT_EQ(c.steps[1].aIndex, 2);
    EXPECT_EQ(c.steps[1].bIndex, 2);
    EXPECT_EQ(c.steps[1].worse, Worse::A);
    EXPECT_EQ(c.onlyA, std::vector<std::string>{"Only A"});
    EXPECT_EQ(c.onlyB, std::vector<std::string>{"Only B"});

    const std::string html = compareHtml(a, b);
    EXPECT_NE(html.find("<section class=\"unmatched\" id=\"unmatched\">"), std::string::npos);
    EXPECT_NE(html.find("<ul class=\"only-A\"><li>Only A</li></ul>"), std::string::npos);
    EXPECT_NE(html.find("<ul class=\"only-B\"><li>Only B</li></ul>"), std::string::npos);
    // A step's value on one side only: shown with "-", no delta, no worse side.
    const RunSide c1 = side("A", {{{"name", "s"}, {"results", {{{"key", "ERRCTR"}, {"value", "4"}}}}}});
    // This step has no "results" at all, which the comparison must accept as a missing value.
    const RunSide c2 = side("B", {{{"name", "s"}}});
    const Comparison one = compareRuns(c1, c2);
    ASSERT_EQ(one.counters.size(), 1u);
    EXPECT_EQ(one.counters[0].bText, "-");
    EXPECT_FALSE(one.counters[0].delta);
    EXPECT_EQ(one.counters[0].worse, Worse::None);
}

TEST(Compare, PageMarksTheWorseCellAndTheHeaders) {
    RunSide a = side("unit R1 (bench-1)", {{{"name", "RX BER lane 1"},
                                           {"results", {{{"key", "ERRCTR"}, {"value", "0"}}}},
                                           {"dut", {{"vendorId", "0x1234"}, {"deviceId", "0x5678"}}}}});
    RunSide b = side("unit R2", {{{"name", "RX BER lane 1"}, {"verdict", "fail"},
                                  {"results", {{{"key", "ERRCTR"}, {"value", "5"}}}}}});
    // B keeps its default unit and bench, so the page is also built with those facts absent on one
    // side.
    a.unit = "R1";
    a.bench = {{"host", "bench-1"}, {"adapter", "sim:/tmp/b"}};
    const std::string html = compareHtml(a, b);
    EXPECT_NE(html.find("<dt>Unit</dt><dd>R1</dd><dt>Bench</dt><dd>bench-1</dd>"), std::string::npos);
    EXPECT_NE(html.find("<dt>DUT</dt><dd>0x1234:0x5678</dd>"), std::string::npos);
    // The cells are matched as one string, which also fixes their order: A, B, delta, worse side.
    // The delta 5 - 0 carries an explicit plus sign.
    EXPECT_NE(html.find("<td class=\"num\">0</td><td class=\"num worse\">5</td>"
                        "<td class=\"num delta delta-worse\">+5</td><td class=\"worse-side\">B</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<td class=\"worse\"><span class=\"v-fail\">fail</span></td>"), std::string::npos);
}

TEST(Compare, HostileNamesAreText) {
    // Holds all five characters that HTML escaping has to replace: both angle brackets, the
    // ampersand, and the single and double quote.
    const std::string evil = "<script>alert('x')</script>&\"";
    const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;";
    const json measurement = {{"name", evil}, {"value", 1}, {"unit", evil}, {"preset", evil}, {"verdict", "pass"}};
    RunSide a = side(evil, {{{"name", evil}, {"context", {{"lane", evil}}},
                             {"results", {{{"key", "ERRCTR"}, {"value", evil}}}},
                             {"measurements", {measurement}}},
                            {{"name", "Margins"}, {"kind", "scan"}}});
    // The third step exists on B alone, which puts the hostile name into the unmatched list too.
    RunSide b = side(evil, {{{"name", evil}}, {{"name", "Margins"}, {"kind", "scan"}}, {{"name", evil + "2"}}});
    a.unit = evil;
    a.bench = {{"host", evil}, {"adapter", evil}};
    a.report.header["plan"] = evil;
    // Key 1 is the index of the "Margins" step. Only A gets a scan, so the target's name appears
    // in a row that has no value on B.
    a.scans[1] = scanJson(evil, 0, "voltage", "low", 10, "mV");
    const std::string html = compareHtml(a, b);
    // Searches the whole page, so this also requires that the page has no script element of its
    // own.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("alert('x')"), std::string::npos);
    // Every place shows the text: title, side heads and facts, steps, rows.
    std::size_t count = 0;
    for (std::size_t at = 0; (at = html.find(escaped, at)) != std::string::npos; at += escaped.size()) ++count;
    // A lower bound, so showing a name in one more place does not break the test, while dropping
    // or double-escaping it in several does.
    EXPECT_GE(count, 12u) << html;
}

TEST(Trend, PointsAlongTimeWithATitleEach) {
    TrendSeries s{"eye_height lane 0 preset 3", "mV",
                  {{"2026-12-01T08:00:00Z", 120, "run <1>"},
                   {"2026-12-02T08:00:00Z", 130, "run 2"},
                   {"2026-12-30T08:00:00Z", 90, "run 3"}}};
    const std::string svg = trendSvg(s);
    // The raw string needs the "re" delimiter because the pattern itself contains a parenthesis
    // followed by a quote. The title group stops at the first "<", so an unescaped "run <1>" would
    // not match and the count of three would fail.
    const std::regex circle(R"re(<circle class="point" cx="([0-9.]+)" cy="([0-9.]+)"[^>]*><title>([^<]*)</title>)re");
    std::vector<double> xs, ys;
    std::vector<std::string> titles;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it) {
        xs.push_back(std::stod((*it)[1]));
        ys.push_back(std::stod((*it)[2]));
        titles.push_back((*it)[3]);
    }
    ASSERT_EQ(xs.size(), 3u) << svg;
    // x by time: the second point one day after the first, the third 28 days after.
    EXPECT_NEAR((xs[2] - xs[0]) / (xs[1] - xs[0]), 29.0, 0.05);  // coordinates have two decimals
    // In SVG y grows downwards, so 130 must have a smaller y than 120, and 90 a larger one.
    EXPECT_LT(ys[1], ys[0]);  // larger values higher up
    EXPECT_GT(ys[2], ys[0]);
    EXPECT_EQ(titles[0], "run &lt;1&gt;, 2026-12-01T08:00:00Z: 120 mV");
    EXPECT_NE(svg.find("2026-12-30 08:00"), std::string::npos);
    EXPECT_NE(svg.find(">mV</text>"), std::string::npos);

    // The second series has no points; it must still be drawn, with a "no runs" text, rather than
    // fail on an empty range.
    const std::string page = trendHtml("R<2>", {s, TrendSeries{"empty", "UI", {}}});
    EXPECT_NE(page.find("<h1>Trend of R&lt;2&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find(">no runs</text>"), std::string::npos);
    EXPECT_EQ(page.find("<2>"), std::string::npos);
}

}  // namespace
