#pragma once
// Shared set-up of the connection tests: a bench, the fake fixture
// controller, and helpers to open an FTDI and to catch its exits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "bench_peer.h"
#include "clock.h"
#include "exits.h"
#include "transport/frames.h"
#include "transport/ftdi.h"

namespace tarvex::test {

// A clock whose pauses only add up, so a 1 s pause costs nothing.
class PauseRecorder : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(duration d) override { slept += d; }
    duration slept{};
};

struct Outcome {
    std::optional<int> exitStatus;  // set when the call ended the run
    std::string out;
    std::string err;
};

// Runs fn, capturing both standard streams (the controller child's too)
// and an EngineExit.
inline Outcome capture(const std::function<void()>& fn) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        fn();
    } catch (const EngineExit& e) {
        o.exitStatus = e.status;
    }
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';
        log_ =
            ::testing::TempDir() + "controller-" + std::to_string(::getpid()) + "-" + name + ".log";
        std::remove(log_.c_str());
        ::setenv("Halden_GUI_path", TARVEX_FAKE_CONTROLLER, 1);
        ::setenv("FAKE_CONTROLLER_LOG", log_.c_str(), 1);
        ::unsetenv("FAKE_CONTROLLER_FAIL");
        ::unsetenv("TARVEX_ADAPTER");
    }

    void useBench(const BenchPeer& bench) {
        ::setenv("TARVEX_ADAPTER", bench.selector().c_str(), 1);
    }

    std::unique_ptr<FTDI> open(bool checkDeviceId = false, std::optional<std::string> name = {},
                               TransportSettings settings = {}) {
        return std::make_unique<FTDI>(checkDeviceId, std::move(name), settings);
    }

    // The flags the controller program was started with, one a line.
    std::string controllerLog() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string log_;
};

}  // namespace tarvex::test
