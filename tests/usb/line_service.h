#pragma once
// Test-only: runs the UART lines of one emulated device on a thread of its
// own. It reads what the bench sends and calls the device's tick for a line
// when bytes arrive and once every latency period while the host has the
// line open, as the chip's latency timer runs. Everything the device and the
// thread touch is guarded by one mutex, which the device's request handlers
// (called on umockdev's thread) hold too.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "uart_line.h"

namespace tarvex::usbtest {

class LineService {
public:
    // `timerExpired`: the line's latency period has run out (else bytes arrived).
    using Tick = std::function<void(unsigned line, bool timerExpired)>;

    explicit LineService(const std::vector<std::string>& benchSockets);
    ~LineService();
    LineService(const LineService&) = delete;
    LineService& operator=(const LineService&) = delete;

    // Starts the thread; `tick` is called with the mutex held.
    void start(Tick tick);
    // Ends the thread (before what `tick` uses goes away); without the mutex.
    void stop();

    std::mutex& mutex() { return mutex_; }
    std::size_t size() const { return lines_.size(); }
    UartLine& line(unsigned i) { return *lines_[i]; }

    // With the mutex held: the host opened or closed a line. Opening joins
    // the bench (false when it cannot be reached); the timer runs either way.
    bool open(unsigned i);
    void close(unsigned i);
    bool isOpen(unsigned i) const { return open_[i]; }
    // With the mutex held: a line's latency timer starts anew (its value changed).
    void restartTimer(unsigned i);

private:
    void run();
    void wake();

    std::mutex mutex_;
    std::vector<std::unique_ptr<UartLine>> lines_;
    std::vector<bool> open_;
    std::vector<SteadyClock::time_point> nextTick_;
    Tick tick_;
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tarvex::usbtest
