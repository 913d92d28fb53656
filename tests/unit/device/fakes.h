#pragma once
// Test doubles for the driver: a clock that only moves when someone waits,
// and a scripted sideband that plays a small DUT (port operations, link
// capabilities, retimer broadcast, lane resumes and both halves of the
// TxFFE handshake on register 13) and records everything the driver did.
#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "device/device.h"
#include "device/semaphore_files.h"
#include "exits.h"
#include "transport/sideband.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::test {

constexpr TestedLane kLane0 = TestedLane::Lane0;
constexpr TestedLane kLane1 = TestedLane::Lane1;
constexpr TestedLane kBothLanes = TestedLane::Both;

// A file's whole content, however large; nullopt when it cannot be read
// (or is not there).
// The bytes as another program would find them.
inline std::optional<std::string> fileContent(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream content;
    content << f.rdbuf();
    return content.str();
}

class FakeClock : public Clock {
public:
    time_point now() const override { return t_; }
    void sleepFor(duration d) override {
        if (d > duration::zero()) t_ += d;
        ++sleeps;
        if (realPause > duration::zero()) std::this_thread::sleep_for(realPause);
        if (onSleep) onSleep();
    }
    void advance(duration d) { t_ += d; }
    double elapsed() const { return std::chrono::duration<double>(t_ - start_).count(); }

    duration realPause{};            // lets another thread (the other side) run
    std::function<void()> onSleep;  // plays the other side deterministically
    int sleeps = 0;

private:
    time_point start_ = time_point{} + std::chrono::hours(1);
    time_point t_ = start_;
};

// A port operation as the DUT saw it.
struct PortOp {
    std::string target;  // "AT" or "RT<index>"
    std::string opcode;  // four characters
    std::optional<RegValue> metadata;
    std::string str() const {
        return target + ":" + opcode + (metadata ? ":" + hexValue(*metadata) : std::string());
    }
};

// How the DUT completes a port operation.
struct Completion {
    RegValue code = 0;
    int busyPolls = 0;  // reads of the opcode register that still show the opcode
    RegValue data = 0;
    RegValue metadata = 0;
};

inline bool bitOf(RegValue v, unsigned n) { return ((v >> n) & 1) != 0; }

class FakeSideband : public Sideband {
public:
    explicit FakeSideband(FakeClock& clock) : clock_(clock) {}

    // --- scripting ---
    Clock::duration latency = std::chrono::milliseconds(1);  // per register access
    std::function<Completion(const PortOp&)> complete = [](const PortOp&) { return Completion{}; };
    std::function<void()> throwOnRead;  // may throw to emulate a transport failure
    RegValue dutLinkConfig = sb::linkcfg::kReset;  // DUT's register 12: every capability
    bool linkDropsOnDisconnect = true;
    bool linkComesUpOnConnect = true;
    std::optional<unsigned> dutRetimers = 1;  // carried in the DUT's broadcast; nullopt: silent
    bool dutResumes[2] = {true, true};        // answers the tester's LT resume per lane
    bool dutResumesUnasked[2] = {false, false};
    std::function<void(int connectNo)> onConnect;

    // TxFFE: the DUT's receivers ask for these presets one after the other
    // (lane, preset), then report lock on the lanes of lockLanes.
    std::deque<std::pair<int, int>> requests;
    bool lockLanes[2] = {true, true};
    bool clearsNewRequest = true;
    Clock::duration requestGap{};  // pause after an answered request before the next
    bool transmittersActive = true;  // DUT TxActive on the tester's enabled lanes
    bool confirmsRequests = true;    // DUT transmitter sets RequestDone + preset
    bool dropsRequestDone = true;    // ... and clears RequestDone afterwards
    std::vector<std::pair<int, int>> answered;  // (lane, applied preset) seen by the DUT

    // --- records ---
    std::vector<std::string> log;  // every call, in order
    std::vector<PortOp> ops;
    int connects = 0;
    int broadcasts = 0;

    std::vector<std::string> opStrings() const {
        std::vector<std::string> out;
        for (const auto& op : ops) out.push_back(op.str());
        return out;
    }
    // Fixture commands, link checks and close, in order.
    std::vector<std::string> fixtureLog() const {
        std::vector<std::string> out;
        for (const auto& s : log)
            if (s.rfind("PD_", 0) == 0 || s.rfind("check", 0) == 0 || s == "close") out.push_back(s);
        return out;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& s : log) n += s.rfind(prefix, 0) == 0;
        return n;
    }

    // --- Sideband ---
    RegValue read_SB_AT(unsigned addr, unsigned size) override { return read("AT", addr, size); }
    RegValue read_SB_RT(unsigned index, unsigned addr, unsigned size) override {
        return read("RT" + std::to_string(index), addr, size);
    }
    void write_SB_AT(unsigned addr, RegValue data, unsigned size) override {
        write("AT", addr, data, size);
    }
    void write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size) override {
        write("RT" + std::to_string(index), addr, data, size);
    }
    // Whether an opcode write "had to be repeated"; unset: never.
    std::function<bool(RegValue opcode)> opcodeWrittenAgain;
    bool writeOpcode(bool rt, unsigned index, unsigned addr, RegValue opcode,
                     unsigned size) override {
        Sideband::writeOpcode(rt, index, addr, opcode, size);
        return opcodeWrittenAgain && opcodeWrittenAgain(opcode);
    }
    bool check_SB_linkUp(double checkTime) override {
        std::ostringstream s;
        s << "check_SB_linkUp(" << checkTime << ")";
        log.push_back(s.str());
        if (connected_) {
            clock_.advance(latency);
            return true;
        }
        clock_.advance(seconds(checkTime));
        return false;
    }
    void write_SB_LT_RESUME(unsigned lane) override {
        log.push_back("LT_RESUME(" + std::to_string(lane) + ")");
        if (dutResumes[lane & 1]) regs_.setLtFlag(LtEvent::Resume, lane);
    }
    void write_SB_LT_FALL(unsigned lane) override { log.push_back("LT_FALL(" + std::to_string(lane) + ")"); }
    void write_SB_LT_LROFF() override { log.push_back("LT_LROFF"); }
    void write_SB_RT_broadcast(bool l0, bool l1, bool g3, bool t3) override {
        ++broadcasts;
        log.push_back("broadcast");
        lastBroadcast = {l0, l1, g3, t3};
        if (dutRetimers && connected_) regs_.setRetimersCtr(*dutRetimers);
    }
    std::array<bool, 4> lastBroadcast{};

    void PD_SBU_MUX_enable(bool state) override {
        log.push_back("PD_SBU_MUX_enable(" + std::to_string(state) + ")");
    }
    void PD_CableConnect(bool connect, bool skipCheck) override {
        log.push_back("PD_CableConnect(" + std::to_string(connect) + "," + std::to_string(skipCheck) + ")");
        if (connect) {
            ++connects;
            connected_ = linkComesUpOnConnect;
            for (unsigned lane : {0u, 1u})
                if (dutResumesUnasked[lane]) regs_.setLtFlag(LtEvent::Resume, lane);
            if (onConnect) onConnect(connects);
        } else {
            connected_ = !linkDropsOnDisconnect;
            clock_.advance(seconds(1));
        }
    }
    void PD_Set_mode(bool tbt3) override { log.push_back("PD_Set_mode(" + std::to_string(tbt3) + ")"); }
    void PD_reset() override { log.push_back("PD_reset"); }
    void uartBreak(bool state) override { log.push_back("uartBreak(" + std::to_string(state) + ")"); }
    void close() override {
        log.push_back("close");
        if (onClose) onClose();
    }
    std::function<void()> onClose;  // may throw to emulate a failing close
    [[noreturn]] void exit_error(const std::string& msg) override {
        log.push_back("transport exit_error: " + msg);
        throw EngineExit{1, msg, Failure::Fixture};
    }
    LocalSbRegs& localSbRegs() override { return regs_; }
    const std::string& dutDevId() const override { return devId_; }

    // When the opcode and TxFFE registers were read, and the tester's TxFFE
    // image as the DUT saw it at each TxFFE read.
    std::vector<Clock::time_point> opcodePolls;
    std::vector<Clock::time_point> txffeReads;
    std::vector<RegValue> testerSeen;

private:
    struct Pending {
        PortOp op;
        Completion done;
    };

    RegValue read(const std::string& target, unsigned addr, unsigned size) {
        log.push_back("R " + target + " " + std::to_string(addr) + "/" + std::to_string(size));
        if (throwOnRead) throwOnRead();
        clock_.advance(latency);
        auto& p = pending_[target];
        switch (addr) {
        case sb::kOpcodeReg:
            opcodePolls.push_back(clock_.now() - latency);
            if (!p) return 0;
            if (p->done.busyPolls > 0) {
                --p->done.busyPolls;
                return opcodeOf_[target];
            }
            return p->done.code;
        case sb::kMetadataReg:
            return p ? p->done.metadata : 0;
        case sb::kDataReg:
            return p ? p->done.data : 0;
        case sb::kLinkConfigReg:
            return dutLinkConfig;
        case sb::kTxffeReg:
            txffeReads.push_back(clock_.now() - latency);
            testerSeen.push_back(regs_.reg(sb::kTxffeReg)->data);
            return txffe();
        default:
            return 0;
        }
    }

    void write(const std::string& target, unsigned addr, RegValue data, unsigned size) {
        log.push_back("W " + target + " " + std::to_string(addr) + " " + hexValue(data) + "/" +
                      std::to_string(size));
        clock_.advance(latency);
        if (addr == sb::kMetadataReg) metadata_[target] = data;
        if (addr == sb::kOpcodeReg) {
            PortOp op{target, sb::opcodeText(static_cast<std::uint32_t>(data)), std::nullopt};
            if (auto it = metadata_.find(target); it != metadata_.end()) op.metadata = it->second;
            metadata_.erase(target);
            ops.push_back(op);
            opcodeOf_[target] = data;
            pending_[target] = Pending{op, complete(op)};
        }
    }

    // The DUT's register 13, computed from the tester's image entry 13 and
    // the lanes the tester enabled (its entry 12).
    RegValue txffe() {
        namespace tx = sb::txffe;
        const RegValue t = regs_.reg(sb::kTxffeReg)->data;
        const RegValue cfg = regs_.reg(sb::kLinkConfigReg)->data;
        const bool lane[2] = {bitOf(cfg, sb::linkcfg::kLane0Enabled),
                              bitOf(cfg, sb::linkcfg::kLane1Enabled)};
        RegValue d = 0;
        bool allRxActive = true;
        for (unsigned l : {0u, 1u}) {
            // Transmitter half.
            if (lane[l] && transmittersActive) d |= tx::flag(tx::kTxActive, l);
            if (tx::test(t, tx::kNewRequest, l) && confirmsRequests) {
                applied_[l] = static_cast<int>(tx::preset(t, tx::kPresetShift, l));
                reqDone_[l] = true;
            } else if (dropsRequestDone) {
                reqDone_[l] = false;
            }
            d |= tx::presetField(static_cast<unsigned>(applied_[l]), tx::kAppliedShift, l);
            if (reqDone_[l]) d |= tx::flag(tx::kRequestDone, l);
            // Receiver half.
            const bool rxActive = lane[l] && tx::test(t, tx::kTxActive, l);
            if (rxActive) d |= tx::flag(tx::kRxActive, l);
            allRxActive = allRxActive && rxActive == lane[l];
        }
        if (active_) {
            const auto [l, preset] = *active_;
            const auto lu = static_cast<unsigned>(l);
            if (tx::test(t, tx::kRequestDone, lu) &&
                static_cast<int>(tx::preset(t, tx::kAppliedShift, lu)) == preset) {
                if (!answeredActive_) answered.emplace_back(l, preset);
                answeredActive_ = true;
                if (clearsNewRequest) {
                    active_.reset();
                    nextRequest_ = clock_.now() + requestGap;
                }
            }
        }
        // A new request only once the tester has dropped RequestDone.
        const bool requestDoneClear =
            !tx::test(t, tx::kRequestDone, 0) && !tx::test(t, tx::kRequestDone, 1);
        if (!active_ && allRxActive && requestDoneClear && !requests.empty() &&
            clock_.now() >= nextRequest_) {
            active_ = requests.front();
            requests.pop_front();
            answeredActive_ = false;
        }
        if (active_) {
            const auto [l, preset] = *active_;
            const auto lu = static_cast<unsigned>(l);
            d |= tx::presetField(static_cast<unsigned>(preset), tx::kPresetShift, lu) |
                 tx::flag(tx::kNewRequest, lu);
        } else if (allRxActive && requests.empty()) {
            for (unsigned l : {0u, 1u})
                if (lane[l] && lockLanes[l]) d |= tx::flag(tx::kRxLocked, l);
        }
        return d;
    }

    FakeClock& clock_;
    LocalSbRegs regs_;
    std::string devId_ = "1234";
    bool connected_ = true;
    std::map<std::string, std::optional<Pending>> pending_;
    std::map<std::string, RegValue> metadata_;
    std::map<std::string, RegValue> opcodeOf_;
    std::optional<std::pair<int, int>> active_;
    bool answeredActive_ = false;
    Clock::time_point nextRequest_{};
    int applied_[2] = {0, 0};
    bool reqDone_[2] = {false, false};
};

// A driver on the fakes, with captured streams.
class DeviceFixture : public ::testing::Test {
protected:
    DeviceFixture() {
        engine.args.fileSemaphorePath = (dir / "semaphore.txt").string();
        engine.lane0 = true;
        std::filesystem::create_directories(dir);
    }
    ~DeviceFixture() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Runs f; the exit status it ended with, or -1 when it returned. The
    // exit's message and class are kept in exitMessage and exitFailure.
    template <class F>
    int exitStatus(F&& f) {
        exitMessage.clear();
        exitFailure.reset();
        try {
            f();
        } catch (const EngineExit& e) {
            exitMessage = e.message;
            exitFailure = e.failure;
            return e.status;
        }
        return -1;
    }

    static std::filesystem::path uniqueDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return std::filesystem::path(::testing::TempDir()) / ("tarvex_device_" + name);
    }

    std::filesystem::path dir = uniqueDir();
    EngineValues engine;
    FakeClock clock;
    FakeSideband sb{clock};
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    ResultSet sunk;  // what the driver handed its result sink
    std::string exitMessage;
    std::optional<Failure> exitFailure;
    Device dut{sb, engine, clock, in, out, err,
               [this](const std::string& key, const std::string& value) {
                   sunk.emplace_back(key, value);
               }};
};

}  // namespace tarvex::test
