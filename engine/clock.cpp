/*
 * Sleeps the calling thread; zero or negative durations return at once.
 */
#include "clock.h"

#include <thread>

namespace tarvex {

void SteadyClock::sleepFor(duration d) {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace tarvex
