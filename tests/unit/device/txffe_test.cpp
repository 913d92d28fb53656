// TxFFE negotiation in both roles against the fake DUT's register 13.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace tarvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The failure tests compare these texts with the whole of err, so the line breaks and every
// exclamation mark count, and so would anything extra printed by the reset that follows.
constexpr const char* kRxEnableTimeout =
    "\n!!!!!!!!!!!!!    DUT Rx Enable Timeout during TxFFE - exiting    !!!!!!!!!!!!!!\n";
constexpr const char* kTxActiveTimeout =
    "\n!!!!!!!!!!!!!    DUT TxFFE ERROR: TxActive is False while expected True - exiting    "
    "!!!!!!!!!!!!!!\n";
// Expected both when the DUT never confirms a request and when it never drops its confirmation.
constexpr const char* kReqDoneTimeout =
    "\n!!!!!!!!!!!    DUT TxFFE issue: ReqDone is True while expected False - exiting    "
    "!!!!!!!!!!!\n";

// Answering flows on lane 0 without the BERT following, on a link of
// both lanes and of lane 0 alone.
constexpr TxFlowRequest kLane0Both{
    .preset = 0, .lane = kLane0, .lane0 = true, .lane1 = true, .bertFollows = false};
// With lane 1 off, the flow has one lane to wait for, which keeps the timing tests free of the
// other lane's traffic.
constexpr TxFlowRequest kLane0Only{
    .preset = 0, .lane = kLane0, .lane0 = true, .lane1 = false, .bertFollows = false};

class Txffe : public DeviceFixture {
protected:
    // Brings the link up so the tester's image holds its TxFFE start value.
    void linkUp(bool lane0, bool lane1) {
        // The link has to be established before a flow starts. Clearing the records afterwards
        // means the tests see only output, reads and tester values of the negotiation itself.
        dut.LinkUnplugPlug(lane0, lane1);
        dut.EstablishLink(lane0, lane1, 0, kLane0, false);
        out.str("");
        sb.log.clear();
        sb.txffeReads.clear();
        sb.testerSeen.clear();
    }
    // Reads the tester's own copy of register 13. The low half belongs to the receiving role and
    // the high half to the transmitting role; in each, lane 0 has the lower byte and lane 1 the
    // upper.
    RegValue tester() { return sb.localSbRegs().reg(13)->data; }
};

// ---- TxFlow: the tester transmits, the DUT asks for presets ----

TEST_F(Txffe, TxFlowOnBothLanesLocksWithoutRequests) {
    linkUp(true, true);
    // One line of input answers the single prompt for the starting preset.
    in.str("\n");
    EXPECT_TRUE(
        dut.TxFFE_answer_request({.preset = 3, .lane = kBothLanes, .lane0 = true, .lane1 = true}));
    EXPECT_EQ(out.str(),
              "\nLane All: TxFFE TxFlow started\nSet BERT preset to 3\nLane All: TxFFE TxFlow done\n");
    // Each lane's byte is 0x83: bit 7 is TxActive and the low four bits are preset 3. The mask
    // leaves out the receiving half.
    EXPECT_EQ(tester() & 0xFFFF0000, RegValue(0x83830000)) << "TxActive and the default preset";
}

TEST_F(Txffe, TxFlowAnswersARequestOnTheUntestedLaneWithoutPrompting) {
    engine.debugprint = true;
    linkUp(true, true);
    // Requests are pairs of lane and preset. Lane 0 asks for preset 9 while lane 1 is under test,
    // so the flow must answer it without involving the BERT.
    sb.requests = {{0, 9}};
    // More lines than the flow needs, so an unwanted prompt would not stall the test but show up
    // in the output checked below.
    in.str("\n\n\n");
    EXPECT_TRUE(
        dut.TxFFE_answer_request({.preset = 0, .lane = kLane1, .lane0 = true, .lane1 = true}));
    EXPECT_THAT(sb.answered, ElementsAre(std::pair{0, 9}));
    EXPECT_EQ((tester() >> 16) & 0xF, RegValue(9)) << "applied preset stays";
    // Lane 0's transmit byte starts at bit 16, so bit 22 is bit 6 of that byte.
    EXPECT_FALSE(bitOf(tester(), 22)) << "RequestDone cleared again";
    const std::string o = out.str();
    EXPECT_THAT(o, HasSubstr("Set BERT preset to 0\n"));
    EXPECT_THAT(o, Not(HasSubstr("Set BERT preset to 9")));
    EXPECT_THAT(o, HasSubstr(" DUT0 L0 NewRequest:1, Preset:9\n"));
    // The order of the handshake: RequestDone is set with the preset, the DUT withdraws
    // NewRequest, and only then is RequestDone cleared. Clearing it earlier could hide the answer
    // from the DUT.
    EXPECT_THAT(o, HasSubstr(" HOST L0 RequestDone, Preset:9\n DUT0 L0 Waiting for Clear NewRequest:0\n"
                             " HOST L0 Clear RequestDone\n"));
}

TEST_F(Txffe, TxFlowPromptsForEveryRequestOfTheTestedLaneInSemaphoreMode) {
    linkUp(true, true);
    // Switched on after linkUp, so the file carries the prompts of this flow alone.
    engine.args.fileSemaphore = true;
    sb.requests = {{1, 4}, {0, 6}, {1, 11}};
    std::vector<std::string> handedOver;
    const std::string path = engine.args.fileSemaphorePath;
    // Stands in for the program driving the BERT: it notes the file's content and removes the
    // file, which lets the flow continue.
    clock.onSleep = [&] {
        if (auto content = readTextFile(path)) {
            handedOver.push_back(*content);
            std::filesystem::remove(path);
        }
    };
    EXPECT_TRUE(
        dut.TxFFE_answer_request({.preset = 2, .lane = kLane1, .lane0 = true, .lane1 = true}));
    // The starting preset comes first, then the requests of lane 1, and Done closes the flow.
    // Preset 6 is missing because lane 0 asked for it, though all three requests are answered.
    EXPECT_THAT(handedOver, ElementsAre("2", "4", "11", "Done"));
    EXPECT_THAT(out.str(), HasSubstr("Setting BERT preset to 2\n"));
    EXPECT_THAT(out.str(), HasSubstr("Setting BERT preset to 11\n"));
    EXPECT_EQ(sb.answered.size(), 3u);
}

TEST_F(Txffe, TxFlowWithoutStatePromptsNothing) {
    linkUp(true, true);
    // The request is for the tested lane, so it would bring up a prompt if bertFollows were on. No
    // input is supplied either.
    sb.requests = {{0, 5}};
    EXPECT_TRUE(dut.TxFFE_answer_request(kLane0Both));
    EXPECT_EQ(out.str(), "\nLane 0: TxFFE TxFlow started\nLane 0: TxFFE TxFlow done\n");
}

TEST_F(Txffe, TxFlowEveryRequestRestartsTheDeadline) {
    linkUp(true, false);
    // Three requests 2.5 s apart keep the flow going for more than 5 s. A deadline counted once
    // from the start would end it before the last request.
    sb.requestGap = seconds(2.5);
    sb.requests = {{0, 1}, {0, 2}, {0, 3}};
    const auto start = clock.now();
    EXPECT_TRUE(dut.TxFFE_answer_request(kLane0Only));
    EXPECT_EQ(sb.answered.size(), 3u);
    EXPECT_GT(clock.now() - start, seconds(5));
}

TEST_F(Txffe, TxFlowReadsTheDutAtOnceThenATenthApart) {
    linkUp(true, false);
    sb.requests = {{0, 1}};
    dut.TxFFE_answer_request(kLane0Only);
    // Three reads give at least two gaps to compare. The gaps are checked as a minimum, since work
    // between two reads may lengthen them.
    ASSERT_GE(sb.txffeReads.size(), 3u);
    for (std::size_t i = 1; i < sb.txffeReads.size(); ++i)
        EXPECT_GE(sb.txffeReads[i] - sb.txffeReads[i - 1], seconds(0.1)) << i;
}

struct LockCase {
    std::string name;
    bool lane0, lane1;
    TestedLane tested;
    bool lock0, lock1;
    bool result;
};

class TxFlowLock : public Txffe, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TxFlowLock, JudgesTheTestedLane) {
    const auto& c = GetParam();
    linkUp(c.lane0, c.lane1);
    // Set for both lanes whichever is tested, so a row can lock the other lane and show that this
    // does not help.
    sb.lockLanes[0] = c.lock0;
    sb.lockLanes[1] = c.lock1;
    EXPECT_EQ(dut.TxFFE_answer_request({.preset = 0,
                                        .lane = c.tested,
                                        .lane0 = c.lane0,
                                        .lane1 = c.lane1,
                                        .bertFollows = false}),
              c.result);
    EXPECT_EQ(err.str(), "") << "an unlocked lane is no error";
}

// A lane counts only if it is both tested and enabled. With kBothLanes on a full link, one
// unlocked lane is enough for false. TestedLaneNotEnabled leaves no lane to judge, and the result
// is then true even though nothing locked.
INSTANTIATE_TEST_SUITE_P(
    Lanes, TxFlowLock,
    ::testing::Values(LockCase{"Lane0Locked", true, true, kLane0, true, false, true},
                      LockCase{"Lane0Unlocked", true, true, kLane0, false, true, false},
                      LockCase{"Lane1Locked", true, true, kLane1, false, true, true},
                      LockCase{"BothNeedBoth", true, true, kBothLanes, true, false, false},
                      LockCase{"BothLocked", true, true, kBothLanes, true, true, true},
                      LockCase{"TestedLaneNotEnabled", true, false, kLane1, false, false, true},
                      LockCase{"OnlyEnabledLaneCounts", true, false, kBothLanes, true, false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Txffe, TxFlowFailsWhenTheDutReceiversNeverComeUp) {
    linkUp(true, true);
    // The same switch of the fake serves both roles: here it leads to the Rx enable timeout, in
    // RxFlow to the TxActive one.
    sb.transmittersActive = false;
    EXPECT_EQ(exitStatus([&] { dut.TxFFE_answer_request(kLane0Both); }), 1);
    EXPECT_EQ(err.str(), kRxEnableTimeout);
}

TEST_F(Txffe, TxFlowGivesUpOnANewRequestThatIsNeverCleared) {
    linkUp(true, false);
    sb.requests = {{0, 5}};
    // The request is answered, but the DUT keeps NewRequest set, so the handshake stops before
    // RequestDone can be cleared.
    sb.clearsNewRequest = false;
    const auto start = clock.now();
    EXPECT_EQ(exitStatus([&] { dut.TxFFE_answer_request(kLane0Only); }), 1);
    EXPECT_EQ(err.str(),
              "\n!!!!!!!!!!!!!    DUT NewRequest Clear Timeout during TxFFE (L0) - exiting    "
              "!!!!!!!!!!!!!!\n");
    EXPECT_LT(clock.now() - start, seconds(3.5 + 2)) << "bounded, reset included";
}

// ---- RxFlow: the tester receives and asks the DUT's transmitters ----

TEST_F(Txffe, RxFlowRequestsAPresetOnBothLanes) {
    engine.debugprint = true;
    linkUp(true, true);
    dut.TxFFE_do_request({.preset = 4,
                          .lane = kBothLanes,
                          .lane0 = true,
                          .lane1 = true,
                          .lock = true,
                          .newPreset = true,
                          .clockSwitch = true});
    bool requested = false;
    // NewRequest is set only for a while and is gone from the final register, so the recorded
    // values are searched. Per lane, 0x84 is bit 7 for NewRequest plus preset 4.
    for (RegValue v : sb.testerSeen) requested = requested || (v & 0xFFFF) == 0x8484;
    EXPECT_TRUE(requested) << "preset 4 and NewRequest per lane, RxActive 0";
    // Per lane, 0x54 is ClockSwitchDone 0x40 plus RxLocked 0x10 plus preset 4, which stays in
    // place after the request.
    EXPECT_EQ(tester() & 0xFFFF, RegValue(0x5454)) << "NewRequest cleared, ClockSwitchDone and RxLocked set";
    const std::string o = out.str();
    EXPECT_THAT(o, HasSubstr("\nLane All: TxFFE RxFlow started\n lane0_done=0; lane1_done=0\n"));
    EXPECT_THAT(o, HasSubstr(" HOST Both Lanes: Set NewRequest & RxActive & NewPreset:4\n"));
    // The first phase ends for a lane when the DUT is transmitting and confirms the very preset
    // asked for. The second, checked next, waits for the confirmation to be dropped after
    // NewRequest is cleared.
    EXPECT_THAT(o, HasSubstr("********** DUT Waiting for TxActive=1, ReqDone=1, RequestedPreset=4 **********\n"
                             " DUT0  L0: TxActive:1; ReqDone:1; RequestedPreset:4\n"
                             "        HOST L0: Clear NewRequest; Set ClockSwitchDone. lane0_done=1\n"));
    EXPECT_THAT(o, HasSubstr("%%%%%%%%% DUT Waiting for ReqDone=0, TxActive=1, lane0_done=True, "
                             "lane1_done=True %%%%%%%%%\n"
                             " DUT0 L0: ReqDone:0; TxActive:1; lane0_done:True\n"));
    EXPECT_THAT(o, HasSubstr("Lane All: TxFFE RxFlow done\n"));
}

struct ReportCase {
    std::string name;
    bool lock;
    bool clockSwitch;
    RegValue lowBits;  // tester's bits 0-15 once reported (lane 0 only)
    std::string debugLine;
};

class RxFlowReport : public Txffe, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RxFlowReport, SetsItsFlagsBeforeWaitingForTheDut) {
    engine.debugprint = true;
    linkUp(true, false);
    // newPreset is off and the preset is 0, so no request is made and the low bits show nothing
    // but the report flags.
    dut.TxFFE_do_request({.preset = 0,
                          .lane = kLane0,
                          .lane0 = true,
                          .lane1 = false,
                          .lock = GetParam().lock,
                          .newPreset = false,
                          .clockSwitch = GetParam().clockSwitch});
    // back() on an empty list would be undefined.
    ASSERT_FALSE(sb.testerSeen.empty());
    // The first read of phase 2 follows the phase-1 read that found TxActive.
    EXPECT_EQ(sb.testerSeen.back() & 0xFFFF, GetParam().lowBits);
    EXPECT_THAT(out.str(), HasSubstr(GetParam().debugLine));
}

// RxLocked adds 0x10 and ClockSwitchDone 0x40, so both give 0x50 and neither gives 0. Lane 1 is
// off, which leaves its byte at 0 and its done flag False. The lane counts as done in all four
// rows, whether or not it locked.
INSTANTIATE_TEST_SUITE_P(
    Flags, RxFlowReport,
    ::testing::Values(
        ReportCase{"LockAndClockSwitch", true, true, 0x50,
                   " HOST Both Lanes: Set RxLocked & ClockSwitchDone.  lane0_done=True ; "
                   "lane1_done=False\n"},
        ReportCase{"LockOnly", true, false, 0x10,
                   " HOST Both Lanes: Set RxLocked.  lane0_done=True ; lane1_done=False\n"},
        ReportCase{"ClockSwitchOnly", false, true, 0x40,
                   " HOST Both Lanes: Set ClockSwitchDone.  lane0_done=True ; lane1_done=False\n"},
        ReportCase{"Neither", false, false, 0x0,
                   " HOST Both Lanes: lane0_done=True ; lane1_done=False\n"}),
    [](const auto& info) { return info.param.name; });

struct RxFailure {
    std::string name;
    // Turns off one behaviour of the fake DUT. It is applied after linkUp, so the link comes up
    // normally and the fault first shows in the flow.
    std::function<void(FakeSideband&)> setup;
    // Passed on as newPreset. A fault in the confirmation can appear only if a preset is requested
    // at all.
    bool state;
    const char* message;
};

class RxFlowFails : public Txffe, public ::testing::WithParamInterface<RxFailure> {};

TEST_P(RxFlowFails, WithinThreeSecondsOfItsPhase) {
    linkUp(true, true);
    GetParam().setup(sb);
    EXPECT_EQ(exitStatus([&] {
                  dut.TxFFE_do_request({.preset = 2,
                                        .lane = kLane0,
                                        .lane0 = true,
                                        .lane1 = true,
                                        .lock = true,
                                        .newPreset = GetParam().state,
                                        .clockSwitch = true});
              }),
              1);
    EXPECT_EQ(err.str(), GetParam().message);
}

// The rows follow the handshake: the DUT never transmits, never confirms the request, or confirms
// it and never lets go. The last one passes the first phase and is caught in the second.
INSTANTIATE_TEST_SUITE_P(
    Faults, RxFlowFails,
    ::testing::Values(
        RxFailure{"TransmittersNeverActive", [](auto& s) { s.transmittersActive = false; }, true,
                  kTxActiveTimeout},
        RxFailure{"RequestNeverConfirmed", [](auto& s) { s.confirmsRequests = false; }, true,
                  kReqDoneTimeout},
        RxFailure{"RequestDoneNeverDropped", [](auto& s) { s.dropsRequestDone = false; }, true,
                  kReqDoneTimeout}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvex::test
