#pragma once
// Every deadline, poll pacing, pause and response wait of the engine goes
// through a Clock, so unit tests can run a 3 s deadline or twenty 0.1 s
// request timeouts in microseconds. SteadyClock is the real one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarvex {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    using Ready = std::function<bool()>;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleepFor(duration d) = 0;
    void sleepUntil(time_point t) {
        const auto n = now();
        if (t > n) sleepFor(t - n);
    }

    // Waits on `cv`, whose mutex `lock` holds, until ready() or until the
    // clock reaches `deadline`; returns ready(). The real clock wakes the
    // moment the state behind ready() is stored and notified. This default is
    // for clocks that only count time: the wait becomes one sleep to the
    // deadline (with the lock released), so a fake clock gives up at once.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           time_point deadline, const Ready& ready);

    // Callable from any thread: every pause of this clock, under way or to
    // come, ends at once by calling `cut` on the pausing thread, which ends
    // the run (it throws). An empty function restores ordinary pauses. The
    // default ignores it: a clock whose pauses take no time needs no cutting.
    virtual void cutPausesShort(std::function<void()> cut);
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(duration d) override;
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   time_point deadline, const Ready& ready) override;
    void cutPausesShort(std::function<void()> cut) override;

private:
    std::mutex mutex_;
    std::condition_variable cutSignal_;
    std::function<void()> cut_;
};

// Seconds as a Clock duration (the protocol's waits are given in seconds).
constexpr Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace tarvex
