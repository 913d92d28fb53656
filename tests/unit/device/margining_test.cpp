// Lane margining: the texts of capability values and results, the metadata
// words, and the devices each DUT type reaches with which lane select.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "device/margining_decode.h"
#include "fakes.h"

namespace tarvex::test::margining_cases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Pair;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Ops = std::vector<std::string>;
namespace m = sb::margin;

// Checks lane margining in two layers. The decoding functions turn capability, hardware, software
// and error words into ordered key and text entries, and the request structs pack their fields
// into a metadata word; both are tested by tables without a device. The driver's operations then
// run against the fake sideband, where the tests check which devices are addressed, in which
// order, with which lane select, and what is printed. Input words are mostly built from the field
// definitions in sb::margin, while packed metadata is largely compared with literal numbers.
std::vector<std::string> keys(const ResultSet& res) {
    std::vector<std::string> k;
    for (const auto& e : res) k.push_back(e.first);
    return k;
}

// ---- value texts ----

struct TextCase {
    std::string name;
    // got is computed in the table itself, so one test body covers functions with different
    // signatures.
    std::string got, want;
};
// googletest finds this by argument-dependent lookup and prints the name. Without it a failure
// would show the struct as raw bytes, which say nothing to a reader. The other case types below do
// the same.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Texts : public ::testing::TestWithParam<TextCase> {};

// Voltage codes map to 74 + 2 x code millivolts, so 63 gives 200 and 255 gives 584. Time codes map
// to 0.2 + 0.01 x code UI without trailing zeros, so 10 gives 0.3 and 31 gives 0.51.
TEST_P(Texts, ReadAsListed) { EXPECT_EQ(GetParam().got, GetParam().want); }

using margining::berContourText;
using margining::berLevelLine;
using margining::timeOffsetText;
using margining::voltageOffsetText;

// The exponent is 12 minus half the code, rounded down, and odd codes add the factor 3: code 15
// gives 12 - 7 = 5 and "3 x 1e-5.0". Codes above 16 are reserved. Below zero the halving must
// round down and not towards zero: -1 halves to -1 and gives 1e-13.0, where truncation would give
// 1e-12.0. INT_MIN halves to -1073741824, so the exponent is 1073741836, and negating the code
// itself would overflow.
INSTANTIATE_TEST_SUITE_P(
    Values, Texts,
    ::testing::Values(TextCase{"Contour0", berContourText(0), "1e-12.0 (0)"},
                      TextCase{"Contour1", berContourText(1), "3 x 1e-12.0 (1)"},
                      TextCase{"Contour15", berContourText(15), "3 x 1e-5.0 (15)"},
                      TextCase{"Contour16", berContourText(16), "1e-4.0 (16)"},
                      TextCase{"Contour17", berContourText(17), "Reserved"},
                      TextCase{"Contour31", berContourText(31), "Reserved"},
                      TextCase{"Level0", berLevelLine(0), "Ber Level Contour = 1e-12.0"},
                      TextCase{"Level15", berLevelLine(15), "Ber Level Contour = 3 x 1e-5.0"},
                      TextCase{"Level17", berLevelLine(17), "Ber Level Contour Reserved"},
                      // -Mb is not range-checked: odd and even below zero follow the same rule.
                      TextCase{"LevelMinus1", berLevelLine(-1), "Ber Level Contour = 3 x 1e-13.0"},
                      TextCase{"LevelMinus2", berLevelLine(-2), "Ber Level Contour = 1e-13.0"},
                      TextCase{"LevelLowest", berLevelLine(INT_MIN),
                               "Ber Level Contour = 1e-1073741836.0"},
                      TextCase{"Voltage0", voltageOffsetText(0), "74mV     (0)"},
                      TextCase{"Voltage63", voltageOffsetText(63), "200mV     (63)"},
                      TextCase{"Voltage255", voltageOffsetText(255), "584mV     (255)"},
                      TextCase{"Time0", timeOffsetText(0), "0.2UI     (0)"},
                      TextCase{"Time1", timeOffsetText(1), "0.21UI     (1)"},
                      TextCase{"Time10", timeOffsetText(10), "0.3UI     (10)"},
                      TextCase{"Time31", timeOffsetText(31), "0.51UI     (31)"}),
    [](const auto& info) { return info.param.name; });

// ---- capability values ----

const Entries kZeroCapability = {
    {"ReceiverLaneMarginingMode", "Reserved"},
    {"TwoLaneMargining", "Each Lane is tested separately"},
    {"IndependentHighLowVoltageMargin", "minimum between the high and low voltage margins"},
    {"TimeMargining_Supported", "False"},
    {"MandatoryVoltageMarginSteps", "0"},
    {"MandatoryMaximumVoltageOffset", "74mV     (0)"},
    {"OptionalVoltageOffsetRange_Supported", "False"},
    {"OptionalVoltageMarginSteps", "0"},
    {"OptionalMaximumVoltageOffset", "74mV     (0)"},
    {"DestructiveTimeMargining", "Non-Destructive"},
    {"IndependentLeftRightTimingMargin", "minimum between the left and right time margins"},
    {"TimeMarginSteps", "0"},
    {"MaximumTimeOffset", "0.2UI     (0)"},
    {"MinBERLevelContourSupport", "1e-12.0 (0)"},
    {"MaxBERLevelContourSupport", "1e-12.0 (0)"}};

struct CapabilityCase {
    std::string name;
    RegValue value;
    // A partial list keeps the cases short; the test checks the full set of keys separately.
    Entries want;  // these entries among the fifteen
};
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

class Capability : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(Capability, DecodesEveryFieldInTableOrder) {
    ResultSet res;
    margining::capabilityEntries(GetParam().value, res);
    // kZeroCapability serves as the reference for key order. This catches a missing, extra,
    // repeated or misplaced entry, which the subset match below would let through because it
    // ignores order and the remaining entries.
    EXPECT_EQ(keys(res), keys(kZeroCapability));
    EXPECT_THAT(GetParam().want, IsSubsetOf(res));
}

// Bits 27-31 and bit 63 belong to no field, so setting them must read like zero. In "AllOnes" the
// shift by 64 leaves the low 64 bits set in the wider RegValue, which drives each field to its
// largest code: 7 bits give 127 steps, 6 bits give voltage code 63, 8 bits give 255 and 5 bits
// give 31.
INSTANTIATE_TEST_SUITE_P(
    Values, Capability,
    ::testing::Values(
        CapabilityCase{"AllZeros", 0, kZeroCapability},
        CapabilityCase{"OnlyIgnoredBits", RegValue(0x1F) << 27 | RegValue(1) << 63,
                       kZeroCapability},
        CapabilityCase{"FirstCodes",
                       m::kMode.put(1) | m::kIndependentHighLow.put(1) |
                           m::kIndependentLeftRight.put(1) | m::kMaxTimeOffset.put(1) |
                           m::kMinBerContour.put(15) | m::kMaxBerContour.put(16),
                       {{"ReceiverLaneMarginingMode", "only HW mode supported"},
                        {"IndependentHighLowVoltageMargin",
                         "either the high voltage margin or the low voltage margin"},
                        {"IndependentLeftRightTimingMargin",
                         "either the left margin or the right time margin"},
                        {"MaximumTimeOffset", "0.21UI     (1)"},
                        {"MinBERLevelContourSupport", "3 x 1e-5.0 (15)"},
                        {"MaxBERLevelContourSupport", "1e-4.0 (16)"}}},
        CapabilityCase{
            "SecondCodes",
            m::kMode.put(2) | m::kIndependentHighLow.put(2) | m::kIndependentLeftRight.put(2) |
                m::kMaxBerContour.put(17),
            {{"ReceiverLaneMarginingMode", "only SW mode supported"},
             {"IndependentHighLowVoltageMargin",
              "both the high voltage margin and the low voltage margin"},
             {"IndependentLeftRightTimingMargin", "both the left margin and the right margin"},
             {"MaxBERLevelContourSupport", "Reserved"}}},
        // Every bit set: the largest numbers and the reserved codes.
        CapabilityCase{"AllOnes",
                       ~RegValue(0) >> 64,
                       {{"ReceiverLaneMarginingMode", "Both HW mode and SW mode supported"},
                        {"TwoLaneMargining", "Both Lanes can be tested simultaneously"},
                        {"IndependentHighLowVoltageMargin", "Reserved"},
                        {"TimeMargining_Supported", "True"},
                        {"MandatoryVoltageMarginSteps", "127"},
                        {"MandatoryMaximumVoltageOffset", "200mV     (63)"},
                        {"OptionalVoltageOffsetRange_Supported", "True"},
                        {"OptionalVoltageMarginSteps", "127"},
                        {"OptionalMaximumVoltageOffset", "584mV     (255)"},
                        {"DestructiveTimeMargining", "Destructive"},
                        {"IndependentLeftRightTimingMargin", "Reserved"},
                        {"TimeMarginSteps", "31"},
                        {"MaximumTimeOffset", "0.51UI     (31)"},
                        {"MinBERLevelContourSupport", "Reserved"},
                        {"MaxBERLevelContourSupport", "Reserved"}}}),
    [](const auto& info) { return info.param.name; });

// ---- hardware margining ----

// A result word: the echoed request in bits 0-10, margins above.
RegValue hwResult(unsigned laneSelect, bool timing, bool high, RegValue margins = 0) {
    // Lane selects 0 and 1 name one lane and 7 means both. Other codes, such as 3, read as
    // "Unknown" and produce no margins.
    return m::kLaneSelect.put(laneSelect) | m::kTimingTest.put(timing) |
           m::kHighRightSide.put(high) | margins;
}

struct HwCase {
    std::string name;
    MarginTest test;
    MarginSide side;
    MarginIndependent independent;
    // What the DUT sends back, including its echo of the request, which need not agree with test
    // and side above.
    RegValue result;
    Entries want;  // every entry, in order
};
void PrintTo(const HwCase& c, std::ostream* os) { *os << c.name; }

class HwResult : public ::testing::TestWithParam<HwCase> {};

TEST_P(HwResult, KeysFollowTheRequestAndTheLanesExecuted) {
    const auto& c = GetParam();
    ResultSet res;
    // Both sides matter: the request decides the words in the margin keys and how many sides are
    // listed, while the result decides the MarginTest and LaneSelect texts and which lanes appear.
    margining::hwResultEntries(c.result,
                               {.test = c.test, .side = c.side, .independent = c.independent}, res);
    // The whole list is compared, so an entry too many or out of order fails as well.
    EXPECT_EQ(res, c.want);
}

const auto kTiming = MarginTest::Timing;
const auto kVoltage = MarginTest::Voltage;
const auto kHigh = MarginSide::HighRight;
const auto kLow = MarginSide::LowLeft;

// Lane 0: high 5, low 6 beyond the maximum; lane 1: high 7 beyond, low 8.
const RegValue kMargins = m::kLane0High.put(5) | m::kLane0Low.put(6) | m::kLane0LowExceeds.put(1) |
                          m::kLane1High.put(7) | m::kLane1HighExceeds.put(1) | m::kLane1Low.put(8);

// "Both" lists the high or right side and then the low or left side of each lane. "Either" lists
// only the requested side, so a low request on lane 0 reads 6. "Min" reads the high field whatever
// side was requested: "TimingMinOnLane1" asks for the left side and still expects 7 with its flag
// set, not 8.
INSTANTIATE_TEST_SUITE_P(
    Values, HwResult,
    ::testing::Values(
        HwCase{"TimingBothOnBothLanes",
               kTiming,
               kHigh,
               MarginIndependent::Both,
               hwResult(7, true, true, kMargins) | m::kHwBerContour.put(16) |
                   m::kHwOptionalRange.put(1),
               {{"MarginTest", "Timing Right"},
                {"LaneSelect", "All Lanes"},
                {"BerLevelContour", "16"},
                {"EnableOptionalVoltageOffsetRange", "True"},
                {"Lane0_RightMargin", "5"},
                {"Lane0_RightMarginExceedsMaximumTimingOffset", "False"},
                {"Lane0_LeftMargin", "6"},
                {"Lane0_LeftMarginExceedsMaximumTimingOffset", "True"},
                {"Lane1_RightMargin", "7"},
                {"Lane1_RightMarginExceedsMaximumTimingOffset", "True"},
                {"Lane1_LeftMargin", "8"},
                {"Lane1_LeftMarginExceedsMaximumTimingOffset", "False"}}},
        HwCase{"VoltageEitherLowOnLane0",
               kVoltage,
               kLow,
               MarginIndependent::Either,
               hwResult(0, false, false, kMargins),
               {{"MarginTest", "Voltage Low"},
                {"LaneSelect", "Lane0"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane0_LowMargin", "6"},
                {"Lane0_LowMarginExceedsMaximumVoltageOffset", "True"}}},
        HwCase{"TimingEitherRightOnLane1",
               kTiming,
               kHigh,
               MarginIndependent::Either,
               hwResult(1, true, true, kMargins),
               {{"MarginTest", "Timing Right"},
                {"LaneSelect", "Lane1"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane1_RightMargin", "7"},
                {"Lane1_RightMarginExceedsMaximumTimingOffset", "True"}}},
        // Lane 1's minimum key is singular where lane 0's is plural.
        HwCase{"VoltageMinOnBothLanes",
               kVoltage,
               kLow,
               MarginIndependent::Min,
               hwResult(7, false, true, kMargins),
               {{"MarginTest", "Voltage High"},
                {"LaneSelect", "All Lanes"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane0_Minimum_between_High_and_Low_Margins", "5"},
                {"Lane0_Minimum_between_High_and_Low_MarginExceedsMaximumVoltageOffset", "False"},
                {"Lane1_Minimum_between_High_and_Low_Margin", "7"},
                {"Lane1_Minimum_between_High_and_Low_MarginExceedsMaximumVoltageOffset", "True"}}},
        HwCase{"TimingMinOnLane1",
               kTiming,
               kLow,
               MarginIndependent::Min,
               hwResult(1, true, false, kMargins),
               {{"MarginTest", "Timing Left"},
                {"LaneSelect", "Lane1"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane1_Minimum_between_Right_and_Left_Margin", "7"},
                {"Lane1_Minimum_between_Right_and_Left_MarginExceedsMaximumTimingOffset", "True"}}},
        HwCase{"HighestMarginAndFlag",
               kVoltage,
               kHigh,
               MarginIndependent::Both,
               hwResult(0, false, true, m::kLane0High.put(0x7F) | m::kLane0HighExceeds.put(1)),
               {{"MarginTest", "Voltage High"},
                {"LaneSelect", "Lane0"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane0_HighMargin", "127"},
                {"Lane0_HighMarginExceedsMaximumVoltageOffset", "True"},
                {"Lane0_LowMargin", "0"},
                {"Lane0_LowMarginExceedsMaximumVoltageOffset", "False"}}},
        // The keys take the request's words, the MarginTest text the result's.
        HwCase{"ResultEchoesTheOtherKind",
               kTiming,
               kHigh,
               MarginIndependent::Either,
               hwResult(0, false, false, kMargins),
               {{"MarginTest", "Voltage Low"},
                {"LaneSelect", "Lane0"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"},
                {"Lane0_RightMargin", "5"},
                {"Lane0_RightMarginExceedsMaximumTimingOffset", "False"}}},
        HwCase{"UnknownLaneSelectHasNoLaneEntries",
               kTiming,
               kHigh,
               MarginIndependent::Both,
               hwResult(3, true, true, kMargins),
               {{"MarginTest", "Timing Right"},
                {"LaneSelect", "Unknown"},
                {"BerLevelContour", "0"},
                {"EnableOptionalVoltageOffsetRange", "False"}}}),
    [](const auto& info) { return info.param.name; });

// ---- metadata words ----

struct WordCase {
    std::string name;
    // want may itself be a packed request, which lets a case state that two different requests
    // give the same word.
    RegValue got, want;
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class Metadata : public ::testing::TestWithParam<WordCase> {};

TEST_P(Metadata, PacksTheFieldsUnmasked) {
    // Compared as hex text, so that a mismatch can be read bit by bit.
    EXPECT_EQ(hexValue(GetParam().got), hexValue(GetParam().want));
}

using margining::HwRequest;
using margining::SwRequest;

// Lane select fills bits 0-2, timing is 0x8 and high or right is 0x10. Hardware requests put the
// contour at bit 5 and the optional range at 0x400: 0x400 + (17 << 5 = 0x220) + 0x10 + 1 = 0x631.
// Software requests put the optional range at 0x20, the offset at bit 6 and the counter action at
// bit 13: 0x4000 + (5 << 6 = 0x140) + 0x10 = 0x4150. Nothing is masked, so contour 32 becomes
// 0x400 and offset 128 becomes 0x2000, the bit of Clear.
INSTANTIATE_TEST_SUITE_P(
    Values, Metadata,
    ::testing::Values(
        WordCase{"HwLane1VoltageHighContour17Optional",
                 HwRequest{.lane = kLane1,
                           .test = kVoltage,
                           .side = kHigh,
                           .berLevel = 17,
                           .optionalRange = true}
                     .metadata(),
                 0x631},
        WordCase{"HwTimingLeftBothLanes",
                 HwRequest{.lane = kBothLanes, .test = kTiming, .side = kLow}.metadata(), 0xf},
        WordCase{
            "HwContour32RunsIntoTheOptionalRangeBit",
            HwRequest{.lane = kLane0, .test = kVoltage, .side = kLow, .berLevel = 32}.metadata(),
            0x400},
        WordCase{"SwVoltageHighOffset5Start",
                 SwRequest{.lane = kLane0,
                           .test = kVoltage,
                           .side = kHigh,
                           .offset = 5,
                           .errorCounter = ErrorCounter::Start}
                     .metadata(),
                 0x4150},
        WordCase{
            "SwOffset128WithNopIsClearWithOffset0",
            SwRequest{.lane = kLane0, .test = kVoltage, .side = kLow, .offset = 128}.metadata(),
            SwRequest{
                .lane = kLane0, .test = kVoltage, .side = kLow, .errorCounter = ErrorCounter::Clear}
                .metadata()},
        WordCase{"SwEveryField",
                 SwRequest{.lane = kBothLanes,
                           .test = kTiming,
                           .side = kHigh,
                           .optionalRange = true,
                           .offset = 127,
                           .errorCounter = ErrorCounter::Stop}
                     .metadata(),
                 0x7fff}),
    [](const auto& info) { return info.param.name; });

// ---- software margining results ----

TEST(SwResult, OffsetKeyFollowsTheCallAndTheWholeFieldComesBack) {
    // The offset key comes from the kind passed by the caller, while the MarginTest text comes
    // from the word. The two are made to disagree in both halves of this test, so neither can be
    // derived from the other unnoticed.
    ResultSet res;
    // Timing call, the DUT echoes bit 3 clear; offset 100 needs bits 6-12.
    margining::swResultEntries(m::kLaneSelect.put(7) | m::kSwEnabled.put(1) |
                                   m::kSwOptionalRange.put(1) | m::kSwOffset.put(100),
                               kTiming, res, "Ret2_");
    EXPECT_EQ(res, (Entries{{"Ret2_LaneSelect", "All Lanes"},
                            {"Ret2_MarginTest", "False"},
                            {"Ret2_EnableMarginTests", "True"},
                            {"Ret2_EnableOptionalVoltageOffsetRange", "True"},
                            {"Ret2_TimingOffset", "100"}}));
    // The decoder appends to res, so the first half's entries have to go before the second is
    // compared.
    res.clear();
    // The opposite mismatch: bit 3 is set although the call is for voltage. Lane select 5 is no
    // known code, and without a prefix argument the keys stand bare.
    margining::swResultEntries(m::kLaneSelect.put(5) | m::kTimingTest.put(1), kVoltage, res);
    EXPECT_THAT(res, ElementsAre(Pair("LaneSelect", "Unknown"), Pair("MarginTest", "True"),
                                 Pair("EnableMarginTests", "False"),
                                 Pair("EnableOptionalVoltageOffsetRange", "False"),
                                 Pair("VoltageOffset", "0")));
}

TEST(SwErrors, EachLaneHasFourBitsAndTheRestIsIgnored) {
    ResultSet res;
    // 0xA3 splits into 3 for lane 0 in the low four bits and 0xA, printed as decimal 10, for lane
    // 1 in the next four.
    margining::swErrorEntries(0xA3, res);
    // Appended behind the first two entries. The upper 24 bits are set as well and must not reach
    // the counters, which stop at 15.
    margining::swErrorEntries(0xFFFFFFFF, res, "Ret1_");
    EXPECT_EQ(res, (Entries{{"Lane0_ErrorCounter", "3"},
                            {"Lane1_ErrorCounter", "10"},
                            {"Ret1_Lane0_ErrorCounter", "15"},
                            {"Ret1_Lane1_ErrorCounter", "15"}}));
}

// ---- the driver's operations ----

class Margining : public DeviceFixture {
protected:
    // What the dispatcher would have built the requests from.
    dutType_Enum dutType = dutType_Enum::Router;
    // Goes into link() alone; lane 0 stays enabled in each request.
    bool lane1 = true;
    int retimers = 0;  // the count handed over to the queries

    // Queries take the retimer count from the caller. The margining runs have no such field: they
    // learn the count from the link, which the tests set through sb.dutRetimers.
    MarginQueryRequest query() const { return {.dutType = dutType, .retimers = retimers}; }
    LinkRequest link(TestedLane lane) const {
        return {.port = 3, .lane0 = true, .lane1 = lane1, .lane = lane, .dutType = dutType};
    }
    // Each target's port operation completes with this data and metadata.
    void answer(std::map<std::string, RegValue> byTarget) {
        // The map is captured by value because the hook is called long after answer() has
        // returned.
        sb.complete = [byTarget](const PortOp& op) {
            const auto it = byTarget.find(op.target);
            // A target that is not listed answers zero, which decodes as an ordinary all-zero word
            // and not as a failure.
            const RegValue v = it == byTarget.end() ? RegValue(0) : it->second;
            // The value is placed in both words because the operations differ in where they fetch
            // their result: the capability query reads register 18 and the error query register 9.
            return Completion{.data = v, .metadata = v};
        };
    }
    // Timing on the right side packs to 0x18 plus the lane select, the number that the expected
    // operations below are built on.
    MarginingRun hw(TestedLane lane = kLane0,
                    MarginIndependent independent = MarginIndependent::Both) {
        return dut.RUN_HW_LANE_MARGINING(
            {.link = link(lane), .test = kTiming, .side = kHigh, .independent = independent});
    }
    // Offset 100 does not fit into the low result byte, so it also shows whether enough bytes are
    // read back.
    MarginingRun sw(TestedLane lane = kLane0) {
        return dut.RUN_SW_LANE_MARGINING({.link = link(lane),
                                          .test = kTiming,
                                          .side = kHigh,
                                          .offset = 100,
                                          .errorCounter = ErrorCounter::Nop});
    }
};

struct QueryCase {
    std::string name;
    dutType_Enum type;
    std::optional<int> retimers;  // the count handed over
    // Targets in the order they must be addressed; the test adds the operation's code to each.
    Ops ops;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class Queries : public Margining, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Queries, ReachEveryDeviceOfTheTypeWithoutMetadata) {
    const auto& c = GetParam();
    dutType = c.type;
    retimers = c.retimers.value_or(0);
    std::map<std::string, RegValue> answers;
    // Retimer i answers 0x10 * i + 1, which the error query reads as 1 on lane 0 and i on lane 1.
    // Each retimer's counters can thus be told apart: RT3 answers 0x31, giving 1 and 3.
    for (int i = 0; i <= 3; ++i) answers["RT" + std::to_string(i)] = 0x10 * i + 1;
    answer(answers);
    const auto caps = dut.READ_LANE_MARGIN_CAP(query());
    Ops rdcp = c.ops;
    for (auto& op : rdcp) op += ":RDCP";
    EXPECT_EQ(sb.opStrings(), rdcp);
    // Fifteen entries per device, the same number as in kZeroCapability.
    EXPECT_EQ(caps.size(), 15 * c.ops.size());
    // This total has to be checked before the second query. Only the list of operations is cleared
    // in between; the log goes on growing.
    EXPECT_EQ(sb.count("R "), static_cast<int>(2 * c.ops.size())) << "opcode, then 8 data bytes";
    EXPECT_EQ(sb.count("R " + c.ops.front() + " 18/8"), 1);

    sb.ops.clear();
    const auto errors = dut.READ_SW_MARGIN_ERR(query());
    Ops rdsw = c.ops;
    for (auto& op : rdsw) op += ":RDSW";
    EXPECT_EQ(sb.opStrings(), rdsw);
    EXPECT_EQ(sb.count("R " + c.ops.front() + " 9/4"), 1);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(errors.size(), 2 * c.ops.size());
    if (c.ops.size() > 1) {
        // Entries 0 and 1 belong to the first device and have no prefix, so entry 2 opens the
        // second device.
        EXPECT_EQ(errors[2], (std::pair<std::string, std::string>{"Ret1_Lane0_ErrorCounter", "1"}));
        // With four devices the last entry is "Ret3_Lane1_ErrorCounter" with the value 3.
        EXPECT_EQ(errors.back(),
                  (std::pair<std::string, std::string>{
                      "Ret" + std::to_string(c.ops.size() - 1) + "_Lane1_ErrorCounter",
                      std::to_string(c.ops.size() - 1)}));
    }
    EXPECT_THAT(out.str(), HasSubstr("Starting READ_LANE_MARGIN_CAP Port Operation\n"));
    EXPECT_THAT(out.str(), HasSubstr("Starting READ_SW_MARGIN_ERR Port Operation\n"));
    EXPECT_EQ(sb.connects, 0) << "the queries never re-plug";
}

INSTANTIATE_TEST_SUITE_P(
    Types, Queries,
    ::testing::Values(QueryCase{"Router", dutType_Enum::Router, 2, {"AT"}},
                      // The count names retimers only for All.
                      QueryCase{"Receptacle", dutType_Enum::Receptacle, 2, {"RT0"}},
                      QueryCase{"ReceptacleWithoutCount", dutType_Enum::Receptacle, {}, {"RT0"}},
                      QueryCase{
                          "AllThreeRetimers", dutType_Enum::All, 3, {"AT", "RT1", "RT2", "RT3"}},
                      QueryCase{"AllNoRetimers", dutType_Enum::All, 0, {"AT"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Margining, CapabilitiesOfSeveralDevicesPrintInOrderWithPrefixes) {
    dutType = dutType_Enum::All;
    retimers = 2;
    // RT1 is left out and answers zero, so only the entry from RT2 differs from the all-zero
    // texts.
    answer({{"AT", 0}, {"RT2", m::kMode.put(3)}});
    dut.READ_LANE_MARGIN_CAP(query());
    const std::string text = out.str();
    // One start line, 3 x 15 = 45 entries and a single closing blank line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 45 + 1);
    EXPECT_THAT(text, HasSubstr("Starting READ_LANE_MARGIN_CAP Port Operation\n"
                                "ReceiverLaneMarginingMode:Reserved\n"));
    // The match spans the change from one device to the next, so a blank line or a second start
    // line between them would break it.
    EXPECT_THAT(text, HasSubstr("MaxBERLevelContourSupport:1e-12.0 (0)\n"
                                "Ret1_ReceiverLaneMarginingMode:Reserved\n"));
    EXPECT_THAT(text, HasSubstr("Ret2_ReceiverLaneMarginingMode:Both HW mode and SW mode "
                                "supported\n"));
    EXPECT_THAT(text, ::testing::EndsWith("Ret2_MaxBERLevelContourSupport:1e-12.0 (0)\n\n"));
}

struct RejectCase {
    std::string name;
    dutType_Enum type;
    int retimers;
    std::string message;  // after "Operation " + the operation's name
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class QueryRejects : public Margining, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(QueryRejects, BeforeAnyPortOperation) {
    const auto& c = GetParam();
    dutType = c.type;
    retimers = c.retimers;
    // Both queries must refuse the same inputs with the same text, apart from the operation's
    // name.
    for (const std::string name : {"READ_LANE_MARGIN_CAP", "READ_SW_MARGIN_ERR"}) {
        // The error stream collects over both passes, and the comparison below is exact.
        err.str("");
        EXPECT_EQ(exitStatus([&] {
                      name == "READ_SW_MARGIN_ERR" ? dut.READ_SW_MARGIN_ERR(query())
                                                   : dut.READ_LANE_MARGIN_CAP(query());
                  }),
                  1);
        EXPECT_EQ(err.str(), "\n!!!!!!!!!!!!!    Operation " + name + c.message);
    }
    // Checked after both passes: the inputs are refused before the first device is addressed, so a
    // count of 16 does not lead to a partial run over the valid retimers.
    EXPECT_TRUE(sb.ops.empty());
}

// 16 is the first count beyond the retimer index range of 0-15. The '3' in the other message is
// the numeric value of the enumerator.
INSTANTIATE_TEST_SUITE_P(
    Inputs, QueryRejects,
    ::testing::Values(RejectCase{"FrequencyVariation", dutType_Enum::TxFrequencyVariation, 0,
                                 ": unsupported dut type '3'    !!!!!!!!!!!!!!\n"},
                      RejectCase{"CountBeyondTheRetimerIndex", dutType_Enum::All, 16,
                                 ": retimer count 16 out of range 0-15    !!!!!!!!!!!!!!\n"}),
    [](const auto& info) { return info.param.name; });

struct RunCase {
    std::string name;
    dutType_Enum type;
    // How many retimers the fake DUT reports during bring-up, which decides whether a receptacle
    // counts as standing behind retimers.
    unsigned retimers;
    LaneSwap swap;
    TestedLane lane;
    // The lane select depends on the device as well as on the lane, since swaps are applied per
    // device.
    Ops ops;  // after TX_XTALK, with the lane select each device got
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class HwTargets : public Margining, public ::testing::WithParamInterface<RunCase> {};

TEST_P(HwTargets, MarginEveryDeviceOfTheTypeWithItsLaneSelect) {
    const auto& c = GetParam();
    dutType = c.type;
    // A swap exchanges lane selects 0 and 1 but leaves 7 for both lanes alone. In
    // "AllSecondRetimerSwapped" lane 1 goes out as 0x18 to the router, as 0x19 to RT1, and as 0x18
    // to RT2 and also to RT3, so the second retimer's swap carries on to the one behind it.
    engine.swapLanes = c.swap;
    sb.dutRetimers = c.retimers;
    const auto run = hw(c.lane);
    // The count comes back from the link; the fixture's retimers member stays 0 here.
    EXPECT_EQ(run.retimers, static_cast<int>(c.retimers));
    Ops ops{"AT:TXCM:0x1c3"};  // crosstalk on both lanes even without -X
    ops.insert(ops.end(), c.ops.begin(), c.ops.end());
    EXPECT_EQ(sb.opStrings(), ops);
    EXPECT_EQ(err.str(), "");
}

// Timing, right side: lane select + 0x18.
INSTANTIATE_TEST_SUITE_P(
    Types, HwTargets,
    ::testing::Values(
        RunCase{"Router", dutType_Enum::Router, 1, LaneSwap::None, kLane0, {"AT:RHMG:0x18"}},
        RunCase{
            "RouterSwapped", dutType_Enum::Router, 0, LaneSwap::Router, kLane0, {"AT:RHMG:0x19"}},
        RunCase{"BothLanesNeverSwap",
                dutType_Enum::Router,
                0,
                LaneSwap::Router,
                kBothLanes,
                {"AT:RHMG:0x1f"}},
        // Behind retimers: the router's lane state machine off first (router
        // swap), then the retimer next to the tester, never swapped.
        RunCase{"ReceptacleBehindRetimers",
                dutType_Enum::Receptacle,
                2,
                LaneSwap::Router,
                kLane0,
                {"AT:RXCM:0x43", "RT0:RHMG:0x18"}},
        RunCase{"ReceptacleBehindRetimersBothLanes",
                dutType_Enum::Receptacle,
                1,
                LaneSwap::None,
                kBothLanes,
                {"AT:RXCM:0x3", "AT:RXCM:0x43", "RT0:RHMG:0x1f"}},
        // Without retimers the receptacle takes the router's swap.
        RunCase{"ReceptacleAlone",
                dutType_Enum::Receptacle,
                0,
                LaneSwap::Router,
                kLane0,
                {"RT0:RHMG:0x19"}},
        RunCase{"AllSecondRetimerSwapped",
                dutType_Enum::All,
                3,
                LaneSwap::RouterAndRetimer2,
                kLane1,
                {"AT:RHMG:0x18", "RT1:RHMG:0x19", "RT2:RHMG:0x18", "RT3:RHMG:0x18"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Margining, HwRunPrintsTheContourLineThenEachDevicesEntries) {
    dutType = dutType_Enum::All;
    sb.dutRetimers = 1;
    // The router reports real margins and the retimer an echo with zero margins, so entries taken
    // from the wrong device would show.
    answer({{"AT", hwResult(0, true, true, kMargins)}, {"RT1", hwResult(0, true, true)}});
    const auto run = dut.RUN_HW_LANE_MARGINING({.link = link(kLane0),
                                                .test = kTiming,
                                                .side = kHigh,
                                                .optionalRange = true,
                                                .berLevel = 17,
                                                .independent = MarginIndependent::Either});
    // 0x400 for the optional range + (17 << 5 = 0x220) + 0x18 for timing right on lane 0 = 0x638.
    // The contour line calls the code reserved, but that does not stop the request.
    EXPECT_EQ(sb.ops.back().metadata, RegValue(0x638)) << "code 17 sent all the same";
    // "Either" leaves one margin and its flag per device, so each contributes six keys, the
    // retimer's with the prefix.
    EXPECT_THAT(keys(run.results),
                ElementsAre("MarginTest", "LaneSelect", "BerLevelContour",
                            "EnableOptionalVoltageOffsetRange", "Lane0_RightMargin",
                            "Lane0_RightMarginExceedsMaximumTimingOffset", "Ret1_MarginTest",
                            "Ret1_LaneSelect", "Ret1_BerLevelContour",
                            "Ret1_EnableOptionalVoltageOffsetRange", "Ret1_Lane0_RightMargin",
                            "Ret1_Lane0_RightMarginExceedsMaximumTimingOffset"));
    const std::string text = out.str();
    EXPECT_THAT(text, HasSubstr("Lane 0: TxFFE TxFlow started"));
    // The margining run goes through TxFFE without asking the operator for a BERT preset.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Set BERT preset")));
    // Fixes the order: equalization ends, then comes the contour line, then the first device's
    // entries.
    EXPECT_THAT(text, HasSubstr("Lane 0: TxFFE RxFlow done\nBer Level Contour Reserved\n"
                                "MarginTest:Timing Right\n"));
    EXPECT_EQ(text.rfind("Starting RUN_HW_LANE_MARGINING Port Operation\n", 0), 0u);
    EXPECT_THAT(text, ::testing::EndsWith("Ret1_Lane0_RightMarginExceedsMaximumTimingOffset:"
                                          "False\n\n"));
}

TEST_F(Margining, UnsupportedTypeFailsOnlyAfterTheLinkAndTxffe) {
    dutType = dutType_Enum::TxFrequencyVariation;
    EXPECT_EQ(exitStatus([&] { hw(); }), 1);
    EXPECT_EQ(err.str(),
              "\n!!!!!!!!!!!!!    Operation RUN_HW_LANE_MARGINING: unsupported dut type "
              "'3'    !!!!!!!!!!!!!!\n");
    // Only the crosstalk step reached a device. Unlike the queries, a run checks the type when it
    // addresses the devices, after the link is up.
    EXPECT_EQ(sb.opStrings(), Ops{"AT:TXCM:0x1c3"});
    EXPECT_THAT(out.str(), HasSubstr("Ber Level Contour = 1e-12.0\nCONTROLLER_INIT starting"));

    // The software run follows on the same fixture, so the first error text must be cleared for an
    // exact comparison.
    err.str("");
    EXPECT_EQ(exitStatus([&] { sw(); }), 1);
    EXPECT_EQ(err.str(),
              "\n!!!!!!!!!!!!!    Operation RUN_SW_LANE_MARGINING: unsupported dut type "
              "'3'    !!!!!!!!!!!!!!\n");
}

class SwTargets : public Margining, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SwTargets, MarginEveryDeviceOfTheTypeWithItsLaneSelect) {
    const auto& c = GetParam();
    dutType = c.type;
    // Behind retimers the router swap touches only the router's lane state machine step: lane 1
    // goes out as 0x3 to AT but as 0x1919 to RT0. Alone, RT0 takes the swap itself and gets
    // 0x1918. With Retimer2 only RT2 changes, from 0x1918 to 0x1919.
    engine.swapLanes = c.swap;
    sb.dutRetimers = c.retimers;
    EXPECT_EQ(sw(c.lane).retimers, static_cast<int>(c.retimers));
    EXPECT_EQ(sb.opStrings(), c.ops) << "no crosstalk step";
}

// Timing, right side, offset 100 (0x1900): lane select + 0x1918.
INSTANTIATE_TEST_SUITE_P(
    Types, SwTargets,
    ::testing::Values(
        RunCase{
            "RouterSwapped", dutType_Enum::Router, 0, LaneSwap::Router, kLane1, {"AT:RSMG:0x1918"}},
        RunCase{"ReceptacleBehindRetimers",
                dutType_Enum::Receptacle,
                1,
                LaneSwap::Router,
                kLane1,
                {"AT:RXCM:0x3", "RT0:RSMG:0x1919"}},
        RunCase{"ReceptacleAlone",
                dutType_Enum::Receptacle,
                0,
                LaneSwap::Router,
                kLane1,
                {"RT0:RSMG:0x1918"}},
        RunCase{"AllSecondRetimerSwapped",
                dutType_Enum::All,
                2,
                LaneSwap::Retimer2,
                kLane0,
                {"AT:RSMG:0x1918", "RT1:RSMG:0x1918", "RT2:RSMG:0x1919"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Margining, SwRunReadsTwoResultBytesSoTheWholeOffsetComesBack) {
    dutType = dutType_Enum::All;
    sb.dutRetimers = 2;
    // 0x1918 holds offset 100 in bits 6-12. Its low byte alone, 0x18, would read as offset 0,
    // which is exactly what RT2 answers.
    answer({{"AT", 0x1918 | m::kSwEnabled.put(1)}, {"RT2", 0x18}});
    const auto run = sw();
    EXPECT_EQ(sb.count("R AT 18/2"), 1);
    EXPECT_EQ(sb.count("R RT1 18/2"), 1);
    // Three devices with five entries each; an ASSERT because of the indexing below.
    ASSERT_EQ(run.results.size(), 15u);
    // The offset is the last of a device's five entries, so it sits at index 4 for the router and
    // at 14 for the second retimer.
    EXPECT_EQ(run.results[4], (std::pair<std::string, std::string>{"TimingOffset", "100"}));
    EXPECT_EQ(run.results[14], (std::pair<std::string, std::string>{"Ret2_TimingOffset", "0"}));
    // A software request carries no contour, so the results follow the TxFFE lines directly.
    EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("Ber Level Contour")));
    EXPECT_THAT(out.str(), HasSubstr("Lane 0: TxFFE RxFlow done\nLaneSelect:Lane0\n"));
}

TEST_F(Margining, SwRunBringsTheLinkUpWithTheRequestsLanes) {
    // Must be set before sw(), which builds its link request from this member.
    lane1 = false;
    sw();
    // The disabled lane has to be missing from the broadcast as well as from the resumes, since
    // the DUT takes its lanes from there.
    EXPECT_EQ(sb.lastBroadcast, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(sb.count("LT_RESUME(1)"), 0);
}

}  // namespace
}  // namespace tarvex::test::margining_cases
