// Opening and closing the connection many times, with the receive thread
// caught at every point of its loop: close() must always return. The adapter
// is a stand-in that behaves like the vendor driver (a wait on an event that
// data or an interrupt sets), so the suite runs on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "exits.h"
#include "transport/adapter/adapter_driver.h"
#include "transport/ftdi.h"

namespace tarvex::test {
namespace {

using namespace std::chrono_literals;

// An auto-reset event like the one the vendor driver signals: set by arriving
// data or by interruptWait(), consumed by the wait that sees it.
class EventAdapter final : public AdapterDriver {
public:
    explicit EventAdapter(unsigned seed) : random_(seed), returnRandom_(seed + 1) {}

    unsigned createDeviceInfoList() override { return 2; }
    DeviceInfoDetail getDeviceInfoDetail(unsigned i) override { return {"Stand-in", i}; }
    void open(unsigned) override {}
    void getDeviceInfo() override {}
    void resetDevice() override {}
    void setBaudRate(unsigned) override {}
    void setDataCharacteristics(WordLength, StopBits, Parity) override {}
    void setRts() override {}
    void setFlowControl(FlowControl, std::uint8_t, std::uint8_t) override {}
    void setLatencyTimer(std::chrono::milliseconds) override {}

    // Now and then something "arrives" at once; otherwise the wait lasts
    // until the limit or an interrupt.
    bool waitForData(std::chrono::microseconds max) override {
        std::unique_lock lock(m_);
        if (std::uniform_int_distribution<int>(0, 7)(random_) == 0) return true;
        cv_.wait_for(lock, max, [&] { return signalled_; });
        signalled_ = false;
        return true;
    }
    // Like setting the driver's event, a system call: the waiting thread may
    // be running again before the call has returned to its caller.
    void interruptWait() override {
        {
            std::lock_guard g(m_);
            signalled_ = true;
        }
        cv_.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(returnUs_());
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    AdapterStatus getStatus() override { return {}; }
    Bytes read(std::size_t) override { return {}; }
    std::size_t write(const Bytes& b) override { return b.size(); }
    void setBreakOn() override {}
    void setBreakOff() override {}
    void close() override {}

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
    std::mt19937 random_;
    // How long the interrupting call takes to return: 0 to 30 us.
    std::mt19937 returnRandom_;
    int returnUs_() { return std::uniform_int_distribution<int>(0, 30)(returnRandom_); }
};

// Ends the process with a message when a cycle outlives its bound: a hung
// close() would otherwise only show as the whole suite's timeout.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound)
        : thread_([this, bound] {
              std::unique_lock lock(m_);
              while (!done_) {
                  const int seen = cycle_;
                  if (!cv_.wait_for(lock, bound, [&] { return done_ || cycle_ != seen; })) {
                      std::fprintf(stderr, "open/close cycle %d did not end within %lld s\n",
                                   seen, static_cast<long long>(bound.count()));
                      std::fflush(stderr);
                      std::_Exit(3);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void next(int cycle) {
        {
            std::lock_guard g(m_);
            cycle_ = cycle;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int cycle_ = 0;
    bool done_ = false;
    std::thread thread_;
};

TEST(ConnectionClose, ManyOpenCloseCyclesAllEnd) {
    constexpr int kCycles = 400;
    std::ostringstream out, err;
    std::istringstream in;
    std::mt19937 random(12345);
    Watchdog watchdog(10s);
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        watchdog.next(cycle);
        ConnectionConfig config;
        // Any existing path will do: the fixture is driven by hand here, so
        // the program is never run.
        config.fixtureProgram = std::filesystem::temp_directory_path().string();
        config.settings.FullControllerOperation = false;
        const unsigned seed = random();
        config.makeDriver = [seed] { return std::make_unique<EventAdapter>(seed); };
        config.out = &out;
        config.err = &err;
        config.in = &in;
        FTDI con(false, std::nullopt, config);
        // Close at once, after a yield, or a little later: the thread is then
        // starting, between two waits, or inside one.
        switch (random() % 3) {
        case 0: break;
        case 1: std::this_thread::yield(); break;
        default: std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); break;
        }
        // Every fifth connection is left to the destructor, the path of a run
        // that ends by an exit.
        if (cycle % 5 != 0) con.close();
    }
    EXPECT_EQ(err.str(), "");
    std::size_t closed = 0;
    for (std::size_t at = 0; (at = out.str().find("FTDI Connection Closed", at)) != std::string::npos;
         ++at)
        ++closed;
    EXPECT_EQ(closed, static_cast<std::size_t>(kCycles - kCycles / 5));
}

}  // namespace
}  // namespace tarvex::test
