/*
 * Implements waiting two ways: the base clock sleeps once to the deadline, while the steady clock
 * blocks on condition variables. Its pauses wait on a signal of their own, so another thread can
 * end them.
 */
#include "clock.h"

#include <algorithm>

namespace tarvex {

bool Clock::waitUntil(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                      time_point deadline, const Ready& ready) {
    if (ready()) return true;
    lock.unlock();
    sleepUntil(deadline);
    lock.lock();
    return ready();
}

void Clock::cutPausesShort(std::function<void()>) {}

void SteadyClock::sleepFor(duration d) {
    std::function<void()> cut;
    {
        std::unique_lock lock(mutex_);
        cutSignal_.wait_until(lock, now() + std::max(d, duration::zero()),
                              [this] { return static_cast<bool>(cut_); });
        // Copied under the lock but called after its release, so a throwing or slow cut never
        // holds up cutPausesShort().
        cut = cut_;
    }
    if (cut) cut();
}

bool SteadyClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline, const Ready& ready) {
    return cv.wait_until(lock, deadline, ready);
}

void SteadyClock::cutPausesShort(std::function<void()> cut) {
    {
        std::lock_guard lock(mutex_);
        cut_ = std::move(cut);
    }
    cutSignal_.notify_all();
}

}  // namespace tarvex
