#pragma once
// Shared set-up of the connection tests: a bench, the fake fixture
// controller, the connection's streams, clocks, and a helper to open an FTDI
// and to catch its exits. Everything reaches the connection through its
// ConnectionConfig: no environment variable, no process stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "bench_peer.h"
#include "clock.h"
#include "exits.h"
#include "transport/adapter/adapter_driver.h"
#include "transport/frames.h"
#include "transport/ftdi.h"

namespace tarvex::test {

// An output stream buffer that both connection threads may write to while the
// test reads it.
class SharedText : public std::streambuf {
public:
    std::string take() {
        std::lock_guard g(m_);
        return std::exchange(text_, {});
    }

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        std::lock_guard g(m_);
        text_.push_back(traits_type::to_char_type(ch));
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard g(m_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::mutex m_;
    std::string text_;
};

// A clock whose time only moves when it pauses or waits: a pause adds up, a
// response wait that is not satisfied at once jumps to its deadline, so
// twenty 0.1 s timeouts cost nothing.
class FakeTime : public Clock {
public:
    time_point now() const override {
        std::lock_guard g(m_);
        return t_;
    }
    void sleepFor(duration d) override {
        std::lock_guard g(m_);
        t_ += d;
        slept += d;
    }
    double elapsed() const {
        std::lock_guard g(m_);
        return std::chrono::duration<double>(t_ - time_point{}).count();
    }
    duration slept{};

private:
    mutable std::mutex m_;
    time_point t_{};
};

// A clock whose response waits never time out: a request waits until its
// answer comes or the receive thread gives up.
class NoTimeout : public Clock {
public:
    time_point now() const override { return {}; }
    void sleepFor(duration) override {}
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point,
                   const Ready& ready) override {
        cv.wait(lock, ready);
        return true;
    }
};

struct Outcome {
    std::optional<int> exitStatus;  // set when the call ended the run
    std::string exitMessage;        // the message the run ended with
    std::optional<Failure> exitFailure;  // and its class
    std::string out;
    std::string err;
};

class ConnectionTest : public ::testing::Test {
protected:
    // The fake controller runs under a per-test name: it logs its flags to
    // "<name>.log" and takes its exit statuses from "<name>.fail".
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';
        dir_ = ::testing::TempDir() + "transport-" + std::to_string(::getpid()) + "-" + name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        controller_ = dir_ + "/controller";
        std::filesystem::create_symlink(TARVEX_FAKE_CONTROLLER, controller_);
        config_.fixtureProgram = controller_;
        config_.out = &out_;
        config_.err = &err_;
        config_.in = &in_;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void useBench(const BenchPeer& bench) { config_.adapterSelector = bench.selector(); }

    // The controller ends with `status` when started with `flag`.
    void controllerFails(const std::string& flag, int status) {
        std::ofstream(controller_ + ".fail") << flag << '=' << status << '\n';
    }
    // The controller never ends when started with `flag`.
    void controllerHangs(const std::string& flag) {
        std::ofstream(controller_ + ".fail") << flag << "=hang\n";
    }

    std::unique_ptr<FTDI> open(bool checkDeviceId = false, std::optional<std::string> name = {},
                               TransportSettings settings = {}) {
        ConnectionConfig c = config_;
        c.settings = settings;
        return std::make_unique<FTDI>(checkDeviceId, std::move(name), std::move(c));
    }

    // Runs fn, catching an EngineExit, and returns what the connection wrote
    // since the last capture.
    Outcome capture(const std::function<void()>& fn) {
        Outcome o;
        try {
            fn();
        } catch (const EngineExit& e) {
            o.exitStatus = e.status;
            o.exitMessage = e.message;
            o.exitFailure = e.failure;
        }
        o.out = outText_.take();
        o.err = errText_.take();
        return o;
    }

    // The flags the controller program was started with, one a line.
    std::string controllerLog() const {
        std::ifstream in(controller_ + ".log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void clearControllerLog() const { std::filesystem::remove(controller_ + ".log"); }

    std::string dir_;
    std::string controller_;
    SharedText outText_, errText_;
    std::ostream out_{&outText_};
    std::ostream err_{&errText_};
    std::istringstream in_;
    ConnectionConfig config_;
};

}  // namespace tarvex::test
