#pragma once
// The driver for an Ashgrove router (-asv): its test modes are entered by
// programming its PHY registers, reached through two vendor port operations;
// retimers behind it are driven as usual.
#include <cstdint>
#include <map>
#include <string>

#include "device/device.h"

namespace tarvex {

class Device_ASV : public Device {
public:
    using Device::Device;

    // Re-plug and bring-up of every Ashgrove test operation: bit 24 of
    // register 0x018 cleared in both lane blocks first, then port 0, lane 0
    // and no early operation whatever the options say. Returns the retimer
    // count.
    int doLinkFlow(bool lane0, bool lane1);
    // The plain reset, preceded by the PHY clean-up of the link flow when the
    // router answers on the sideband. Inside the error exit a failing PHY
    // access is reported and the plain reset still runs.
    void CONTROLLER_INIT(bool checkLinkStat = true, bool skipPDexecutionCheck = false) override;

    // "ADDRESS" and "VALUE" of the register, as decimal texts.
    std::map<std::string, std::string> ASVPHYR(std::uint32_t addr);
    void ASVPHYW(std::uint32_t addr, std::uint32_t value);
    // Replaces bits ll to hh (inclusive) with `value`; a value that does not
    // fit, or hh below ll, ends the run before any access.
    void ASVPHYMW(std::uint32_t addr, std::uint32_t value, unsigned hh, unsigned ll);

private:
    std::uint32_t phyValue(std::uint32_t addr);
    void clearLinkFlowBits();
};

}  // namespace tarvex
