#pragma once
// The connection with the FTDI adapter: opening (adapter list, choice, UART
// set-up, receive thread, the DUT's identifiers), transmit, break, close, the
// transport's error exit, the fixture-controller commands and register access.
//
// Lifecycle: the constructor opens or ends the run (directExit); close() stops
// and joins the receive thread and releases the adapter, and is harmless a
// second time; the destructor releases silently what close() did not.
// Threads: every public operation is for the main thread. The receive thread
// runs the receive state machine, which answers the DUT through uartTx();
// frames of both threads go out whole under one transmit lock.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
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

class FTDI : public Sideband {
public:
    // Opens the adapter that TARVEX_ADAPTER selects (the platform's own when unset).
    FTDI(bool checkDeviceId, std::optional<std::string> FTDIname, TransportSettings settings = {});
    // Opens through the given driver; `clock` (optional, not owned) paces the
    // fixed pauses so tests need not sleep.
    FTDI(std::unique_ptr<AdapterDriver> driver, bool checkDeviceId,
         std::optional<std::string> FTDIname, TransportSettings settings = {},
         Clock* clock = nullptr);
    ~FTDI() override;
    FTDI(const FTDI&) = delete;
    FTDI& operator=(const FTDI&) = delete;

    static constexpr double uartResponseTimeout = 0.1;
    static constexpr double uartReseiverBufferSamplingRate = 0.001;
    static constexpr int requestAttempts = 20;
    static constexpr std::chrono::milliseconds latencyTimer{1};
    // Longest wait of the receive thread when nothing arrives; it wakes at once
    // when something does, and when close() stops it.
    static constexpr std::chrono::microseconds receiveWaitLimit{100000};

    RegValue read_SB_AT(unsigned addr, unsigned size = 4) override;
    RegValue read_SB_RT(unsigned index, unsigned addr, unsigned size = 4) override;
    void write_SB_AT(unsigned addr, RegValue data, unsigned size = 4) override;
    void write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size = 4) override;
    bool check_SB_linkUp(double checkTime = 0.5) override;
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

    // One whole frame in one write, under the transmit lock; the traffic line after.
    void uartTx(const Bytes& data_out);

    const TransportSettings& settings() const { return settings_; }
    const std::string& haldenPath() const { return haldenPath_; }

private:
    using DriverFactory = std::function<std::unique_ptr<AdapterDriver>()>;
    void open(const DriverFactory& makeDriver, bool checkDeviceId);
    unsigned chooseDevice(const std::vector<DeviceInfoDetail>& devices);
    void startRxThread();
    void uartRx(std::stop_token stop);
    void stopRxThread();
    void transmit(const Bytes& frame, bool fromReceiveThread);
    [[noreturn]] void receiveFailure(const std::string& what);

    void runController(const ControllerCommand& cmd, bool skipCheck = false);

    RegValue readRequest(bool rt, unsigned index, unsigned addr, unsigned size);
    void writeRequest(bool rt, unsigned index, unsigned addr, RegValue data, unsigned size);
    void sendCommandFrame(const Bytes& frame, const std::string& debugLine);
    void printLine(const std::string& line);

    TransportSettings settings_;
    std::optional<std::string> FTDIname_;
    std::string haldenPath_;
    std::string dutDevId_;
    std::unique_ptr<Clock> ownClock_;
    Clock* clock_ = nullptr;

    LocalSbRegs localSbRegs_;
    std::unique_ptr<AdapterDriver> driver_;
    bool handleOpen_ = false;
    std::atomic<bool> exitFlag_{false};
    // Frames of both threads reach the adapter whole: one write under txLock_.
    std::mutex txLock_;
    // Keeps debug output in wire order: a request and its lines, then the
    // received bytes and what the state machine made of them.
    std::mutex ioOrder_;
    // Declared last: destroyed (stopped and joined) before what it uses.
    std::jthread RxThread;
};

}  // namespace tarvex
