#pragma once
// Runs a program with an argument vector (never through a shell), sharing the
// process's standard input, output and error, and waits for it up to a time
// limit, after which it is killed. The caller flushes what it wrote to those
// streams first.
#include <chrono>
#include <string>
#include <vector>

namespace tarvex {

struct ChildResult {
    bool started = false;
    std::string error;     // why it could not be started
    bool success = false;  // ran to its end with exit status 0
    int exitStatus = -1;   // -1 when it ended otherwise (e.g. by a signal)
    bool timedOut = false;  // still running at the limit: killed
};

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit);

}  // namespace tarvex
