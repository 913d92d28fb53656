#pragma once
// Every deadline, poll pacing and pause of the driver goes through a Clock so
// unit tests can run a 3 s deadline in microseconds. SteadyClock is the real one.
#include <chrono>

namespace tarvex {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleepFor(duration d) = 0;
    void sleepUntil(time_point t) {
        const auto n = now();
        if (t > n) sleepFor(t - n);
    }
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(duration d) override;
};

// Seconds as a Clock duration (the protocol's waits are given in seconds).
constexpr Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace tarvex
