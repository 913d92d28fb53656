// Lane margining end to end: capability texts from the DUT's values, the
// hardware margining keys by test kind, side choice and lane select, the
// devices each DUT type reaches, the software margining metadata as the bench
// decoded it, error counters driven by the bench's receiver eye, and the
// retimer count handed from a margining run to later queries.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "harness.h"

namespace tarvex::e2e::margining {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines after the first line that begins with `after`, up to the blank
// line that ends a result block.
Lines linesAfter(const std::string& out, const std::string& after) {
    // The skip loop stops either on the heading or at the end of the text. In the second case the
    // stream has already failed, so the collecting loop reads nothing and the result is empty. A
    // missing heading and a heading followed directly by a blank line therefore look the same to
    // the caller. Only the first matching heading counts, and the heading itself is not returned.
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line) && line.rfind(after, 0) != 0) {
    }
    Lines lines;
    while (std::getline(in, line) && !line.empty()) lines.push_back(line);
    return lines;
}

// Gives the first match, or an empty string when no line has the prefix. Tests use the empty
// result to assert that a line was not printed.
std::string lineStartingWith(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

// A missing file gives nullopt and an empty file gives an empty string, so a test can tell "no
// file was written" from "a file with nothing in it".
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The directory is created first because an ofstream does not create one, and the write would then
// fail silently. The stream is a temporary, so it is flushed and closed at the end of the
// statement, before a later engine run reads the file.
void writeFile(const World& w, const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    std::ofstream(w.sibling(name)) << content;
}

// Builds the bench's "dut" section, an object such as {"retimers": 2}.
json retimers(int n) { return {{"retimers", n}}; }

// ---- capability values ----

struct CapabilityCase {
    // Doubles as the test name suffix through the suite's name generator, so it must be unique
    // within the suite and hold only characters GoogleTest accepts in a test name.
    const char* name;
    std::optional<std::string> capabilities;  // the bench's default when absent
    // The full result block in print order. The test compares the whole list, so an extra, missing
    // or reordered line fails.
    Lines lines;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

// Each case sets one raw 64-bit value on the bench and compares the decoded text. The expected
// lines share one layout: from bit 0 up, mode (2 bits), two-lane flag, voltage independence (2),
// timing support, mandatory steps (7) and offset (6), optional range flag and steps (7). From bit
// 32 up come the optional offset (8), destructive flag, timing independence (2), time steps (5),
// time offset (5), and the minimum and maximum contours (5 each).
class MarginCapabilities : public testing::TestWithParam<CapabilityCase> {};

TEST_P(MarginCapabilities, PrintEveryFieldAsText) {
    const auto& c = GetParam();
    World w;
    // Starts as an empty object, since a default-constructed json would be null. With no
    // capabilities key in it, the bench answers with its own default value.
    json margining = json::object();
    if (c.capabilities) margining["capabilities"] = *c.capabilities;
    w.startBench({{"margining", margining}});
    const auto r = w.run({"-O", "READ_LANE_MARGIN_CAP"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesAfter(r.out, "Starting READ_LANE_MARGIN_CAP Port Operation"), c.lines);
    // A capability query for the router is one RDCP and nothing else. The "-" stands where
    // margining operations show their metadata.
    EXPECT_EQ(w.operations(), Lines{"RDCP router -"});
    // The two newlines are part of the check: the finishing message must be followed by a blank
    // line.
    EXPECT_TRUE(inOrder(r.out, {"Operation READ_LANE_MARGIN_CAP finished\n\n"}));
    EXPECT_EQ(w.fixtureFlags(), Lines{"-pd_sbu_mux_enable"}) << "no re-plug";
}

// Shared by two cases, so ignored bits must give exactly the text of zero. Zero codes still print
// nonzero offsets because the scales have a base: voltage is 74 mV plus 2 mV per code (20 gives
// 114, 255 gives 584), and time is 0.2 UI plus 0.01 UI per code (20 gives 0.4, 31 gives 0.51).
const Lines kZeroLines = {
    "ReceiverLaneMarginingMode:Reserved",
    "TwoLaneMargining:Each Lane is tested separately",
    "IndependentHighLowVoltageMargin:minimum between the high and low voltage margins",
    "TimeMargining_Supported:False",
    "MandatoryVoltageMarginSteps:0",
    "MandatoryMaximumVoltageOffset:74mV     (0)",
    "OptionalVoltageOffsetRange_Supported:False",
    "OptionalVoltageMarginSteps:0",
    "OptionalMaximumVoltageOffset:74mV     (0)",
    "DestructiveTimeMargining:Non-Destructive",
    "IndependentLeftRightTimingMargin:minimum between the left and right time margins",
    "TimeMarginSteps:0",
    "MaximumTimeOffset:0.2UI     (0)",
    "MinBERLevelContourSupport:1e-12.0 (0)",
    "MaxBERLevelContourSupport:1e-12.0 (0)"};

// OnlyIgnoredBits and Maxima are bitwise complements, so between them each of the 64 bits is set
// once: bit 63 and bits 27 to 31 must change nothing, and the rest drive the fields to their
// largest values. FirstCodes traces as follows: the low byte 0x09 sets bit 0 (mode 1) and bit 3
// (voltage independence 1), and the top half 0x3de10200 holds timing independence 1, time offset 1
// and both contours 15.
INSTANTIATE_TEST_SUITE_P(
    Values, MarginCapabilities,
    testing::Values(
        CapabilityCase{"AllZeros", "0x0", kZeroLines},
        CapabilityCase{"OnlyIgnoredBits", "0x80000000f8000000", kZeroLines},
        CapabilityCase{
            "BenchDefault",
            std::nullopt,
            {"ReceiverLaneMarginingMode:Both HW mode and SW mode supported",
             "TwoLaneMargining:Both Lanes can be tested simultaneously",
             "IndependentHighLowVoltageMargin:both the high voltage margin and the low voltage "
             "margin",
             "TimeMargining_Supported:True", "MandatoryVoltageMarginSteps:32",
             "MandatoryMaximumVoltageOffset:114mV     (20)",
             "OptionalVoltageOffsetRange_Supported:True", "OptionalVoltageMarginSteps:64",
             "OptionalMaximumVoltageOffset:274mV     (100)",
             "DestructiveTimeMargining:Non-Destructive",
             "IndependentLeftRightTimingMargin:both the left margin and the right margin",
             "TimeMarginSteps:16", "MaximumTimeOffset:0.4UI     (20)",
             "MinBERLevelContourSupport:1e-12.0 (0)", "MaxBERLevelContourSupport:1e-4.0 (16)"}},
        // Mode 1, independent margins 1, time offset 1, contours 15 and 15.
        CapabilityCase{
            "FirstCodes",
            "0x3de1020000000009",
            {"ReceiverLaneMarginingMode:only HW mode supported",
             "TwoLaneMargining:Each Lane is tested separately",
             "IndependentHighLowVoltageMargin:either the high voltage margin or the low voltage "
             "margin",
             "TimeMargining_Supported:False", "MandatoryVoltageMarginSteps:0",
             "MandatoryMaximumVoltageOffset:74mV     (0)",
             "OptionalVoltageOffsetRange_Supported:False", "OptionalVoltageMarginSteps:0",
             "OptionalMaximumVoltageOffset:74mV     (0)",
             "DestructiveTimeMargining:Non-Destructive",
             "IndependentLeftRightTimingMargin:either the left margin or the right time margin",
             "TimeMarginSteps:0", "MaximumTimeOffset:0.21UI     (1)",
             "MinBERLevelContourSupport:3 x 1e-5.0 (15)",
             "MaxBERLevelContourSupport:3 x 1e-5.0 (15)"}},
        // Mode 0, independent margins 3, contours 17 and 31.
        CapabilityCase{
            "ReservedCodes",
            "0x7e20060000000018",
            {"ReceiverLaneMarginingMode:Reserved",
             "TwoLaneMargining:Each Lane is tested separately",
             "IndependentHighLowVoltageMargin:Reserved", "TimeMargining_Supported:False",
             "MandatoryVoltageMarginSteps:0", "MandatoryMaximumVoltageOffset:74mV     (0)",
             "OptionalVoltageOffsetRange_Supported:False", "OptionalVoltageMarginSteps:0",
             "OptionalMaximumVoltageOffset:74mV     (0)",
             "DestructiveTimeMargining:Non-Destructive",
             "IndependentLeftRightTimingMargin:Reserved", "TimeMarginSteps:0",
             "MaximumTimeOffset:0.2UI     (0)", "MinBERLevelContourSupport:Reserved",
             "MaxBERLevelContourSupport:Reserved"}},
        // Every decoded bit set: each number at its largest.
        CapabilityCase{
            "Maxima",
            "0x7fffffff07ffffff",
            {"ReceiverLaneMarginingMode:Both HW mode and SW mode supported",
             "TwoLaneMargining:Both Lanes can be tested simultaneously",
             "IndependentHighLowVoltageMargin:Reserved", "TimeMargining_Supported:True",
             "MandatoryVoltageMarginSteps:127", "MandatoryMaximumVoltageOffset:200mV     (63)",
             "OptionalVoltageOffsetRange_Supported:True", "OptionalVoltageMarginSteps:127",
             "OptionalMaximumVoltageOffset:584mV     (255)", "DestructiveTimeMargining:Destructive",
             "IndependentLeftRightTimingMargin:Reserved", "TimeMarginSteps:31",
             "MaximumTimeOffset:0.51UI     (31)", "MinBERLevelContourSupport:Reserved",
             "MaxBERLevelContourSupport:Reserved"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- queries that end before any port operation ----

struct RefusalCase {
    const char* name;
    // The complete command line, unlike the margining cases further down, where the test body
    // appends the operation.
    std::vector<std::string> args;
    const char* retimersCtr;  // file content laid out first; nullptr: no file
    // Paths differ per World and are not known when the cases are built, hence the placeholder. It
    // is replaced only where it is a whole entry, not inside a longer text.
    Lines errHas;             // in this order; "%CTR%" stands for the retimersCtr path
    // Tells apart how far the engine got: a missing or unreadable count is refused before the
    // adapter is opened, an unsupported DUT type only after it.
    bool adapterOpened;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MarginQueryRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(MarginQueryRefusals, EndWithStatus1BeforeAnyPortOperation) {
    const auto& c = GetParam();
    World w;
    // The bench really has two retimers, so the refusals for All come from the count file and not
    // from a DUT without retimers.
    w.startBench({{"dut", retimers(2)}});
    if (c.retimersCtr) writeFile(w, "retimersCtr", c.retimersCtr);
    const auto r = w.run(c.args);
    EXPECT_EQ(r.status, 1);
    // The parameter is const and shared, so the placeholder is filled in on a copy.
    Lines errHas = c.errHas;
    for (auto& text : errHas)
        if (text == "%CTR%") text = w.sibling("retimersCtr");
    EXPECT_TRUE(inOrder(r.err, errHas)) << r.err;
    EXPECT_EQ(w.adapterOpened(), c.adapterOpened);
    // Whatever stage the refusal came at, the bench must not have received a port operation.
    EXPECT_EQ(w.operations(), Lines{});
}

// The tail of the refusal message when the count for All is unavailable. It must appear after the
// file's path, and it is the same for a missing file and for one whose content is not a number.
const char* const kHandOver =
    "; run a margining run (RUN_HW_LANE_MARGINING or RUN_SW_LANE_MARGINING) with -D All first";

// The first two cases cover both queries that depend on the count, one with no file and one with
// the unparsable content "two". The third uses a DUT type the capability query does not handle,
// which needs no count file to be refused.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MarginQueryRefusals,
    testing::Values(RefusalCase{"CapabilitiesForAllWithoutCount",
                                {"-O", "READ_LANE_MARGIN_CAP", "-D", "All"},
                                nullptr,
                                {"\nERROR - ", "%CTR%", kHandOver},
                                false},
                    RefusalCase{"ErrorsForAllWithBrokenCount",
                                {"-O", "READ_SW_MARGIN_ERR", "-L", "0", "-D", "All"},
                                "two",
                                {"\nERROR - ", "%CTR%", kHandOver},
                                false},
                    RefusalCase{
                        "CapabilitiesOfTxFrequencyVariation",
                        {"-O", "READ_LANE_MARGIN_CAP", "-D", "TxFrequencyVariation"},
                        nullptr,
                        {"\n!!!!!!!!!!!!!    Operation READ_LANE_MARGIN_CAP: unsupported dut type "
                         "'3'    !!!!!!!!!!!!!!\n"},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// A query that is not for All never needs the count.
TEST(MarginQueries, ReceptacleReachesTheRetimerNextToTheTesterWithoutCount) {
    // Only retimer2 gets the value 0x2, which decodes to mode 2. The bench's default would print
    // that both modes are supported, so the mode line proves which device answered.
    World w;
    w.startBench({{"dut", retimers(2)},
                  {"margining", {{"targets", {{"retimer2", {{"capabilities", "0x2"}}}}}}}});
    const auto caps = w.run({"-O", "READ_LANE_MARGIN_CAP", "-D", "Receptacle"});
    ASSERT_EQ(caps.status, 0) << caps.err;
    EXPECT_EQ(lineStartingWith(caps.out, "ReceiverLaneMarginingMode"),
              "ReceiverLaneMarginingMode:only SW mode supported");
    // One unprefixed line per capability field: with Receptacle the output carries no Ret2_ prefix
    // although a retimer was read.
    EXPECT_EQ(linesAfter(caps.out, "Starting READ_LANE_MARGIN_CAP").size(), 15u);
    const auto errors = w.run({"-O", "READ_SW_MARGIN_ERR", "-L", "1", "-D", "Receptacle"});
    ASSERT_EQ(errors.status, 0) << errors.err;
    // Both lanes are printed even though -L 1 was asked for. They are 0 because no margining has
    // run on this bench.
    EXPECT_EQ(linesAfter(errors.out, "Starting READ_SW_MARGIN_ERR"),
              (Lines{"Lane0_ErrorCounter:0", "Lane1_ErrorCounter:0"}));
    // The bench's log spans both engine runs of this World, so the two queries are checked
    // together and in order. A router operation here would mean the query went to the wrong
    // device.
    EXPECT_EQ(w.operations(), (Lines{"RDCP retimer2 -", "RDSW retimer2 -"}));
}

// ---- hardware margining: result keys ----

struct HwKeysCase {
    const char* name;
    // Must include -L with the lane choice. The fixed -L0 and -L1 that the test appends are
    // separate options and do not choose the margined lane.
    std::vector<std::string> args;  // added to -O RUN_HW_LANE_MARGINING -L0 -L1
    // Merged over the bench's defaults: an empty object keeps the default eye and capabilities,
    // and an eye that gives only "high" keeps its default "low" of 18.
    json margining;
    // Replaces the bench's reply to chosen operations, for result values the bench's own margining
    // would not produce.
    json rules;
    std::string berLine;
    // Packed from bit 0 up as lane select (3 bits: 0, 1, or 7 for both), timing flag, right/high
    // flag, contour (5 bits) and optional range flag. Lane 1, voltage, low, contour 16 and
    // optional range thus give 0x1 + 0x200 + 0x400 = 0x601. Contour 15 on lane 0, voltage high,
    // gives 0x1e0 + 0x10 = 0x1f0.
    std::string metadata;  // of the RHMG the router received
    // Decoded from the DUT's reply and not echoed from the arguments. In the unknown-lane case the
    // request is timing left with contour 17, but the reply's low byte 0x1b reads as timing right,
    // lane select 3 and contour 0, and that is what gets printed.
    Lines lines;
};
void PrintTo(const HwKeysCase& c, std::ostream* os) { *os << c.name; }

// The side choice decides the keys: by default both sides of each margined lane are listed, Either
// lists just the side that was asked for, and Min lists one combined key per lane. That combined
// value is read from the high or right field, so with a DUT that reports both sides
// VoltageMinOnBothLanes shows the high margins 20 and 21.
class HwMarginKeys : public testing::TestWithParam<HwKeysCase> {};

TEST_P(HwMarginKeys, FollowTestKindSideChoiceAndLanes) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"margining", c.margining}, {"operations", c.rules}});
    // The parameter is const, so the common options are appended to a copy.
    auto args = c.args;
    args.insert(args.end(), {"-O", "RUN_HW_LANE_MARGINING", "-L0", "-L1"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful run must be silent on stderr, which also rules out a warning for a reserved
    // contour.
    EXPECT_EQ(r.err, "");
    // This heading comes from the -Mb argument, while the BerLevelContour line below it comes from
    // the reply. The two differ when a rule overrides the reply.
    EXPECT_EQ(lineStartingWith(r.out, "Ber Level Contour"), c.berLine);
    EXPECT_EQ(linesAfter(r.out, "Ber Level Contour"), c.lines);
    // The crosstalk aggressor goes out whether or not -X was given.
    EXPECT_EQ(w.operations(), (Lines{"TXCM router 0x1c0", "RHMG router " + c.metadata}));
    // Fixes the sequence of the run's messages: the contour heading must come after both TxFFE
    // flows are done and before the operation is reported finished.
    EXPECT_TRUE(inOrder(
        r.out, {"Starting RUN_HW_LANE_MARGINING Port Operation", "PD CONNECT", "TxFFE TxFlow done",
                "TxFFE RxFlow done", c.berLine, "Operation RUN_HW_LANE_MARGINING finished"}));
}

// An empty rule list, so the bench answers with its own margining results. The timing minimum case
// relies on that. Its capability value equals the bench's default except that timing independence
// is 0, so the bench itself reduces lane 1's right 11 and left 10 to 10 and returns it in the
// right field.
const json kNoRules = json::array();

// The bench's default eye: lane 0 high 20, low 18, right 10, left 9; lane 1
// high 21, low 19, right 11, left 10; 32 voltage and 16 time steps.
INSTANTIATE_TEST_SUITE_P(
    Results, HwMarginKeys,
    testing::Values(
        HwKeysCase{"TimingBothOnBothLanes",
                   {"-L", "All", "-Mt", "T", "-Mm", "R"},
                   json::object(),
                   kNoRules,
                   "Ber Level Contour = 1e-12.0",
                   "0x1f",
                   {"MarginTest:Timing Right", "LaneSelect:All Lanes", "BerLevelContour:0",
                    "EnableOptionalVoltageOffsetRange:False", "Lane0_RightMargin:10",
                    "Lane0_RightMarginExceedsMaximumTimingOffset:False", "Lane0_LeftMargin:9",
                    "Lane0_LeftMarginExceedsMaximumTimingOffset:False", "Lane1_RightMargin:11",
                    "Lane1_RightMarginExceedsMaximumTimingOffset:False", "Lane1_LeftMargin:10",
                    "Lane1_LeftMarginExceedsMaximumTimingOffset:False"}},
        HwKeysCase{"VoltageEitherHighOnLane0",
                   {"-L", "0", "-Mt", "V", "-Mm", "H", "-Mi", "Either", "-Mb", "15"},
                   json::object(),
                   kNoRules,
                   "Ber Level Contour = 3 x 1e-5.0",
                   "0x1f0",
                   {"MarginTest:Voltage High", "LaneSelect:Lane0", "BerLevelContour:15",
                    "EnableOptionalVoltageOffsetRange:False", "Lane0_HighMargin:20",
                    "Lane0_HighMarginExceedsMaximumVoltageOffset:False"}},
        HwKeysCase{"VoltageEitherLowOnLane1OptionalRange",
                   {"-L", "1", "-Mt", "V", "-Mm", "L", "-Mi", "Either", "-Mo", "-Mb", "16"},
                   json::object(),
                   kNoRules,
                   "Ber Level Contour = 1e-4.0",
                   "0x601",
                   {"MarginTest:Voltage Low", "LaneSelect:Lane1", "BerLevelContour:16",
                    "EnableOptionalVoltageOffsetRange:True", "Lane1_LowMargin:19",
                    "Lane1_LowMarginExceedsMaximumVoltageOffset:False"}},
        // Lane 1's minimum key is singular where lane 0's is plural.
        HwKeysCase{"VoltageMinOnBothLanes",
                   {"-L", "All", "-Mt", "V", "-Mi", "Min"},
                   json::object(),
                   kNoRules,
                   "Ber Level Contour = 1e-12.0",
                   "0x7",
                   {"MarginTest:Voltage Low", "LaneSelect:All Lanes", "BerLevelContour:0",
                    "EnableOptionalVoltageOffsetRange:False",
                    "Lane0_Minimum_between_High_and_Low_Margins:20",
                    "Lane0_Minimum_between_High_and_Low_MarginExceedsMaximumVoltageOffset:False",
                    "Lane1_Minimum_between_High_and_Low_Margin:21",
                    "Lane1_Minimum_between_High_and_Low_MarginExceedsMaximumVoltageOffset:False"}},
        // A DUT that margins the smaller side only puts it in the right field.
        HwKeysCase{"TimingMinOnLane1",
                   {"-L", "1", "-Mt", "T", "-Mi", "Min"},
                   {{"capabilities", "0x40148064040a8837"}},
                   kNoRules,
                   "Ber Level Contour = 1e-12.0",
                   "0x9",
                   {"MarginTest:Timing Left", "LaneSelect:Lane1", "BerLevelContour:0",
                    "EnableOptionalVoltageOffsetRange:False",
                    "Lane1_Minimum_between_Right_and_Left_Margin:10",
                    "Lane1_Minimum_between_Right_and_Left_MarginExceedsMaximumTimingOffset:False"}},
        HwKeysCase{"BeyondTheLargestOffset",
                   {"-L", "0", "-Mt", "V", "-Mm", "H"},
                   {{"eye", json::array({{{"high", 40}}, json::object()})}},
                   kNoRules,
                   "Ber Level Contour = 1e-12.0",
                   "0x10",
                   {"MarginTest:Voltage High", "LaneSelect:Lane0", "BerLevelContour:0",
                    "EnableOptionalVoltageOffsetRange:False", "Lane0_HighMargin:32",
                    "Lane0_HighMarginExceedsMaximumVoltageOffset:True", "Lane0_LowMargin:18",
                    "Lane0_LowMarginExceedsMaximumVoltageOffset:False"}},
        // A reserved contour is sent all the same; a lane select other than
        // 0, 1 and 7 in the result has no lane entries.
        HwKeysCase{"UnknownLaneSelectReservedContour",
                   {"-L", "0", "-Mb", "17"},
                   json::object(),
                   json::array({{{"opcode", "RHMG"},
                                 {"target", "router"},
                                 {"data", "0x1b1b1b1b0000001b"}}}),
                   "Ber Level Contour Reserved",
                   "0x228",
                   {"MarginTest:Timing Right", "LaneSelect:Unknown", "BerLevelContour:0",
                    "EnableOptionalVoltageOffsetRange:False"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hardware margining: devices by DUT type ----

struct HwTargetCase {
    const char* name;
    // How many retimers the bench's DUT has. It decides which device Receptacle means: with 2 it
    // is retimer2, with 0 it is the router.
    int retimers;
    std::vector<std::string> args;  // added to -O RUN_HW_LANE_MARGINING -L0 -L1
    // The bench's whole log in order. Margining itself is the RHMG entries; the TXCM and RXCM
    // entries before them are preparation on the router, and RXCM appears only when a retimer is
    // margined alone.
    Lines ops;
    Lines laneSelects;                       // LaneSelect lines, in order
    // Only a run for All leaves the file behind. A run for a single device must not create it, or
    // a later query for All would accept a count that no such run had produced.
    std::optional<std::string> retimersCtr;  // file afterwards; nullopt: none
};
void PrintTo(const HwTargetCase& c, std::ostream* os) { *os << c.name; }

// A swap turns lane 0 into lane 1 in the metadata, so 0x8 becomes 0x9. A swap at Retimer#2 leaves
// the router and retimer1 on lane 0 and applies to retimer2 and to retimer3 beyond it. A router
// swap does not carry over to a retimer: -L 1 still reaches retimer2 as lane 1.
class HwMarginTargets : public testing::TestWithParam<HwTargetCase> {};

TEST_P(HwMarginTargets, MarginEachDeviceWithItsLaneSelect) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"dut", retimers(c.retimers)}});
    auto args = c.args;
    args.insert(args.end(), {"-O", "RUN_HW_LANE_MARGINING", "-L0", "-L1"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(w.operations(), c.ops);
    // Matched anywhere in the line, since retimer results carry a prefix such as Ret2_. Reading
    // them with one linesAfter call also requires the results of the devices to form one block
    // with no blank line between them.
    Lines laneSelects;
    for (const auto& line : linesAfter(r.out, "Ber Level Contour"))
        if (line.find("LaneSelect:") != std::string::npos) laneSelects.push_back(line);
    EXPECT_EQ(laneSelects, c.laneSelects);
    // Compares optionals, so nullopt demands that the file is absent, not merely empty.
    EXPECT_EQ(readFile(w.sibling("retimersCtr")), c.retimersCtr);
}

// Timing, left side: metadata 0x8 + the lane select.
INSTANTIATE_TEST_SUITE_P(
    Types, HwMarginTargets,
    testing::Values(HwTargetCase{"RouterSwapped",
                                 1,
                                 {"-L", "0", "-Dp", "3", "-Sw", "Router"},
                                 {"TXCM router 0x1c3", "RHMG router 0x9"},
                                 {"LaneSelect:Lane1"},
                                 std::nullopt},
                    // The router's lane state machine off first (router swap), then the
                    // retimer next to the tester, never swapped.
                    HwTargetCase{"ReceptacleBehindRetimers",
                                 2,
                                 {"-L", "1", "-Dp", "3", "-Sw", "Router", "-D", "Receptacle"},
                                 {"TXCM router 0x1c3", "RXCM router 0x3", "RHMG retimer2 0x9"},
                                 {"LaneSelect:Lane1"},
                                 std::nullopt},
                    // Without retimers the receptacle takes the router's swap.
                    HwTargetCase{"ReceptacleAlone",
                                 0,
                                 {"-L", "0", "-Sw", "Router", "-D", "Receptacle"},
                                 {"TXCM router 0x1c0", "RHMG router 0x9"},
                                 {"LaneSelect:Lane1"},
                                 std::nullopt},
                    HwTargetCase{"AllThreeRetimersSecondSwapped",
                                 3,
                                 {"-L", "0", "-Sw", "Retimer#2", "-D", "All"},
                                 {"TXCM router 0x1c0", "RHMG router 0x8", "RHMG retimer1 0x8",
                                  "RHMG retimer2 0x9", "RHMG retimer3 0x9"},
                                 {"LaneSelect:Lane0", "Ret1_LaneSelect:Lane0",
                                  "Ret2_LaneSelect:Lane1", "Ret3_LaneSelect:Lane1"},
                                 "3"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- software margining: metadata ----

struct SwCase {
    const char* name;
    // Must begin with -L and its value: the test builds the heading it searches for from args[1].
    std::vector<std::string> args;  // added to -O RUN_SW_LANE_MARGINING -L0 -L1
    // Packed from bit 0 up as lane select (3 bits), timing flag, right/high flag, optional range
    // flag, offset (7 bits) and counter action (1 CLEAR, 2 START, 3 STOP). Lane 1, timing right,
    // optional range, offset 100 and STOP give 0x39 + 0x1900 + 0x6000 = 0x7939. Offset 128 lands
    // at 0x2000, the lowest counter bit, and so arrives as CLEAR with offset 0.
    std::string metadata;           // of the RSMG the router received
    // Only the listed fields are compared; others the event carries are ignored. This checks the
    // packing from the receiving end, as the bench decoded it.
    json event;                     // fields of the bench's sw_margin event
    Lines lines;
};
void PrintTo(const SwCase& c, std::ostream* os) { *os << c.name; }

// Lane choice All keeps lane select 7 even with -Sw Router, since exchanging the lanes changes
// nothing when both are margined.
class SwMarginMetadata : public testing::TestWithParam<SwCase> {};

TEST_P(SwMarginMetadata, ReachesTheDutAsPacked) {
    const auto& c = GetParam();
    World w;
    w.startBench();
    auto args = c.args;
    args.insert(args.end(), {"-O", "RUN_SW_LANE_MARGINING", "-L0", "-L1"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The full log is compared, so a TXCM ahead of the margining, as the hardware runs send it,
    // would fail here.
    EXPECT_EQ(w.operations(), Lines{"RSMG router " + c.metadata}) << "no crosstalk step";
    const auto events = w.events("sw_margin");
    // An ASSERT, because the next line indexes the first event.
    ASSERT_EQ(events.size(), 1u);
    // at() throws when the event lacks the field, so a missing field fails the test as a wrong
    // value does.
    for (const auto& [key, value] : c.event.items()) EXPECT_EQ(events[0].at(key), value) << key;
    EXPECT_EQ(linesAfter(r.out, "Lane " + c.args[1] + ": TxFFE RxFlow done"), c.lines);
    // Software margining has no contour, so its heading must be absent.
    EXPECT_EQ(lineStartingWith(r.out, "Ber Level"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, SwMarginMetadata,
    testing::Values(
        // The offset is not range-checked: 128 runs into the counter field.
        SwCase{"Offset128WithNopIsClearAtOffset0",
               {"-L", "0", "-Mt", "V", "-Mm", "L", "-Mf", "128"},
               "0x2000",
               {{"lanes", {0}},
                {"test", "voltage"},
                {"side", "low"},
                {"offset", 0},
                {"counter", "CLEAR"}},
               {"LaneSelect:Lane0", "MarginTest:False", "EnableMarginTests:True",
                "EnableOptionalVoltageOffsetRange:False", "VoltageOffset:0"}},
        // An offset above 3 needs the result's second byte to come back.
        SwCase{"WholeOffsetComesBack",
               {"-L", "1", "-Mt", "T", "-Mm", "R", "-Mf", "100", "-Mo", "-Me", "STOP"},
               "0x7939",
               {{"lanes", {1}},
                {"test", "timing"},
                {"side", "right"},
                {"offset", 100},
                {"optional_range", true},
                {"counter", "STOP"}},
               {"LaneSelect:Lane1", "MarginTest:True", "EnableMarginTests:True",
                "EnableOptionalVoltageOffsetRange:True", "TimingOffset:100"}},
        SwCase{"BothLanesNeverSwap",
               {"-L", "All", "-Sw", "Router", "-Mt", "V", "-Mm", "H", "-Mf", "5", "-Me", "START"},
               "0x4157",
               {{"lanes", {0, 1}},
                {"side", "high"},
                {"offset", 5},
                {"counter", "START"},
                {"failing", json::array()},
                {"started", {0, 1}}},
               {"LaneSelect:All Lanes", "MarginTest:False", "EnableMarginTests:True",
                "EnableOptionalVoltageOffsetRange:False", "VoltageOffset:5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- software margining: error counters ----

// One engine run per step, as a sweep does it; the bench keeps the counters
// between runs. Beyond the eye each read adds the steps past it.
TEST(SwMarginCounters, FollowTheOffsetBeyondTheEye) {
    World w;
    w.startBench();
    // Holds everything but the offset and the counter action, which each step adds. The CLEAR step
    // adds no offset.
    const std::vector<std::string> step = {
        "-O", "RUN_SW_LANE_MARGINING", "-L0", "-L1", "-L", "0", "-Mt", "V", "-Mm", "H"};
    const std::vector<std::string> read = {"-O", "READ_SW_MARGIN_ERR", "-L", "0"};
    struct Step {
        std::vector<std::string> args;
        // Doubles as the switch for the check: with an empty list the output is not compared, only
        // the exit status.
        Lines errors;  // READ_SW_MARGIN_ERR's lines; empty for a margining step
    };
    auto with = [&](std::vector<std::string> extra) {
        auto args = step;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The default eye closes at step 20 on lane 0's high side, so offset 25 adds 5 at each read
    // while counting runs. Lane 1 is never started and stays at 0.
    const Lines five = {"Lane0_ErrorCounter:5", "Lane1_ErrorCounter:0"};
    const Lines ten = {"Lane0_ErrorCounter:10", "Lane1_ErrorCounter:0"};
    // The order matters, as the steps share the bench's counters. After START the reads give 5 and
    // then 10. STOP freezes the count, so the next read is still 10 and not 15, and CLEAR brings
    // it back to 0.
    for (const Step& s : {Step{with({"-Mf", "25", "-Me", "START"}), {}}, Step{read, five},
                          Step{read, ten}, Step{with({"-Mf", "25", "-Me", "STOP"}), {}},
                          Step{read, ten}, Step{with({"-Me", "CLEAR"}), {}},
                          Step{read, {"Lane0_ErrorCounter:0", "Lane1_ErrorCounter:0"}}}) {
        const auto r = w.run(s.args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (!s.errors.empty()) {
            EXPECT_EQ(linesAfter(r.out, "Starting READ_SW_MARGIN_ERR"), s.errors);
        }
    }
    // The reads log no such event, so the three are START, STOP and CLEAR in that order.
    const auto margins = w.events("sw_margin");
    ASSERT_EQ(margins.size(), 3u);
    EXPECT_EQ(margins[0].at("failing"), json::array({0}));
    EXPECT_EQ(margins[0].at("started"), json::array({0}));
    // STOP leaves no lane counting, although the offset is still beyond the eye.
    EXPECT_EQ(margins[1].at("started"), json::array());
}

// ---- DUT type All: the count handed from the run to the queries ----

TEST(MarginHandOver, MarginingRunForAllGivesTheQueriesTheirRetimers) {
    World w;
    // Every device's lane 0 eye closes at 20, retimer 2's at 22; retimer 3's
    // lane 0 fails outright.
    w.startBench({{"dut", retimers(3)},
                  {"margining",
                   {{"eye", json::array({{{"high", 20}}, json::object()})},
                    {"targets",
                     {{"retimer2", {{"eye", json::array({{{"high", 22}}, json::object()})}}},
                      {"retimer3", {{"fail_lanes", {0}}}}}}}}});
    writeFile(w, "retimersCtr", "1");  // an earlier run's count, replaced by this run's

    // Offset 25 lies beyond every device's lane 0 eye, so each device has errors to count, and the
    // different eyes make the counts tell the devices apart.
    const auto run = w.run({"-O", "RUN_SW_LANE_MARGINING", "-L0", "-L1", "-L", "0", "-D", "All",
                            "-Mt", "V", "-Mm", "H", "-Mf", "25", "-Me", "START"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Checked before the queries run, since they depend on this file to know how many retimers to
    // visit.
    EXPECT_EQ(readFile(w.sibling("retimersCtr")), "3");
    const Lines runLines = linesAfter(run.out, "Lane 0: TxFFE RxFlow done");
    // Four devices with five lines each. The router's come first without a prefix, so index 5 is
    // the first line of retimer1.
    ASSERT_EQ(runLines.size(), 20u);
    EXPECT_EQ(runLines[5], "Ret1_LaneSelect:Lane0");
    EXPECT_EQ(runLines.back(), "Ret3_VoltageOffset:25");

    // A separate engine run that gives no retimer count on its command line, so it takes the 3
    // from the file.
    const auto errors = w.run({"-O", "READ_SW_MARGIN_ERR", "-L", "0", "-D", "All"});
    ASSERT_EQ(errors.status, 0) << errors.err;
    // The counts follow from offset 25: the router and retimer1 close at 20 and give 5, and
    // retimer2 closes at 22 and gives 3. Retimer3 closes at 20 too, but its failing lane reports
    // 15 in place of the 5 its eye alone would give.
    EXPECT_EQ(linesAfter(errors.out, "Starting READ_SW_MARGIN_ERR"),
              (Lines{"Lane0_ErrorCounter:5", "Lane1_ErrorCounter:0", "Ret1_Lane0_ErrorCounter:5",
                     "Ret1_Lane1_ErrorCounter:0", "Ret2_Lane0_ErrorCounter:3",
                     "Ret2_Lane1_ErrorCounter:0", "Ret3_Lane0_ErrorCounter:15",
                     "Ret3_Lane1_ErrorCounter:0"}));

    const auto caps = w.run({"-O", "READ_LANE_MARGIN_CAP", "-D", "All"});
    ASSERT_EQ(caps.status, 0) << caps.err;
    const Lines capLines = linesAfter(caps.out, "Starting READ_LANE_MARGIN_CAP");
    // Four devices with 15 capability lines each, so index 15 opens retimer1's part.
    ASSERT_EQ(capLines.size(), 60u);
    EXPECT_EQ(capLines[15].rfind("Ret1_ReceiverLaneMarginingMode:", 0), 0u);
    EXPECT_EQ(capLines.back(), "Ret3_MaxBERLevelContourSupport:1e-4.0 (16)");

    // Each of the three runs visits the router first and then the retimers in ascending order.
    // 0x4650 is voltage high on lane 0 (0x10), offset 25 (0x640) and START (0x4000), identical for
    // the four devices because no swap was requested.
    EXPECT_EQ(w.operations(),
              (Lines{"RSMG router 0x4650", "RSMG retimer1 0x4650", "RSMG retimer2 0x4650",
                     "RSMG retimer3 0x4650", "RDSW router -", "RDSW retimer1 -", "RDSW retimer2 -",
                     "RDSW retimer3 -", "RDCP router -", "RDCP retimer1 -", "RDCP retimer2 -",
                     "RDCP retimer3 -"}));
}

}  // namespace
}  // namespace tarvex::e2e::margining
