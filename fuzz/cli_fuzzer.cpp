// Any command line: the parser accepts it, prints its help (status 0) or
// refuses it (status 2), and nothing else; what it accepts goes through the
// rest of the start-up's checks without a crash.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "dispatch.h"
#include "engine_values.h"
#include "exits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arguments, separated by NUL bytes as in a process's argument block.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 64) return -1;
    std::ostream discard(nullptr);
    try {
        const tarvex::Args parsed = tarvex::parseCommandLine(args, discard, discard);
        const tarvex::EngineValues engine = tarvex::deriveEngineValues(parsed);
        (void)engine;
        (void)tarvex::testedLaneRejection(parsed);
        (void)tarvex::unavailableMessage(parsed);
    } catch (const tarvex::EngineExit& e) {
        if (e.status != 0 && e.status != 2) std::abort();
    }
    return 0;
}
