// Electrical idle: the DUT's transmitter enters the idle test state on a
// link that has just been brought up.
#include <string>

#include "device/device.h"

namespace tarvex {

void Device::ENTER_EI_TEST(const LinkRequest& r) {
    const std::string name = "ENTER_EIDLE_TEST";
    println("Starting " + name + " Port Operation");
    const int retimers = bringUpLink(r);

    // The router's lane state machine stops on lane 0, and on lane 1 when it
    // is enabled; lanes as given, no swap.
    lsmDisableUnswapped(r.port, r.lane1);

    const auto targets = dutTargets(r.dutType, retimers);
    if (targets.empty()) unsupportedDutType(name, r.dutType);
    for (const Target t : targets)
        operation({.name = name,
                   .target = t,
                   .opcode = sb::op::EEIT,
                   .metadata = metadataFor(t, r.port, r.lane).value()});
}

}  // namespace tarvex
