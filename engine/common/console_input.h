#pragma once
// The engine's standard input as a stream whose read can be woken: a signal
// must reach the main thread also while it waits for the operator's line
// (interrupt.h). After wake() every read finds the end of input, and the
// reader checks for the interruption before taking that as a closed input.
// On Windows the console's own Ctrl+C ends a pending read; there the stream
// is standard input's and wake() does nothing.
#include <atomic>
#include <streambuf>

namespace tarvex {

class ConsoleInput : public std::streambuf {
public:
    ConsoleInput();
    ~ConsoleInput() override;
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    // Any thread.
    void wake();

protected:
    int_type underflow() override;

private:
    char buffer_[4096];
    std::atomic<bool> woken_{false};
    int wakePipe_[2] = {-1, -1};
};

}  // namespace tarvex
