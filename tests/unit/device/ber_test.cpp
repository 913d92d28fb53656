// BER and burst counting: targets per DUT type, result keys and BER texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace tarvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using Ops = std::vector<std::string>;

// Packs the data word an END_BER_TEST answer is read from: the unit count in the low 48 bits, the
// error count from bit 48 up. The shift binds tighter than the OR, so berWord(5, 65535) puts 5 at
// the bottom and fills bits 48 to 63. A count of 2^48 or more would run into the error field, as
// nothing is masked here.
RegValue berWord(RegValue dwords, RegValue errors) { return dwords | errors << 48; }
// The burst layout puts the reset count where berWord has the errors and moves the errors up to
// bit 64. RegValue therefore has to be wider than 64 bits for these tests to work.
RegValue burstWord(RegValue dwords, RegValue resets, RegValue errors) {
    return dwords | resets << 48 | errors << 64;
}

// Answers each target's counting operation with its own data word.
class Counting : public DeviceFixture {
protected:
    // Replaces the fake's completion callback, so a later call drops the earlier answers
    // completely. The map is captured by value and may be a temporary. The fake runs the callback
    // when the opcode is written, so the answers must be set before the driver call.
    void answer(std::map<std::string, RegValue> byTarget) {
        sb.complete = [byTarget](const PortOp& op) {
            const auto it = byTarget.find(op.target);
            // A target without an entry completes normally with zero counters. A driver that
            // addresses the wrong target thus shows up as zeros in the results, not as an error.
            return Completion{.data = it == byTarget.end() ? RegValue(0) : it->second};
        };
    }
    // Keeps the order of the result set, so comparing the returned vector also checks the order in
    // which entries were added.
    std::vector<std::string> keys(const ResultSet& res) {
        std::vector<std::string> k;
        for (const auto& e : res) k.push_back(e.first);
        return k;
    }
};

struct BerTextCase {
    std::string name;
    // Errors come first here, as in berText, while berWord takes the units first. The cases are
    // filled by position, so swapping the two would still compile.
    RegValue errors, dwords;
    std::string text;
};

class BerText : public ::testing::TestWithParam<BerTextCase> {};

TEST_P(BerText, Renders) { EXPECT_EQ(berText(GetParam().errors, GetParam().dwords), GetParam().text); }

// Each unit counts as 32 bits: 1 error in 1024 units is 1 / 32768 = 3.05e-05, and 65534 errors in
// one unit give 65534 / 32 = 2.05e+03. An error count of 65535 reads as Overflow, but zero units
// take precedence and give "-". The case names become test name suffixes, so they must be unique
// and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, BerText,
    ::testing::Values(BerTextCase{"NoUnits", 5, 0, "-"}, BerTextCase{"NoUnitsOverflowed", 65535, 0, "-"},
                      BerTextCase{"NoErrors", 0, 1000, "0.00e+00"},
                      BerTextCase{"OneIn1024Units", 1, 1024, "3.05e-05"},
                      BerTextCase{"Overflow", 65535, 1, "Overflow"},
                      BerTextCase{"JustBelowOverflow", 65534, 1, "2.05e+03"},
                      BerTextCase{"LargestCounter", 1, (RegValue(1) << 48) - 1, "1.11e-16"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Counting, EndBerOnTheRouterPrintsAndReturnsItsCounts) {
    // The literal spells out the layout independently of berWord: 0x0001 above bit 48 is one
    // error, and 0x400 is 1024 units.
    answer({{"AT", 0x0001000000000400}});
    const auto res = dut.END_BER_TEST(
        {.port = 3, .lane = kLane1, .dutType = dutType_Enum::Router, .retimers = 2});
    EXPECT_THAT(res, ElementsAre(Pair("DWCTR", "1024"), Pair("ERRCTR", "1"), Pair("BER", "3.05e-05")));
    EXPECT_EQ(out.str(), "Starting END_BER_TEST Port Operation\nDWCTR:1024\nERRCTR:1\nBER:3.05e-05\n\n");
    // The metadata is port 3 plus 0x40 for Lane1; the same port on Lane0 gives 0x3 in the tests
    // below. The retimer count of 2 adds no operation when the DUT is the router.
    EXPECT_EQ(sb.opStrings(), Ops{"AT:EBER:0x43"});
    // The fake returns its full data word whatever size is asked for, so only the logged read
    // shows that 8 bytes were requested.
    EXPECT_EQ(sb.count("R AT 18/8"), 1);
}

TEST_F(Counting, EndBerForAllGathersEveryRetimerTheCountNames) {
    engine.swapLanes = LaneSwap::Retimer2;
    std::map<std::string, RegValue> data{{"AT", berWord(100, 0)}};
    // Unit and error counts differ per retimer, so results attributed to the wrong index would not
    // match.
    for (int i = 1; i <= 7; ++i) data["RT" + std::to_string(i)] = berWord(1000 + i, i);
    answer(data);
    const auto res =
        dut.END_BER_TEST({.port = 3, .lane = kLane0, .dutType = dutType_Enum::All, .retimers = 7});
    Ops ops{"AT:EBER:0x3", "RT1:EBER:0x0"};
    // With LaneSwap::Retimer2, retimers 2 to 7 get the lane bit 0x40 although Lane0 was asked for,
    // while the router and retimer 1 keep Lane0. Retimer metadata leaves out the port, hence 0x0
    // and not 0x3 for RT1.
    for (int i = 2; i <= 7; ++i) ops.push_back("RT" + std::to_string(i) + ":EBER:0x40");
    EXPECT_EQ(sb.opStrings(), ops) << "router first, then retimers 1 to N";
    // Three entries for the router and for each of the seven retimers, 24 in all. This is an
    // ASSERT because the iterator range below needs at least six entries.
    ASSERT_EQ(res.size(), 3u * 8);
    EXPECT_THAT(keys(res), ::testing::IsSupersetOf({"Ret7_DWCTR", "Ret7_ERRCTR", "Ret7_BER"}));
    // The parentheses matter: they build a vector from the iterator range, whereas braces would
    // make a vector holding the two iterators.
    EXPECT_THAT(std::vector(res.begin(), res.begin() + 6),
                ElementsAre(Pair("DWCTR", "100"), Pair("ERRCTR", "0"), Pair("BER", "0.00e+00"),
                            Pair("Ret1_DWCTR", "1001"), Pair("Ret1_ERRCTR", "1"), Pair("Ret1_BER", "3.12e-05")));
    EXPECT_EQ(res.back(), (std::pair<std::string, std::string>{"Ret7_BER", berText(7, 1007)}));
}

TEST_F(Counting, EndBerEntriesCoverZeroUnitsAndOverflow) {
    // With retimers present a receptacle is counted at RT0; with a count of 0, further down, the
    // same DUT type is counted at AT. Errors without units keep their count in ERRCTR, and only
    // the BER text becomes "-".
    answer({{"RT0", berWord(0, 12)}});
    EXPECT_THAT(
        dut.END_BER_TEST(
            {.port = 3, .lane = kLane0, .dutType = dutType_Enum::Receptacle, .retimers = 2}),
        ElementsAre(Pair("DWCTR", "0"), Pair("ERRCTR", "12"), Pair("BER", "-")));
    EXPECT_EQ(sb.opStrings(), Ops{"RT0:EBER:0x0"});
    answer({{"AT", berWord(5, 65535)}});
    EXPECT_THAT(
        dut.END_BER_TEST(
            {.port = 3, .lane = kLane0, .dutType = dutType_Enum::Receptacle, .retimers = 0}),
        ElementsAre(Pair("DWCTR", "5"), Pair("ERRCTR", "65535"), Pair("BER", "Overflow")));
}

// A count ended by an opcode written a second time may have been ended
// twice: all-zero counters are then the lost measurement, not a result.
TEST_F(Counting, ZeroCountersAfterARepeatedOpcodeWriteAreAFailure) {
    // Each case pairs a driver call with the data word it reads back and whether the call must
    // exit. EndBerCounted shows that one nonzero counter is enough for the result to stand.
    // ReadBurstZeros shows that the rule does not extend to READ_BURST_TEST.
    struct Case {
        const char* name;
        std::function<void()> call;
        RegValue data;
        bool fails;
    };
    for (const Case& c : {
             Case{"EndBerZeros",
                  [&] {
                      dut.END_BER_TEST({.port = 3,
                                        .lane = kLane0,
                                        .dutType = dutType_Enum::Router,
                                        .retimers = 0});
                  },
                  0, true},
             Case{"EndBerCounted",
                  [&] {
                      dut.END_BER_TEST({.port = 3,
                                        .lane = kLane0,
                                        .dutType = dutType_Enum::Router,
                                        .retimers = 0});
                  },
                  berWord(5, 0), false},
             Case{"EndBurstZeros",
                  [&] {
                      dut.END_BURST_TEST({.port = 3,
                                          .lane = kLane0,
                                          .dutType = dutType_Enum::Router,
                                          .retimers = 0});
                  },
                  0, true},
             Case{"ReadBurstZeros",
                  [&] {
                      dut.READ_BURST_TEST({.port = 3,
                                           .lane = kLane0,
                                           .dutType = dutType_Enum::Router,
                                           .retimers = 0});
                  },
                  0, false},
         }) {
        answer({{"AT", c.data}});
        // Makes the fake report a repeat for each opcode write; the write itself is still carried
        // out just once.
        sb.opcodeWrittenAgain = [](RegValue) { return true; };
        // The cases share one fixture, so text left by an earlier failure would otherwise satisfy
        // the search below.
        err.str("");
        // exitStatus returns -1 when the call comes back normally, so -1 stands for success here.
        EXPECT_EQ(exitStatus(c.call), c.fails ? 1 : -1) << c.name;
        EXPECT_EQ(err.str().find("counters read back all zero after the opcode was written a "
                                 "second time") != std::string::npos,
                  c.fails)
            << c.name << err.str();
    }
    // Without a repeated write, zeros are a result like any other.
    sb.opcodeWrittenAgain = nullptr;
    answer({{"AT", 0}});
    EXPECT_EQ(exitStatus([&] {
                  dut.END_BER_TEST(
                      {.port = 3, .lane = kLane0, .dutType = dutType_Enum::Router, .retimers = 0});
              }),
              -1);
}

// The expected operations hold "?BER" in place of the opcode, so one case serves both the ending
// and the reading operation. The keys are listed in the order of the operations.
struct BurstCase {
    std::string name;
    dutType_Enum type;
    int retimers;
    Ops ops;
    std::vector<std::string> keys;
};

// Counting already derives from ::testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class BurstTargets : public Counting, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTargets, ReadEachTargetAndKeyItsEntries) {
    for (bool end : {true, false}) {
        // The fake keeps appending to its record, so the first pass must be cleared before the
        // second is compared. The output is left to accumulate, which lets both headings be
        // checked after the loop.
        sb.ops.clear();
        const BerRequest request{
            .port = 3, .lane = kLane0, .dutType = GetParam().type, .retimers = GetParam().retimers};
        const auto res = end ? dut.END_BURST_TEST(request) : dut.READ_BURST_TEST(request);
        Ops ops = GetParam().ops;
        // Works on a copy of the parameter. An entry without "?BER" would make replace throw
        // std::out_of_range, as find would return npos.
        for (auto& op : ops) op.replace(op.find("?BER"), 4, end ? "BBER" : "RBER");
        EXPECT_EQ(sb.opStrings(), ops);
        EXPECT_EQ(keys(res), GetParam().keys);
    }
    EXPECT_THAT(out.str(), HasSubstr("Starting END_BURST_TEST Port Operation\n"));
    EXPECT_THAT(out.str(), HasSubstr("Starting READ_BURST_TEST Port Operation\n"));
}

// No data word is scripted, so the counters are zero and only targets and keys are checked. For
// All, the retimer comes before the router, the reverse of END_BER_TEST.
INSTANTIATE_TEST_SUITE_P(
    Types, BurstTargets,
    ::testing::Values(
        BurstCase{"Router", dutType_Enum::Router, 3, {"AT:?BER:0x3"}, {"DWCTR", "BRSTRSTCTR", "ERRCTR"}},
        BurstCase{"ReceptacleBehindRetimers", dutType_Enum::Receptacle, 2, {"RT0:?BER:0x0"},
                  {"DWCTR", "BRSTRSTCTR", "ERRCTR"}},
        BurstCase{"AllOneRetimer", dutType_Enum::All, 1, {"RT1:?BER:0x0", "AT:?BER:0x3"},
                  {"Ret1_DWCTR", "Ret1_BRSTRSTCTR", "Ret1_ERRCTR", "DWCTR", "BRSTRSTCTR", "ERRCTR"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Counting, BurstErrorCountComesFromTheThirdWord) {
    // Three different values make any mix-up of the fields visible; the 7 sits at bit 64, beyond
    // what an 8-byte read covers.
    answer({{"AT", burstWord(77, 2, 7)}});
    EXPECT_THAT(dut.END_BURST_TEST(
                    {.port = 3, .lane = kLane0, .dutType = dutType_Enum::Router, .retimers = 0}),
                ElementsAre(Pair("DWCTR", "77"), Pair("BRSTRSTCTR", "2"), Pair("ERRCTR", "7")));
    EXPECT_EQ(sb.count("R AT 18/12"), 1);
}

TEST_F(Counting, StartBerOnAllRetimersThenTheRouter) {
    dut.START_BER_TEST({.port = 3,
                        .lane = kLane0,
                        .pattern = Pattern_Enum::PRBS31,
                        .dutType = dutType_Enum::All,
                        .retimers = 2});
    // The parentheses around Ops keep the preprocessor from splitting the list at its commas into
    // extra macro arguments.
    EXPECT_EQ(sb.opStrings(), (Ops{"RT1:SBER:0x0", "RT2:SBER:0x0", "AT:SBER:0x3"}));
    EXPECT_EQ(out.str(),
              "Starting START_BER_TEST Port Operation\nRetimer#1: START_BER_TEST done\n"
              "Retimer#2: START_BER_TEST done\nRouter: START_BER_TEST done\n");
}

// The operation goes to index 0, yet the progress line names the retimer count: RT0 is addressed
// and "Retimer#2" is printed. The low bits of the metadata stay zero although port 3 was given.
TEST_F(Counting, StartBerOnAReceptacleBehindRetimersNamesTheCount) {
    engine.swapLanes = LaneSwap::RouterAndRetimer2;
    dut.START_BER_TEST({.port = 3,
                        .lane = kLane1,
                        .pattern = Pattern_Enum::SLOS1,
                        .dutType = dutType_Enum::Receptacle,
                        .retimers = 2});
    EXPECT_EQ(sb.opStrings(), Ops{"RT0:SBER:0x1e40"});
    EXPECT_THAT(out.str(), HasSubstr("Retimer#2: START_BER_TEST done\n"));
}

TEST_F(Counting, StartBerOnTheRouterCarriesPatternAndSwappedLane) {
    engine.swapLanes = LaneSwap::Router;
    dut.START_BER_TEST({.port = 5,
                        .lane = kLane0,
                        .pattern = Pattern_Enum::PRBS9,
                        .dutType = dutType_Enum::Router,
                        .retimers = 0});
    // Port 5 gives 0x5, and the router swap turns Lane0 into the 0x40 of Lane1. The remaining
    // 0x400 comes with PRBS9; PRBS31 above adds nothing to the port number.
    EXPECT_EQ(sb.opStrings(), Ops{"AT:SBER:0x445"});
}

struct RejectCase {
    std::string name;
    int op;  // 0 start, 1 end BER, 2 end burst, 3 read burst
    dutType_Enum type;
    int retimers;
    std::string message;
};

class CountingRejects : public Counting, public ::testing::WithParamInterface<RejectCase> {};

// The message is compared in full, including its frame. The empty operation record shows that no
// opcode was written before the exit; register reads would not appear there.
TEST_P(CountingRejects, BeforeAnyPortOperation) {
    const auto& c = GetParam();
    const int status = exitStatus([&] {
        switch (c.op) {
            case 0:
                dut.START_BER_TEST({.port = 0,
                                    .lane = kLane0,
                                    .pattern = Pattern_Enum::PRBS7,
                                    .dutType = c.type,
                                    .retimers = c.retimers});
                break;
            case 1:
                dut.END_BER_TEST(
                    {.port = 0, .lane = kLane0, .dutType = c.type, .retimers = c.retimers});
                break;
            case 2:
                dut.END_BURST_TEST(
                    {.port = 0, .lane = kLane0, .dutType = c.type, .retimers = c.retimers});
                break;
            // Takes op 3, and any other number a new case might use, as a burst read.
            default:
                dut.READ_BURST_TEST(
                    {.port = 0, .lane = kLane0, .dutType = c.type, .retimers = c.retimers});
                break;
        }
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), c.message);
    EXPECT_TRUE(sb.ops.empty());
}

// The '3' is how TxFrequencyVariation is printed, so this text fits only cases of that DUT type.
std::string unsupported(const std::string& name) {
    return "\n!!!!!!!!!!!!!    Operation " + name + ": unsupported dut type '3'    !!!!!!!!!!!!!!\n";
}

// The counts 16 and -1 lie just outside the accepted range of 0 to 15, one on each side.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CountingRejects,
    ::testing::Values(
        RejectCase{"StartFrequencyVariation", 0, dutType_Enum::TxFrequencyVariation, 0, unsupported("START_BER_TEST")},
        RejectCase{"EndFrequencyVariation", 1, dutType_Enum::TxFrequencyVariation, 0, unsupported("END_BER_TEST")},
        RejectCase{"EndBurstFrequencyVariation", 2, dutType_Enum::TxFrequencyVariation, 0,
                   unsupported("END_BURST_TEST")},
        RejectCase{"ReadBurstFrequencyVariation", 3, dutType_Enum::TxFrequencyVariation, 0,
                   unsupported("READ_BURST_TEST")},
        RejectCase{"TooManyRetimers", 1, dutType_Enum::All, 16,
                   "\n!!!!!!!!!!!!!    Operation END_BER_TEST: retimer count 16 out of range 0-15    "
                   "!!!!!!!!!!!!!!\n"},
        RejectCase{"NegativeCount", 0, dutType_Enum::All, -1,
                   "\n!!!!!!!!!!!!!    Operation START_BER_TEST: retimer count -1 out of range 0-15    "
                   "!!!!!!!!!!!!!!\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvex::test
