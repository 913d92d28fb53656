// Port-operation runner, error exit and controller reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.h"

namespace tarvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bytes 0x54, 0x58, 0x43 and 0x4D are the letters T, X, C and M, with the first letter in the
// lowest byte. The runner tests below pass this one opcode whatever name they give the operation;
// the name matters to them for the text of messages.
constexpr RegValue kTXCM = 0x4D435854;

// Fixture log expected from an error exit. Unlike a plain CONTROLLER_INIT, both cable calls pass 1
// as second argument and no check_SB_linkUp entry appears, so a link that is already broken cannot
// fail the reset again. The adapter's close has to come last, because the reset steps still need
// the adapter.
const std::vector<std::string> kResetWithoutChecks = {
    "PD_CableConnect(0,1)", "PD_SBU_MUX_enable(1)", "PD_Set_mode(0)", "PD_CableConnect(1,1)",
    "close"};

TEST(OpcodeValue, FirstCharacterIsLeastSignificant) {
    // The low byte 0x45 is E and the high byte 0x20 is the space that pads the code to four
    // characters. The next value starts with 0x21, an exclamation mark, in the same way.
    EXPECT_EQ(sb::kErrCode, RegValue(0x20525245));
    EXPECT_EQ(sb::kNoCmdCode, RegValue(0x444D4321));
    EXPECT_EQ(sb::op::TXCM, kTXCM);
}

TEST(ComplianceMetadataWord, FieldsLandInTheirBits) {
    // 63 fills all six port bits, and the result has nothing above them, so the fields left at
    // their defaults add nothing to the word.
    EXPECT_EQ(ComplianceMetadata{.port = 63}.value(), RegValue(0x3F));
    // The lane field starts at bit 6. kBothLanes fills its three bits, 7 << 6 = 0x1C0, while
    // kLane1 in the next check gives 1 << 6 = 0x40.
    EXPECT_EQ((ComplianceMetadata{.port = 5, .lane = kBothLanes}.value()), RegValue(5 | 0x1C0));
    // Pattern takes bits 9 to 12 and preset bits 13 to 16. Both are at 0xF here, so the word is
    // 0x40 + 0x1E00 + 0x1E000 = 0x1FE40, and an overlap or a gap between the two fields would
    // change it.
    EXPECT_EQ((ComplianceMetadata{.lane = kLane1, .pattern = Pattern_Enum::SLOS1, .preset = 15}.value()),
              RegValue(0x40 | 0xF << 9 | 0xF << 13));
    // The three flags sit right above the preset, in bits 17 to 19. They are set together, so this
    // check fixes the group's place but not which flag owns which bit.
    EXPECT_EQ((ComplianceMetadata{.modification = true, .deemphasis = true, .preshoot = true}.value()),
              RegValue(0x7) << 17);
}

// ---- targets ----

std::string labels(const std::vector<Target>& targets) {
    // Joins the labels in list order, so one string comparison covers the number of targets, their
    // identity and their order. Each label brings its own trailing space, and an empty list gives
    // an empty string.
    std::string text;
    for (const Target t : targets) text += t.label();
    return text;
}

struct TargetsCase {
    std::string name;
    dutType_Enum type;
    int retimers;
    TargetOrder order;
    // Decides which device stands for a Receptacle when there are no retimers. The rows below show
    // it changing the result only for that combination.
    LoneReceptacle lone;
    std::string labels;
};

class DutTargets : public ::testing::TestWithParam<TargetsCase> {};

TEST_P(DutTargets, NameTheDevicesOfTheType) {
    const auto& c = GetParam();
    EXPECT_EQ(labels(dutTargets(c.type, c.retimers, c.order, c.lone)), c.labels);
}

constexpr auto kRouterFirst = TargetOrder::RouterFirst;
constexpr auto kRetimersFirst = TargetOrder::RetimersFirst;

// The Router row passes three retimers, RetimersFirst and Retimer0 and still expects the router
// alone, so none of these may leak into that type. A Receptacle with retimers yields the single
// index 0, whereas All counts its retimers from 1: two of them give RT(1) and RT(2), placed before
// or after AT by the order argument.
INSTANTIATE_TEST_SUITE_P(
    Types, DutTargets,
    ::testing::Values(
        TargetsCase{"Router", dutType_Enum::Router, 3, kRetimersFirst, LoneReceptacle::Retimer0, "AT "},
        TargetsCase{"ReceptacleBehindRetimers", dutType_Enum::Receptacle, 2, kRouterFirst,
                    LoneReceptacle::Router, "RT(0) "},
        TargetsCase{"LoneReceptacleIsTheRouter", dutType_Enum::Receptacle, 0, kRouterFirst,
                    LoneReceptacle::Router, "AT "},
        TargetsCase{"LoneReceptacleForMargining", dutType_Enum::Receptacle, 0, kRouterFirst,
                    LoneReceptacle::Retimer0, "RT(0) "},
        TargetsCase{"AllRouterFirst", dutType_Enum::All, 2, kRouterFirst, LoneReceptacle::Router,
                    "AT RT(1) RT(2) "},
        TargetsCase{"AllRetimersFirst", dutType_Enum::All, 2, kRetimersFirst, LoneReceptacle::Router,
                    "RT(1) RT(2) AT "},
        TargetsCase{"AllWithoutRetimers", dutType_Enum::All, 0, kRetimersFirst, LoneReceptacle::Router,
                    "AT "},
        TargetsCase{"FrequencyVariationNamesNone", dutType_Enum::TxFrequencyVariation, 2, kRouterFirst,
                    LoneReceptacle::Router, ""}),
    [](const auto& info) { return info.param.name; });

TEST(TargetFields, PortAndResultPrefixBelongToTheDevice) {
    // A router keeps the port it is asked about, while a retimer answers 0 whatever is passed in,
    // here 17.
    EXPECT_EQ(Target::router().port(17), 17);
    EXPECT_EQ(Target::retimer(0).port(17), 0);
    EXPECT_EQ(Target::router().resultPrefix(), "");
    EXPECT_EQ(Target::retimer(0).resultPrefix(), "") << "the one retimer a Receptacle reads";
    // From the prefix a reader can tell results of several retimers apart. Index 0 has none, so
    // its results carry the same names as the router's.
    EXPECT_EQ(Target::retimer(12).resultPrefix(), "Ret12_");
    EXPECT_EQ(Target::retimer(12).packetType(), packetType_Enum::RT);
    EXPECT_EQ(Target::router().packetType(), packetType_Enum::AT);
}

// One row of the swap rule: the lane the caller means, which devices see the lanes crossed, and
// the lane number that must go out to the target.
struct SwapCase {
    std::string name;
    Target target;
    TestedLane lane;
    LaneSwap swap;
    TestedLane sent;
};

class LaneSwapRule : public ::testing::TestWithParam<SwapCase> {};

TEST_P(LaneSwapRule, SwapsWhereTheLinkCrossesTheLanes) {
    const auto& c = GetParam();
    EXPECT_EQ(laneFor(c.target, c.lane, c.swap), c.sent);
}

// The router swaps under Router and RouterAndRetimer2, and the retimers at index 2 and 3 swap
// under a value that includes Retimer2. Index 0 and 1 keep their lane even when a swap is set.
// kBothLanes passes through unchanged, as crossing two lanes still leaves both of them.
INSTANTIATE_TEST_SUITE_P(
    Targets, LaneSwapRule,
    ::testing::Values(
        SwapCase{"RouterSwapped", Target::router(), kLane0, LaneSwap::Router, kLane1},
        SwapCase{"RouterWithBoth", Target::router(), kLane1, LaneSwap::RouterAndRetimer2, kLane0},
        SwapCase{"RouterNotByRetimerSwap", Target::router(), kLane0, LaneSwap::Retimer2, kLane0},
        SwapCase{"BothLanesNeverSwap", Target::router(), kBothLanes, LaneSwap::Router, kBothLanes},
        SwapCase{"AdjacentRetimerNever", Target::retimer(0), kLane0, LaneSwap::RouterAndRetimer2, kLane0},
        SwapCase{"FirstRetimerNever", Target::retimer(1), kLane1, LaneSwap::Retimer2, kLane1},
        SwapCase{"SecondRetimerSwapped", Target::retimer(2), kLane1, LaneSwap::Retimer2, kLane0},
        SwapCase{"FurtherRetimerNotByRouterSwap", Target::retimer(3), kLane0, LaneSwap::Router, kLane0},
        SwapCase{"FurtherRetimerWithBoth", Target::retimer(3), kLane0, LaneSwap::RouterAndRetimer2, kLane1}),
    [](const auto& info) { return info.param.name; });

// ---- completion codes ----

struct CompletionCase {
    std::string name;
    Completion completion;
    bool skipErrors;
    int status;               // -1: returned
    bool success;             // when returned
    std::string message;      // standard error ("" = nothing)
    // Number of opcode reads. It shows when the loop stopped, which status and message alone would
    // not: an error code has to end the loop at its first poll.
    std::size_t polls;
};

// DeviceFixture already brings the GoogleTest base class, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class RunnerCompletion : public DeviceFixture, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(RunnerCompletion, EndsAsTheCodeSays) {
    const auto& c = GetParam();
    sb.complete = [&](const PortOp&) { return c.completion; };
    // Declared outside the lambda so the result outlives the call. When the operation exits it is
    // never assigned, which is why success is checked only for status -1.
    OperationResult r;
    const int status = exitStatus([&] {
        r = dut.operation({.name = "TXCM_OP", .opcode = kTXCM, .skipErrors = c.skipErrors});
    });
    EXPECT_EQ(status, c.status);
    if (status == -1) {
        EXPECT_EQ(r.success, c.success);
    }
    // The whole stream is compared, so an empty expected message also proves that a skipped error
    // prints nothing.
    EXPECT_EQ(err.str(), c.message);
    EXPECT_EQ(sb.opcodePolls.size(), c.polls);
    // Timeout, failed, unsupported and unknown codes all leave by the same error exit and count as
    // failures of the DUT.
    if (status == 1) {
        EXPECT_EQ(sb.fixtureLog(), kResetWithoutChecks) << "error exit ran";
        EXPECT_EQ(exitFailure, Failure::Dut);
    }
}

// 1000 busy polls at 0.1 s or more apart would take over 100 s, so the 3 s deadline is reached
// long before this completion could be reported.
const Completion kNeverDone{.code = 0, .busyPolls = 1000};

// A completion after n busy polls is seen on poll n + 1, so 3 busy polls make 4 reads. skipErrors
// turns a timeout, the failure code and an unknown code into a silent unsuccessful return, but the
// unsupported-operation code still ends the run. A completion found on the 31st poll counts as
// success although the deadline has passed by then.
INSTANTIATE_TEST_SUITE_P(
    Codes, RunnerCompletion,
    ::testing::Values(
        CompletionCase{"DoneAtFirstPoll", {}, false, -1, true, "", 1},
        CompletionCase{"DoneAfterBusyPolls", {.busyPolls = 3}, false, -1, true, "", 4},
        // 1 ms reads 0.1 s apart: 30 polls start before 3 s; the 30th
        // returns before the deadline, so the 31st, due at 3.03 s, still runs.
        CompletionCase{"Timeout", kNeverDone, false, 1, false,
                       "\nERROR: AT Operation TXCM_OP: Set Operation Timeout\n", 31},
        CompletionCase{"TimeoutSkipped", kNeverDone, true, -1, false, "", 31},
        CompletionCase{"DoneAtPollDueAfterDeadline", {.busyPolls = 30}, false, -1, true, "", 31},
        CompletionCase{"ErrCode", {.code = 0x20525245}, false, 1, false,
                       "\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (AT : TXCM_OP)    !!!!\n", 1},
        CompletionCase{"ErrCodeSkipped", {.code = 0x20525245}, true, -1, false, "", 1},
        CompletionCase{"NoCmdEvenWhenSkipping", {.code = 0x444D4321}, true, 1, false,
                       "\n!!!!    ERROR 0x444d4321- UNSUPPORTED OPERATION (AT : TXCM_OP)    !!!!\n", 1},
        CompletionCase{"UnknownCode", {.code = 0x12345678}, false, 1, false,
                       "\n!!!!    UNKNOWN OPERATION ERROR    !!!!   (operation  AT : TXCM_OP, "
                       "opcode:0x4d435854,  returned:0x12345678)\n",
                       1},
        CompletionCase{"UnknownCodeSkipped", {.code = 0x12345678}, true, -1, false, "", 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceFixture, PollsAtOnceThenAtLeastATenthApartWithinThreeSeconds) {
    sb.latency = std::chrono::milliseconds(30);  // slow answers eat into the 3 s
    sb.complete = [](const PortOp&) { return kNeverDone; };
    const auto start = clock.now();
    EXPECT_EQ(exitStatus([&] { dut.operation({.name = "X", .opcode = kTXCM}); }), 1);
    // Guards front(), back() and the loop below, which would otherwise prove nothing on a short
    // list.
    ASSERT_GE(sb.opcodePolls.size(), 2u);
    // Without metadata or data the opcode write is the one transfer before polling, so a single
    // latency has passed. The first poll follows with no pause.
    const auto written = start + sb.latency;  // the opcode write returned
    EXPECT_EQ(sb.opcodePolls.front(), written);
    // The pause is counted from the end of a read, so the spacing is 0.1 s plus the 0.03 s the
    // read takes.
    for (std::size_t i = 1; i < sb.opcodePolls.size(); ++i)
        EXPECT_EQ(sb.opcodePolls[i] - sb.opcodePolls[i - 1], seconds(0.13)) << i;
    // Polls start at multiples of 0.13 s. The 24th starts at 23 * 0.13 = 2.99 s and returns at
    // 3.02 s, past the deadline, so no further one is due. The check after this one rules out
    // stopping too early: 2.99 + 0.13 = 3.12 s.
    EXPECT_LT(sb.opcodePolls.back(), written + seconds(3));
    EXPECT_GE(sb.opcodePolls.back() + seconds(0.13), written + seconds(3));
}

TEST_F(DeviceFixture, WritesPresentValuesReadsResultsAndPrintsDebugLines) {
    engine.debugprint = true;
    sb.complete = [](const PortOp&) { return Completion{.data = 0xABCDEF, .metadata = 0x7}; };
    const auto r = dut.operation({.name = "LSM_DISABLE",
                                  .target = Target::router(),
                                  .opcode = kTXCM,
                                  .metadata = 0x40,
                                  .data = 0x41,
                                  .dataLength = 4,
                                  .metadataResultLength = 4,
                                  .dataResultLength = 8});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.metadata, RegValue(0x7));
    EXPECT_EQ(r.data, RegValue(0xABCDEF));
    // The digits follow the length in bytes: 4 bytes print as 8 hex digits and 8 bytes as 16,
    // padded with zeros. The text is compared exactly, including the space that only the Write
    // Metadata line has after its colon.
    EXPECT_EQ(out.str(),
              "AT Operation LSM_DISABLE Write Metadata(4): 0x00000040\n"
              "AT Operation LSM_DISABLE Write Data(4):0x00000041\n"
              "AT Operation LSM_DISABLE Write Opcode(4):0x4d435854\n"
              "AT Operation LSM_DISABLE Read Metadata(4):0x00000007\n"
              "AT Operation LSM_DISABLE Read Data(8):0x0000000000abcdef\n");
    // Metadata (register 9) and data (register 18) go out before the opcode (register 8), so the
    // inputs are in place when the operation starts. The same two registers are read back for the
    // results, after the opcode register has reported completion.
    EXPECT_THAT(sb.log, ElementsAre("W AT 9 0x40/4", "W AT 18 0x41/4", "W AT 8 0x4d435854/4",
                                    "R AT 8/4", "R AT 9/4", "R AT 18/8"));
}

TEST_F(DeviceFixture, MetadataZeroIsWrittenAbsentIsNot) {
    // Zero is a real metadata value and must reach the register. Testing the field for nonzero
    // instead of for presence would drop this write and leave old contents in register 9.
    dut.operation({.name = "A", .target = Target::retimer(2), .opcode = kTXCM, .metadata = 0});
    dut.operation({.name = "B", .target = Target::retimer(2), .opcode = kTXCM});
    EXPECT_THAT(sb.log, ElementsAre("W RT2 9 0x0/4", "W RT2 8 0x4d435854/4", "R RT2 8/4",
                                    "W RT2 8 0x4d435854/4", "R RT2 8/4"));
}

TEST_F(DeviceFixture, SkipErrorsSuccessReadsNoResults) {
    // Both result lengths are set, yet neither register is read once skipErrors is on, even though
    // the operation succeeds. A caller that needs the results has to leave skipErrors off.
    const auto r = dut.operation({.name = "A",
                                  .opcode = kTXCM,
                                  .metadataResultLength = 4,
                                  .dataResultLength = 12,
                                  .skipErrors = true});
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(sb.count("R AT 18"), 0);
    EXPECT_EQ(sb.count("R AT 9"), 0);
}

TEST_F(DeviceFixture, RetimerMessagesCarryTheIndex) {
    sb.complete = [](const PortOp&) { return Completion{.code = 0x20525245}; };
    // The returned status is ignored because the completion table covers it; what matters here is
    // the device name in the message.
    exitStatus([&] { dut.operation({.name = "RXCM_OP", .target = Target::retimer(2), .opcode = kTXCM}); });
    EXPECT_THAT(err.str(), HasSubstr("(RT(2) : RXCM_OP)"));
}

// ---- catch-all and error exit ----

TEST_F(DeviceFixture, LibraryErrorInsideAnOperationEndsInTheErrorExitWithTheBanner) {
    // The opcode write still works and the first poll throws, so the exception starts in the
    // middle of a running operation.
    sb.throwOnRead = [] { throw std::runtime_error("adapter gone"); };
    EXPECT_EQ(exitStatus([&] { dut.operation({.name = "A", .opcode = kTXCM}); }), 1);
    const std::string banner = "!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!";
    // The exception text stands between two banners. The runner turns any such library error into
    // the ordinary error exit, with status 1, reset and close.
    EXPECT_EQ(err.str(), "\n\n" + banner + "\nadapter gone\n" + banner + "\n\n");
    EXPECT_EQ(sb.fixtureLog(), kResetWithoutChecks);
}

TEST_F(DeviceFixture, TransportExitPassesThroughTheRunnerUntouched) {
    // EngineExit means the run is already being ended, so the runner's catch-all must let it pass.
    // Handling it like other exceptions would add a banner to err and a reset to the fixture log.
    sb.throwOnRead = [] { throw EngineExit{1}; };
    EXPECT_EQ(exitStatus([&] { dut.operation({.name = "A", .opcode = kTXCM}); }), 1);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(sb.fixtureLog().empty()) << "no reset, no close";
}

TEST_F(DeviceFixture, ErrorExitResetsAndClosesWithoutAcknowledgement) {
    EXPECT_EQ(exitStatus([&] { dut.exit_error("boom\n", Failure::Dut); }), 1);
    // The message is both printed and carried by the exit, while the reset reports its progress on
    // out, so err holds nothing but the cause.
    EXPECT_EQ(exitMessage, "boom\n");
    EXPECT_EQ(exitFailure, Failure::Dut);
    EXPECT_EQ(err.str(), "boom\n");
    EXPECT_EQ(out.str(), "CONTROLLER_INIT starting\nCONTROLLER_INIT done\n\n");
    EXPECT_EQ(sb.fixtureLog(), kResetWithoutChecks);
}

TEST_F(DeviceFixture, ErrorExitWithStopOnErrorWaitsForTheOperatorFirst) {
    engine.args.stopExitOnError = true;
    // One empty line is the operator's whole answer. The prompt must be printed before the reset
    // starts, so the operator can look at the setup while it is still connected.
    in.str("\n");
    EXPECT_EQ(exitStatus([&] { dut.exit_error("boom\n", Failure::Dut); }), 1);
    EXPECT_EQ(out.str(),
              "Pending Ack for Disconnect and Exit\nCONTROLLER_INIT starting\nCONTROLLER_INIT done\n\n");
    EXPECT_TRUE(in.eof() || in.peek() == EOF) << "the acknowledgement line was consumed";
    EXPECT_EQ(sb.fixtureLog(), kResetWithoutChecks);
}

TEST_F(DeviceFixture, ErrorExitWithStopOnErrorInSemaphoreModeWaitsForTheFileToGo) {
    engine.args.stopExitOnError = true;
    engine.args.fileSemaphore = true;
    const std::string path = engine.args.fileSemaphorePath;
    std::string seen;
    // Plays the operator: the wait sleeps between its looks at the file, and each sleep runs this
    // hook. Removing the file is the acknowledgement, so without it the wait would go on. The
    // seen.empty() test limits the hook to the first request.
    clock.onSleep = [&] {
        if (seen.empty() && fileExists(path)) {
            seen = readTextFile(path).value_or("");
            std::filesystem::remove(path);
        }
    };
    EXPECT_EQ(exitStatus([&] { dut.exit_error("boom\n", Failure::Dut); }), 1);
    EXPECT_EQ(seen, "Pending Ack for Disconnect and Exit");
    EXPECT_EQ(sb.fixtureLog(), kResetWithoutChecks);
}

// A variant whose reset itself fails still releases the adapter.
class FailingResetDevice : public Device {
public:
    using Device::Device;
    // Throws from inside the standard reset step rather than replacing that step, so the exit's
    // own handling of a failing reset is exercised.
    void CONTROLLER_INIT(bool, bool) override { throw std::runtime_error("fixture unplugged"); }
};

TEST_F(DeviceFixture, ErrorExitClosesEvenWhenTheResetFails) {
    FailingResetDevice variant(sb, engine, clock, in, out, err);
    EXPECT_EQ(exitStatus([&] { variant.exit_error("boom\n", Failure::Dut); }), 1);
    EXPECT_THAT(err.str(), HasSubstr("fixture unplugged"));
    // No PD call is logged because the override throws before making one, yet the close still
    // happens.
    EXPECT_EQ(sb.fixtureLog(), std::vector<std::string>{"close"});
}

// Variants extend the reset step; the message comes first and the close and
// the end of the run stay with the exit, whatever the step does.
class ExtendedResetDevice : public Device {
public:
    using Device::Device;
    bool callBase = true;
    // Runs inside the reset step, ahead of the base version. An empty function is skipped.
    std::function<void()> extra;

protected:
    void resetAfterError() override {
        if (extra) extra();
        if (callBase) Device::resetAfterError();
    }
};

TEST_F(DeviceFixture, ErrorExitRunsAVariantsResetStepThenCloses) {
    ExtendedResetDevice variant(sb, engine, clock, in, out, err);
    // Records what err holds at the moment the step runs, which proves that the message was
    // written before the reset began.
    variant.extra = [&] { sb.log.push_back("PD_variant_step after '" + err.str() + "'"); };
    EXPECT_EQ(exitStatus([&] { variant.exit_error("boom\n", Failure::Dut); }), 1);
    auto expected = kResetWithoutChecks;
    expected.insert(expected.begin(), "PD_variant_step after 'boom\n'");
    EXPECT_EQ(sb.fixtureLog(), expected);

    // The first exit left its entries in the shared log, and they would spoil the comparison for
    // the second device.
    sb.log.clear();
    ExtendedResetDevice skipping(sb, engine, clock, in, out, err);
    skipping.callBase = false;
    EXPECT_EQ(exitStatus([&] { skipping.exit_error("again\n", Failure::Dut); }), 1);
    EXPECT_EQ(sb.fixtureLog(), std::vector<std::string>{"close"}) << "no reset, still closed";
}

TEST_F(DeviceFixture, AFailureInsideTheResetEndsTheRunOnceAndCloses) {
    ExtendedResetDevice variant(sb, engine, clock, in, out, err);
    variant.callBase = false;
    // Calls the error exit again from within its own reset. The nested call must not start another
    // reset, since that would run this function again without end. The exact err text, with inner
    // appearing once, shows that it does not.
    variant.extra = [&] { variant.exit_error("inner\n", Failure::Operator); };
    EXPECT_EQ(exitStatus([&] { variant.exit_error("outer\n", Failure::Dut); }), 1);
    EXPECT_EQ(exitMessage, "outer\n") << "the cause, not the failure after it";
    EXPECT_EQ(exitFailure, Failure::Dut);
    EXPECT_EQ(err.str(), "outer\ninner\n");
    EXPECT_EQ(sb.fixtureLog(), std::vector<std::string>{"close"}) << "closed once";
}

// The transport ending the run during the reset (its own message already
// out), or the close failing: the run still ends with the exit's cause.
TEST_F(DeviceFixture, ATransportExitDuringTheResetKeepsTheCause) {
    ExtendedResetDevice variant(sb, engine, clock, in, out, err);
    variant.callBase = false;
    // Here the reset is ended by the transport instead of by a nested error exit. The close is
    // then left out, but message and failure kind still come from the outer call.
    variant.extra = [] {
        throw EngineExit{1, "\nERROR - FTDI Write Failed - gone\n", Failure::Transport};
    };
    EXPECT_EQ(exitStatus([&] { variant.exit_error("outer\n", Failure::Input); }), 1);
    EXPECT_EQ(exitMessage, "outer\n");
    EXPECT_EQ(exitFailure, Failure::Input);
    EXPECT_TRUE(sb.fixtureLog().empty()) << "the transport left the adapter as it is";

    ExtendedResetDevice closing(sb, engine, clock, in, out, err);
    closing.callBase = false;
    // With callBase off and no extra function the reset does nothing, so the close is the one step
    // that can fail. Its Transport failure must not replace the Operator cause.
    sb.onClose = [] {
        throw EngineExit{1, "ERROR - FTDI Close Failed - gone", Failure::Transport};
    };
    EXPECT_EQ(exitStatus([&] { closing.exit_error("second\n", Failure::Operator); }), 1);
    EXPECT_EQ(exitMessage, "second\n");
    EXPECT_EQ(exitFailure, Failure::Operator);
}

// ---- controller reset ----

TEST_F(DeviceFixture, ControllerInitChecksTheLinkGoesDownAndComesBack) {
    engine.tbt3_support = true;
    const auto start = clock.now();
    dut.CONTROLLER_INIT();
    // The check after the disconnect expects the link to be down, and the one after the reconnect
    // expects it up again. Both cable calls pass 0 as second argument, unlike those of the error
    // exit.
    EXPECT_EQ(sb.fixtureLog(),
              (std::vector<std::string>{"PD_CableConnect(0,0)", "PD_SBU_MUX_enable(1)",
                                        "PD_Set_mode(0)", "check_SB_linkUp(0.5)",
                                        "PD_CableConnect(1,0)", "check_SB_linkUp(3)"}));
    EXPECT_EQ(out.str(), "CONTROLLER_INIT starting\nCONTROLLER_INIT done\n\n");
    EXPECT_GE(clock.now() - start, seconds(0.5 + 1));  // pause plus the disconnect's own second
}

struct ResetFailure {
    std::string name;
    bool dropsOnDisconnect;
    bool comesUpOnConnect;
    std::string message;
};

class ControllerInitFailure : public DeviceFixture,
                              public ::testing::WithParamInterface<ResetFailure> {};

TEST_P(ControllerInitFailure, EndsInTheErrorExitWhichReconnects) {
    // Each row breaks one half of the cycle: the link either stays up after the disconnect or
    // stays down after the connect.
    sb.linkDropsOnDisconnect = GetParam().dropsOnDisconnect;
    sb.linkComesUpOnConnect = GetParam().comesUpOnConnect;
    EXPECT_EQ(exitStatus([&] { dut.CONTROLLER_INIT(); }), 1);
    // One message only: the reset run by the error exit makes no link checks, so the same broken
    // link does not raise a second error.
    EXPECT_EQ(err.str(), GetParam().message);
    const auto log = sb.fixtureLog();
    // size() - 2 is unsigned and would wrap around to a huge index on a shorter log.
    ASSERT_GE(log.size(), 2u);
    // The second argument 1 marks this as the error exit's own reconnect, since the checked reset
    // passes 0.
    EXPECT_EQ(log[log.size() - 2], "PD_CableConnect(1,1)") << "the fixture is left connected";
    EXPECT_EQ(log.back(), "close");
}

INSTANTIATE_TEST_SUITE_P(
    Links, ControllerInitFailure,
    ::testing::Values(
        ResetFailure{"LinkStaysUp", false, true, "\n!!!!    ERROR: PD Disconnect Failed, exiting.    !!!!\n"},
        ResetFailure{"LinkNeverReturns", true, false, "\n!!!!    ERROR: PD Connect Failed, exiting.    !!!!\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvex::test
