// Link bring-up: re-plug, capability check, retimer broadcast, lane resumes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"

namespace tarvex::test {
namespace {

using ::testing::HasSubstr;

// Drives link bring-up against a fake sideband that holds the register image, plays the DUT and
// logs what the engine does. LinkUnplugPlug comes first: it re-plugs the cable and, unless told
// otherwise, resets the image and writes the tester's capabilities. EstablishLink then waits for
// the retimer broadcast, checks the DUT's capabilities against the tester's, resumes the enabled
// lanes and returns the retimer count. Faults are set on the fake beforehand and show up as exit
// status 1, an exact error text and, for timeouts, the fake time spent.
struct CapabilityCase {
    std::string name;
    bool lane0, lane1, gen3, tbt3;
    RegValue value;
};

class LinkCapability : public DeviceFixture, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(LinkCapability, ReplacesTheTestersRegister12Whole) {
    const auto& c = GetParam();
    engine.gen3_support = c.gen3;
    engine.tbt3_support = c.tbt3;
    dut.setLinkCapability(c.lane0, c.lane1);
    // The whole word is compared. A merge into the old contents would leave stray bits, such as
    // those of the 0x03F303 seen further down when no configuration takes place.
    EXPECT_EQ(sb.localSbRegs().reg(12)->data, c.value);
}

// Bit 16 is set in each case. Lane 0 adds 0x101, lane 1 adds 0x202, Gen3 adds 0x2000 and TBT3 adds
// 0x20000, so everything together gives 0x10000 + 0x20000 + 0x2000 + 0x303 = 0x32303.
INSTANTIATE_TEST_SUITE_P(
    Values, LinkCapability,
    ::testing::Values(CapabilityCase{"Nothing", false, false, false, false, 0x10000},
                      CapabilityCase{"Lane0", true, false, false, false, 0x10101},
                      CapabilityCase{"Lane1Gen3", false, true, true, false, 0x12202},
                      CapabilityCase{"Everything", true, true, true, true, 0x32303}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceFixture, ReplugWithConfigurationStartsTheImageFromScratch) {
    engine.tbt3_support = true;
    auto& regs = sb.localSbRegs();
    // Leftovers of an earlier run: a register value, one flag per lane and a retimer count. Each
    // must be gone after the re-plug.
    regs.setRegisterValue(13, 0x1234);
    regs.setLtFlag(LtEvent::Resume, 1);
    regs.setLtFlag(LtEvent::Fall, 0);
    regs.setRetimersCtr(2);
    dut.LinkUnplugPlug(true, false);
    // The order matters: the link has to be seen down before the mode is set, and the mode is set
    // before the cable is connected again.
    EXPECT_EQ(sb.fixtureLog(),
              (std::vector<std::string>{"PD_CableConnect(0,0)", "check_SB_linkUp(0.5)",
                                        "PD_Set_mode(1)", "PD_CableConnect(1,0)",
                                        "check_SB_linkUp(3)"}));
    EXPECT_EQ(regs.reg(13)->data, RegValue(0));
    // Lane 0 and TBT3 only: 0x10000 + 0x20000 + 0x101.
    EXPECT_EQ(regs.reg(12)->data, RegValue(0x30101));
    EXPECT_EQ(regs.ltFlag(LtEvent::Resume, 1), 0);
    EXPECT_EQ(regs.ltFlag(LtEvent::Fall, 0), 0);
    // The count goes back to unset, which is not the same as a count of zero retimers.
    EXPECT_FALSE(regs.retimersCtr());
}

TEST_F(DeviceFixture, ReplugWithoutConfigurationLeavesModeAndImageAlone) {
    auto& regs = sb.localSbRegs();
    regs.setRegisterValue(13, 0x1234);
    regs.setRetimersCtr(2);
    // The third argument turns the configuration off, so the values set above must survive.
    dut.LinkUnplugPlug(true, true, false);
    EXPECT_EQ(sb.count("PD_Set_mode"), 0);
    EXPECT_EQ(regs.reg(13)->data, RegValue(0x1234));
    EXPECT_EQ(regs.reg(12)->data, RegValue(0x03F303));
    EXPECT_EQ(regs.retimersCtr(), 2u);
}

struct ReplugFailure {
    std::string name;
    bool dropsOnDisconnect, comesUpOnConnect;
    std::string message;
};

class ReplugFails : public DeviceFixture, public ::testing::WithParamInterface<ReplugFailure> {};

TEST_P(ReplugFails, EndsInTheErrorExit) {
    sb.linkDropsOnDisconnect = GetParam().dropsOnDisconnect;
    sb.linkComesUpOnConnect = GetParam().comesUpOnConnect;
    EXPECT_EQ(exitStatus([&] { dut.LinkUnplugPlug(true, false); }), 1);
    EXPECT_EQ(err.str(), GetParam().message);
    // The error exit has to release the fixture, so closing it is the last thing logged.
    EXPECT_EQ(sb.fixtureLog().back(), "close");
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReplugFails,
    ::testing::Values(
        ReplugFailure{"Disconnect", false, true, "\n!!!!    ERROR: PD Disconnect Failed, exiting.    !!!!\n"},
        ReplugFailure{"Connect", true, false, "\n!!!!    ERROR: PD Connect Failed, exiting.    !!!!\n"}),
    [](const auto& info) { return info.param.name; });

// ---- bring-up ----

class BringUp : public DeviceFixture {
protected:
    // Plugging first is required, as it writes the capabilities that EstablishLink compares with
    // the DUT's. Returns the number of retimers found.
    int bringUp(bool lane0, bool lane1, TestedLane lane = kLane0, bool early = false) {
        dut.LinkUnplugPlug(lane0, lane1);
        return dut.EstablishLink(lane0, lane1, 3, lane, early);
    }
    // Broadcasts sent before the first LT resume.
    long broadcastsBeforeResume() const {
        // If no lane was resumed, the search ends at the end of the log and every broadcast is
        // counted.
        const auto first = std::find_if(sb.log.begin(), sb.log.end(),
                                        [](const auto& s) { return s.rfind("LT_RESUME", 0) == 0; });
        return std::count(sb.log.begin(), first, std::string("broadcast"));
    }
};

TEST_F(BringUp, OneRetimer) {
    engine.preset = 5;
    EXPECT_EQ(bringUp(true, true), 1);
    EXPECT_THAT(out.str(), HasSubstr("\nRT Broadcast done (1 retimer)\n"));
    EXPECT_EQ(broadcastsBeforeResume(), 11);
    EXPECT_EQ(sb.count("LT_RESUME(0)"), 1);
    EXPECT_EQ(sb.count("LT_RESUME(1)"), 1);
    // Each enabled lane has a byte of 0x80 plus the preset, lane 0 in bits 16-23 and lane 1 in
    // bits 24-31. Preset 5 on both gives 0x85 twice; the test below, with lane 0 alone, gives
    // 0x800000.
    EXPECT_EQ(sb.localSbRegs().reg(13)->data, RegValue(0x85850000u)) << "TxFFE start value";
    // The first two entries are the lanes and the third follows gen3_support, as the next test
    // shows.
    EXPECT_EQ(sb.lastBroadcast, (std::array<bool, 4>{true, true, false, false}));
}

TEST_F(BringUp, NoRetimersAndOnlyLane0) {
    engine.gen3_support = true;
    // Zero is a valid answer and ends the wait; a DUT that never broadcasts is modelled by
    // resetting this value instead.
    sb.dutRetimers = 0;
    EXPECT_EQ(bringUp(true, false), 0);
    EXPECT_THAT(out.str(), HasSubstr("\nRT Broadcast done (0 retimers)\n"));
    EXPECT_EQ(sb.count("LT_RESUME(1)"), 0);
    EXPECT_EQ(sb.localSbRegs().reg(13)->data, RegValue(0x800000));
    EXPECT_EQ(sb.lastBroadcast, (std::array<bool, 4>{true, false, true, false}));
}

TEST_F(BringUp, CapabilityLinesWithDebug) {
    engine.debugprint = true;
    // The DUT offers lane 1, Gen3 and TBT3 although the tester does not ask for them, and the
    // check still passes. Only something requested and not offered is a failure.
    bringUp(true, false);
    EXPECT_THAT(out.str(), HasSubstr("Check DUT Capability started\n"
                                     "Controller L0 Capability   :    Enabled:True    Requested:True\n"
                                     "DUT L0 Capability          :    Enabled:True    Requested:True\n"
                                     "Controller L1 Capability   :    Enabled:False    Requested:False\n"
                                     "DUT L1 Capability          :    Enabled:True    Requested:True\n"
                                     "Controller Speed Capability:    GEN3:False    USB4_SB:True    TBT3:False\n"
                                     "DUT Speed Capability       :    GEN3:True    USB4_SB:True    TBT3:True\n"
                                     "Check DUT Capability done\nRT Broadcast started\n"));
}

TEST_F(BringUp, EarlyOperationDisablesBothLaneStateMachinesFirst) {
    bringUp(true, true, kBothLanes, true);
    // One operation per lane; 0x40 marks lane 1.
    EXPECT_EQ(sb.opStrings(), (std::vector<std::string>{"AT:RXCM:0x3", "AT:RXCM:0x43"}));
    // The write belongs to the lane state machine step, the read of register 12 to the capability
    // check. If the write were absent, lsm would be the end of the log and the comparison would
    // fail as well.
    const auto lsm = std::find(sb.log.begin(), sb.log.end(), "W AT 8 0x4d435852/4");
    const auto capability = std::find(sb.log.begin(), sb.log.end(), "R AT 12/4");
    EXPECT_LT(lsm, capability);
}

TEST_F(BringUp, EarlyOperationOnOneLaneFollowsTheRouterSwap) {
    // With the router swapped, lane 0 is addressed as lane 1, hence 0x43 and not 0x3.
    engine.swapLanes = LaneSwap::RouterAndRetimer2;
    bringUp(true, true, kLane0, true);
    EXPECT_EQ(sb.opStrings(), (std::vector<std::string>{"AT:RXCM:0x43"}));
}

struct BringUpFailure {
    std::string name;
    // Runs before the re-plug, because the support flags are copied into the tester's register
    // there.
    std::function<void(FakeSideband&, EngineValues&)> setup;
    bool lane0, lane1;
    std::string message;
};

class BringUpFails : public BringUp, public ::testing::WithParamInterface<BringUpFailure> {};

TEST_P(BringUpFails, AfterThreeSeconds) {
    GetParam().setup(sb, engine);
    dut.LinkUnplugPlug(GetParam().lane0, GetParam().lane1);
    // Taken after the re-plug, so that its own link waits do not count towards the three seconds.
    const auto start = clock.now();
    EXPECT_EQ(exitStatus([&] { dut.EstablishLink(GetParam().lane0, GetParam().lane1, 0, kLane0, false); }), 1);
    EXPECT_EQ(err.str(), GetParam().message);
    EXPECT_GE(clock.now() - start, seconds(3));
    EXPECT_LT(clock.now() - start, seconds(7)) << "including the error exit's reset";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BringUpFails,
    ::testing::Values(
        BringUpFailure{"NeverBroadcasts", [](auto& s, auto&) { s.dutRetimers.reset(); }, true, true,
                       "\nERROR: Get Broadcast Request Timeout\n"},
        BringUpFailure{"NeverResumes", [](auto& s, auto&) { s.dutResumes[1] = false; }, true, true,
                       "\nERROR: Get Broadcast Request Timeout\n"},
        BringUpFailure{"ResumesADisabledLane", [](auto& s, auto&) { s.dutResumesUnasked[1] = true; },
                       true, false, "\nERROR: Get Broadcast Request Timeout\n"},
        BringUpFailure{"Capabilities",
                       [](auto& s, auto& e) {
                           // 0x10103 enables both lanes but requests only lane 0, and its Gen3 bit
                           // 0x2000 is clear, so the message must list both shortcomings.
                           e.gen3_support = true;
                           s.dutLinkConfig = 0x10103;  // lane 1 not requested, no Gen3
                       },
                       true, true,
                       "\n!!!!!!!!!!!!!    Check DUT Capability failed (L1, GEN3 Support) - exiting    "
                       "!!!!!!!!!!!!!!\n"},
        BringUpFailure{"NoSidebandSupport",
                       [](auto& s, auto& e) {
                           // Both lanes are fine in 0x303, but bits 16 and 17 are clear, so
                           // sideband and TBT3 support are both reported.
                           e.tbt3_support = true;
                           s.dutLinkConfig = 0x303;
                       },
                       true, true,
                       "\n!!!!!!!!!!!!!    Check DUT Capability failed (TBT3-Compatible Speeds Support, "
                       "USB4 SB Channel Support) - exiting    !!!!!!!!!!!!!!\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BringUp, FailedCapabilityCheckPrintsTheLinesOfTheLastRead) {
    engine.gen3_support = true;
    sb.dutLinkConfig = 0x10103;
    dut.LinkUnplugPlug(true, true);
    // The status is ignored here because the table above already checks it.
    exitStatus([&] { dut.EstablishLink(true, true, 0, kLane0, false); });
    // debugprint is off, yet a failed check prints the lines; the text after them comes from the
    // reset in the error exit.
    EXPECT_THAT(out.str(), HasSubstr("DUT L1 Capability          :    Enabled:True    Requested:False\n"
                                     "Controller Speed Capability:    GEN3:True    USB4_SB:True    TBT3:False\n"
                                     "DUT Speed Capability       :    GEN3:False    USB4_SB:True    TBT3:False\n"
                                     "CONTROLLER_INIT starting\n"));
}

}  // namespace
}  // namespace tarvex::test
