#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "exits.h"
#include "stop_request.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace tarvex {

namespace {

std::mutex mutex;
// Under `mutex`.
bool installed = false;
bool ending = false;  // an exit has the run's end in hand
std::optional<Interruption::Cause> cause;  // of the exit that took it
Interruption::Hooks hooks;

std::atomic<bool> pending{false};
std::atomic<int> pendingSignal{0};
std::atomic<long> child{0};

[[noreturn]] void endAtOnce(int signal) {
    const std::string msg = "\nERROR: " + Interruption::name(signal) +
                            " while the run was ending: ending at once, the fixture is left "
                            "as it is.\n";
#ifdef _WIN32
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
#else
    // Not through the streams: the main thread may be writing to them.
    const ssize_t ignored = ::write(2, msg.data(), msg.size());
    (void)ignored;
#endif
    endProcessAtOnce(msg, Failure::Interrupted, 1);
}

#ifdef _WIN32
BOOL WINAPI consoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Interruption::deliver(SIGINT);
    return TRUE;
}
#endif

void startWatching() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        SetConsoleCtrlHandler(consoleControl, TRUE);
        // A window or plan runner cannot send this console program a
        // signal: it sets this event instead (requestStop), which counts as
        // SIGTERM does on POSIX. Auto-reset: each request is one signal, so
        // a second one ends the process at once, as a second signal does.
        HANDLE stopEvent = CreateEventW(nullptr, FALSE, FALSE,
                                        stopEventName(GetCurrentProcessId()).c_str());
        if (stopEvent) {
            std::thread([stopEvent] {
                while (WaitForSingleObject(stopEvent, INFINITE) == WAIT_OBJECT_0)
                    Interruption::deliver(SIGTERM);
            }).detach();
        }
#else
        // Blocked here, before any other thread exists, so every thread
        // inherits the mask and only the watcher ever takes these signals:
        // no system call of the run is cut short by one.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) == 0) Interruption::deliver(signal);
            }
        }).detach();
#endif
    });
}

}  // namespace

std::shared_ptr<void> Interruption::install(Hooks h) {
    startWatching();
    {
        std::lock_guard g(mutex);
        installed = true;
        ending = false;
        cause.reset();
        hooks = std::move(h);
    }
    return std::shared_ptr<void>(nullptr, [](void*) {
        std::lock_guard g(mutex);
        installed = false;
        hooks = {};
    });
}

void Interruption::point() {
    if (pending.load()) throw RunInterrupted{pendingSignal.load()};
}

void Interruption::takeUp(const std::string& exitCause, Failure failure) {
    std::lock_guard g(mutex);
    if (!ending) cause = Cause{exitCause, failure};
    ending = true;
    pending = false;
    if (hooks.calm) hooks.calm();
}

std::optional<Interruption::Cause> Interruption::endingCause() {
    std::lock_guard g(mutex);
    return cause;
}

void Interruption::deliver(int signal) {
    std::unique_lock g(mutex);
    if (!installed || ending || pending) {
        g.unlock();
        endAtOnce(signal);
    }
    pendingSignal = signal;
    pending = true;
    // Under the lock: the hooks use what the guard's owner keeps alive.
    if (hooks.wake) hooks.wake();
}

void Interruption::childRunning(long pid) { child = pid; }

void Interruption::killChild() {
    const long pid = child.exchange(0);
    if (pid <= 0) return;
#ifdef _WIN32
    // What it started is in its job, which goes when this process ends.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    // It leads its own process group: what it started goes with it.
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
}

std::string Interruption::name(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "signal " + std::to_string(signal);
}

void Interruption::resetForTests() {
    std::lock_guard g(mutex);
    installed = false;
    ending = false;
    cause.reset();
    hooks = {};
    pending = false;
    pendingSignal = 0;
    child = 0;
}

std::string interruptedMessage(int signal) {
    return "\nERROR: the run was interrupted (" + Interruption::name(signal) + "), exiting.\n";
}

}  // namespace tarvex
