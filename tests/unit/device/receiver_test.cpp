// Receiver compliance: targets per DUT type, crosstalk, swap modes and the
// swap detection's lock trials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "device/semaphore_files.h"
#include "fakes.h"

namespace tarvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Ops = std::vector<std::string>;

// Runs SET_RX_COMPLIANCE against the fakes and checks it from outside: port operations sent,
// number of re-plugs, console text, exit status and the swap file. A test first prepares rx,
// engine and sb, then calls run(), because the whole flow happens inside that one call. The
// derived suites feed it table rows, while the plain tests script locks or completion codes
// through callbacks on sb.
class Receiver : public DeviceFixture {
protected:
    Receiver() { engine.lane1 = true; }
    // Receiver compliance on both lanes with `rx`'s crosstalk, -Se mode and
    // prompting.
    int run(int port = 3, TestedLane lane = kLane0, dutType_Enum type = dutType_Enum::Router,
            Pattern_Enum pattern = Pattern_Enum::PRBS7) {
        // These four fields are overwritten on each call, so a test must pass them as arguments.
        // Other fields, such as crosstalk and swapDetection, keep what the test stored and carry
        // over to a second run().
        rx.port = port;
        rx.lane = lane;
        rx.dutType = type;
        rx.pattern = pattern;
        return dut.SET_RX_COMPLIANCE(rx);
    }
    RxComplianceRequest rx{.lane0 = true, .lane1 = true};
    std::string swapFile() const { return swapTxFFEPath(engine.args.fileSemaphorePath); }
    // The bytes as given, whatever the platform.
    void writeSwapFile(const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is written out
        // before run() looks for it.
        std::ofstream(swapFile(), std::ios::binary) << content;
    }
    // Makes the DUT lock only after the re-plugs whose numbers are listed.
    void lockOnConnects(std::vector<int> connects) {
        // The list is captured by value because the callback fires during run(), after this
        // function has returned.
        sb.onConnect = [this, connects](int n) {
            // Plugs count from 1. During detection, plugs 1 and 2 are phase A on lanes 0 and 1,
            // and plugs 3 and 4 are phase B on lanes 0 and 1, so {3} means "lock first in phase B
            // on lane 0".
            const bool lock = std::find(connects.begin(), connects.end(), n) != connects.end();
            // Both lanes get the same answer, so the list selects a trial by its plug number and
            // not a lane.
            sb.lockLanes[0] = sb.lockLanes[1] = lock;
        };
    }
};

struct TypeCase {
    std::string name;
    dutType_Enum type;
    // Retimer count given to the fake, and also the value run() is expected to return.
    unsigned retimers;
    LaneSwap swap;
    TestedLane lane;
    bool xTalk;
    // Expected operations in sending order, as target:opcode:data. The data holds the port plus
    // 0x40 for lane 1, so port 3 gives 0x3 or 0x43; for retimers RXCM carries the lane bit alone,
    // 0x0 or 0x40.
    Ops ops;
};

class ReceiverTargets : public Receiver, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ReceiverTargets, EnterComplianceOnEveryTargetOfTheType) {
    const auto& c = GetParam();
    sb.dutRetimers = c.retimers;
    engine.swapLanes = c.swap;
    rx.crosstalk = c.xTalk;
    EXPECT_EQ(run(3, c.lane, c.type), static_cast<int>(c.retimers));
    EXPECT_EQ(sb.opStrings(), c.ops);
    EXPECT_THAT(out.str(), HasSubstr("Starting SET_RX_COMPLIANCE Port Operation @ Port3\n"));
    // A plain entry plugs once; swap detection adds one plug for each lock trial.
    EXPECT_EQ(sb.connects, 1);
    EXPECT_EQ(err.str(), "");
}

// A router swap flips the lane bit on AT only: ReceptacleBehindRetimers asks for lane 1 and
// expects 0x3 on AT but an unflipped 0x40 on RT0. A Retimer2 swap leaves AT and RT1 alone and
// flips RT2 and RT3, so AllRetimers asks for lane 0 and expects 0x0, 0x40, 0x40 on the three
// retimers.
INSTANTIATE_TEST_SUITE_P(
    Types, ReceiverTargets,
    ::testing::Values(
        TypeCase{"Router", dutType_Enum::Router, 1, LaneSwap::None, kLane0, false, {"AT:RXCM:0x3"}},
        TypeCase{"RouterSwapped", dutType_Enum::Router, 0, LaneSwap::Router, kLane0, false, {"AT:RXCM:0x43"}},
        TypeCase{"RouterRetimerSwapOnly", dutType_Enum::Router, 0, LaneSwap::Retimer2, kLane1, false, {"AT:RXCM:0x43"}},
        TypeCase{"ReceptacleDirect", dutType_Enum::Receptacle, 0, LaneSwap::None, kLane0, false, {"AT:RXCM:0x3"}},
        TypeCase{"ReceptacleBehindRetimers", dutType_Enum::Receptacle, 2, LaneSwap::RouterAndRetimer2, kLane1, false,
                 {"AT:RXCM:0x3", "RT0:RXCM:0x40"}},
        TypeCase{"AllRetimers", dutType_Enum::All, 3, LaneSwap::Retimer2, kLane0, false,
                 {"AT:RXCM:0x3", "RT1:RXCM:0x0", "RT2:RXCM:0x40", "RT3:RXCM:0x40"}},
        TypeCase{"CrosstalkFirst", dutType_Enum::Router, 0, LaneSwap::None, kLane1, true, {"AT:TXCM:0x1c3", "AT:RXCM:0x43"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Receiver, UnsupportedTypeFailsAfterBringUp) {
    EXPECT_EQ(exitStatus([&] { run(3, kLane0, dutType_Enum::TxFrequencyVariation); }), 1);
    EXPECT_EQ(err.str(),
              "\n!!!!!!!!!!!!!    Operation SET_RX_COMPLIANCE: unsupported dut type '3'    !!!!!!!!!!!!!!\n");
    EXPECT_EQ(sb.connects, 2) << "bring-up, then the error exit's reconnect";
    // The type is rejected after the link is up but before any port operation goes out.
    EXPECT_TRUE(sb.ops.empty());
}

TEST_F(Receiver, TxffeFlowsPromptUnlessTheCallerSaysNot) {
    in.str("\n");
    run();
    EXPECT_THAT(out.str(), HasSubstr("Set BERT preset to 0\n"));
    // Without this reset the first run's prompt would still be in the buffer and the negative
    // match below would fail.
    out.str("");
    rx.bertFollowsPresets = false;
    run();
    EXPECT_THAT(out.str(), Not(HasSubstr("Set BERT preset")));
}

// ---- swap modes ----

struct ModeCase {
    std::string name;
    SwapDetectionMode mode;
    std::optional<std::string> fileBefore;
    std::optional<std::string> fileAfter;  // nullopt: no file
    // The rows all test lane 0, so 1 here means the TxFFE flows moved to the other lane.
    int txffeLane;
    // The None rows have no swap message to expect, so they only match the end of the start
    // banner.
    std::string line;
};

class SwapModes : public Receiver, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SwapModes, ChooseTheTxffeLane) {
    const auto& c = GetParam();
    rx.swapDetection = c.mode;
    if (c.fileBefore) writeSwapFile(*c.fileBefore);
    run(3, kLane0);
    // Comparing optionals covers both the missing file and the exact bytes, including an untouched
    // "\r\n".
    EXPECT_EQ(fileContent(swapFile()), c.fileAfter);
    const std::string lane = std::to_string(c.txffeLane);
    EXPECT_THAT(out.str(), HasSubstr("\nLane " + lane + ": TxFFE TxFlow started\n"));
    EXPECT_THAT(out.str(), HasSubstr("\nLane " + lane + ": TxFFE RxFlow started\n"));
    EXPECT_THAT(out.str(), HasSubstr(c.line));
    EXPECT_EQ(sb.opStrings(), Ops{"AT:RXCM:0x3"}) << "compliance stays on the tested lane";
}

// Forced modes and UseLastDetection share these texts, so the output alone does not tell which of
// them made the choice.
const std::string kSwap = "\n*** Skip TxFFE Lanes Swap Detection and Swap Lanes***\n\n";
const std::string kNoSwap = "\n*** Skip TxFFE Lanes Swap Detection and Don't Swap Lanes***\n\n";

// None ignores an existing "True" and stays on lane 0, the forced modes overwrite the file with
// their own result, and UseLastDetection reads it without rewriting it.
INSTANTIATE_TEST_SUITE_P(
    Modes, SwapModes,
    ::testing::Values(ModeCase{"None", SwapDetectionMode::None, std::nullopt, std::nullopt, 0, "Port3\n"},
                      ModeCase{"NoneLeavesTheFile", SwapDetectionMode::None, "True", "True", 0, "Port3\n"},
                      ModeCase{"ForceSwap", SwapDetectionMode::ForceSwap, std::nullopt, "True", 1, kSwap},
                      ModeCase{"ForceNoSwap", SwapDetectionMode::ForceNoSwap, "True", "False", 0, kNoSwap},
                      ModeCase{"UseLastSwap", SwapDetectionMode::UseLastDetection, "True", "True", 1, kSwap},
                      ModeCase{"UseLastNoSwap", SwapDetectionMode::UseLastDetection, "False\r\n", "False\r\n", 0, kNoSwap}),
    [](const auto& info) { return info.param.name; });

struct BadFileCase {
    std::string name;
    std::optional<std::string> content;
    std::string message;
};

class UseLastDetectionFails : public Receiver, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(UseLastDetectionFails, BeforeTouchingTheLink) {
    rx.swapDetection = SwapDetectionMode::UseLastDetection;
    // The Missing row writes nothing and relies on the test starting without a swap file.
    if (GetParam().content) writeSwapFile(*GetParam().content);
    EXPECT_EQ(exitStatus([&] { run(); }), 1);
    EXPECT_THAT(err.str(), HasSubstr(GetParam().message));
    EXPECT_EQ(sb.connects, 1) << "only the error exit's reconnect";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UseLastDetectionFails,
    ::testing::Values(BadFileCase{"Missing", std::nullopt,
                                  "\n!!!!!!!!!!!!!    Check TxFFE Lane Swap Detection result not found      "
                                  "!!!!!!!!!!!!!!\n"},
                      BadFileCase{"Garbage", "maybe", "result unreadable"}),
    [](const auto& info) { return info.param.name; });

// ---- swap detection ----

TEST_F(Receiver, DetectionLockingAtOnceOnTheTestedLaneFindsNoSwap) {
    rx.swapDetection = SwapDetectionMode::Detect;
    engine.swapLanes = LaneSwap::Router;
    sb.dutRetimers = 0;
    // An opposite result left in place shows that detection replaces the old content.
    writeSwapFile("True");
    EXPECT_EQ(run(2, kLane0), 0);
    // One plug for the trial that locks, one for the normal entry.
    EXPECT_EQ(sb.connects, 2);
    EXPECT_EQ(fileContent(swapFile()), "False");
    EXPECT_THAT(out.str(), HasSubstr("\n*** Check TxFFE Lanes Swap Detection started ***\n\n"));
    EXPECT_THAT(out.str(), HasSubstr("Check Lane0 - Locked\n\n*** TxFFE Lanes Swap not found ***\n\n"));
    // Trial on the router with the router's swap applied, then the normal entry.
    EXPECT_EQ(sb.opStrings(), (Ops{"AT:RXCM:0x42", "AT:SBER:0x642", "AT:RXCM:0x42"}));
}

TEST_F(Receiver, DetectionLockingInPhaseBOnTheTestedLaneFindsASwap) {
    rx.swapDetection = SwapDetectionMode::Detect;
    // Plugs 1 and 2 fail phase A, plug 3 locks lane 0 in phase B, and plug 4 is the normal entry.
    lockOnConnects({3, 4});
    EXPECT_EQ(run(2, kLane0), 1);
    EXPECT_EQ(sb.connects, 4);
    EXPECT_EQ(fileContent(swapFile()), "True");
    const std::string o = out.str();
    EXPECT_THAT(o, HasSubstr("Check Lane0 - No Lock\n"));
    EXPECT_THAT(o, HasSubstr("Check Lane1 - No Lock\n"));
    EXPECT_THAT(o, HasSubstr("Check Lane0 - Locked\n\n*** TxFFE Lanes Swap found ***\n\n"));
    EXPECT_THAT(o, HasSubstr("\nLane 1: TxFFE TxFlow started\n")) << "normal flow on the other lane";
    // SBER appears only in the trial that locked; the trials without lock end after their RXCM
    // operations. The last entry has no RT0 operation because run() defaults to the Router type.
    EXPECT_EQ(sb.opStrings(), (Ops{// phase A, lane 0 then lane 1, negotiating on lane 0
                                   "AT:RXCM:0x2", "RT0:RXCM:0x0", "AT:RXCM:0x42", "RT0:RXCM:0x40",
                                   // phase B, lane 0, negotiating on lane 1
                                   "AT:RXCM:0x42", "AT:RXCM:0x2", "RT0:RXCM:0x0", "RT0:SBER:0x600",
                                   // the normal entry
                                   "AT:RXCM:0x2"}));
    EXPECT_EQ(sb.localSbRegs().reg(12)->data & 0x3, RegValue(0x3)) << "caller's lanes restored";
}

TEST_F(Receiver, DetectOnlyStopsAfterWritingTheFile) {
    rx.swapDetection = SwapDetectionMode::DetectOnly;
    sb.dutRetimers = 2;
    EXPECT_EQ(run(2, kLane0), 2);
    // Lane 0 locks on the first trial, and no second plug follows because the normal entry is
    // skipped.
    EXPECT_EQ(sb.connects, 1);
    EXPECT_EQ(fileContent(swapFile()), "False");
    EXPECT_EQ(sb.opStrings().back(), "RT0:SBER:0x600") << "ends with the lock trial";
}

struct DetectionFailure {
    std::string name;
    TestedLane lane;
    std::vector<int> lockingConnects;
    std::string message;
    Failure failure;  // a lane other than the tested one locking is the setup's
};

class DetectionFails : public Receiver, public ::testing::WithParamInterface<DetectionFailure> {};

TEST_P(DetectionFails, WhenTheLockedLaneIsNotTheTestedOne) {
    rx.swapDetection = SwapDetectionMode::Detect;
    lockOnConnects(GetParam().lockingConnects);
    EXPECT_EQ(exitStatus([&] { run(2, GetParam().lane); }), 1);
    // The full text is compared, so letter case matters: phase A says "locked lane", phase B says
    // "Locked Lane".
    EXPECT_EQ(err.str(), "\n!!!!!!!!!!!!!    " + GetParam().message + "      !!!!!!!!!!!!!!\n");
    EXPECT_EQ(exitFailure, GetParam().failure);
    // A failed detection must leave no result that a later UseLastDetection run could pick up.
    EXPECT_FALSE(fileExists(swapFile()));
}

// Trials go through lane 0 before lane 1 whichever lane is tested. With lane 1 tested, a lock on
// plug 1 is therefore already a mismatch on lane 0; with lane 0 tested, {2} fails on lane 1 in
// phase A and {4} on lane 1 in phase B. An empty list exhausts all four trials and is blamed on
// the DUT.
INSTANTIATE_TEST_SUITE_P(
    Lanes, DetectionFails,
    ::testing::Values(
        DetectionFailure{"PhaseALane0", kLane1, {1}, "Tested Lane not equal to locked lane (Lane0 Enabled, Lane0 Locked)", Failure::Input},
        DetectionFailure{"PhaseALane1", kLane0, {2}, "Tested Lane not equal to locked lane (Lane0 Enabled, Lane1 Locked)", Failure::Input},
        DetectionFailure{"PhaseBLane1", kLane0, {4}, "Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane1 Locked)", Failure::Input},
        DetectionFailure{"PhaseBLane0", kLane1, {3}, "Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane0 Locked)", Failure::Input},
        DetectionFailure{"NoLock", kLane0, {}, "Check TxFFE Lane Swap failed (Lane1 Enabled, No Lanes Locked)", Failure::Dut}),
    [](const auto& info) { return info.param.name; });

TEST_F(Receiver, LockTrialCountsARefusedBerStartAsNoLock) {
    rx.swapDetection = SwapDetectionMode::DetectOnly;
    sb.complete = [](const PortOp& op) {
        // Only the BER start is refused and the other operations complete with 0, so a trial needs
        // an accepted BER start as well as a lock.
        return Completion{.code = op.opcode == "SBER" ? RegValue(0x20525245) : RegValue(0)};
    };
    EXPECT_EQ(exitStatus([&] { run(2, kLane0); }), 1);
    EXPECT_THAT(out.str(), HasSubstr("Check Lane0 - No Lock\n"));
    EXPECT_THAT(err.str(), HasSubstr("No Lanes Locked"));
}

TEST_F(Receiver, UnsupportedOperationEndsTheRunEvenInsideALockTrial) {
    rx.swapDetection = SwapDetectionMode::DetectOnly;
    // Every operation gets this code, so the first one sent, LSM_DISABLE, already ends the run.
    sb.complete = [](const PortOp&) { return Completion{.code = 0x444D4321}; };
    EXPECT_EQ(exitStatus([&] { run(2, kLane0); }), 1);
    EXPECT_THAT(err.str(), HasSubstr("UNSUPPORTED OPERATION (AT : LSM_DISABLE)"));
    // One plug for the first trial and one for the error exit; treating the code as "No Lock"
    // would have gone on to plug for the next trials.
    EXPECT_EQ(sb.connects, 2);
}

}  // namespace
}  // namespace tarvex::test
