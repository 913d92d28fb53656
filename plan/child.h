#pragma once
// A child process of the plan runner (an engine run, a scan, a hook): started
// with an argument vector, never through a shell, its standard output and
// error read line by line on two threads, standard input empty. On Linux a
// child is told to end when the runner dies (SIGTERM for the engine, so it
// resets the fixture as after Ctrl+C), and it runs in its own process group:
// a Ctrl+C at the terminal reaches the runner alone, which passes it on once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::plan {

struct ChildCommand {
    std::vector<std::string> argv;  // program first
    std::vector<std::string> env;   // "NAME=value": replaces or adds to the inherited ones
    std::filesystem::path cwd;      // empty: the runner's own
};

class Child {
public:
    enum class Stream { Out, Err };
    struct Line {
        Stream stream;
        std::string text;  // without its line end
    };

    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Empty, or why the program could not be started (the system's words).
    std::string start(const ChildCommand& command);

    // The next output line, waiting at most `wait`; none at the timeout or
    // once both streams have ended and every line was taken.
    std::optional<Line> next(std::chrono::milliseconds wait);
    bool outputEnded();

    // Whether it has ended (reaped); its status then in exitStatus().
    bool ended();
    // Waits for the end, at most `limit`; false when still running.
    bool wait(std::chrono::milliseconds limit);
    // The exit status; none when a signal ended it.
    std::optional<int> exitStatus() const { return status_; }

    // SIGINT or SIGTERM (Windows: ends it at once).
    void interrupt(bool sigint);
    void kill();

private:
    void reader(Stream s, std::intptr_t handle);
    void finishReaders();

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Line> lines_;
    int openStreams_ = 0;
    std::thread out_, err_;
    bool running_ = false;
    std::optional<int> status_;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;
#else
    int pid_ = -1;
#endif
};

// The program a hook names, as the system would find it (a path relative to
// `cwd`, or a name on PATH); empty, or why it cannot be started.
std::string programProblem(const std::string& program, const std::filesystem::path& cwd);

// The folder this program lies in.
std::filesystem::path ownFolder();

}  // namespace tarvex::plan
