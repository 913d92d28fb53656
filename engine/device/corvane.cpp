// QN5 variant: the retimer counter, the entry into transmitter compliance
// with the retimer programmed before the link comes up (and the vendor
// commands its TxFFE requests carry), and electrical idle with its vendor
// commands.
#include "device/corvane.h"

#include <string>

#include "partner_messages.h"

namespace tarvex {

namespace {

constexpr double kBroadcastWait = 3.0;
constexpr double kBroadcastPoll = 0.001;

// Register 16 commands of the QN5 retimer, sent least significant byte first.
constexpr RegValue kClockSwitchDone = 0x03008180EB;
constexpr RegValue kPreset14De[2] = {0x15151515008412A6, 0x15151515008422A6};
constexpr RegValue kPreset14Ps[2] = {0x2A2A2A2A008412A6, 0x2A2A2A2A008422A6};
constexpr RegValue kPreset14Close[2] = {0x0F008112A5, 0x0F008122A5};
constexpr RegValue kRxLane1 = 0x9100815051;
constexpr RegValue kRxFlowsBetween = 0x33008180EB;
constexpr RegValue kEidleLane0[2] = {0xC000811253, 0x400081124F};
constexpr RegValue kEidleLane1[2] = {0xC000812253, 0x400081224F};

std::string banner(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "    !!!!!!!!!!!!!!\n";
}

}  // namespace

void Device_Corvane::vendorCommand(int index, RegValue value, unsigned size) {
    connection_.write_SB_RT(static_cast<unsigned>(index), sb::kVendorReg, value, size);
}

int Device_Corvane::checkRetimersCounter() {
    debugln("Pending Broadcast");
    const auto deadline = clock_.now() + seconds(kBroadcastWait);
    auto& regs = connection_.localSbRegs();
    while (clock_.now() < deadline) {
        if (const auto n = regs.retimersCtr()) {
            debugln("Broadcast arrived - " + std::to_string(*n) +
                    (*n == 1 ? " retimer found" : " retimers found"));
            return static_cast<int>(*n);
        }
        // The receive thread sets the count; a short pause leaves it the core.
        clock_.sleepFor(seconds(kBroadcastPoll));
    }
    exit_error("\nERROR: Get Broadcast Request Timeout\n", Failure::Dut);
}

Device::TxComplianceEntry Device_Corvane::enterTxCompliance(const TxComplianceRequest& r) {
    const std::string name = "SET_TX_COMPLIANCE";
    const bool lane0 = r.lane0;
    const bool lane1 = r.lane1;
    const int port = r.port;
    const TestedLane adapter = r.lane;
    const dutType_Enum dutType = r.dutType;
    LinkUnplugPlug(lane0, lane1, true);
    const int retimers = checkRetimersCounter();
    LinkUnplugPlug(lane0, lane1, false);

    // The router sends on both lanes when lane 1 is enabled; the retimer next
    // to the tester on the tested lane. No -Sw swap for either.
    ComplianceMetadata routerValue{.port = port,
                                   .lane = lane1 ? TestedLane::Both : TestedLane::Lane0,
                                   .pattern = r.pattern,
                                   .preset = r.preset,
                                   .modification = r.modification,
                                   .deemphasis = r.deemphasis,
                                   .preshoot = r.preshoot};
    ComplianceMetadata retimerValue = routerValue;
    retimerValue.port = 0;
    retimerValue.lane = adapter;

    auto enter = [&](Target target, const ComplianceMetadata& m) {
        operation({.name = name, .target = target, .opcode = sb::op::TXCM, .metadata = m.value()});
    };
    // The QN5 retimer takes its compliance mode before the link comes up, in
    // two operations: lane 0 first, then the tested lane (the lane field with
    // its upper bits cleared, then with only bit 6 kept).
    auto programRetimer = [&](ComplianceMetadata m) {
        if (adapter != TestedLane::Lane0 && adapter != TestedLane::Lane1)
            exit_error(banner("Operation " + name + ": unsupported adapter type '" +
                              std::to_string(laneCode(adapter)) + "'"),
                       Failure::Input);
        if (adapter == TestedLane::Lane0) {
            enter(Target::retimer(0), m);
            enter(Target::retimer(0), m);
        } else {
            m.lane = TestedLane::Lane0;
            enter(Target::retimer(0), m);
            m.lane = TestedLane::Lane1;
            enter(Target::retimer(0), m);
        }
    };

    if (dutType == dutType_Enum::Receptacle && retimers > 0) programRetimer(retimerValue);
    if (dutType == dutType_Enum::TxFrequencyVariation) {
        if (retimers > 1)
            exit_error(
                banner("TxFrequencyVariation Test doesen't support QN5 with more than 1 retimer"),
                Failure::Input);
        ComplianceMetadata m = retimerValue;
        m.pattern = Pattern_Enum::SQ2;
        programRetimer(m);
    }

    EstablishLink(lane0, lane1, port, adapter, r.earlyOperation);

    TxComplianceEntry entry{
        .retimers = retimers,
        .requestPreset = true,
        .extras = {.rxActive = true,
                   .clockSwitchStored = [this] { vendorCommand(1, kClockSwitchDone, 5); }}};
    switch (dutType) {
    case dutType_Enum::Router: {
        ComplianceMetadata m = routerValue;
        if (r.modification && retimers > 0) m.modification = false;
        enter(Target::router(), m);
        break;
    }
    case dutType_Enum::Receptacle:
        if (retimers == 0) {
            enter(Target::router(), routerValue);
        } else {
            lsmDisableUnswapped(port, lane1);
            entry.clockSwitch = false;
        }
        break;
    case dutType_Enum::TxFrequencyVariation:
        lsmDisableUnswapped(port, lane1);
        semaphoreRead(std::string(partner::kStartTxFrequencyVariation));
        enter(Target::router(), routerValue);
        break;
    default:
        unsupportedDutType(name, dutType);
    }

    if (r.preset == 14 && r.deemphasis != r.preshoot) {
        const RegValue* open = r.deemphasis ? kPreset14De : kPreset14Ps;
        for (int i : {0, 1}) {
            vendorCommand(1, open[i], 8);
            vendorCommand(1, kPreset14Close[i], 5);
        }
    }

    return entry;
}

void Device_Corvane::rxComplianceEntered(Target target, TestedLane lane) {
    // The command for the device addressed with index 0 (the one next to the
    // tester) goes to index 1, whatever the retimer count.
    if (!target.isRouter() && lane == TestedLane::Lane1)
        vendorCommand(target.index() == 0 ? 1 : target.index(), kRxLane1, 5);
}

void Device_Corvane::betweenRxTxffeFlows() { vendorCommand(1, kRxFlowsBetween, 5); }

void Device_Corvane::ENTER_EI_TEST(const LinkRequest& r) {
    Device::ENTER_EI_TEST(r);
    const TestedLane adapter = r.lane;
    const RegValue* commands = adapter == TestedLane::Lane0   ? kEidleLane0
                               : adapter == TestedLane::Lane1 ? kEidleLane1
                                                              : nullptr;
    if (!commands)
        exit_error("\n!!!!!!!!!!!!!    Wrong Adapter (" + std::to_string(laneCode(adapter)) +
                       ") during EI SBU Write   !!!!!!!!!!!!!!\n",
                   Failure::Input);
    for (int i : {0, 1}) vendorCommand(1, commands[i], 5);
}

}  // namespace tarvex
