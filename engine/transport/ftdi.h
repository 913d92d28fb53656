#pragma once
// The connection with the FTDI adapter: opening (adapter list, choice, UART
// set-up, receive thread, the DUT's identifiers), transmit, break, close, the
// transport's exits, the fixture-controller commands and register access.
//
// It reads nothing of the process: the fixture controller program, the
// adapter backend, the output, error and input streams and the clock all
// come from its owner in a ConnectionConfig.
//
// Lifecycle: the constructor opens or ends the run (EngineExit); close() stops
// and joins the receive thread and releases the adapter, and is harmless a
// second time; the destructor releases silently what close() did not.
// Threads: every public operation is for the main thread. The receive thread
// runs the receive state machine, which answers the DUT through transmit();
// frames of both threads go out whole under one transmit lock. A failure of
// the receive thread is handed to the main thread (see exits.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "failure.h"
#include "transport/adapter/adapter_driver.h"
#include "transport/register_image.h"
#include "transport/sideband.h"

namespace tarvex {

struct ControllerCommand;

struct TransportSettings {
    bool debugprint_UartTraffic = false;
    bool debugprint_UartCommands = false;
    bool FullControllerOperation = true;
};

inline constexpr std::chrono::milliseconds kDefaultFixtureTimeout{60000};

struct ConnectionConfig {
    // The fixture controller program ("Halden_GUI_path"); unset: not given.
    std::optional<std::string> fixtureProgram;
    // How long one controller command may run before it is killed and
    // judged a failure: a program that never exits would hold the run.
    std::chrono::milliseconds fixtureTimeout{kDefaultFixtureTimeout};
    // Chooses the adapter backend ("TARVEX_ADAPTER": sim:<dir>, libftdi,
    // d2xx); unset: the platform's own.
    std::optional<std::string> adapterSelector;
    // Makes the driver instead of the selector (tests inject one).
    std::function<std::unique_ptr<AdapterDriver>()> makeDriver;
    TransportSettings settings;
    // Progress and debug lines, messages, and the operator's answers when
    // the fixture is driven by hand. Required; not owned.
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    std::istream* in = nullptr;
    // Paces the fixed pauses and times the response waits; its pauses are cut
    // short when the receive thread fails. Not owned; unset: the steady clock.
    Clock* clock = nullptr;
    // Called on the receive thread with the failure's message when the main
    // thread has not taken up a receive failure within `failureGrace`
    // (exits.h); main() ends the process there. Unset: the failure waits for
    // the main thread.
    std::function<void(const std::string& message)> unclaimedFailure;
    // Called on the main thread at every request, pause and controller
    // command, where it may end the run by throwing (a signal, interrupt.h).
    std::function<void()> interruptionPoint;
    std::chrono::milliseconds failureGrace{1000};
};

class FTDI : public Sideband {
public:
    FTDI(bool checkDeviceId, std::optional<std::string> FTDIname, ConnectionConfig config);
    ~FTDI() override;
    FTDI(const FTDI&) = delete;
    FTDI& operator=(const FTDI&) = delete;

    static constexpr double uartResponseTimeout = 0.1;
    static constexpr double uartReseiverBufferSamplingRate = 0.001;
    static constexpr int requestAttempts = 20;
    // The read that finds out whether an unacknowledged opcode write took
    // effect: its length, used by no other request, and how many response
    // timeouts it waits for its one answer.
    static constexpr unsigned kOpcodeProbeLength = 3;
    static constexpr int kOpcodeProbeWait = 10;
    static constexpr std::chrono::milliseconds latencyTimer{1};
    // Longest wait of the receive thread when nothing arrives; it wakes at once
    // when something does, and when close() stops it.
    static constexpr std::chrono::microseconds receiveWaitLimit{100000};

    RegValue read_SB_AT(unsigned addr, unsigned size = 4) override;
    RegValue read_SB_RT(unsigned index, unsigned addr, unsigned size = 4) override;
    void write_SB_AT(unsigned addr, RegValue data, unsigned size = 4) override;
    void write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size = 4) override;
    bool check_SB_linkUp(double checkTime = 0.5) override;
    bool writeOpcode(bool rt, unsigned index, unsigned addr, RegValue opcode,
                     unsigned size = 4) override;
    void write_SB_LT_RESUME(unsigned lane) override;
    void write_SB_LT_FALL(unsigned lane) override;
    void write_SB_LT_LROFF() override;
    void write_SB_RT_broadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled,
                               bool TBT3) override;

    void PD_SBU_MUX_enable(bool state) override;
    void PD_CableConnect(bool Connect, bool skipCheck = false) override;
    void PD_Set_mode(bool tbt3Support) override;
    void PD_reset() override;

    void uartBreak(bool state) override;
    void close() override;
    [[noreturn]] void exit_error(const std::string& msg) override;

    LocalSbRegs& localSbRegs() override { return localSbRegs_; }
    const std::string& dutDevId() const override { return dutDevId_; }
    std::optional<DutIds> dutIds() const override { return dutIds_; }

    // One whole frame in one write, under the transmit lock; the traffic line after.
    void uartTx(const Bytes& data_out);

    const TransportSettings& settings() const { return settings_; }
    const std::string& haldenPath() const { return haldenPath_; }

private:
    void open(bool checkDeviceId);
    unsigned chooseDevice(const std::vector<DeviceInfoDetail>& devices);
    void startRxThread();
    void uartRx();
    void stopRxThread();
    void transmit(const Bytes& frame, bool fromReceiveThread);

    // Transport failure (exit 2 of exits.h) on the main thread; `failure`
    // input for what the connection was given rather than the adapter.
    [[noreturn]] void fail(const std::string& msg, Failure failure = Failure::Transport);
    // Receive thread: stores the first failure and wakes the main thread.
    void receiveFailure(const std::string& msg);
    // Main thread: raises a stored receive failure, if any.
    void raiseReceiveFailure();

    void runController(const ControllerCommand& cmd, bool skipCheck = false);

    RegValue readRequest(bool rt, unsigned index, unsigned addr, unsigned size);
    // `opcode`: the write starts a port operation and is not repeated blindly
    // (see writeOpcode); *writtenAgain tells when it was repeated all the same.
    void writeRequest(bool rt, unsigned index, unsigned addr, RegValue data, unsigned size,
                      bool opcode = false, bool* writtenAgain = nullptr);
    bool opcodeWriteTookEffect(bool rt, unsigned index, unsigned addr, RegValue opcode,
                               const LocalSbRegs::Match& acknowledged);
    Clock::time_point responseDeadline() const;
    void sendCommandFrame(const Bytes& frame, const std::string& debugLine);
    // Writes one line to the output stream; printLocked() when ioOrder_ is held.
    void printLine(const std::string& line);
    void printLocked(const std::string& line);

    TransportSettings settings_;
    std::optional<std::string> FTDIname_;
    ConnectionConfig config_;
    std::ostream& out_;
    std::ostream& err_;
    std::istream& in_;
    std::string haldenPath_;
    std::string dutDevId_;
    std::optional<DutIds> dutIds_;
    // Follows a read timeout's message while the DUT's identifiers are read.
    std::string readTimeoutHint_;
    std::unique_ptr<Clock> ownClock_;
    Clock* clock_ = nullptr;

    LocalSbRegs localSbRegs_;
    std::unique_ptr<AdapterDriver> driver_;
    bool handleOpen_ = false;
    std::atomic<bool> exitFlag_{false};
    // Frames of both threads reach the adapter whole: one write under txLock_.
    std::mutex txLock_;
    // Keeps output in wire order and whole: a request and its lines, then the
    // received bytes and what the state machine made of them. Every line the
    // connection or its state machine writes is written under it.
    std::mutex ioOrder_;

    // A failure of the receive thread, for the main thread to raise; claimed
    // by whoever writes its message (the main thread or the last resort).
    std::mutex failureMutex_;
    std::condition_variable failureClaimedSignal_;
    std::optional<std::string> receiveFailure_;
    std::atomic<bool> receiveFailed_{false};
    bool failureClaimed_ = false;
    bool pausesCut_ = false;
    // Set (under failureMutex_) when the receive thread is asked to end.
    bool rxStopping_ = false;
    std::atomic<bool> rxStop_{false};
    std::thread RxThread;
    // Declared last, so destroyed first: stops and joins the receive thread
    // before what it uses goes, also when opening fails after starting it
    // (no destructor of FTDI runs then).
    struct RxThreadStopper {
        FTDI* owner;
        ~RxThreadStopper() { owner->stopRxThread(); }
    } rxThreadStopper_{this};
};

}  // namespace tarvex
