#pragma once
// Runs a program with an argument vector (never through a shell), sharing the
// process's standard input, output and error, and waits for it without
// limit. The caller flushes what it wrote to those streams first.
#include <string>
#include <vector>

namespace tarvex {

struct ChildResult {
    bool started = false;
    std::string error;     // why it could not be started
    bool success = false;  // ran to its end with exit status 0
    int exitStatus = -1;   // -1 when it ended otherwise (e.g. by a signal)
};

ChildResult runChild(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarvex
