// tarvex-margin against the simulated bench: margins found step by step on
// one link bring-up, in steps and in mV / UI, the same in JSON and CSV; the
// refusals before the adapter is opened; a failure half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace tarvex::e2e::margin_scan {
namespace {

using Lines = std::vector<std::string>;

struct Scan {
    Result run;
    json doc;          // the --json file
    Lines csv;         // the --csv file's lines
    Lines progress;    // PROGRESS lines in order
};

std::string fileText(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs tarvex-margin with `args`, a 1 ms dwell and both result files.
Scan scan(World& w, std::vector<std::string> args, std::vector<std::string> env = {}) {
    const auto jsonPath = (w.dir() / "scan.json").string();
    const auto csvPath = (w.dir() / "scan.csv").string();
    args.insert(args.begin(), TARVEX_E2E_MARGIN);
    args.insert(args.end(), {"-w", "1", "--json", jsonPath, "--csv", csvPath});
    env.push_back("TARVEX_ADAPTER=sim:" + w.benchDir().string());
    env.push_back("Halden_GUI_path=" + Paths::fixture());
    Process p(args, env);
    p.closeInput();
    Scan s;
    s.run.status = p.finish(60s);
    s.run.out = p.out();
    s.run.err = p.err();
    s.doc = json::parse(fileText(jsonPath), nullptr, false);
    std::istringstream csv(fileText(csvPath));
    for (std::string line; std::getline(csv, line);) s.csv.push_back(line);
    std::istringstream out(s.run.out);
    for (std::string line; std::getline(out, line);)
        if (line.rfind("PROGRESS ", 0) == 0) s.progress.push_back(line);
    return s;
}

// One margin as the scan should find it.
struct Margin {
    std::string target;
    int lane;
    std::string kind, side;
    int steps;
    double value;
    bool exceeds = false;
    bool failedAtStep0 = false;
};
std::string describe(const Margin& m) {
    return m.target + " Lane" + std::to_string(m.lane) + " " + m.kind + " " + m.side + " " +
           std::to_string(m.steps) + (m.exceeds ? " exceeds" : "") +
           (m.failedAtStep0 ? " failed at 0" : "");
}

// The JSON's complete results as Margins, and each checked against its CSV row.
std::vector<Margin> margins(const Scan& s) {
    std::vector<Margin> found;
    std::size_t row = 1;
    for (const auto& t : s.doc.at("targets")) {
        for (const auto& r : t.at("results")) {
            const Margin m{t.at("name"),  r.at("lane"),  r.at("kind"),   r.at("side"),
                           r.at("steps"), r.at("value"), r.at("exceeds"), r.at("failedAtStep0")};
            found.push_back(m);
            // Value = steps x max value / max steps, in the kind's unit.
            EXPECT_DOUBLE_EQ(m.value, m.steps * r.at("maxValue").get<double>() /
                                          r.at("maxSteps").get<double>())
                << describe(m);
            EXPECT_EQ(r.at("unit"), m.kind == "voltage" ? "mV" : "UI");
            std::ostringstream csv;
            csv << m.target << "," << m.lane << "," << m.kind << "," << m.side << "," << m.steps
                << "," << r.at("value").dump() << "," << r.at("unit").get<std::string>() << ","
                << r.at("maxSteps") << "," << r.at("maxValue").dump() << ","
                << (m.exceeds ? "true" : "false") << "," << r.at("method").get<std::string>()
                << "," << (r.at("complete").get<bool>() ? "true" : "false");
            EXPECT_LT(row, s.csv.size());
            if (row < s.csv.size()) {
                EXPECT_EQ(s.csv[row], csv.str());
            }
            ++row;
        }
    }
    EXPECT_EQ(row, s.csv.size()) << "one CSV row per result";
    return found;
}

Lines described(const std::vector<Margin>& ms) {
    Lines out;
    for (const auto& m : ms) out.push_back(describe(m));
    return out;
}

long connects(const World& w) {
    const auto flags = w.fixtureFlags();
    return std::count(flags.begin(), flags.end(), "-connect_porta");
}

// Mandatory range of the bench's default capability: 32 steps to 114 mV
// (code 20), 16 timing steps to 0.4 UI.
constexpr double kMv = 114.0 / 32;
constexpr double kUi = 0.4 / 16;

// The default bench: router and one retimer, every lane, kind and side
// different. One bring-up for the whole scan; progress counts up to a
// planned total that only shrinks.
TEST(MarginScan, DefaultBenchEveryTargetLaneKindAndSide) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux program";
    World w;
    w.startBench();
    const Scan s = scan(w, {"-D", "All"});
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    ASSERT_FALSE(s.doc.is_discarded());
    EXPECT_EQ(s.doc.at("complete"), true);
    EXPECT_EQ(s.doc.at("error"), nullptr);
    EXPECT_EQ(s.doc.at("dut"), (json{{"vendorId", "0x1234"}, {"deviceId", "0x5678"}}));
    EXPECT_EQ(s.doc.at("settings").at("lanes"), json({0, 1}));
    std::vector<Margin> expected;
    auto add = [&](const std::string& t, int lane, int vLow, int vHigh, int tLeft, int tRight) {
        expected.push_back({t, lane, "voltage", "low", vLow, vLow * kMv});
        expected.push_back({t, lane, "voltage", "high", vHigh, vHigh * kMv});
        expected.push_back({t, lane, "timing", "left", tLeft, tLeft * kUi});
        expected.push_back({t, lane, "timing", "right", tRight, tRight * kUi});
    };
    add("Router", 0, 18, 20, 9, 10);
    add("Router", 1, 19, 21, 10, 11);
    add("Retimer1", 0, 13, 16, 6, 8);
    add("Retimer1", 1, 17, 14, 5, 7);
    EXPECT_EQ(described(margins(s)), described(expected));

    EXPECT_EQ(connects(w), 1) << "one re-plug";
    EXPECT_EQ(w.events("lanes_up").size(), 2u) << "one bring-up of lane 0, then lane 1";
    // Each sweep runs its steps up to the first failing one.
    int steps = 0;
    for (const auto& m : expected) steps += m.steps + 2;
    ASSERT_EQ(s.progress.size(), static_cast<std::size_t>(steps));
    EXPECT_EQ(s.progress.front(), "PROGRESS 1/400 Router Lane0 voltage low step 0");
    const std::string last = "PROGRESS " + std::to_string(steps) + "/" + std::to_string(steps) +
                             " Retimer1 Lane1 timing right step 8";
    EXPECT_EQ(s.progress.back(), last);
    int planned = 400;
    for (const auto& line : s.progress) {
        const int now = std::stoi(line.substr(line.find('/') + 1));
        EXPECT_LE(now, planned) << line;
        planned = now;
    }
}

struct ScanCase {
    const char* name;
    json scenario;
    std::vector<std::string> args;
    std::vector<Margin> margins;
    std::string note{};  // of the first target; empty: none
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class MarginScanCases : public testing::TestWithParam<ScanCase> {};

TEST_P(MarginScanCases, FindEachMargin) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux program";
    const auto& c = GetParam();
    World w;
    w.startBench(c.scenario);
    const Scan s = scan(w, c.args);
    ASSERT_EQ(s.run.status, 0) << s.run.err << s.run.out;
    ASSERT_FALSE(s.doc.is_discarded());
    EXPECT_EQ(s.doc.at("complete"), true);
    EXPECT_EQ(described(margins(s)), described(c.margins));
    // The values too, within rounding of the expected arithmetic.
    const auto found = margins(s);
    for (std::size_t i = 0; i < std::min(found.size(), c.margins.size()); ++i)
        EXPECT_NEAR(found[i].value, c.margins[i].value, 1e-9) << describe(c.margins[i]);
    const json& note = s.doc.at("targets").at(0).at("note");
    EXPECT_EQ(note.is_null() ? "" : note.get<std::string>(), c.note);
    EXPECT_EQ(connects(w), 1);
}

const std::vector<std::string> kLane0VoltageHigh = {"-L", "0", "-k", "voltage", "-s",
                                                    "high-right"};
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
json eyeHigh(int lane0) { return {{"eye", json::array({{{"high", lane0}}, json::object()})}}; }

// Default capability with other independence fields: voltage 0 (minimum only).
const char* const kVoltageMinimum = "0x40148464040a8827";
// Margining mode 0 (reserved), and SW only without timing margining.
const char* const kReserved = "0x40148464040a8834";
const char* const kSwNoTiming = "0x40148464040a8816";
// HW only.
const char* const kHwOnly = "0x40148464040a8835";

INSTANTIATE_TEST_SUITE_P(
    Eyes, MarginScanCases,
    testing::Values(
        // A counter above the limit fails a step: each read counts the steps
        // beyond the eye, so a limit of 2 passes two steps more.
        ScanCase{"ErrorLimit",
                 json::object(),
                 plus(kLane0VoltageHigh, {"-e", "2"}),
                 {{"Router", 0, "voltage", "high", 22, 22 * kMv}}},
        // Every step up to the largest passes: the largest, marked.
        ScanCase{"ExceedsTheLargestStep",
                 {{"margining", eyeHigh(40)}},
                 kLane0VoltageHigh,
                 {{"Router", 0, "voltage", "high", 32, 114, true}}},
        // The optional range: 64 steps to 274 mV (code 100).
        ScanCase{"OptionalRange",
                 {{"margining", eyeHigh(40)}},
                 plus(kLane0VoltageHigh, {"--optional-range"}),
                 {{"Router", 0, "voltage", "high", 40, 40 * 274.0 / 64}}},
        // A receiver that margins only the smaller side: one "both" result.
        ScanCase{"MinimumOfBothSides",
                 {{"margining", {{"capabilities", kVoltageMinimum}}}},
                 {"-L", "1", "-k", "voltage"},
                 {{"Router", 1, "voltage", "both", 19, 19 * kMv}}},
        // A dead lane fails at offset 0 whatever the limit.
        ScanCase{"DeadLaneFailsAtStep0",
                 {{"margining", {{"dead_lanes", {1}}}}},
                 {"-k", "timing", "-s", "low-left", "-e", "3"},
                 {{"Router", 0, "timing", "left", 12, 12 * kUi},
                  {"Router", 1, "timing", "left", 0, 0, false, true}}},
        // The router's lanes swapped: lane 0 is measured on its lane 1.
        ScanCase{"LaneSwap",
                 json::object(),
                 plus(kLane0VoltageHigh, {"-Sw", "Router"}),
                 {{"Router", 0, "voltage", "high", 21, 21 * kMv}}},
        // The receptacle is the retimer next to the tester.
        ScanCase{"Receptacle",
                 json::object(),
                 plus(kLane0VoltageHigh, {"-D", "Receptacle"}),
                 {{"Retimer1", 0, "voltage", "high", 16, 16 * kMv}}},
        // Hardware margining: the DUT's own margins, one operation each.
        ScanCase{"Hardware",
                 json::object(),
                 {"--hw", "-L", "1", "-k", "timing"},
                 {{"Router", 1, "timing", "left", 10, 10 * kUi},
                  {"Router", 1, "timing", "right", 11, 11 * kUi}}},
        // The vendor's driver, as the engine takes it.
        ScanCase{"Qn5Driver",
                 json::object(),
                 plus(kLane0VoltageHigh, {"-QN5"}),
                 {{"Router", 0, "voltage", "high", 20, 20 * kMv}}},
        // What a device cannot do is reported, not an error.
        ScanCase{"NoTimingMargining",
                 {{"margining", {{"capabilities", kSwNoTiming}}}},
                 {"-L", "0", "-s", "high-right"},
                 {{"Router", 0, "voltage", "high", 20, 20 * kMv}},
                 "no timing margining"},
        ScanCase{"ReservedMode",
                 {{"margining", {{"capabilities", kReserved}}}},
                 kLane0VoltageHigh,
                 {},
                 "margining mode reserved (0)"},
        ScanCase{"HwOnlyWithoutHw",
                 {{"margining", {{"capabilities", kHwOnly}}}},
                 kLane0VoltageHigh,
                 {},
                 "only hardware margining (use --hw)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure half-way: the driver's error exit with its fixture reset, status
// 1, and the files holding what was finished, marked incomplete; the
// results record has the run with its error.
TEST(MarginScan, FailureLeavesIncompleteFiles) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux program";
    World w;
    w.startBench({{"operations",
                   json::array({{{"opcode", "RSMG"}, {"target", "retimer1"}, {"code", "ERR "}}})}});
    const auto record = w.dir() / "results.jsonl";
    const Scan s = scan(w, {"-D", "All", "-L", "0", "-k", "voltage", "-s", "high-right"},
                        {"TARVEX_RESULTS=" + record.string()});
    EXPECT_EQ(s.run.status, 1);
    EXPECT_NE(s.run.err.find("OPERATION EXECUTION FAILED (RT(1) : RUN_SW_LANE_MARGINING)"),
              std::string::npos)
        << s.run.err;
    EXPECT_TRUE(inOrder(s.run.out, {"CONTROLLER_INIT starting", "FTDI Connection Closed",
                                    "Margin scan INCOMPLETE"}))
        << s.run.out;
    EXPECT_EQ(w.fixtureFlags().back(), "-connect_porta");
    ASSERT_FALSE(s.doc.is_discarded());
    EXPECT_EQ(s.doc.at("complete"), false);
    EXPECT_NE(s.doc.at("error").get<std::string>().find("OPERATION EXECUTION FAILED"),
              std::string::npos);
    const auto& targets = s.doc.at("targets");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].at("results").at(0).at("steps"), 20);
    EXPECT_EQ(targets[0].at("results").at(0).at("complete"), true);
    EXPECT_EQ(targets[1].at("results").at(0).at("complete"), false);
    EXPECT_EQ(s.csv.size(), 3u);
    EXPECT_EQ(s.csv.back(), "Retimer1,0,voltage,high,0,0,mV,32,114,false,sw,false");

    const json line = json::parse(fileText(record), nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << fileText(record);
    EXPECT_EQ(line.at("program"), "tarvex-margin");
    EXPECT_EQ(line.at("run"), "MARGIN_SCAN");
    EXPECT_EQ(line.at("status"), 1);
    EXPECT_EQ(line.at("dut"), (json{{"vendorId", "0x1234"}, {"deviceId", "0x5678"}}));
    const json results = json::array(
        {{{"key", "Router Lane0 voltage high"}, {"value", "71.25mV (20 steps)"}},
         {{"key", "Retimer1 Lane0 voltage high"}, {"value", "0mV (0 steps, incomplete)"}}});
    EXPECT_EQ(line.at("results"), results);
    EXPECT_NE(line.at("error").get<std::string>().find("OPERATION EXECUTION FAILED"),
              std::string::npos);
    EXPECT_EQ(line.at("failure"), "dut");
}

// A "stop" line on standard input (--stop-line, for a window that cannot
// signal) ends the scan as SIGTERM does: fixture reset, files incomplete.
TEST(MarginScan, StopLineEndsTheScanLikeSigterm) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux program";
    World w;
    w.startBench();
    const auto jsonPath = (w.dir() / "scan.json").string();
    Process p({TARVEX_E2E_MARGIN, "--stop-line", "-L", "0", "-w", "5", "--json", jsonPath},
              {"TARVEX_ADAPTER=sim:" + w.benchDir().string(), "Halden_GUI_path=" + Paths::fixture()});
    ASSERT_TRUE(p.waitForOutput("PROGRESS 3/", 30s)) << p.out() << p.err();
    p.write("stop\n");
    EXPECT_EQ(p.finish(30s), 1);
    EXPECT_NE(p.err().find("interrupted (SIGTERM)"), std::string::npos) << p.err();
    EXPECT_EQ(w.fixtureFlags().back(), "-connect_porta");
    const json doc = json::parse(fileText(jsonPath), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc.at("complete"), false);
    const auto& first = doc.at("targets").at(0).at("results").at(0);
    EXPECT_EQ(first.at("complete"), false);
    EXPECT_GE(first.at("steps").get<int>(), 1);
}

// Refused before the adapter is opened, with status 2.
TEST(MarginScan, BadCommandLinesAreRefusedBeforeTheAdapter) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux program";
    World w;
    w.startBench();
    const std::string unwritable = (w.dir() / "no" / "such" / "dir" / "x.json").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-e", "-1"},
             {"-w", "0"},
             {"-w", "60001"},
             {"--json", unwritable},
             {"--csv", w.dir().string()},
             {"-k", "power"},
             {"-s", "up"},
             {"-D", "TxFrequencyVariation"},
             {"-L", "1", "-L0"},
             {"-asv", "-QN5"},
             {"--stop-line", "-Ex"},
             {"--bogus"}}) {
        auto argv = args;
        argv.insert(argv.begin(), TARVEX_E2E_MARGIN);
        Process p(argv, {"TARVEX_ADAPTER=sim:" + w.benchDir().string(),
                         "Halden_GUI_path=" + Paths::fixture()});
        p.closeInput();
        EXPECT_EQ(p.finish(10s), 2) << args.front() << "\n" << p.err();
        EXPECT_NE(p.err().find("tarvex-margin: error: "), std::string::npos) << p.err();
    }
    EXPECT_FALSE(w.adapterOpened());
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    Process help({TARVEX_E2E_MARGIN, "-h"});
    EXPECT_EQ(help.finish(10s), 0);
    EXPECT_NE(help.out().find("Usage: tarvex-margin"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::e2e::margin_scan
