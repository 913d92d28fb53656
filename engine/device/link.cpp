// Link bring-up: re-plug, capabilities, retimer broadcast and lane resumes.
#include <string>
#include <vector>

#include "device/device.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

namespace {

constexpr RegValue kLinkConfigurationReset = sb::linkcfg::kReset;
using namespace sb::linkcfg;
namespace txffe = sb::txffe;
// Bounds the capability poll and the broadcast loop separately, each with its own deadline, so the
// two together can take about 6 s.
constexpr double kLinkPhase = 3.0;
constexpr double kBroadcastPause = 0.003;
// LT resumes go out from this broadcast on, once the retimer count is known.
constexpr int kBroadcastsBeforeResume = 10;

bool bit(RegValue v, unsigned n) { return ((v >> n) & 1) != 0; }
const char* flag(bool b) { return b ? "True" : "False"; }

// Separates the items with ", " and puts nothing before the first: "L0" and "GEN3 Support" give
// "L0, GEN3 Support"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

// Sets each lane's enabled and requested bits from the same flag, so a lane is either offered and
// asked for or neither. This fills only the local register; the DUT's side is compared in
// checkDutCapability.
void Device::setLinkCapability(bool lane0, bool lane1) {
    const RegValue value = RegValue(lane0) << kLane0Enabled | RegValue(lane1) << kLane1Enabled |
                           RegValue(lane0) << kLane0Requested | RegValue(lane1) << kLane1Requested |
                           RegValue(engine_.gen3_support) << kGen3 | RegValue(1) << kUsb4Sideband |
                           RegValue(engine_.tbt3_support) << kTbt3;
    connection_.localSbRegs().setRegisterValue(linkConfigurationAddr, value);
}

// Polls the DUT's link configuration until it covers what this run asks for, or ends the run after
// 3 s. Only the requested lanes and speeds are demanded, so extra DUT capabilities pass; the USB4
// sideband bit is always required.
void Device::checkDutCapability(bool lane0, bool lane1) {
    debugln("Check DUT Capability started");
    const bool gen3 = engine_.gen3_support;
    const bool tbt3 = engine_.tbt3_support;
    const auto deadline = clock_.now() + seconds(kLinkPhase);
    RegValue dut = 0;
    std::vector<std::string> failed;
    for (;;) {
        dut = connection_.read_SB_AT(linkConfigurationAddr, 4);
        // Rebuilt on every read, so the error names only what the last read still lacked. A lane
        // needs both bits: enabled but not requested still counts as "L0" failed.
        failed.clear();
        if (lane0 && !(bit(dut, kLane0Enabled) && bit(dut, kLane0Requested)))
            failed.push_back("L0");
        if (lane1 && !(bit(dut, kLane1Enabled) && bit(dut, kLane1Requested)))
            failed.push_back("L1");
        if (gen3 && !bit(dut, kGen3)) failed.push_back("GEN3 Support");
        if (tbt3 && !bit(dut, kTbt3)) failed.push_back("TBT3-Compatible Speeds Support");
        if (!bit(dut, kUsb4Sideband)) failed.push_back("USB4 SB Channel Support");
        // The deadline is tested after the read, so at least one read happens and the summary
        // below shows real DUT values even on a timeout.
        if (failed.empty() || clock_.now() >= deadline) break;
    }
    println(std::string("Controller L0 Capability   :    Enabled:") + flag(lane0) +
            "    Requested:" + flag(lane0));
    println(std::string("DUT L0 Capability          :    Enabled:") +
            flag(bit(dut, kLane0Enabled)) + "    Requested:" + flag(bit(dut, kLane0Requested)));
    println(std::string("Controller L1 Capability   :    Enabled:") + flag(lane1) +
            "    Requested:" + flag(lane1));
    println(std::string("DUT L1 Capability          :    Enabled:") +
            flag(bit(dut, kLane1Enabled)) + "    Requested:" + flag(bit(dut, kLane1Requested)));
    println(std::string("Controller Speed Capability:    GEN3:") + flag(gen3) +
            "    USB4_SB:True    TBT3:" + flag(tbt3));
    println(std::string("DUT Speed Capability       :    GEN3:") + flag(bit(dut, kGen3)) +
            "    USB4_SB:" + flag(bit(dut, kUsb4Sideband)) + "    TBT3:" + flag(bit(dut, kTbt3)));
    if (!failed.empty())
        exit_error("\n!!!!!!!!!!!!!    Check DUT Capability failed (" + joined(failed) +
                       ") - exiting    !!!!!!!!!!!!!!\n",
                   Failure::Dut);
    debugln("Check DUT Capability done");
}

// The registers are rewritten between disconnect and connect, so the new link starts with them in
// place. With `configuration` false they keep their values from before the re-plug.
void Device::LinkUnplugPlug(bool lane0, bool lane1, bool configuration) {
    connection_.PD_CableConnect(false);
    if (connection_.check_SB_linkUp())
        exit_error("\n!!!!    ERROR: PD Disconnect Failed, exiting.    !!!!\n", Failure::Dut);
    if (configuration) {
        connection_.PD_Set_mode(engine_.tbt3_support);
        auto& regs = connection_.localSbRegs();
        // EstablishLink takes a stored retimer count and the resume flags as news from the current
        // link; leftovers from the previous one could end its loop too early.
        regs.clearLtFlags();
        regs.setRetimersCtr(std::nullopt);
        regs.setRegisterValue(linkConfigurationAddr, kLinkConfigurationReset);
        regs.setRegisterValue(txffeAddr, 0);
        setLinkCapability(lane0, lane1);
    }
    connection_.PD_CableConnect(true);
    if (!connection_.check_SB_linkUp(3))
        exit_error("\n!!!!    ERROR: PD Connect Failed, exiting.    !!!!\n", Failure::Dut);
}

// Returns the retimer count once the broadcasts have produced one and the resume flags match the
// enabled lanes; otherwise it ends the run.
int Device::EstablishLink(bool lane0, bool lane1, int port, TestedLane lane,
                          bool earlyOperation) {
    if (earlyOperation) lsmDisable(port, lane);
    checkDutCapability(lane0, lane1);
    debugln("RT Broadcast started");

    auto& regs = connection_.localSbRegs();
    const auto preset = static_cast<unsigned>(engine_.preset);
    // Both lanes carry the start preset, but only enabled lanes are marked as transmitting.
    const RegValue txffeStart = txffe::presetField(preset, txffe::kAppliedShift, 0) |
                                txffe::presetField(preset, txffe::kAppliedShift, 1) |
                                RegValue(lane0) << txffe::bitOf(txffe::kTxActive, 0) |
                                RegValue(lane1) << txffe::bitOf(txffe::kTxActive, 1);
    const auto deadline = clock_.now() + seconds(kLinkPhase);
    int broadcasts = 0;
    std::optional<unsigned> retimers;
    while (clock_.now() < deadline) {
        connection_.write_SB_RT_broadcast(lane0, lane1, engine_.gen3_support,
                                          engine_.tbt3_support);
        clock_.sleepFor(seconds(kBroadcastPause));
        ++broadcasts;
        // The pass that first sees a count never sends resumes. A count seen after broadcast 4
        // leads to the first resumes after broadcast 11; one seen after broadcast 14, to resumes
        // after 15.
        if (!retimers) {
            retimers = regs.retimersCtr();
            continue;
        }
        if (broadcasts <= kBroadcastsBeforeResume) continue;
        regs.setRegisterValue(txffeAddr, txffeStart);
        if (lane0) connection_.write_SB_LT_RESUME(0);
        if (lane1) connection_.write_SB_LT_RESUME(1);
        // The match is exact in both directions: a resume flagged on a lane that is not enabled
        // also keeps the loop going.
        if (regs.ltFlag(LtEvent::Resume, 0) == int(lane0) &&
            regs.ltFlag(LtEvent::Resume, 1) == int(lane1)) {
            // The count is read again because further broadcasts went out since it was first seen;
            // the earlier value serves if none is stored now.
            const unsigned count = regs.retimersCtr().value_or(*retimers);
            println("\nRT Broadcast done (" + std::to_string(count) +
                    (count == 1 ? " retimer)" : " retimers)"));
            return static_cast<int>(count);
        }
    }
    // Reached when no retimer count ever appeared, and also when one did but the resume flags
    // never matched.
    exit_error("\nERROR: Get Broadcast Request Timeout\n", Failure::Dut);
}

int Device::bringUpLink(const LinkRequest& link) {
    LinkUnplugPlug(link.lane0, link.lane1, true);
    return EstablishLink(link.lane0, link.lane1, link.port, link.lane, link.earlyOperation);
}

// A single lane goes through rxcm, whose word follows the run's -Sw setting. For both lanes a swap
// would change nothing, so they are sent as given.
void Device::lsmDisable(int port, TestedLane lane) {
    if (lane == TestedLane::Both) return lsmDisableUnswapped(port, true);
    rxcm("LSM_DISABLE", Target::router(), port, lane);
}

// Lane 0 is stopped even when it is not enabled. Errors are not skipped, so lane 1's operation
// goes out only after lane 0's has succeeded.
void Device::lsmDisableUnswapped(int port, bool lane1) {
    for (const TestedLane lane : {TestedLane::Lane0, TestedLane::Lane1}) {
        if (lane == TestedLane::Lane1 && !lane1) break;
        // The word is built directly, since metadataFor would apply the -Sw lane choice.
        operation({.name = "LSM_DISABLE",
                   .target = Target::router(),
                   .opcode = sb::op::RXCM,
                   .metadata = ComplianceMetadata{.port = port, .lane = lane}.value()});
    }
}

}  // namespace tarvex
