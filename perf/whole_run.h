#pragma once
// What the whole-run benchmarks share: a tarvex-bench child, a clock that
// counts the waits the protocol imposes, and a connection wrapper that times
// the fixture controller program's runs. A run is set against those waits:
// every pause the engine takes (1 s after the disconnect, 3 ms per RT
// broadcast, 0.1 s between polls of the DUT) and every response wait that
// runs to its deadline (the 0.5 s of silence that proves the link down).
// Everything beyond them is cost: the fixture controller program's runs
// (counted apart, as the engine only waits for them) and the engine's own
// work with the bench's answers.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "device/device.h"
#include "engine_values.h"
#include "exits.h"
#include "transport/ftdi.h"
#include "transport/sideband.h"

extern char** environ;

namespace tarvex::perf {

// The steady clock, keeping count of the waits the protocol imposes on the
// thread that made it (the receive thread never pauses through it).
class ImposedWaits final : public Clock {
public:
    time_point now() const override { return steady_.now(); }
    void sleepFor(duration d) override {
        if (d > duration::zero()) add(d);
        steady_.sleepFor(d);
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   time_point deadline, const Ready& ready) override {
        const time_point start = now();
        const bool answered = steady_.waitUntil(cv, lock, deadline, ready);
        if (!answered && deadline > start) add(deadline - start);
        return answered;
    }
    void cutPausesShort(std::function<void()> cut) override {
        steady_.cutPausesShort(std::move(cut));
    }
    double seconds() const {
        return std::chrono::duration<double>(duration(total_.load())).count();
    }
    void reset() { total_ = 0; }

private:
    void add(duration d) {
        if (std::this_thread::get_id() == owner_) total_ += d.count();
    }
    SteadyClock steady_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<duration::rep> total_{0};
};

// The connection as the driver sees it, timing the fixture controller's
// runs behind the PD_ commands (less the pauses the protocol imposes there).
class TimedFixture final : public Sideband {
public:
    TimedFixture(Sideband& con, ImposedWaits& clock) : con_(con), clock_(clock) {}
    double seconds() const { return seconds_; }

    RegValue read_SB_AT(unsigned a, unsigned n) override { return con_.read_SB_AT(a, n); }
    RegValue read_SB_RT(unsigned i, unsigned a, unsigned n) override {
        return con_.read_SB_RT(i, a, n);
    }
    void write_SB_AT(unsigned a, RegValue v, unsigned n) override { con_.write_SB_AT(a, v, n); }
    void write_SB_RT(unsigned i, unsigned a, RegValue v, unsigned n) override {
        con_.write_SB_RT(i, a, v, n);
    }
    bool check_SB_linkUp(double t) override { return con_.check_SB_linkUp(t); }
    void write_SB_LT_RESUME(unsigned lane) override { con_.write_SB_LT_RESUME(lane); }
    void write_SB_LT_FALL(unsigned lane) override { con_.write_SB_LT_FALL(lane); }
    void write_SB_LT_LROFF() override { con_.write_SB_LT_LROFF(); }
    void write_SB_RT_broadcast(bool l0, bool l1, bool g3, bool t3) override {
        con_.write_SB_RT_broadcast(l0, l1, g3, t3);
    }
    void PD_SBU_MUX_enable(bool on) override {
        timed([&] { con_.PD_SBU_MUX_enable(on); });
    }
    void PD_CableConnect(bool c, bool skip) override {
        timed([&] { con_.PD_CableConnect(c, skip); });
    }
    void PD_Set_mode(bool tbt3) override {
        timed([&] { con_.PD_Set_mode(tbt3); });
    }
    void PD_reset() override {
        timed([&] { con_.PD_reset(); });
    }
    void uartBreak(bool on) override { con_.uartBreak(on); }
    void close() override { con_.close(); }
    [[noreturn]] void exit_error(const std::string& msg) override {
        con_.exit_error(msg);
        throw EngineExit{1};  // not reached: the connection's exit ends the run
    }
    LocalSbRegs& localSbRegs() override { return con_.localSbRegs(); }
    const std::string& dutDevId() const override { return con_.dutDevId(); }

private:
    template <class F>
    void timed(F f) {
        const auto start = std::chrono::steady_clock::now();
        const double imposedBefore = clock_.seconds();
        f();
        seconds_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
            (clock_.seconds() - imposedBefore);
    }
    Sideband& con_;
    ImposedWaits& clock_;
    double seconds_ = 0;
};

// tarvex-bench in a scratch directory, with its default DUT (one retimer).
class Bench {
public:
    Bench() {
        char tmpl[] = "/tmp/tarvex-perf-run-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string benchDir = dir_ + "/bench";
        const std::string log = dir_ + "/events.jsonl";
        std::vector<std::string> argv = {TARVEX_PERF_BENCH, "--dir", benchDir, "--log", log};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            std::cerr << "cannot start " << args[0] << "\n";
            std::exit(1);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(benchDir + "/adapters"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        selector_ = "sim:" + benchDir;
        // The fixture controller finds the bench the same way.
        ::setenv("TARVEX_ADAPTER", selector_.c_str(), 1);
    }
    ~Bench() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    const std::string& selector() const { return selector_; }
    std::string semaphore() const { return dir_ + "/sem/semaphore.txt"; }

private:
    std::string dir_;
    std::string selector_;
    pid_t pid_ = -1;
};

class Discard : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

// The figures of a series of runs, reported as the benchmark's counters.
class RunFigures {
public:
    // One run: its wall time, the protocol's waits in it and the fixture
    // controller's share.
    void add(double wall, double imposed, double fixture) {
        wall_ += wall;
        imposed_ += imposed;
        fixture_ += fixture;
        worst_ = std::max(worst_, wall / imposed);
    }
    void report(benchmark::State& state) const {
        const auto runs = static_cast<double>(state.iterations());
        state.counters["wall_s"] = wall_ / runs;
        state.counters["imposed_s"] = imposed_ / runs;
        state.counters["overhead_ms"] = 1000 * (wall_ - imposed_) / runs;
        state.counters["fixture_ms"] = 1000 * fixture_ / runs;
        state.counters["ratio"] = wall_ / imposed_;
        // The engine's own share: the fixture controller's runs during the
        // operation taken out (the one at opening stays in).
        state.counters["ratio_engine"] = (wall_ - fixture_) / imposed_;
        state.counters["worst_ratio"] = worst_;
    }

private:
    double wall_ = 0, imposed_ = 0, fixture_ = 0, worst_ = 0;
};

// One whole run against `bench`: opens the connection as the engine does,
// hands the driver to `body`, closes, and adds the run's figures. False when
// the run ended early (the figures are left as they were).
template <class Body>
bool timedRun(Bench& bench, ImposedWaits& clock, EngineValues& engine, std::istream& in,
              std::ostream& out, RunFigures& figures, const Body& body) {
    clock.reset();
    const auto start = std::chrono::steady_clock::now();
    double fixture = 0;
    try {
        ConnectionConfig config;
        config.fixtureProgram = TARVEX_PERF_FIXTURE;
        config.adapterSelector = bench.selector();
        config.out = &out;
        config.err = &std::cerr;
        config.in = &in;
        config.clock = &clock;
        FTDI con(true, std::nullopt, std::move(config));
        TimedFixture timed(con, clock);
        Device dut(timed, engine, clock, in, out, std::cerr);
        body(dut);
        con.close();
        fixture = timed.seconds();
    } catch (const EngineExit&) {
        return false;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.add(wall, clock.seconds(), fixture);
    return true;
}

}  // namespace tarvex::perf
