// Ashgrove variant: PHY register access, the link flow and the controller
// reset.
#include "device/asv.h"

#include <string>

namespace tarvex {

namespace {

constexpr std::uint32_t kLinkFlowReg = 0x018;
constexpr unsigned kLinkFlowBit = 24;

}  // namespace

std::map<std::string, std::string> Device_ASV::ASVPHYR(std::uint32_t addr) {
    const OperationResult r = operation({.name = "ASV_PHY_READ",
                                         .target = Target::router(),
                                         .opcode = sb::op::PHYR,
                                         .data = sb::phy::kAddress.put(addr),
                                         .dataLength = 4,
                                         .dataResultLength = 8});
    const RegValue data = r.data.value_or(0);
    return {{"ADDRESS", std::to_string(static_cast<std::uint32_t>(sb::phy::kAddress.get(data)))},
            {"VALUE", std::to_string(static_cast<std::uint32_t>(sb::phy::kValue.get(data)))}};
}

std::uint32_t Device_ASV::phyValue(std::uint32_t addr) {
    return static_cast<std::uint32_t>(std::stoul(ASVPHYR(addr).at("VALUE")));
}

void Device_ASV::ASVPHYW(std::uint32_t addr, std::uint32_t value) {
    operation({.name = "ASV_PHY_WRITE",
               .target = Target::router(),
               .opcode = sb::op::PHYW,
               .data = sb::phy::kAddress.put(addr) | sb::phy::kValue.put(value),
               .dataLength = 8});
}

void Device_ASV::ASVPHYMW(std::uint32_t addr, std::uint32_t value, unsigned hh, unsigned ll) {
    // In 64 bits so that a field of all 32 bits has a bound too.
    if (hh < ll || hh > 31 || std::uint64_t(value) > (std::uint64_t(1) << (hh - ll + 1)) - 1)
        exit_error("\n!!!!!!!!!!!!!    ASV Read Modify Write input error    !!!!!!!!!!!!!!\n");
    const std::uint64_t one = 1;
    const std::uint64_t field = ((one << (hh + 1)) - 1) & ~((one << ll) - 1);
    const std::uint32_t read = phyValue(addr);
    ASVPHYW(addr, static_cast<std::uint32_t>((read & ~field) | (std::uint64_t(value) << ll)));
}

void Device_ASV::clearLinkFlowBits() {
    for (const std::uint32_t block : {0u, sb::phy::kLaneBlock})
        ASVPHYMW(block + kLinkFlowReg, 0, kLinkFlowBit, kLinkFlowBit);
}

int Device_ASV::doLinkFlow(bool lane0, bool lane1) {
    clearLinkFlowBits();
    LinkUnplugPlug(lane0, lane1, true);
    return EstablishLink(lane0, lane1, 0, TestedLane::Lane0, false);
}

void Device_ASV::CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) {
    if (connection_.check_SB_linkUp()) {
        try {
            clearLinkFlowBits();
        } catch (const FailureInErrorExit&) {
            // Already reported; the fixture still has to be reset.
        }
    }
    Device::CONTROLLER_INIT(checkLinkStat, skipPDexecutionCheck);
}

}  // namespace tarvex
