#pragma once
// The engine ends a run by throwing EngineExit after the exit's own message
// and clean-up have been done; main() turns it into the process status. Code
// between the throw and main() never runs anything of the interrupted work,
// and in-process tests can observe the status. It deliberately does not
// derive from std::exception so that catch-alls for library errors let it pass.
#include <string>

namespace tarvex {

struct EngineExit {
    int status;
};

// Writes msg to standard error as it is (no line end added), flushes, and
// throws EngineExit{status}. No clean-up: the caller decides what ran before.
[[noreturn]] void directExit(const std::string& msg, int status = 1);

}  // namespace tarvex
