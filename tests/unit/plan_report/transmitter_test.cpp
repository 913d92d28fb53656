// The transmitter part of the report: margins by the limits a measurement
// has, which preset ranks best and why (or why none does), and the same
// values in report.json, junit.xml and report.html, with the instruments'
// identities and the scope's screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "report/model.h"
#include "report/report.h"
#include "report/transmitter.h"
#include "scratch.h"

namespace transmitter_cases {
namespace {

using namespace plan_report_test;
using namespace tarvex::plan::report;
using nlohmann::json;

// ---- margins -----------------------------------------------------------------

struct MarginCase {
    // Serves as the test name, so it may hold letters, digits and underscores only.
    const char* name;
    // A measurement in the form a step's line has it; a limit may be null or left out, with the
    // same meaning.
    json measurement;
    // Empty means there is no margin to speak of, which differs from a margin of 0, where the
    // value sits exactly on its limit.
    std::optional<double> margin;
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class Margin : public testing::TestWithParam<MarginCase> {};

// The margin is the distance to the limit, positive inside and negative outside.
TEST_P(Margin, ByTheLimitsItHas) {
    const auto margin = measurementMargin(GetParam().measurement);
    // Both sides must agree on whether there is a margin before either is dereferenced.
    ASSERT_EQ(margin.has_value(), GetParam().margin.has_value());
    if (margin) {
        EXPECT_DOUBLE_EQ(*margin, *GetParam().margin);
    }
}

// With a minimum the margin is value minus min, 123.5 - 100 = 23.5; with a maximum it is max minus
// value, 40 - 31 = 9. With both, the smaller counts: 0.65 is 0.35 above the minimum but 0.05 below
// the maximum. A value outside gives a negative number, 95 - 100 = -5. There is no margin without
// a limit or without a number, and the text "12" is not converted. The reading 9.91e37 counts as
// nothing measured, although it lies far above its minimum.
INSTANTIATE_TEST_SUITE_P(
    Transmitter, Margin,
    testing::Values(
        MarginCase{"MinOnly", {{"value", 123.5}, {"min", 100}, {"max", nullptr}}, 23.5},
        MarginCase{"MaxOnly", {{"value", 31}, {"max", 40}}, 9},
        MarginCase{"BothTheNearerOne", {{"value", 0.65}, {"min", 0.3}, {"max", 0.7}}, 0.05},
        MarginCase{"OutsideIsNegative", {{"value", 95}, {"min", 100}}, -5},
        MarginCase{"DecimalsWithoutBinaryNoise", {{"value", 0.41}, {"min", 0.3}}, 0.11},
        MarginCase{"NoLimitNoMargin", {{"value", 5}, {"min", nullptr}, {"max", nullptr}}, std::nullopt},
        MarginCase{"NoValueNoMargin", {{"value", nullptr}, {"min", 100}}, std::nullopt},
        MarginCase{"TextValueNoMargin", {{"value", "12"}, {"min", 100}}, std::nullopt},
        MarginCase{"InstrumentMeasuredNothing", {{"value", 9.91e37}, {"min", 100}}, std::nullopt}),
    [](const testing::TestParamInfo<MarginCase>& info) { return std::string(info.param.name); });

// ---- the best preset ---------------------------------------------------------

json meas(const char* name, int preset, double value, json min, json max, json lane = nullptr) {
    // The verdict is worked out from the limits, so the cases below cannot contradict their own
    // values. A value equal to its limit passes, and a null limit is not checked.
    bool pass = true;
    if (min.is_number() && value < min.get<double>()) pass = false;
    if (max.is_number() && value > max.get<double>()) pass = false;
    // A null lane leaves it to the step's context to say which lane was measured.
    return {{"name", name}, {"value", value}, {"unit", "u"}, {"min", min}, {"max", max},
            {"preset", preset}, {"lane", lane}, {"verdict", pass ? "pass" : "fail"}, {"reason", nullptr}};
}

// eye_height (min 100) and jitter (max 40) over presets 0..3 on one lane.
json twoMeasurements(std::vector<std::pair<double, double>> values) {
    // The position in the list is the preset number, and each pair is the eye height and the
    // jitter.
    json out = json::array();
    for (std::size_t p = 0; p < values.size(); ++p) {
        // The eye height goes in first, which makes it the measurement that ranks presets when the
        // step names none.
        out.push_back(meas("eye_height", static_cast<int>(p), values[p].first, 100, nullptr));
        out.push_back(meas("jitter", static_cast<int>(p), values[p].second, nullptr, 40));
    }
    return out;
}

struct BestCase {
    const char* name;
    // The name of the measurement to rank by, or null for the default: the first one that has a
    // limit.
    json best;          // the step's "best"
    json measurements;
    std::string expect;  // "LANE:PRESET by NAME" per lane, ";"-joined; "LANE:-" for none
    const char* note;    // part of the lane's note, "" for none
};

void PrintTo(const BestCase& c, std::ostream* os) { *os << c.name; }

class Best : public testing::TestWithParam<BestCase> {};

TEST_P(Best, PresetAndWhy) {
    const BestCase& c = GetParam();
    // The context gives lane 0 to measurements that carry no lane of their own.
    const json step = {{"index", 0}, {"context", {{"lane", 0}}}, {"best", c.best},
                       {"measurements", c.measurements}};
    const json tx = transmitterTables(step);
    ASSERT_TRUE(tx.is_object());
    std::string got;
    std::string notes;
    // Builds one text for all lanes, so the order of the lanes is checked as well.
    for (const json& lane : tx["lanes"]) {
        got += (got.empty() ? "" : ";") + display(lane["lane"]) + ":" +
               (lane["best_preset"].is_null() ? "-" : display(lane["best_preset"]) + " by " + display(lane["best_by"]));
        // A lane without a note has to display as empty text, because the notes are compared with
        // "" below.
        notes += display(lane["note"]);
        // Exactly the best row is marked, and it is the one named.
        int marked = 0;
        for (const json& row : lane["presets"])
            if (row["best"] == true) {
                ++marked;
                EXPECT_EQ(row["preset"], lane["best_preset"]);
            }
        // No row may be marked when the lane has no best preset; the note then carries the reason.
        EXPECT_EQ(marked, lane["best_preset"].is_null() ? 0 : 1);
    }
    EXPECT_EQ(got, c.expect);
    // An empty expected note is checked strictly: no lane may have any note at all. Otherwise a
    // part of the text is enough.
    if (*c.note) {
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    } else {
        EXPECT_EQ(notes, "");
    }
}

// By default the margins are 20, 70 and 50, so preset 1 wins; by jitter they are 20, 5 and 30, so
// preset 2 does. A preset that fails anything is passed over: 190 has the largest margin, but its
// jitter of 45 exceeds 40. If none passes, the least bad one is ranked with a note: -10, -5, -20
// gives preset 1. Equal margins go to the lower number. A named measurement without a limit or
// without values marks none and does not fall back to another. Lanes are ranked separately, here
// preset 1 and preset 0.
INSTANTIATE_TEST_SUITE_P(
    Transmitter, Best,
    testing::Values(
        BestCase{"DefaultFirstMeasurementLargestMargin", nullptr,
                 twoMeasurements({{120, 20}, {170, 35}, {150, 10}}), "0:1 by eye_height", ""},
        BestCase{"NamedMeasurement", "jitter", twoMeasurements({{120, 20}, {170, 35}, {150, 10}}),
                 "0:2 by jitter", ""},
        BestCase{"BothLimitsTheNearerCounts", nullptr,
                 json::array({meas("eye_width", 0, 0.35, 0.3, 0.7), meas("eye_width", 1, 0.5, 0.3, 0.7),
                              meas("eye_width", 2, 0.68, 0.3, 0.7)}),
                 "0:1 by eye_width", ""},
        BestCase{"FailingPresetIsPassedOver", nullptr,
                 twoMeasurements({{120, 20}, {190, 45}, {150, 10}}), "0:2 by eye_height", ""},
        BestCase{"NoPresetPassesRanksAlone", nullptr,
                 twoMeasurements({{90, 20}, {95, 30}, {80, 10}}), "0:1 by eye_height",
                 "no preset passed every measurement"},
        BestCase{"EqualMarginsTheLowerPreset", nullptr,
                 twoMeasurements({{120, 20}, {150, 30}, {150, 10}}), "0:1 by eye_height", ""},
        BestCase{"DefaultSkipsAMeasurementWithoutLimit", nullptr,
                 json::array({meas("rise_time", 0, 30, nullptr, nullptr), meas("jitter", 0, 30, nullptr, 40),
                              meas("rise_time", 1, 20, nullptr, nullptr), meas("jitter", 1, 12, nullptr, 40)}),
                 "0:1 by jitter", ""},
        BestCase{"NamedWithoutLimitMarksNone", "rise_time",
                 json::array({meas("rise_time", 0, 30, nullptr, nullptr), meas("rise_time", 1, 20, nullptr, nullptr)}),
                 "0:-", "rise_time has no limit"},
        BestCase{"NamedButNotMeasured", "eye_width", twoMeasurements({{120, 20}, {170, 35}}), "0:-",
                 "eye_width was not measured"},
        BestCase{"NoLimitsAtAll", nullptr,
                 json::array({meas("rise_time", 0, 30, nullptr, nullptr), meas("rise_time", 1, 20, nullptr, nullptr)}),
                 "0:-", "no measurement has a limit"},
        BestCase{"LanesOfOneStepRankApart", nullptr,
                 json::array({meas("eye_height", 0, 120, 100, nullptr, 0), meas("eye_height", 1, 160, 100, nullptr, 0),
                              meas("eye_height", 0, 180, 100, nullptr, 1), meas("eye_height", 1, 140, 100, nullptr, 1)}),
                 "0:1 by eye_height;1:0 by eye_height", ""}),
    [](const testing::TestParamInfo<BestCase>& info) { return std::string(info.param.name); });

TEST(Transmitter, OnlyMeasurementsWithAPresetMakeTables) {
    // A null preset counts as none, so the result is null and not an empty table.
    const json noPresets = {{"measurements", {{{"name", "eye_height"}, {"value", 1}, {"preset", nullptr}}}}};
    EXPECT_TRUE(transmitterTables(noPresets).is_null());
    EXPECT_TRUE(transmitterTables(json::object()).is_null());
    // Presets out of order and a retry of one: sorted rows, the later value kept.
    json step = {{"context", {{"lane", 1}}},
                 {"measurements", {meas("eye_height", 3, 120, 100, nullptr), meas("eye_height", 1, 130, 100, nullptr),
                                   meas("eye_height", 3, 140, 100, nullptr)}}};
    const json tx = transmitterTables(step);
    ASSERT_EQ(tx["lanes"].size(), 1u);
    EXPECT_EQ(tx["lanes"][0]["lane"], 1);  // the step's matrix value
    ASSERT_EQ(tx["lanes"][0]["presets"].size(), 2u);
    EXPECT_EQ(tx["lanes"][0]["presets"][0]["preset"], 1);
    EXPECT_EQ(tx["lanes"][0]["presets"][1]["measurements"]["eye_height"]["value"], 140);
    // Preset 3's retry has a margin of 40 against 30 for preset 1. The first value, with a margin
    // of 20, would have lost, so the ranking must use the later one too.
    EXPECT_EQ(tx["lanes"][0]["best_preset"], 3);
}

// ---- the sample folder: report.json, junit.xml, report.html --------------------

std::size_t count(const std::string& text, const std::string& what) {
    // Counts matches that do not overlap; the searched text must not be empty, or the loop would
    // not advance.
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

class TxSample : public Scratch {
protected:
    // The reports are written into the copy, so the sample stays as it is. The copy does not
    // overwrite, so a second call within one test would throw.
    fs::path folder() {
        const fs::path to = dir_ / "tx";
        fs::copy(TARVEX_TX_SAMPLE, to, fs::copy_options::recursive);
        return to;
    }
};

// Follows the same presets and margins through all three reports, which must agree because readers
// may use any one of them.
TEST_F(TxSample, SameValuesInEveryReport) {
    const fs::path dir = folder();
    ASSERT_EQ(tarvex::plan::writeReports(dir), "");

    const json data = json::parse(readText(dir / "report.json"));
    EXPECT_EQ(data["instruments"]["scope"]["serial"], "SIM0001");
    // Lane 0 by the named eye_height, lane 1 by the default (eye_height) past
    // preset 2's failed jitter, the hook's step by its named eye_width.
    const auto best = [&](int step) { return data["steps"][step]["transmitter"]["lanes"][0]; };
    // The helper returns the first lane of a step's table, and each step looked at here covers one
    // lane.
    EXPECT_EQ(best(0)["best_preset"], 1);
    // The value 182.5 less the minimum of 100.
    EXPECT_EQ(best(0)["best_margin"], 82.5);
    EXPECT_EQ(best(1)["best_preset"], 1);
    EXPECT_EQ(best(2)["best_preset"], 2);
    EXPECT_EQ(best(2)["best_by"], "eye_width");
    // The rule tells whether the plan chose the measurement or the default did, so equal results
    // can still be told apart.
    EXPECT_EQ(data["steps"][2]["transmitter"]["rule"], "named");
    EXPECT_EQ(data["steps"][1]["transmitter"]["rule"], "default");
    // Preset 3 measured 95 against a minimum of 100.
    EXPECT_EQ(best(0)["presets"][3]["verdict"], "fail");
    EXPECT_EQ(data["steps"][0]["measurements"][0]["margin"], 20);   // 120 - min 100
    EXPECT_EQ(data["steps"][0]["measurements"][2]["margin"], 9);    // max 40 - 31

    const std::string xml = readText(dir / "junit.xml");
    EXPECT_NE(xml.find("<property name=\"instrument.scope\" value=\"Tarvex SIMSCOPE-4 SIM0001 1.1.2 "
                       "(TCPIP::127.0.0.1::5025::SOCKET)\"/>"),
              std::string::npos);
    // The property names contain the lane, and the preset where there is one, since one case holds
    // values for several.
    EXPECT_NE(xml.find("<property name=\"tx.lane0.best_preset\" value=\"1\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"tx.lane0.p1.eye_height.margin\" value=\"82.5\"/>"), std::string::npos);
    EXPECT_NE(xml.find("lane 0: best preset 1 by eye_height (margin 82.5)</system-out>"), std::string::npos);
    // A failed measurement names its preset; limits as the plan wrote them (the
    // runner's lines carry 100.0).
    EXPECT_NE(xml.find("<failure message=\"eye_height (preset 3): 95 &lt; min 100 (min 100)\""),
              std::string::npos);
    // The case's properties come before its failure, inside the case.
    const std::size_t firstCase = xml.find("<testcase ");
    // Both searches start at the case, so the suite's own properties, which come earlier, are not
    // matched.
    EXPECT_LT(xml.find("<properties>", firstCase), xml.find("<failure", firstCase));

    const std::string html = readText(dir / "report.html");
    // The position is kept so that the search for the row starts inside this table.
    const std::size_t instruments = html.find("<table id=\"instruments\"");
    ASSERT_NE(instruments, std::string::npos);
    EXPECT_NE(html.find("<td>scope</td><td>Tarvex</td><td>SIMSCOPE-4</td><td>SIM0001</td><td>1.1.2</td>"
                        "<td>TCPIP::127.0.0.1::5025::SOCKET</td>",
                        instruments),
              std::string::npos);
    const std::size_t box = html.find("id=\"failures\"");
    // Each failed measurement is named with its preset, as one step covers several presets.
    EXPECT_NE(html.find("eye_height (preset 3): 95 &lt; min 100", box), std::string::npos);
    EXPECT_NE(html.find("jitter (preset 2): 45 &gt; max 40", box), std::string::npos);
    // The summary: the best preset per lane, each limit once (failed: some preset failed it).
    const std::size_t summary = html.find("id=\"summary\"");
    // The inner search finds the step's name in the summary, and the outer one the end of that
    // row. The text taken starts at the table, so it includes the head as well.
    const std::string row = html.substr(summary, html.find("</tr>", html.find("TX presets lane 0", summary)) - summary);
    EXPECT_NE(row.find("lane 0: best preset 1 (eye_height margin 82.5 mV)"), std::string::npos);
    // The limit was checked once per preset but is the same each time, so the row shows it once.
    EXPECT_EQ(count(row, "eye_height ≥ 100"), 1u);
    EXPECT_NE(row.find("<span class=\"v-fail\">eye_height ≥ 100</span>"), std::string::npos);
    EXPECT_EQ(count(html, "<table class=\"tx\""), 3u);
    EXPECT_EQ(count(html, "<svg class=\"txplot\""), 9u);  // three measurements on each of three tables
    // One tag in each of the three tables, as each lane has one best preset.
    EXPECT_EQ(count(html, "<span class=\"best-tag\">best</span>"), 3u);
    // Lane 0's table: preset 1 marked, its value, limit and margin in order.
    const std::size_t lane0 = html.find("id=\"tx-0-lane-0\"");
    ASSERT_NE(lane0, std::string::npos);
    // Limited to this table, so that a row of another lane cannot satisfy the checks.
    const std::string table = html.substr(lane0, html.find("</table>", lane0) - lane0);
    EXPECT_NE(table.find("best preset <strong class=\"best-preset\">1</strong> by eye_height (margin 82.5 mV)"),
              std::string::npos);
    // The row carries both its verdict and the best mark, and its cells read preset, value, limit,
    // margin.
    EXPECT_NE(table.find("<tr class=\"v-pass best\"><td class=\"num\">1 <span class=\"best-tag\">best</span></td>"
                         "<td class=\"num v-pass\"><span class=\"v-pass\">182.5</span></td><td>≥ 100</td>"
                         "<td class=\"num\">82.5</td>"),
              std::string::npos);
    EXPECT_NE(table.find("<tr class=\"v-fail\"><td class=\"num\">3</td>"), std::string::npos);
    // Screenshots: two inline, the third's file missing; each linked to its file.
    EXPECT_EQ(count(html, "src=\"data:image/png;base64,iVBORw0KGgo"), 2u);
    EXPECT_NE(html.find("<a href=\"000-scope-p01.png\">"), std::string::npos);
    EXPECT_NE(html.find("000-scope-p03.png is missing"), std::string::npos);
}

// A large image would bloat the page, so beyond the cap it is only linked, with its size as the
// reason.
TEST_F(TxSample, OversizedScreenshotIsLinkedNotInlined) {
    const fs::path dir = folder();
    // Starts with the PNG signature, so the size is the only thing that sets this file apart.
    std::string big = "\x89PNG\r\n\x1a\n";
    // One byte over the cap, the smallest size that is refused; the filler's content does not
    // matter.
    big.resize(kScreenshotInlineCap + 1, 'x');
    writeText(dir / "000-scope-p02.png", big);
    ASSERT_EQ(tarvex::plan::writeReports(dir), "");
    const std::string html = readText(dir / "report.html");
    // One of the sample's two inline images is now only linked.
    EXPECT_EQ(count(html, "src=\"data:image/png;base64,"), 1u);
    EXPECT_NE(html.find("<a href=\"000-scope-p02.png\">000-scope-p02.png</a> (1.0 MiB, too large to show here)"),
              std::string::npos);
    // Base64 makes data a third longer, so a page smaller than the cap cannot contain the image.
    EXPECT_LT(html.size(), kScreenshotInlineCap);
}

// A sweep failing one measurement at several presets: one entry naming them
// in the failures box, not one per preset.
TEST_F(TxSample, FailuresBoxGroupsAMeasurementsFailedPresets) {
    // The sample already fails the eye height at preset 3; the edit below makes preset 0 fail it
    // too.
    const fs::path dir = folder();
    std::string lines = readText(dir / "steps.jsonl");
    // Rewrites the first matching measurement only, from a passing 120 to a failing 90. The lazy
    // group keeps the fields between value and verdict, and since a dot does not match a newline,
    // the match stays within one step's line. If the sample's fields change their order nothing is
    // replaced, and the check for the grouped text fails.
    lines = std::regex_replace(
        lines, std::regex(R"re(\{"name":"eye_height","value":120,(.*?)"verdict":"pass","reason":null\})re"),
        R"re({"name":"eye_height","value":90,$1"verdict":"fail","reason":"90 < min 100"})re",
        std::regex_constants::format_first_only);
    writeText(dir / "steps.jsonl", lines);
    ASSERT_EQ(tarvex::plan::writeReports(dir), "");
    const std::string html = readText(dir / "report.html");
    const std::string box = html.substr(html.find("id=\"failures\""), html.find("id=\"summary\"") - html.find("id=\"failures\""));
    // The presets are listed in order, and the reason quoted is that of the first, since the
    // values differ between them.
    EXPECT_NE(box.find("eye_height at presets 0, 3 (first: 90 &lt; min 100)"), std::string::npos) << box;
    EXPECT_EQ(count(box, "eye_height"), 1u) << box;
}

TEST_F(TxSample, ScreenshotNamesOutsideTheFolderAreNotRead) {
    const fs::path dir = folder();
    std::string lines = readText(dir / "steps.jsonl");
    // Each mention of the file is replaced, so no reference to the original name is left.
    lines = std::regex_replace(lines, std::regex("000-scope-p01\\.png"), "../secret.png");
    writeText(dir / "steps.jsonl", lines);
    // The file really exists one level above the results folder, where the name leads. The refusal
    // must therefore come from the name and not from a missing file.
    writeText(dir_ / "secret.png", "\x89PNG\r\n\x1a\nsecret");
    ASSERT_EQ(tarvex::plan::writeReports(dir), "");
    const std::string html = readText(dir / "report.html");
    // The name may be shown as text but must not become a link.
    EXPECT_EQ(html.find("href=\"../secret.png\""), std::string::npos);
    EXPECT_NE(html.find("the file name is not a file of this folder"), std::string::npos);
    // The other screenshot is still shown, so one refused name does not cost the rest.
    EXPECT_EQ(count(html, "src=\"data:image/png;base64,"), 1u);
}

}  // namespace
}  // namespace transmitter_cases
