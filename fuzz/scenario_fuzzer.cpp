// Any scenario text: the bench's parser gives a scenario or refuses it with
// a ScenarioError naming the place; any other exception escaping is a fault
// (the bench would end without its one-line message).
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tarvex::sim::Scenario s = tarvex::sim::parseScenario(text, "fuzz.json");
        (void)s.linkConfiguration();
    } catch (const tarvex::sim::ScenarioError&) {
    }
    return 0;
}
