#pragma once
// Starting a program: the one way every part of the system outside the Qt
// window does it. An argument vector (never a shell), the environment to add
// or replace, a working folder; standard input empty or shared; standard
// output and error each shared, discarded, written to a file, or read as
// lines (each capped: the rest of an over-long line is dropped with a note,
// so a flood without a line end cannot grow memory); a deadline; a stop that
// asks first and kills after a grace.
//
// The child leads a process group of its own on POSIX and runs in a job
// object on Windows (killed when its last handle closes, also when this
// process ends), so a kill, and the end of the run, take everything it
// started with it. Reading ends once the child has exited and the output
// grace has passed, even when a program it left behind still holds its
// output open.
//
// Contract: one run per object; start() adds one watcher thread that reads,
// keeps the deadline and reaps; members are thread-safe (next() for one
// consumer). The object owns the child: its destructor kills what still runs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex {

// Why a program could not be started: the system's code (errno, or
// GetLastError on Windows) and its words.
struct StartFailure {
    int code = 0;
    std::string text;
};

class Subprocess {
public:
    enum class Input {
        Empty,    // at its end at once (/dev/null, NUL)
        Inherit,  // this process's standard input
    };
    // Where one output channel goes.
    struct Output {
        enum class Kind { Lines, Inherit, Discard, File };
        Kind kind = Kind::Lines;
        std::filesystem::path file;  // Kind::File: created, or emptied

        static Output lines() { return {}; }
        static Output inherit() { return {Kind::Inherit, {}}; }
        static Output discard() { return {Kind::Discard, {}}; }
        static Output toFile(std::filesystem::path path) { return {Kind::File, std::move(path)}; }
    };

    struct Options {
        std::vector<std::string> argv;  // the program first
        std::vector<std::string> env;   // "NAME=value": replaces or adds to the inherited ones
        std::filesystem::path cwd;      // empty: this process's own
        // A program named without a folder is looked for on PATH (else it is
        // taken as a path, relative to `cwd`).
        bool searchPath = true;
        Input input = Input::Empty;
        Output out, err;
        // False: the child stays in this process's group (POSIX) and gets the
        // console's Ctrl+C (Windows), as a program sharing the terminal must.
        bool ownGroup = true;
        // Linux: the signal the child gets when the thread that started it
        // ends, or this process dies (0: none).
        int parentDeathSignal = 0;
        // The deadline: at it the child is stopped (asked, killed after
        // `limitGrace`; killed at once when that is zero).
        std::optional<std::chrono::milliseconds> limit;
        std::chrono::milliseconds limitGrace{0};
        // How long output is still read after the child has exited.
        std::chrono::milliseconds outputGrace{500};
        // The longest line kept, in bytes (a line end not counted).
        std::size_t lineCap = 64 * 1024;
        // How the child is asked to end on Windows (the engine's stop event,
        // requestStop in stop_request.h); false when it cannot be. Unset:
        // it cannot, and a stop kills it. POSIX asks with a signal.
        std::function<bool(long pid)> askToStop;
    };

    enum class Stream { Out, Err };
    struct Line {
        Stream stream;
        std::string text;  // without its line end
        bool cut = false;  // over the cap: the rest was dropped, and the text says so
    };

    // How it ended: an exit status, or (POSIX) the signal that ended it.
    struct Exit {
        bool signalled = false;
        int code = 0;  // the status, or the signal's number
    };

    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Starts it; why not, when it cannot be started.
    std::optional<StartFailure> start(const Options& options);
    // The process id (0 before start or when it did not start).
    long pid() const { return pid_; }

    // The next output line, waiting at most `wait`; none at the timeout or
    // once reading has ended and every line was taken.
    std::optional<Line> next(std::chrono::milliseconds wait);
    // Reading has ended and every line was taken.
    bool outputEnded();

    // Whether the run is over: the child exited and its reading ended.
    bool ended();
    // Waits for that, at most `limit` (none: for as long as it takes);
    // false when it is not over yet.
    bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // How it ended, once ended().
    std::optional<Exit> exit();
    // Whether the deadline stopped it.
    bool timedOut();

    // Asks it to end: POSIX sends `signal` to the child (not its group);
    // Windows uses Options::askToStop. False when it cannot be asked.
    bool ask(int signal);
    // Asks it with SIGTERM and kills it when it has not ended within `grace`;
    // killed at once when it cannot be asked.
    void stop(std::chrono::milliseconds grace);
    // Kills it and everything it started (its process group or its job).
    void kill();

private:
    void watch();
    void killLocked();
    // At the time limit: asks it to end (the platform's way), true when asked.
    bool askAtLimitLocked();
    // The limit and a pending kill, kept by the watcher while the child runs.
    void keepDeadlineLocked(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point limitAt, bool& limitReached);
    void pushLine(Stream stream, std::string text, bool cut);

    Options options_;
    long pid_ = 0;
    std::thread watcher_;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Line> lines_;
    std::size_t queuedBytes_ = 0;
    bool readingEnded_ = false;
    bool ended_ = false;
    bool reaped_ = false;
    bool timedOut_ = false;
    std::optional<Exit> exit_;
    std::optional<std::chrono::steady_clock::time_point> killAt_;
    bool closing_ = false;  // the destructor: end reading at once

#ifdef _WIN32
    void wake();
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* wake_ = nullptr;  // an event
    void* outRead_ = nullptr;
    void* errRead_ = nullptr;
#else
    void wake();
    int wakeRead_ = -1, wakeWrite_ = -1;
    int outRead_ = -1, errRead_ = -1;
    int pidFd_ = -1;
#endif
};

#ifndef _WIN32
// The file a program name stands for, as execvp finds it: `name` itself when
// it names a folder, else the first executable of that name on `path` (a
// PATH value; unset: the system's default). Empty when there is none.
std::string programOnPath(const std::string& name, const char* path);
#endif

}  // namespace tarvex
