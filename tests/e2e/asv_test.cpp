// Ashgrove mode end to end: the router's PHY writes the bench logged, in
// order, with the compliance words around them: pattern generator start
// sequences and the sideband restart, electrical idle, the BER checker with
// its lock waits, the router's counters and the exit sequence; the variant's
// swap detection and its error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "harness.h"

namespace tarvex::e2e::asv {
namespace {

using Strings = std::vector<std::string>;

std::string hex(unsigned long v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// PHY writes as "<addr>=<value>".
Strings phyWrites(const World& w) {
    Strings list;
    for (const auto& e : w.events("phy_write"))
        list.push_back(e.at("addr").get<std::string>() + "=" + e.at("value").get<std::string>());
    return list;
}

Strings slice(const Strings& s, std::size_t from, std::size_t n) {
    from = std::min(from, s.size());
    return Strings(s.begin() + static_cast<long>(from),
                   s.begin() + static_cast<long>(std::min(s.size(), from + n)));
}

Strings operator+(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

long count(const std::string& s, const std::string& what) {
    long n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The exit sequence of the BER checker for the lane block at `base`, as the
// router's documentation lists it: register, value, times; common registers
// are full addresses.
Strings exitSequence(unsigned long base) {
    struct Row {
        unsigned long reg, value;
        int times;
        bool common;
    };
    const Row rows[] = {
        {0x908, 0x1, 1, false},         {0x064, 0x100, 1, false},
        {0x018, 0x02190000, 1, false},  {0x01C, 0x0, 1, false},
        {0x2B8, 0x17000420, 1, false},  {0x20E4, 0x000C3202, 2, true},
        {0x20DC, 0x32123205, 1, true},  {0x20C4, 0x12081412, 1, true},
        {0x20C8, 0x1900040A, 1, true},  {0x1A0, 0x00829000, 1, false},
        {0x190, 0x80000000, 1, false},  {0xDA4, 0x00800005, 4, false},
        {0x320, 0x4, 2, false},         {0xDA4, 0x00800005, 2, false},
        {0x1A0, 0x00829000, 1, false},  {0x304, 0x0, 1, false},
        {0x670, 0x0, 1, false},         {0x190, 0x80000000, 1, false},
        {0x194, 0x00100000, 1, false},  {0xDA4, 0x00800005, 1, false},
        {0x190, 0x80000000, 2, false},  {0xDA4, 0x00800005, 3, false},
        {0x064, 0x0, 1, false},         {0x304, 0x0, 2, false},
        {0x300, 0x01550000, 2, false},  {0xDA4, 0x00800005, 1, false},
        {0x1A0, 0x00829000, 1, false},  {0x320, 0x4, 4, false},
        {0xDA4, 0x00800005, 2, false},  {0x018, 0x02190000, 1, false},
        {0x01C, 0x0, 1, false},         {0x424, 0xF, 1, false},
        {0x350, 0x30, 5, false},        {0x340, 0x20, 2, false},
        {0x358, 0x0, 1, false},         {0x1A0, 0x00829000, 1, false},
        {0x340, 0x20, 2, false},        {0x348, 0x00100000, 1, false},
        {0x34C, 0x0, 1, false},         {0x018, 0x02190000, 1, false},
        {0x01C, 0x0, 1, false},         {0x340, 0x20, 1, false},
    };
    Strings list;
    for (const Row& r : rows)
        for (int i = 0; i < r.times; ++i)
            list.push_back(hex(r.common ? r.reg : base + r.reg) + "=" + hex(r.value));
    return list;
}

// The BER checker's start for PRBS15 (checker code 0xA) at `base`.
Strings berStart(unsigned long base) {
    auto at = [&](unsigned long reg, unsigned long v) { return hex(base + reg) + "=" + hex(v); };
    return {at(0x424, 0x1F), at(0x350, 0x30),       at(0x350, 0x30), at(0x350, 0x30),
            at(0x350, 0x3A), at(0x350, 0x3B),       at(0x340, 0x0),  at(0x340, 0x8),
            at(0x358, 0x0),  at(0x1A0, 0x80829000), at(0x340, 0xA),  at(0x340, 0x9)};
}

const Strings kLinkFlow = {"0x18=0x0", "0x1018=0x0"};

void expectResetOnce(const Result& r) {
    EXPECT_EQ(count(r.out, "CONTROLLER_INIT starting"), 1) << r.out;
}

World& started(World& w, const json& scenario) {
    w.startBench(scenario);
    return w;
}

Result runAsv(World& w, Strings args, const std::string& input = "") {
    args.insert(args.begin(), "-asv");
    return w.run(args, input);
}

// ------------------------------------------------ transmitter side ----------

struct TxCase {
    const char* name;
    json scenario;
    Strings args;  // after -asv
    Strings compliance;
    Strings phyFirst;  // the first PHY writes, the last ones, and how many
    Strings phyLast;
    std::size_t phyCount;
    bool restart;  // the sideband restart: break, ten broadcasts, both resumes
    Strings outHas{};
    std::string input{};
};
void PrintTo(const TxCase& c, std::ostream* os) { *os << c.name; }

class AsvTransmitter : public testing::TestWithParam<TxCase> {};

TEST_P(AsvTransmitter, ProgramsThePhyInOrder) {
    const auto& c = GetParam();
    World w;
    started(w, c.scenario);
    const auto r = runAsv(w, c.args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(complianceEvents(w), c.compliance);
    const Strings phy = phyWrites(w);
    EXPECT_EQ(phy.size(), c.phyCount);
    EXPECT_EQ(slice(phy, 0, c.phyFirst.size()), c.phyFirst);
    EXPECT_EQ(slice(phy, phy.size() - std::min(phy.size(), c.phyLast.size()), c.phyLast.size()),
              c.phyLast);
    EXPECT_TRUE(inOrder(r.out, c.outHas)) << r.out;

    // After the break: the engine's ten broadcasts and a resume on each lane,
    // then the router's final compliance word.
    const auto breaks = w.events("break");
    if (!c.restart) {
        EXPECT_TRUE(breaks.empty());
        return;
    }
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_TRUE(breaks[0].at("on").get<bool>());
    EXPECT_FALSE(breaks[1].at("on").get<bool>());
    const int breakOff = breaks[1].at("seq").get<int>();
    int broadcasts = 0;
    Strings resumes;
    for (const auto& e : w.events("rx")) {
        if (e.at("seq").get<int>() < breakOff) continue;
        const auto frame = e.at("frame").get<std::string>();
        if (frame == "RT Broadcast") ++broadcasts;
        if (frame == "LT" && e.at("symbol") == "Resume")
            resumes.push_back(std::to_string(e.at("lane").get<int>()));
    }
    EXPECT_EQ(broadcasts, 10);
    EXPECT_EQ(resumes, (Strings{"0", "1"}));
    int lastCompliance = 0;
    for (const auto& e : w.events("compliance")) lastCompliance = e.at("seq").get<int>();
    EXPECT_GT(lastCompliance, breakOff);
}

const Strings kSq32Lane1 = {"0x1064=0xe00affff", "0x1064=0xe00b0000", "0x1064=0xe00cffff",
                            "0x1064=0xe00d0000", "0x1064=0xe00effff", "0x1064=0xe00f0000",
                            "0x1064=0xe010ffff", "0x1064=0xe0110000"};

INSTANTIATE_TEST_SUITE_P(
    Asv, AsvTransmitter,
    testing::Values(
        // Retimer#2 swaps the router's word, not its PHY lane.
        TxCase{"Prbs15Lane0RouterWordSwapped",
               {},
               {"-L0", "-L1", "-L", "0", "-Tt", "TX", "-Pa", "PRBS15", "-Sw", "Retimer#2", "-Dp",
                "2"},
               {"tx router p2 l1 pat1", "tx router p2 l0 pat1"},
               kLinkFlow + Strings{"0x1c=0x800000", "0x18=0x1000000", "0x64=0xe0013008"},
               {"0x64=0xe001390a", "0x18=0x0"},
               21,
               true,
               {"Starting SET_TX_COMPLIANCE Port Operation @ Port2\n", "Lane 0: TxFFE TxFlow done",
                "Lane 0: TxFFE TxFlow done", "Lane 0: TxFFE RxFlow done", "Test TX finished"}},
        // Router swaps the PHY lane and the final word, not the first word.
        TxCase{"Sq32RouterSwapped",
               {},
               {"-L0", "-L1", "-L", "0", "-Tt", "TX", "-Pa", "SQ32", "-Sw", "Router"},
               {"tx router p0 l0 pat6", "tx router p0 l1 pat6"},
               kLinkFlow + kSq32Lane1 +
                   Strings{"0x101c=0x800000", "0x1018=0x1000000", "0x1064=0xe0010208"},
               {"0x1064=0xe001090c", "0x1018=0x0"},
               27,
               true},
        TxCase{"Prbs7BothLanes",
               {},
               {"-L0", "-L1", "-L", "All", "-Tt", "TX", "-Pa", "PRBS7"},
               {"tx router p0 l7 pat3", "tx router p0 l7 pat3"},
               kLinkFlow + Strings{"0x1c=0x800000", "0x18=0x1000000", "0x64=0xe0012008"},
               {"0x1064=0xe001290a", "0x18=0x0", "0x1018=0x0"},
               40,
               true,
               {"Lane All: TxFFE TxFlow done", "Lane All: TxFFE RxFlow done"}},
        // Router+Retimer#2 swaps both router lanes; retimer 2 is swapped too.
        TxCase{"Prbs31AllTwoRetimers",
               {{"dut", {{"retimers", 2}}}},
               {"-L0", "-L1", "-L", "0", "-Tt", "TX", "-D", "All", "-Pa", "PRBS31", "-Sw",
                "Router+Retimer#2"},
               {"tx router p0 l1", "tx router p0 l1", "tx retimer1 p0 l0", "tx retimer2 p0 l1"},
               kLinkFlow + Strings{"0x101c=0x800000", "0x1018=0x1000000", "0x1064=0xe0011008"},
               {"0x1064=0xe001190a", "0x1018=0x0"},
               21,
               true},
        // Behind a retimer only the retimer is programmed, with its own word.
        TxCase{"ReceptacleBehindRetimer",
               {},
               {"-L0", "-L1", "-L", "1", "-Tt", "TX", "-D", "Receptacle"},
               {"tx router p0 l1 pat1", "tx retimer1 p0 l1 pat1"},
               kLinkFlow,
               kLinkFlow,
               2,
               false},
        // The retimers send SQ2 with their Tx modification kept; the router's
        // pattern starts after the prompt, without a sideband restart, and
        // its receiving flow requests no preset; then the preset loop.
        TxCase{"FrequencyVariation",
               {},
               {"-L0", "-L", "0", "-Tt", "TXFREQVARTRAIN", "-M", "-Pr", "5"},
               {"tx router p0 l0 pat1 pre5 M", "tx retimer1 p0 l0 pat4 pre5 M"},
               kLinkFlow + Strings{"0x1c=0x800000", "0x18=0x1000000", "0x64=0xe0013008"},
               {"0x64=0xe001390a"},
               20,
               false,
               {"Start Tx Frequency Variation Measurement and Push <Enter>\n",
                "Lane 0: TxFFE TxFlow done", "Lane 0: TxFFE RxFlow done",
                "Set new TxFFE preset value (in range 0-15) or any other key for exit"},
               "\n"},
        // Router swap: lane 1's block first, then lane 0's; the router's word
        // keeps the tested lane.
        TxCase{"ElectricalIdleRouterSwapped",
               {},
               {"-L0", "-L1", "-L", "1", "-O", "ENTER_EI_TEST", "-Sw", "Router"},
               {"tx router p0 l1"},
               kLinkFlow + Strings{"0x1018=0x1000000", "0x101c=0x2", "0x18=0x1000000", "0x1c=0x2"},
               {"0x1c=0x2"},
               6,
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ receiver side -------

// A whole BER test on DUT type All with crosstalk: the router's checker and
// counters on lane 1, retimers counted after the router, the exit sequence
// after the result lines, and the reset's clean-up last.
TEST(AsvReceiver, BerTestOnAllWithCrosstalk) {
    World w;
    w.startBench({{"dut", {{"retimers", 2}}},
                  {"phy", {{"registers", {{"0x13a4", "0x8"}, {"0x13b0", "0x1"}}}}}});
    const auto r = runAsv(w, {"-L0", "-L1", "-L", "1", "-Tt", "RXBER", "-D", "All", "-Pa",
                              "PRBS15", "-Wt", "1", "-X"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inOrder(r.out, {"Crosstalk Enable\n", "Lane All: TxFFE TxFlow done",
                                "Lane 1: TxFFE TxFlow done", "Lane 1: TxFFE RxFlow done",
                                "Router: START_BER_TEST done\n", "Retimer#1: START_BER_TEST done\n",
                                "Retimer#2: START_BER_TEST done\n", "Lock done, wait 1 sec\n",
                                "DWCTR:10\nERRCTR:1\nBER:3.13e-03\nRet1_DWCTR:", "Ret2_BER:",
                                "CONTROLLER_INIT starting"}))
        << r.out;
    // The aggressor is the router's own word with both lanes and PRBS31.
    EXPECT_EQ(complianceEvents(w), (Strings{"rx router p0 l1", "tx router p0 l7",
                                            "rx retimer1 p0 l1", "rx retimer2 p0 l1"}));

    const Strings phy = phyWrites(w);
    // Link flow, then both lanes' PRBS31 programming (18 each) and their
    // clear, then the checker.
    ASSERT_GE(phy.size(), 2u + 38 + 12 + 2 + 3 + 63 + 2);
    EXPECT_EQ(slice(phy, 2, 3), (Strings{"0x1c=0x800000", "0x18=0x1000000", "0x64=0xe0011008"}));
    EXPECT_EQ(slice(phy, 20, 3),
              (Strings{"0x101c=0x800000", "0x1018=0x1000000", "0x1064=0xe0011008"}));
    EXPECT_EQ(slice(phy, 40, 12), berStart(0x1000));
    EXPECT_EQ(slice(phy, 52, 5), (Strings{"0x1348=0x3000", "0x134c=0x0", "0x1018=0x3190000",
                                          "0x101c=0x800000", "0x1340=0xc"}));
    EXPECT_EQ(slice(phy, 57, 63), exitSequence(0x1000));
    EXPECT_EQ(phy.size(), 57u + 63 + 2);

    // The counters are read in their order after the checker started.
    Strings reads;
    for (const auto& e : w.events("phy_read")) {
        const auto addr = e.at("addr").get<std::string>();
        if (addr >= "0x13a4" && addr <= "0x13b4" && addr.size() == 6) reads.push_back(addr);
    }
    EXPECT_EQ(reads, (Strings{"0x13b0", "0x13b4", "0x13a4", "0x13a8"}));
}

struct CounterCase {
    const char* name;
    json scenario;
    Strings args;
    int retimersCtr;
    std::string results;
    Strings phy;  // every PHY write
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class AsvCounters : public testing::TestWithParam<CounterCase> {};

TEST_P(AsvCounters, PrintsTheResultLines) {
    const auto& c = GetParam();
    World w;
    started(w, c.scenario);
    std::filesystem::create_directories(w.dir() / "sem");
    std::ofstream(w.sibling("retimersCtr")) << c.retimersCtr;
    Strings args{"-L0", "-L1", "-O", "END_BER_TEST"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runAsv(w, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Starting END_BER_TEST Port Operation\n" + c.results), std::string::npos)
        << r.out;
    EXPECT_EQ(phyWrites(w), c.phy);
}

std::string retimerLines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        const std::string p = "Ret" + std::to_string(i) + "_";
        s += p + "DWCTR:0\n" + p + "ERRCTR:0\n" + p + "BER:0.00e+00\n";
    }
    return s;
}

const json kRetimersCountNothing = {{"opcode", "EBER"}, {"target", "retimer"}, {"data", "0x0"}};

INSTANTIATE_TEST_SUITE_P(
    Asv, AsvCounters,
    testing::Values(
        CounterCase{"RouterHighWordsSwapped",
                    {{"phy",
                      {{"registers",
                        {{"0x13a4", "0x0"}, {"0x13a8", "0x1"}, {"0x13b4", "0x1"}}}}}},
                    {"-L", "0", "-Sw", "Router"},
                    0,
                    "DWCTR:5368709120\nERRCTR:4294967296\nBER:Overflow\n",
                    exitSequence(0x1000)},
        // No "-" for a retimer without received units, and no PHY access.
        CounterCase{"RetimerNothingReceived",
                    {{"operations", {kRetimersCountNothing}}},
                    {"-L", "1", "-D", "Receptacle"},
                    1,
                    "DWCTR:0\nERRCTR:0\nBER:0.00e+00\n",
                    {}},
        // Every retimer the count names, six here.
        CounterCase{"AllSixRetimers",
                    {{"dut", {{"retimers", 6}}}, {"operations", {kRetimersCountNothing}}},
                    {"-L", "0", "-D", "All"},
                    6,
                    "DWCTR:335544320\nERRCTR:0\nBER:0.00e+00\n" + retimerLines(1, 6),
                    exitSequence(0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct LockCase {
    const char* name;
    json phy;
    int status;
    std::string err;
    Strings afterStart;  // PHY writes after the checker's start
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class AsvLockWait : public testing::TestWithParam<LockCase> {};

// START_BER_TEST on the router's lane 1. A lock that does not settle ends the
// run after the lane's exit sequence; the reset then clears the link-flow
// bits once.
TEST_P(AsvLockWait, EndsAsTheLockRegisterSays) {
    const auto& c = GetParam();
    World w;
    started(w, {{"dut", {{"retimers", 0}}}, {"phy", c.phy}});
    std::filesystem::create_directories(w.dir() / "sem");
    std::ofstream(w.sibling("retimersCtr")) << 0;
    const auto r = runAsv(w, {"-L0", "-L1", "-L", "1", "-O", "START_BER_TEST", "-Pa", "PRBS15"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    const Strings phy = phyWrites(w);
    EXPECT_EQ(slice(phy, 0, 12), berStart(0x1000));
    EXPECT_EQ(slice(phy, 12, phy.size()), c.afterStart);
    if (c.status == 0) {
        EXPECT_NE(r.out.find("Router: START_BER_TEST done\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CONTROLLER_INIT"), std::string::npos) << r.out;
    } else {
        expectResetOnce(r);
    }
}

const Strings kBerLocked = {"0x1348=0x3000", "0x134c=0x0"};
const Strings kResetClears = {"0x18=0x0", "0x1018=0x2190000"};

INSTANTIATE_TEST_SUITE_P(
    Asv, AsvLockWait,
    testing::Values(
        LockCase{"Locked",
                 {{"registers", {{"0x101c", "0x3"}}}},
                 0,
                 "",
                 kBerLocked + Strings{"0x1018=0x3190000", "0x101c=0x1", "0x1340=0xc"}},
        LockCase{"NeverLocked",
                 {{"lock", {"locked", "none"}}},
                 1,
                 "\nERROR: ASV RX Lock Timeout\n",
                 exitSequence(0x1000) + kResetClears},
        LockCase{"LockedAndFailed",
                 {{"lock", {"locked", "failed"}}},
                 1,
                 "\nERROR: ASV RX Lock Failed\n",
                 kBerLocked + exitSequence(0x1000) + kResetClears},
        // Locked on the first wait's read and on the second wait's first
        // read, lost on the read that confirms it.
        LockCase{"LockLost",
                 {{"lock", {"locked", "lost"}}, {"lost_after", 2}},
                 1,
                 "\nERROR: ASV RX Lock Timeout\n",
                 kBerLocked + exitSequence(0x1000) + kResetClears}),
    [](const auto& info) { return std::string(info.param.name); });

// The BERT drives lane 1 and the DUT's lanes are swapped: with lane 0
// enabled, the trial on lane 0 does not lock and the one on lane 1 does.
// Both trials run, each on a link flow of its own, and each counts at the
// device next to the tester; the swap is kept for later runs.
TEST(AsvSwapDetection, FindsTheSwapWithBothTrialsOfThePhase) {
    World w;
    w.startBench({{"txffe", {{"bert_lanes", {1}}, {"lane_swap", true}}}});
    const auto r = runAsv(w, {"-L0", "-L1", "-L", "1", "-Tt", "TXFFE_SWAP_DETECTION"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inOrder(r.out, {"\n*** Check TxFFE Lanes Swap Detection started ***\n",
                                "Check Lane0 - No Lock\n", "Check Lane1 - Locked\n",
                                "\n*** TxFFE Lanes Swap found ***\n"}))
        << r.out;
    EXPECT_EQ(count(r.out, "Check Lane"), 2);
    const auto flags = w.fixtureFlags();
    EXPECT_EQ(std::count(flags.begin(), flags.end(), "-connect_porta"), 2);
    EXPECT_EQ(complianceEvents(w), (Strings{"rx router p0 l0", "rx retimer1 p0 l0",
                                            "rx router p0 l1", "rx retimer1 p0 l1"}));
    Strings counting;
    for (const auto& op : w.operations())
        if (op.rfind("SBER", 0) == 0) counting.push_back(op);
    EXPECT_EQ(counting, Strings{"SBER retimer1 0x240"});
    std::ifstream f(w.sibling("swapTxFFE"));
    std::string swap;
    f >> swap;
    EXPECT_EQ(swap, "True");
    EXPECT_EQ(phyWrites(w), kLinkFlow + kLinkFlow);
}

// ------------------------------------------------------------ exits ---------

struct ExitCase {
    const char* name;
    json scenario;
    Strings args;
    int retimersCtr;   // written to the count file when not negative
    std::string err;   // the message the run ends with, first on the error output
    Strings phy;       // every PHY write, the reset's included
    std::string after{};  // printed before the message, when given
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class AsvExit : public testing::TestWithParam<ExitCase> {};

TEST_P(AsvExit, EndsWithItsMessageAndOneReset) {
    const auto& c = GetParam();
    World w;
    started(w, c.scenario);
    if (c.retimersCtr >= 0) {
        std::filesystem::create_directories(w.dir() / "sem");
        std::ofstream(w.sibling("retimersCtr")) << c.retimersCtr;
    }
    const auto r = runAsv(w, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    expectResetOnce(r);
    EXPECT_EQ(phyWrites(w), c.phy);
    if (!c.after.empty()) {
        EXPECT_NE(r.out.find(c.after), std::string::npos) << r.out;
    }
}

const std::string kUnsupportedRead =
    "\n!!!!    ERROR 0x444d4321- UNSUPPORTED OPERATION (AT : ASV_PHY_READ)    !!!!\n";

std::string unsupported(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "    !!!!!!!!!!!!!!\n";
}

INSTANTIATE_TEST_SUITE_P(
    Asv, AsvExit,
    testing::Values(
        // A router without the vendor operations: the first PHY access of the
        // link flow fails, and so does the reset's; the fixture is still reset.
        ExitCase{"RouterWithoutPhyOperations",
                 {{"dut", {{"phy_ops", false}}}},
                 {"-L0", "-L", "0", "-Tt", "TX"},
                 -1,
                 kUnsupportedRead + kUnsupportedRead,
                 {}},
        ExitCase{"PhyWriteFails",
                 {{"operations", {{{"opcode", "phyw"}, {"code", "ERR "}, {"times", 1}}}}},
                 {"-L0", "-L", "0", "-O", "ENTER_EI_TEST"},
                 -1,
                 "\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (AT : ASV_PHY_WRITE)  "
                 "  !!!!\n",
                 kLinkFlow},
        ExitCase{"TransmitterSlos1",
                 {},
                 {"-L0", "-L", "0", "-Tt", "TX", "-Pa", "SLOS1"},
                 -1,
                 unsupported("ASV Operation SET_TX_COMPLIANCE: unsupported ASV Pattern '15'"),
                 kLinkFlow + kLinkFlow,
                 "Lane 0: TxFFE TxFlow done"},
        ExitCase{"BerCheckerSquareWave",
                 {},
                 {"-L0", "-L", "0", "-O", "START_BER_TEST", "-Pa", "SQ2"},
                 0,
                 unsupported("Operation START_BER_TEST: unsupported ASV Pattern '4'"),
                 kLinkFlow},
        ExitCase{"StartBerFrequencyVariation",
                 {},
                 {"-L0", "-L", "0", "-O", "START_BER_TEST", "-D", "TxFrequencyVariation"},
                 0,
                 unsupported("Operation START_BER_TEST: unsupported dut type '3'"),
                 kLinkFlow},
        // The exit sequence first, on the router's (swapped) lane.
        ExitCase{"EndBerFrequencyVariation",
                 {},
                 {"-L0", "-L1", "-L", "0", "-O", "END_BER_TEST", "-D", "TxFrequencyVariation",
                  "-Sw", "Router"},
                 0,
                 unsupported("Operation END_BER_TEST: unsupported dut type '3'"),
                 exitSequence(0x1000) + Strings{"0x18=0x0", "0x1018=0x2190000"}},
        // Every lane carries the BERT: both trials of the first phase lock.
        ExitCase{"DetectionBothLanesLock",
                 {},
                 {"-L0", "-L1", "-L", "0", "-O", "SET_RX_COMPLIANCE", "-Se", "Detect"},
                 -1,
                 "\n!!!!!!!!!!!!!    Check TxFFE Lane Swap failed (Lane0 Enabled, Both Lanes "
                 "Locked)      !!!!!!!!!!!!!!\n",
                 kLinkFlow + kLinkFlow + kLinkFlow,
                 "Check Lane1 - Locked"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e::asv
