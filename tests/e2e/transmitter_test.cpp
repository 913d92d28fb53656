// Transmitter compliance and electrical idle end to end: the compliance word
// every device received (as the bench decoded it), the TxFFE flows that
// follow, the frequency-variation prompt, and the operator's preset loop on
// the console and through the semaphore file.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

// The presets the tester requested from the DUT's transmitter (lane 0's
// NewRequest rising in the tester's TxFFE register as the DUT read it).
std::vector<int> requested(const World& w) {
    std::vector<int> presets;
    bool before = false;
    for (const auto& e : w.events("tester_txffe")) {
        const auto v = hexOf(e.at("value"));
        const bool now = (v >> 7) & 1;
        if (now && !before) presets.push_back(static_cast<int>(v & 0xF));
        before = now;
    }
    return presets;
}

// ClockSwitchDone of both lanes in the tester's last TxFFE value: the lock
// flag of the receiver-side flow, which reports the clock switch with it.
unsigned clockSwitchBits(const World& w) {
    const auto events = w.events("tester_txffe");
    return events.empty() ? 0 : static_cast<unsigned>(hexOf(events.back().at("value")) & 0x4040);
}

std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

const std::string kConsoleLoop =
    "\nSet new TxFFE preset value (in range 0-15) or any other key for exit\n\n";
const std::string kFreqVarPrompt = "Start Tx Frequency Variation Measurement and Push <Enter>\n";

struct TxCase {
    const char* name;
    int retimers;
    std::vector<std::string> args;  // -Tt TX unless they name a test or operation
    std::vector<std::string> compliance;
    bool answerFlow;  // the tester answered the link partner's preset requests
    std::vector<int> requested{};
    unsigned clockSwitch = 0;  // ClockSwitchDone bits at the end
    bool presetLoop = false;
};
void PrintTo(const TxCase& c, std::ostream* os) { *os << c.name; }

class Transmitter : public testing::TestWithParam<TxCase> {};

TEST_P(Transmitter, EntersComplianceOnEveryTargetOfTheType) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"dut", {{"retimers", c.retimers}}}});
    auto args = c.args;
    const bool named = std::any_of(args.begin(), args.end(),
                                   [](const auto& a) { return a == "-Tt" || a == "-O"; });
    if (!named) args.insert(args.end(), {"-Tt", "TX"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(complianceEvents(w), c.compliance);
    EXPECT_EQ(r.out.find("TxFFE TxFlow started") != std::string::npos, c.answerFlow) << r.out;
    EXPECT_EQ(requested(w), c.requested);
    EXPECT_EQ(clockSwitchBits(w), c.clockSwitch);
    // Input is closed: the loop asks once and ends.
    EXPECT_EQ(occurrences(r.out, kConsoleLoop), c.presetLoop ? 1u : 0u) << r.out;
    EXPECT_EQ(r.out.find("Ready for Measurement"), std::string::npos);
    const auto port = std::find(args.begin(), args.end(), "-Dp");
    EXPECT_TRUE(inOrder(r.out, {"Starting SET_TX_COMPLIANCE Port Operation @ Port" +
                                    (port == args.end() ? "0" : *(port + 1)) + "\n",
                                "RxFlow done\n", " finished\n\n"}))
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tx, Transmitter,
    testing::Values(
        // Without retimers the router keeps its modification bit.
        TxCase{"RouterModificationWithoutRetimers",
               0,
               {"-O", "SET_TX_COMPLIANCE", "-L0", "-L1", "-L", "1", "-Dp", "3", "-Sw", "Router",
                "-M", "-Pa", "SQ128", "-Pr", "5"},
               {"tx router p3 l0 pat7 pre5 M"},
               false,
               {},
               0x4040},
        // Behind a retimer the modification goes through the TxFFE request.
        TxCase{"RouterModificationBehindARetimer",
               1,
               {"-L0", "-L", "0", "-M", "-De", "-Ps", "-Pr", "6"},
               {"tx router p0 l0 pat1 pre6 DP"},
               true,
               {6},
               0x40},
        TxCase{"ReceptacleWithoutRetimer",
               0,
               {"-L0", "-L", "0", "-D", "Receptacle", "-Dp", "4"},
               {"tx router p4 l0 pat1"},
               false,
               {},
               0x40},
        // The router's lane state machine off (lane swapped for the router),
        // then the retimer next to the tester; no lock, no clock switch.
        TxCase{"ReceptacleBehindTwoRetimersLanesSwapped",
               2,
               {"-L0", "-L1", "-L", "1", "-Sw", "Router", "-D", "Receptacle", "-Dp", "5", "-Pa",
                "PRBS31"},
               {"rx router p5 l0", "tx retimer2 p0 l1"},
               false},
        TxCase{"ReceptacleBothLanesWithPresetLoop",
               1,
               {"-L0", "-L1", "-D", "Receptacle", "-Pa", "PRBS31", "-M"},
               {"rx router p0 l0", "rx router p0 l1", "tx retimer1 p0 l7 M"},
               false,
               {},
               0,
               true},
        TxCase{"AllThreeRetimersSecondSwapped",
               3,
               {"-L0", "-L1", "-L", "0", "-Sw", "Retimer#2", "-D", "All", "-Pa", "PRBS31"},
               {"tx router p0 l0", "tx retimer1 p0 l0", "tx retimer2 p0 l1", "tx retimer3 p0 l1"},
               true,
               {},
               0x4040},
        TxCase{"AllBothLanesNeverSwapped",
               2,
               {"-L0", "-L1", "-Sw", "Router+Retimer#2", "-D", "All", "-Pa", "SQ32", "-Dp", "1"},
               {"tx router p1 l7 pat6", "tx retimer1 p0 l7 pat6", "tx retimer2 p0 l7 pat6"},
               true,
               {},
               0x4040},
        TxCase{"AllWithPresetLoop",
               1,
               {"-L0", "-L", "0", "-D", "All", "-M", "-Pr", "2"},
               {"tx router p0 l0 pat1 pre2 M", "tx retimer1 p0 l0 pat1 pre2 M"},
               true,
               {},
               0,
               true},
        // Retimer 1 sends SQ2 and keeps the modification, retimer 2 sends SQ4
        // without it, the router its own pattern without it; -D is ignored.
        TxCase{"FrequencyVariation",
               2,
               {"-Tt", "TXFREQVARTRAIN", "-D", "Router", "-L0", "-L", "0", "-Dp", "2", "-Sw",
                "Router+Retimer#2", "-M", "-De", "-Pa", "PRBS31", "-Pr", "4"},
               {"rx router p2 l0", "rx router p2 l1", "tx retimer1 p0 l0 pat4 pre4 MD",
                "tx retimer2 p0 l1 pat5 pre4 D", "tx router p2 l1 pre4 D"},
               true,
               {},
               0,
               true}),
    [](const auto& info) { return std::string(info.param.name); });

// The router enters compliance only after the operator has started the
// measurement; the retimers are already sending by then.
TEST(FrequencyVariation, RouterWaitsForTheOperator) {
    World w;
    w.startBench({{"dut", {{"retimers", 2}}}});
    auto engine = w.spawn({"-L0", "-L", "0", "-Tt", "TXFREQVARTRAIN"});
    ASSERT_TRUE(engine->waitForOutput("\n" + kFreqVarPrompt, 20s)) << engine->out();
    std::this_thread::sleep_for(300ms);  // time enough to go on, were it not waiting
    EXPECT_EQ(complianceEvents(w),
              (std::vector<std::string>{"rx router p0 l0", "rx router p0 l1",
                                        "tx retimer1 p0 l0 pat4", "tx retimer2 p0 l0 pat5"}));
    engine->write("\n");
    ASSERT_EQ(engine->finish(30s), 0) << engine->err();
    const auto events = complianceEvents(w);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), "tx router p0 l0 pat1");
    EXPECT_TRUE(inOrder(engine->out(), {"RT Broadcast done (2 retimers)", kFreqVarPrompt,
                                        "TxFFE TxFlow started", "TxFFE RxFlow done"}))
        << engine->out();
}

// Each reply that is a preset 0-15 (blanks around it allowed) is echoed and
// requested from the DUT's transmitter; anything else ends the operation.
struct LoopCase {
    const char* name;
    std::string input;
    std::vector<int> requested;
    std::vector<std::string> echoed;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PresetLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(PresetLoop, OnTheConsole) {
    const auto& c = GetParam();
    World w;
    w.startBench();
    const auto r =
        w.run({"-L0", "-L1", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"}, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(requested(w), c.requested);
    std::vector<std::string> expected;
    for (const auto& e : c.echoed)
        expected.push_back(kConsoleLoop + e + "\n\nLane 0: TxFFE RxFlow");
    expected.push_back(kConsoleLoop + "Test TX finished\n\n");
    EXPECT_TRUE(inOrder(r.out, expected)) << r.out;
    EXPECT_EQ(occurrences(r.out, kConsoleLoop), c.requested.size() + 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "TxFFE RxFlow done"), c.requested.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tx, PresetLoop,
    testing::Values(LoopCase{"SevenThenTwelveThenLetter", "7\n 12 \nq\n", {7, 12}, {"7", " 12 "}},
                    LoopCase{"LastLineWithoutLineEnd", "15", {15}, {"15"}},
                    LoopCase{"Sixteen", "16\n", {}, {}}, LoopCase{"MinusOne", "-1\n", {}, {}},
                    LoopCase{"EmptyLine", "\n", {}, {}}, LoopCase{"EndOfInput", "", {}, {}},
                    LoopCase{"NotUtf8", "\xff\xfe\x80\n", {}, {}},
                    LoopCase{"HugeNumber", std::string(100000, '9') + "\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Semaphore mode: readiness is reported through the file, presets come from
// it, and a reply that is not a number ends the loop.
TEST(PresetLoop, ThroughTheSemaphoreFile) {
    World w;
    w.startBench();
    auto engine =
        w.spawn({"-S", "-L0", "-L", "0", "-D", "Receptacle", "-M", "-Pr", "3", "-Tt", "TX"});
    engine->closeInput();
    OtherSide side(*engine, w.semaphore());
    const std::string prompt = "Set new TxFFE preset value or Stop the test";
    side.expectLine("SET_TX_COMPLIANCE Started, Ready for Measurement");
    side.acknowledge("Ready");
    side.expectLine(prompt);
    side.reply(" 9 ");
    side.expectLine(" 9 ");
    side.expectLine("Lane 0: TxFFE RxFlow done");
    side.expectLine(prompt);
    side.reply("\xff\xfe");
    ASSERT_EQ(engine->finish(30s), 0) << engine->err();
    EXPECT_EQ(requested(w), std::vector<int>{9});
    EXPECT_TRUE(inOrder(engine->out(), {prompt + "\nTest TX finished\n\n"})) << engine->out();
    EXPECT_FALSE(std::filesystem::exists(w.semaphore()));
}

struct IdleCase {
    const char* name;
    int retimers;
    std::vector<std::string> args;  // -Tt ENTER_EI_TEST unless they name the operation
    std::vector<std::string> compliance;
    int status = 0;
    std::string err{};
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class ElectricalIdle : public testing::TestWithParam<IdleCase> {};

TEST_P(ElectricalIdle, EntersIdleOnEveryTargetOfTheType) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"dut", {{"retimers", c.retimers}}}});
    auto args = c.args;
    if (std::find(args.begin(), args.end(), "-O") == args.end())
        args.insert(args.end(), {"-Tt", "ENTER_EI_TEST"});
    const auto r = w.run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(complianceEvents(w), c.compliance);
    EXPECT_TRUE(
        inOrder(r.out, {" ENTER_EI_TEST started\nStarting ENTER_EIDLE_TEST Port Operation\n",
                        c.status ? "CONTROLLER_INIT done" : " ENTER_EI_TEST finished\n\n"}))
        << r.out;
    EXPECT_EQ(r.out.find("TxFFE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Idle, ElectricalIdle,
    testing::Values(
        IdleCase{"OneLane",
                 1,
                 {"-L0", "-L", "0", "-Dp", "6"},
                 {"rx router p6 l0", "eidle router p6 l0"}},
        // The lane state machine pair is never swapped; the idle word is.
        IdleCase{"TwoLanesRouterSwapped",
                 1,
                 {"-O", "ENTER_EI_TEST", "-L0", "-L1", "-L", "1", "-Sw", "Router", "-Dp", "2"},
                 {"rx router p2 l0", "rx router p2 l1", "eidle router p2 l0"}},
        IdleCase{"ReceptacleBehindARetimer",
                 1,
                 {"-L0", "-L1", "-L", "1", "-D", "Receptacle"},
                 {"rx router p0 l0", "rx router p0 l1", "eidle retimer1 p0 l1"}},
        IdleCase{"AllSecondRetimerSwapped",
                 2,
                 {"-L0", "-L", "0", "-D", "All", "-Sw", "Retimer#2"},
                 {"rx router p0 l0", "eidle router p0 l0", "eidle retimer1 p0 l0",
                  "eidle retimer2 p0 l1"}},
        IdleCase{"FrequencyVariationUnsupported",
                 1,
                 {"-L0", "-L", "0", "-D", "TxFrequencyVariation"},
                 {"rx router p0 l0"},
                 1,
                 "\n!!!!!!!!!!!!!    Operation ENTER_EIDLE_TEST: unsupported dut type '3'    "
                 "!!!!!!!!!!!!!!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
