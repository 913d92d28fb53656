/*
 * Polls the bench sockets of a device's UART lines on one thread and turns arriving bytes and
 * elapsed latency periods into ticks. The loop gives up the mutex only while it sleeps in ppoll,
 * so requests get their turn there. Opening, closing or restarting a line changes the shared state
 * and then writes to the wake pipe, which makes the loop gather its descriptors and timeout
 * afresh.
 */
#include "line_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tarvex::usbtest {

LineService::LineService(const std::vector<std::string>& benchSockets) {
    for (const auto& s : benchSockets) lines_.push_back(std::make_unique<UartLine>(s));
    open_.assign(lines_.size(), false);
    nextTick_.assign(lines_.size(), {});
    // Both ends are non-blocking: draining ends at an empty pipe, and wake() cannot hang on a full
    // one, whose unread bytes already ensure a wake-up.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
}

LineService::~LineService() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LineService::stop() {
    {
        std::lock_guard g(mutex_);
        stop_ = true;
        wake();
    }
    // Joined only after the lock is dropped, since run() must take the mutex again to see stop_
    // and return.
    if (thread_.joinable()) thread_.join();
}

void LineService::start(Tick tick) {
    tick_ = std::move(tick);
    thread_ = std::thread([this] { run(); });
}

bool LineService::open(unsigned i) {
    open_[i] = true;
    const bool joined = lines_[i]->connect();
    restartTimer(i);
    return joined;
}

void LineService::close(unsigned i) {
    open_[i] = false;
    lines_[i]->disconnect();
    wake();
}

void LineService::restartTimer(unsigned i) {
    nextTick_[i] = SteadyClock::now() + std::chrono::milliseconds(lines_[i]->latencyMs());
    wake();
}

void LineService::wake() { (void)!::write(wake_[1], "w", 1); }

void LineService::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        std::vector<unsigned> which;
        SteadyClock::duration timeout = std::chrono::seconds(1);
        const auto now = SteadyClock::now();
        for (unsigned i = 0; i < lines_.size(); ++i) {
            if (lines_[i]->connected()) {
                fds.push_back({lines_[i]->fd(), POLLIN, 0});
                which.push_back(i);
            }
            if (open_[i])
                timeout =
                    std::min(timeout, std::max(nextTick_[i] - now, SteadyClock::duration::zero()));
        }
        lock.unlock();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        lock.lock();
        if (fds[0].revents) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (stop_) break;
        for (std::size_t k = 1; k < fds.size(); ++k) {
            const unsigned i = which[k - 1];
            // The descriptors were gathered before the mutex was given up; a line closed or
            // reconnected since then no longer has that descriptor, and its old event is skipped.
            if (!fds[k].revents || lines_[i]->fd() != fds[k].fd) continue;
            // The bench went away: the cable is cut, the chip stays.
            if (!lines_[i]->receive()) lines_[i]->disconnect();
            if (open_[i]) tick_(i, false);
        }
        // The chip's timer runs on its own: the next period counts from the
        // end of this one, not from when this thread got round to it.
        const auto later = SteadyClock::now();
        for (unsigned i = 0; i < lines_.size(); ++i) {
            if (!open_[i] || later < nextTick_[i]) continue;
            const auto period = std::chrono::milliseconds(lines_[i]->latencyMs());
            nextTick_[i] += period;
            // With a 16 ms period due at 100, a pass at 103 sets 116; a pass at 120 finds 116
            // already past and sets 136, so missed periods give one tick, not a burst.
            if (nextTick_[i] <= later) nextTick_[i] = later + period;
            tick_(i, true);
        }
    }
}

}  // namespace tarvex::usbtest
