#pragma once
// Test helpers: a tarvex-bench process in a fresh directory, and a scripted
// tester that talks to its sideband adapter the way the engine does (one DATA
// message per frame) and answers the DUT's reads of the tester's register 13
// from its own value.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transport/reg_value.h"

namespace tarvex::simtest {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class BenchProcess {
public:
    // scenarioJson empty: the built-in default scenario; extraArgs go to
    // tarvex-bench as they are (for example {"--scpi", "0"}).
    explicit BenchProcess(const std::string& scenarioJson = "", const std::vector<std::string>& extraArgs = {});
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    const std::string& dir() const { return dir_; }
    std::string logPath() const { return dir_ + "/log.jsonl"; }
    // SIGTERM and wait; returns the exit status (-1 when killed otherwise).
    int stop();
    // Events of the log, optionally only those with "ev" == ev.
    std::vector<nlohmann::json> events(const std::string& ev = "") const;
    // The simulated scope's port, from scpi.tcp.
    int scpiPort() const;
    // Sends a fixture flag straight to fixture.sock; returns the status.
    int fixture(const std::string& flag) const;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// Runs a program with argv and extra environment entries; returns its exit
// status, and its standard error in *err when given.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* err = nullptr);

std::string tempDir();

class Tester {
public:
    Tester(const std::string& benchDir, const std::string& socket = "adapter-b.sock");
    ~Tester();
    Tester(const Tester&) = delete;
    Tester& operator=(const Tester&) = delete;

    void send(const Bytes& frame);
    void sendRaw(const Bytes& bytes);  // already a message stream
    void sendBreak(bool on);
    void close();

    // The next frame from the DUT that is not a broadcast, an LT frame or a
    // read of our register 13 (those are recorded or answered); nullopt when
    // none arrives in time.
    std::optional<Bytes> next(Ms timeout = 2000ms);
    // Sends a request and returns the answer.
    std::optional<Bytes> request(const Bytes& frame, Ms timeout = 2000ms);
    // Processes what arrives for a while (answers reads of register 13).
    void pump(Ms duration);
    // Waits until pred() holds while pumping; false on timeout.
    template <class Pred>
    bool pumpUntil(Pred pred, Ms timeout = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(5ms);
        }
        return true;
    }

    // Register access as the engine does it; throw on no/invalid answer.
    RegValue readAT(unsigned addr, unsigned size = 4);
    RegValue readRT(unsigned index, unsigned addr, unsigned size = 4);
    void writeAT(unsigned addr, RegValue value, unsigned size = 4);
    void writeRT(unsigned index, unsigned addr, RegValue value, unsigned size = 4);

    RegValue testerTxffe = 0;        // what the DUT reads as our register 13
    std::vector<Bytes> broadcasts;   // the DUT's broadcasts
    std::vector<Bytes> lts;          // the DUT's LT frames
    unsigned txffeReads = 0;         // reads of our register 13 answered
    bool peerClosed = false;

private:
    bool readSome(Ms timeout);
    std::optional<Bytes> takeFrame();
    bool handleOwn(const Bytes& frame);

    int fd_ = -1;
    Bytes in_;        // message stream from the bench
    Bytes uart_;      // DUT bytes not yet split into frames
    std::deque<Bytes> frames_;
};

// Worked frames are written as "FE 05 00 02 ..." in the tests.
Bytes hexFrame(const std::string& text);
std::string showFrame(const Bytes& b);

}  // namespace tarvex::simtest
