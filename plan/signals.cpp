/*
 * Records the latest signal in one atomic number that the runner polls; the handlers do nothing
 * else, and the number is not reset to 0.
 */
#include "signals.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvex::plan {

namespace {

std::atomic<int> signalSeen{0};

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
    signalSeen = SIGINT;
    return TRUE;
}
#else
void onSignal(int sig) { signalSeen = sig; }
#endif

}  // namespace

void installSignalHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for the operator ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a pipe whose reader has gone then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int pendingSignal() { return signalSeen.load(); }

}  // namespace tarvex::plan
