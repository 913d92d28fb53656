// Electrical idle: the DUT's transmitter enters the idle test state on a
// link that has just been brought up.
#include <string>

#include "device/device.h"

namespace tarvex {

void Device::ENTER_EI_TEST(bool lane0, bool lane1, int port, TestedLane adapter) {
    const std::string name = "ENTER_EIDLE_TEST";
    println("Starting " + name + " Port Operation");
    LinkUnplugPlug(lane0, lane1, true);
    const int retimers = EstablishLink(lane0, lane1, port, adapter, engine_.earlyOperation);

    // The router's lane state machine stops on lane 0, and on lane 1 when it
    // is enabled; lanes as given, no swap.
    lsmDisableUnswapped(port, lane1);

    const auto targets = dutTargets(engine_.dutType, retimers);
    if (targets.empty()) unsupportedDutType(name, engine_.dutType);
    for (const Target t : targets)
        operation({.name = name,
                   .target = t,
                   .opcode = sb::op::EEIT,
                   .metadata = metadataFor(t, port, adapter).value()});
}

}  // namespace tarvex
