#pragma once
// SIGINT and SIGTERM during a run (Ctrl+C, a service manager, the launcher
// passing one on). A signal must not end the process where it stands: the
// fixture could stay disconnected and a running controller program would
// apply its flag after the engine is gone.
//
// The first signal marks the run interrupted and wakes the main thread
// wherever it waits (the run clock's pauses, the console read; a register
// request is at most one response timeout from its next attempt). The main
// thread throws RunInterrupted at its next interruption point, and the
// start-up ends the run through the driver's error exit
// (Device::exit_interrupted): the fixture reset (unless -Ex), the adapter
// closed, status 1. A fixture controller program that is running is waited
// for first; its time is bounded.
//
// A signal that comes once the run is ending (a second one, or one during
// an error exit) ends the process at once, killing a running controller
// program, with status 1.
//
// On Windows, Ctrl+C and Ctrl+Break count as SIGINT, and a stop request of
// another process (stop_request.h: a named event) as SIGTERM.
//
// The state is the process's: signals are. Everything here is thread-safe.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "failure.h"

namespace tarvex {

// Thrown on the main thread at an interruption point. Like EngineExit it is
// no std::exception, so catch-alls for library errors let it pass.
struct RunInterrupted {
    int signal;
};

class Interruption {
public:
    // What the main thread's waits need at the first signal (`wake`, called
    // on the signal's thread) and once the run's end is in hand (`calm`:
    // pauses run their full length again).
    struct Hooks {
        std::function<void()> wake;
        std::function<void()> calm;
    };

    // Routes SIGINT and SIGTERM here for the life of the returned guard; call
    // it before any other thread exists (POSIX: the signals are blocked in
    // every thread and one thread waits for them). Signals after the guard is
    // gone end the process at once.
    [[nodiscard]] static std::shared_ptr<void> install(Hooks hooks);

    // Main thread: throws RunInterrupted when a signal has come and no exit
    // has taken the run's end in hand yet.
    static void point();
    // An exit takes the run's end in hand, with `cause`, its message, and
    // its class: later points throw nothing, and a signal from now on ends
    // the process at once. The first exit's cause stays.
    static void takeUp(const std::string& cause, Failure failure);
    struct Cause {
        std::string message;
        Failure failure;
    };
    // The cause of the exit that has the run's end in hand, if any: what an
    // exit that ends the process from another thread records.
    static std::optional<Cause> endingCause();

    // What a signal does (the watcher calls it; tests may too).
    static void deliver(int signal);

    // The fixture controller program now running (a process id; on POSIX
    // it leads its own process group), or none (0): a signal that ends the
    // process at once kills it first.
    static void childRunning(long pid);
    // Kills the running controller program, if any, with its process group
    // (also the receive thread's last resort, which ends the process from
    // another thread; on Windows what it started goes with its job when the
    // process ends).
    static void killChild();

    // "SIGINT", "SIGTERM", or "signal N".
    static std::string name(int signal);

    // Forgets every signal and hook (in-process tests).
    static void resetForTests();
};

// The message of an interrupted run's error exit.
std::string interruptedMessage(int signal);

}  // namespace tarvex
