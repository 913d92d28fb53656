#pragma once
// A child process of the plan runner (an engine run, a scan, a hook) on the
// process helper (process/subprocess.h): started with an argument vector,
// never through a shell, its standard output and error read as lines,
// standard input empty. It leads its own process group (on Windows its own
// console process group and job): a Ctrl+C at the terminal reaches the
// runner alone, which passes it on once, and a kill or the end of the run
// takes what it started with it, so a program a hook leaves behind holding
// its output cannot hold the plan. On Linux it is told to end when the
// runner dies (SIGTERM for the engine, so it resets the fixture as after
// Ctrl+C).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/subprocess.h"

namespace tarvex::plan {

struct ChildCommand {
    std::vector<std::string> argv;  // program first
    std::vector<std::string> env;   // "NAME=value": replaces or adds to the inherited ones
    std::filesystem::path cwd;      // empty: the runner's own
};

class Child {
public:
    using Stream = Subprocess::Stream;
    using Line = Subprocess::Line;

    // Empty, or why the program could not be started (the system's words).
    std::string start(const ChildCommand& command);

    // The next output line, waiting at most `wait`; none at the timeout or
    // once both streams have ended and every line was taken.
    std::optional<Line> next(std::chrono::milliseconds wait) { return process_.next(wait); }
    bool outputEnded() { return process_.outputEnded(); }

    // Whether it has ended (exited, its output read or given up after a
    // short grace); its status then in exitStatus().
    bool ended() { return process_.ended(); }
    // Waits for the end, at most `limit`; false when still running.
    bool wait(std::chrono::milliseconds limit) { return process_.wait(limit); }
    // The exit status; none when a signal ended it.
    std::optional<int> exitStatus();

    // Asks it to end: SIGINT or SIGTERM (Windows: the engine's stop event,
    // else it is ended at once).
    void interrupt(bool sigint);
    // Kills it and what it started.
    void kill() { process_.kill(); }

private:
    Subprocess process_;
};

// The program a hook names, as the system would find it (a path relative to
// `cwd`, or a name on PATH); empty, or why it cannot be started.
std::string programProblem(const std::string& program, const std::filesystem::path& cwd);

// The folder this program lies in.
std::filesystem::path ownFolder();

}  // namespace tarvex::plan
