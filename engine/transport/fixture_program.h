#pragma once
// Runs the fixture controller program (process/subprocess.h): an argument
// vector, never a shell, sharing the process's standard input, output and
// error, killed with everything it started when it outlives the time limit.
// While it runs, the last-resort exits kill it (Interruption::childRunning).
// The caller flushes what it wrote to those streams first.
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
