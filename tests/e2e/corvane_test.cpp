// QN5 mode end to end: the vendor commands each retimer's register 16
// received, in order, with the compliance words of the operations around
// them; the retimer programmed before the link comes up, the RxFlow's
// RxActive and clock-switch commands, the swap detection's lane-1-first
// phase, and the variant's own error exits.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace tarvex::e2e {
namespace {

using Strings = std::vector<std::string>;

// Register 16 writes as "<device> <value>/<bytes>".
Strings vendorCommands(const World& w) {
    Strings list;
    for (const auto& e : w.events("reg16"))
        list.push_back(e.at("device").get<std::string>() + " " + e.at("value").get<std::string>() +
                       "/" + std::to_string(e.at("len").get<int>()));
    return list;
}

long connects(const World& w) {
    const auto flags = w.fixtureFlags();
    return std::count(flags.begin(), flags.end(), "-connect_porta");
}

const std::string kClockSwitch = "retimer1 0x3008180eb/5";
const std::string kBetweenFlows = "retimer1 0x33008180eb/5";
const std::string kRxLane1 = " 0x9100815051/5";
const Strings kPreset14De = {"retimer1 0x15151515008412a6/8", "retimer1 0xf008112a5/5",
                             "retimer1 0x15151515008422a6/8", "retimer1 0xf008122a5/5"};
const Strings kPreset14Ps = {"retimer1 0x2a2a2a2a008412a6/8", "retimer1 0xf008112a5/5",
                             "retimer1 0x2a2a2a2a008422a6/8", "retimer1 0xf008122a5/5"};

Strings operator+(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    int retimers;
    Strings args;  // after -QN5
    Strings compliance;
    Strings vendor;
    Strings outHas{};  // in this order
    std::string input{};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Corvane : public testing::TestWithParam<Case> {};

TEST_P(Corvane, SendsTheVendorCommandsInOrder) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"dut", {{"retimers", c.retimers}}}});
    Strings args{"-QN5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = w.run(args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(complianceEvents(w), c.compliance);
    EXPECT_EQ(vendorCommands(w), c.vendor);
    EXPECT_TRUE(inOrder(r.out, c.outHas)) << r.out;
}

// One lane's match in the RxFlow reports ClockSwitchDone once: one command
// per enabled lane. The router's word carries lane 7 whenever lane 1 is
// enabled; the retimer's the tested lane.
INSTANTIATE_TEST_SUITE_P(
    Qn5, Corvane,
    testing::Values(
        Case{"TxRouterBothLanes",
             1,
             {"-L0", "-L1", "-L", "0", "-Tt", "TX", "-Dp", "2"},
             {"tx router p2 l7 pat1"},
             {kClockSwitch, kClockSwitch},
             {"Starting SET_TX_COMPLIANCE Port Operation @ Port2\n", "PD CONNECT\n",
              "PD DISCONNECT\nPD CONNECT\n", "RT Broadcast done (1 retimer)",
              "Lane 0: TxFFE TxFlow done", "Lane 0: TxFFE RxFlow done", "Test TX finished"}},
        // Behind a retimer the router's modification bit is cleared and no
        // preset loop runs for a router.
        Case{"TxRouterLane0ModificationBehindRetimer",
             1,
             {"-L0", "-L", "0", "-Tt", "TX", "-M", "-Pr", "3"},
             {"tx router p0 l0 pat1 pre3"},
             {kClockSwitch}},
        Case{"TxPreset14DeemphasisOnly",
             1,
             {"-L0", "-L", "0", "-Tt", "TX", "-Pr", "14", "-De"},
             {"tx router p0 l0 pat1 pre14 D"},
             kPreset14De + Strings{kClockSwitch}},
        Case{"TxPreset14PreshootOnly",
             1,
             {"-L0", "-L", "0", "-Tt", "TX", "-Pr", "14", "-Ps"},
             {"tx router p0 l0 pat1 pre14 P"},
             kPreset14Ps + Strings{kClockSwitch}},
        Case{"TxPreset14BothModifications",
             1,
             {"-L0", "-L", "0", "-Tt", "TX", "-Pr", "14", "-De", "-Ps"},
             {"tx router p0 l0 pat1 pre14 DP"},
             {kClockSwitch}},
        // The retimer gets lane 0, then the tested lane 1, before the link is
        // up; then the router's lane state machine stops on both lanes and the
        // RxFlow runs without lock or clock switch: no command.
        Case{"TxReceptacleTestedLane1",
             1,
             {"-L0", "-L1", "-L", "1", "-Tt", "TX", "-D", "Receptacle", "-Sw", "Router"},
             {"tx retimer1 p0 l0 pat1", "tx retimer1 p0 l1 pat1", "rx router p0 l0",
              "rx router p0 l1"},
             {},
             {"PD DISCONNECT\nPD CONNECT\n", "RT Broadcast done (1 retimer)",
              "Lane 1: TxFFE RxFlow done"}},
        Case{"TxReceptacleTestedLane0",
             1,
             {"-L0", "-L", "0", "-Tt", "TX", "-D", "Receptacle"},
             {"tx retimer1 p0 l0 pat1", "tx retimer1 p0 l0 pat1", "rx router p0 l0"},
             {}},
        // The retimer sends SQ2 from before the link is up; the router keeps
        // its modification bit and the operator's preset loop follows.
        Case{"TxFrequencyVariation",
             1,
             {"-L0", "-L", "0", "-Tt", "TXFREQVARTRAIN", "-M", "-Pr", "5"},
             {"tx retimer1 p0 l0 pat4 pre5 M", "tx retimer1 p0 l0 pat4 pre5 M", "rx router p0 l0",
              "tx router p0 l0 pat1 pre5 M"},
             {},
             {"Start Tx Frequency Variation Measurement and Push <Enter>\n",
              "Lane 0: TxFFE TxFlow done", "Lane 0: TxFFE RxFlow done",
              "Set new TxFFE preset value (in range 0-15) or any other key for exit"},
             "\n"},
        // A retimer entering receiver compliance on lane 1 is told so; retimer
        // 1 hears between the two TxFFE flows.
        Case{"RxReceptacleTestedLane1",
             1,
             {"-L0", "-L1", "-L", "1", "-O", "SET_RX_COMPLIANCE", "-D", "Receptacle"},
             {"rx router p0 l1", "rx retimer1 p0 l1"},
             {"retimer1" + kRxLane1, kBetweenFlows},
             {"Lane 1: TxFFE TxFlow done", "Lane 1: TxFFE RxFlow done"}},
        Case{"RxReceptacleTestedLane0",
             1,
             {"-L0", "-L", "0", "-O", "SET_RX_COMPLIANCE", "-D", "Receptacle"},
             {"rx router p0 l0", "rx retimer1 p0 l0"},
             {kBetweenFlows}},
        // Retimer 2 is swapped onto lane 1 and takes the command itself.
        Case{"RxAllSecondRetimerSwapped",
             2,
             {"-L0", "-L1", "-L", "0", "-O", "SET_RX_COMPLIANCE", "-D", "All", "-Sw", "Retimer#2"},
             {"rx router p0 l0", "rx retimer1 p0 l0", "rx retimer2 p0 l1"},
             {"retimer2" + kRxLane1, kBetweenFlows}},
        Case{"ElectricalIdleLane1",
             1,
             {"-L0", "-L1", "-L", "1", "-O", "ENTER_EI_TEST"},
             {"rx router p0 l0", "rx router p0 l1", "eidle router p0 l1"},
             {"retimer1 0xc000812253/5", "retimer1 0x400081224f/5"}},
        Case{"ElectricalIdleLane0",
             1,
             {"-L0", "-L", "0", "-Tt", "ENTER_EI_TEST", "-D", "Receptacle"},
             {"rx router p0 l0", "eidle retimer1 p0 l0"},
             {"retimer1 0xc000811253/5", "retimer1 0x400081124f/5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The RxFlow requests the preset with RxActive set on the enabled lanes.
TEST(CorvaneTxFlow, RequestsThePresetWithRxActive) {
    World w;
    w.startBench();
    const auto r = w.run({"-QN5", "-L0", "-L1", "-L", "0", "-Tt", "TX", "-Pr", "4", "-P"});
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned long request = 0;
    for (const auto& e : w.events("tester_txffe")) {
        const auto v = std::stoul(e.at("value").get<std::string>(), nullptr, 16);
        if ((v >> 7) & 1) {
            request = v;
            break;
        }
    }
    EXPECT_EQ(request & 0xFFFF, 0xA4A4u);
    EXPECT_TRUE(inOrder(r.out, {"Pending Broadcast\n", "Broadcast arrived - 1 retimer found\n",
                                " HOST Both Lanes: Set NewRequest & RxActive & NewPreset:4\n"}))
        << r.out;
}

// Neither lane locks with lane 0 alone; with both lanes lane 1 is tried first
// and locks, so lane 0 is never tried in that phase. Every trial counts at
// the router; a trial on lane 1 tells the retimer, a locked one tells
// retimer 1 between its flows.
TEST(CorvaneSwapDetection, TriesLane1FirstWithBothLanes) {
    World w;
    w.startBench({{"txffe", {{"bert_lanes", {1}}}}});
    const auto r = w.run({"-QN5", "-L0", "-L1", "-L", "1", "-O", "SET_RX_COMPLIANCE", "-Se",
                          "Detect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inOrder(r.out, {"Check Lane0 - No Lock", "Check Lane1 - No Lock",
                                "Check Lane1 - Locked", "\n*** TxFFE Lanes Swap not found ***\n"}))
        << r.out;
    EXPECT_EQ(r.out.find("Check Lane0 - Locked"), std::string::npos);
    EXPECT_EQ(r.out.find("Check Lane0 - No Lock", r.out.find("Check Lane1 - No Lock")),
              std::string::npos);
    Strings counting;
    for (const auto& op : w.operations())
        if (op.rfind("SBER", 0) == 0) counting.push_back(op);
    EXPECT_EQ(counting, Strings{"SBER router 0x240"});
    EXPECT_EQ(vendorCommands(w), (Strings{"retimer1" + kRxLane1, "retimer1" + kRxLane1,
                                          kBetweenFlows, kBetweenFlows}));
    EXPECT_EQ(connects(w), 4);
}

struct ExitCase {
    const char* name;
    json scenario;
    Strings args;
    std::string err;
    long connects;  // the reset's included
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CorvaneExit : public testing::TestWithParam<ExitCase> {};

// Each ends through the error exit: the message, the fixture reset once,
// status 1, no vendor command.
TEST_P(CorvaneExit, EndsWithItsMessage) {
    const auto& c = GetParam();
    World w;
    w.startBench(c.scenario);
    Strings args{"-QN5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = w.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(connects(w), c.connects);
    const auto reset = r.out.find("CONTROLLER_INIT starting");
    EXPECT_NE(reset, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CONTROLLER_INIT starting", reset + 1), std::string::npos) << r.out;
    EXPECT_EQ(vendorCommands(w), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Qn5, CorvaneExit,
    testing::Values(
        ExitCase{"AllIsNoTxDutType",
                 {},
                 {"-L0", "-L", "0", "-Tt", "TX", "-D", "All"},
                 "\n!!!!!!!!!!!!!    Operation SET_TX_COMPLIANCE: unsupported dut type '2'    "
                 "!!!!!!!!!!!!!!\n",
                 3},
        ExitCase{"FrequencyVariationWithTwoRetimers",
                 {{"dut", {{"retimers", 2}}}},
                 {"-L0", "-L", "0", "-Tt", "TXFREQVARTRAIN"},
                 "\n!!!!!!!!!!!!!    TxFrequencyVariation Test doesen't support QN5 with more "
                 "than 1 retimer    !!!!!!!!!!!!!!\n",
                 3},
        ExitCase{"NoBroadcast",
                 {{"link", {{"broadcast_for_ms", 0}}}},
                 {"-L0", "-L", "0", "-Tt", "TX"},
                 "\nERROR: Get Broadcast Request Timeout\n",
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
