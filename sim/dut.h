#pragma once
// The simulated DUT: a USB4 router and its retimers on the sideband, plus the
// fixture state (cable, SBU multiplexer, high-speed mode) that decides whether
// the DUT hears and talks at all. It plays the DUT side of everything the
// engine does: register access, port operations with their test modes and
// lane margining, link bring-up, the TxFFE handshake, the vendor PHY map and
// register 16.
//
// Single-threaded: the bench's event loop calls every entry point and runs the
// callbacks the DUT schedules through DutHost. A re-plug bumps an epoch so
// that callbacks scheduled before it do nothing. Only laneTx() may be called
// from other threads (the simulated scope's).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "event_log.h"
#include "phy.h"
#include "scenario.h"
#include "sideband_parser.h"

namespace tarvex::sim {

class DutHost {
public:
    virtual ~DutHost() = default;
    virtual double nowMs() const = 0;
    // Runs fn on the loop after ms milliseconds (0: as soon as possible, after
    // callbacks already due); callbacks due at the same time run in order.
    virtual void after(double ms, std::function<void()> fn) = 0;
    // One frame to the engine over the sideband adapter; false when it was
    // lost because no engine is connected (a UART with nobody listening).
    virtual bool send(const Bytes& frame) = 0;
};

// What the DUT sends on one lane, as an instrument probing that lane sees it.
struct LaneTx {
    bool compliance = false;  // a compliance pattern is on the lane
    std::string device;       // the device that sends it
    unsigned pattern = 0;
    unsigned preset = 0;      // the TxFFE preset it transmits with
    bool deemphasis = false;
    bool preshoot = false;
    bool gen3 = true;         // 20 Gb/s per lane, else 10
};

class Dut {
public:
    Dut(const Scenario& sc, DutHost& host, EventLog& log);

    // Bytes from the engine (one DATA message, any chunking).
    void onBytes(const std::uint8_t* data, std::size_t n);
    void onBreak(bool on);
    void onClientGone();
    // Applies a fixture flag; returns the controller's exit status.
    int fixture(const std::string& flag);
    // Called once when the bench starts serving.
    void start();

    bool live() const { return cable_ && mux_ && !breakOn_; }
    RegValue txffeValue() const;  // the DUT's register 13 (next to the tester)
    // Lane 0 or 1 as last published by the loop; safe from any thread.
    LaneTx laneTx(unsigned lane) const;

private:
    struct PendingOp {
        std::uint32_t opcode = 0;
        std::string target;
        unsigned index = 0;
    };
    struct Device {
        std::string name;
        bool router = false;
        std::uint32_t reg8 = 0;
        RegValue reg9 = 0, reg18 = 0, reg16 = 0;
        std::optional<RegValue> metadataIn, dataIn;  // written since the last opcode
        std::optional<PendingOp> op;
        unsigned opSerial = 0;
        std::optional<double> berStart;
        Receiver rx;
        // Software margining per lane: the offset last applied and the error
        // counter. Kept across re-plugs, so that a sweep of one engine run
        // per step can start, stop, clear and read the counters.
        struct LaneMargin {
            bool timing = false;
            bool highRight = false;
            unsigned offset = 0;
            bool started = false;
            unsigned errors = 0;
        };
        std::array<LaneMargin, 2> margin{};
        // The test mode entered ("tx", "rx", "eidle") and its metadata; none
        // after a re-plug.
        const char* mode = nullptr;
        RegValue modeMetadata = 0;
    };
    // Per-lane TxFFE state of the device next to the tester.
    struct Lane {
        bool up = false;
        bool rxActive = false;
        enum class Rx { Idle, Requesting, WaitClear, Done } rx = Rx::Idle;
        std::size_t request = 0;
        unsigned requestedPreset = 0;
        unsigned appliedPreset = 0;
        bool requestDone = false;
    };

    // Received frames, and what the DUT sends (dut.cpp).
    void onFrame(Received&& r);
    void onRegister(const RegFrame& f);
    // An answer to one of the tester's requests; the scenario's faults apply.
    void answer(const Bytes& frame);
    // A frame the DUT sends on its own (broadcasts, LT, its TxFFE reads).
    void sendOwn(const Bytes& frame, bool logIt = true);

    // Register access (dut_registers.cpp).
    void registerRequest(const RegFrame& f);
    Device* resolve(const RegFrame& f);
    std::optional<std::pair<unsigned, bool>> registerLayout(const Device& d, unsigned addr) const;  // size, read-only
    RegValue readRegister(const Device& d, unsigned addr) const;
    void writeRegister(Device& d, unsigned addr, RegValue value, unsigned len, const RegFrame& f);

    // Port operations (dut_operations.cpp).
    void startOp(Device& d, const RegFrame& f);
    void completeOp(Device& d, std::uint32_t code, const OpRule* rule);
    const OpRule* findRule(const Device& d, std::uint32_t opcode);
    bool supports(const Device& d, std::uint32_t opcode) const;
    void runOpEffects(Device& d, std::uint32_t opcode, const OpRule* rule);
    void noteMode(Device& d, const char* mode, RegValue metadata);
    // Works out what each lane carries and hands it to laneTx()'s readers.
    void publishLanes();

    // Lane margining (dut_margining.cpp).
    void hardwareMargining(Device& d, RegValue metadata);
    void softwareMargining(Device& d, RegValue metadata);
    void countMarginErrors(Device& d);

    // The sideband and the lanes (dut_link.cpp).
    void sidebandUp(const std::string& reason);
    void sidebandDown(const std::string& reason);
    void applyLive(bool wasLive, const std::string& reason);
    void resetLink();
    void broadcastTick(unsigned epoch, double until);
    void onBroadcast(const RegFrame& f);
    void onLt(const LtFrame& lt);
    void laneUp(unsigned lane);
    bool laneAllowed(unsigned lane) const;

    // The TxFFE handshake (dut_txffe.cpp).
    void pollTick(unsigned epoch);
    void onPollAnswer(const RegFrame& f);
    void onTesterTxffe(RegValue t);
    bool locks(unsigned field) const;
    void noteTxffe();

    Device& adjacent() { return devices_.back(); }
    const Device& adjacent() const { return devices_.back(); }

    const Scenario& sc_;
    DutHost& host_;
    EventLog& log_;
    SidebandParser parser_;
    Phy phy_;
    std::vector<Device> devices_;  // router first, then retimers 1..N
    std::vector<long> ruleUses_;

    bool cable_, mux_, tbt3Mode_;
    bool breakOn_ = false;
    unsigned epoch_ = 0;

    std::optional<std::array<bool, 2>> testerLanes_;
    std::array<Lane, 2> lanes_{};
    int lastRxcmLane_ = -1;
    bool polling_ = false;
    std::optional<RegValue> testerTxffe_;
    RegValue loggedTxffe_ = 0;

    // The preset each lane transmits with: the compliance word's, then every
    // preset the TxFFE handshake applies.
    std::array<unsigned, 2> lanePreset_{};
    mutable std::mutex publishedMutex_;
    std::array<LaneTx, 2> published_{};

    std::mt19937_64 rng_;
    std::uint64_t requests_ = 0;
    bool silent_ = false;
};

}  // namespace tarvex::sim
