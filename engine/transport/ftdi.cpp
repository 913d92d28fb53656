#include "transport/ftdi.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "exits.h"
#include "transport/fsm.h"

namespace tarvex {

namespace {

template <typename Stream>
Stream& required(Stream* s, const char* what) {
    if (!s) throw std::invalid_argument(std::string("the connection needs an ") + what + " stream");
    return *s;
}

std::string hex4(RegValue v) { return hexPadded(v, 2).substr(2); }

// A receive-thread failure that ends the thread's loop with its message.
struct ReceiveThreadFailure {
    std::string message;
};

}  // namespace

FTDI::FTDI(bool checkDeviceId, std::optional<std::string> FTDIname, ConnectionConfig config)
    : settings_(config.settings),
      FTDIname_(std::move(FTDIname)),
      config_(std::move(config)),
      out_(required(config_.out, "output")),
      err_(required(config_.err, "error")),
      in_(required(config_.in, "input")),
      clock_(config_.clock) {
    if (!clock_) {
        ownClock_ = std::make_unique<SteadyClock>();
        clock_ = ownClock_.get();
    }
    open(checkDeviceId);
}

FTDI::~FTDI() {
    // Releases quietly what close() did not (a run that ended by an exit).
    exitFlag_ = true;
    stopRxThread();
    if (pausesCut_) clock_->cutPausesShort({});
    if (handleOpen_ && driver_) {
        try {
            driver_->close();
        } catch (const AdapterError&) {
        }
    }
}

void FTDI::fail(const std::string& msg, Failure failure) { endRun(out_, err_, msg, failure); }

void FTDI::open(bool checkDeviceId) {
    // A failure the opening sequence reports: the step's text + the adapter's.
    const auto step = [this](const std::string& message, auto&& fn, const char* lineEnd = "") {
        try {
            fn();
        } catch (const AdapterError& e) {
            fail(message + e.what() + lineEnd);
        }
    };

    // 1. The fixture controller program.
    if (!config_.fixtureProgram)
        fail("ERROR - the Environtment Variable \"Halden_GUI_path\" not found, exiting.\n",
             Failure::Input);
    const std::string& path = *config_.fixtureProgram;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        fail("ERROR - the file " + path + " not found, exiting.\n", Failure::Input);
    haldenPath_ = path;

    // 2.
    printLine("FTDI Init Started...");
    try {
        driver_ =
            config_.makeDriver ? config_.makeDriver() : makeAdapterDriver(config_.adapterSelector);
    } catch (const AdapterError& e) {
        // The selector names no backend this build or machine can make.
        fail(std::string("ERROR - ") + e.what() + ", exiting.\n", Failure::Input);
    }
    // The adapter's notes (a setting it runs on without) go with the run's messages.
    driver_->setNoteStream(&err_);

    // 3. The adapter list.
    std::vector<DeviceInfoDetail> devices;
    step(
        "ERROR - FTDI Device List Failed - ",
        [&] {
            const unsigned count = driver_->createDeviceInfoList();
            for (unsigned i = 0; i < count; ++i) devices.push_back(driver_->getDeviceInfoDetail(i));
        },
        "\n");
    std::string listing = "Connected FTDI devices:\n";
    for (const auto& d : devices) listing += d.description + "\n";
    printLine(listing);

    // 4., 5.
    if (devices.empty()) fail("\nERROR - No FTDI devices found. Exiting.\n");
    const unsigned index = chooseDevice(devices);

    // 6.
    step("ERROR - FTDI Connection Failed - ", [&] {
        driver_->open(index);
        handleOpen_ = true;
        driver_->getDeviceInfo();
    });

    // 7. Its failures close the adapter (the transport's error exit).
    PD_SBU_MUX_enable(true);

    // 8. to 12., and the latency timer: the chip would otherwise hold every
    // short answer back for its default 16 ms.
    step("ERROR - FTDI Reset Failed - ", [&] { driver_->resetDevice(); });
    step("ERROR - FTDI set Baudrate Failed - ", [&] { driver_->setBaudRate(1000000); });
    step("ERROR - FTDI Data Characteristics setting Failed - ",
         [&] { driver_->setDataCharacteristics(WordLength::Bits8, StopBits::One, Parity::None); });
    step("ERROR - FTDI set RTS Failed - ", [&] { driver_->setRts(); });
    step("ERROR - FTDI set Flow Control Failed - ", [&] {
        // The XON/XOFF characters take the library's STOP_BITS_1 and PARITY_NONE
        // values; without flow control they play no part.
        driver_->setFlowControl(FlowControl::None, static_cast<std::uint8_t>(StopBits::One),
                                static_cast<std::uint8_t>(Parity::None));
    });
    step("ERROR - FTDI set Latency Timer Failed - ",
         [&] { driver_->setLatencyTimer(latencyTimer); });

    // 13.
    startRxThread();

    // 14.
    const std::string name = FTDIname_.value_or("None");
    if (checkDeviceId) {
        // The first sideband exchange of the run: a DUT that does not answer
        // here is most often a fixture that an earlier run, ended early, left
        // with the cable disconnected.
        readTimeoutHint_ =
            "The DUT does not answer: the fixture may have been left with the cable "
            "disconnected by a run that ended early; -O CONTROLLER_INIT connects it again.\n";
        const RegValue vendor = read_SB_AT(sb::kVendorIdReg, sb::kIdLength);
        const RegValue device = read_SB_AT(sb::kDeviceIdReg, sb::kIdLength);
        readTimeoutHint_.clear();
        dutDevId_ = hex4(device) + "-" + hex4(vendor);
        dutIds_ = DutIds{"0x" + hex4(vendor), "0x" + hex4(device)};
        printLine("FTDI Init Done, FTDI Name: " + name + "\nConnected DUT: " + dutDevId_ + "\n");
    } else {
        dutDevId_.clear();
        dutIds_.reset();
        printLine("FTDI Init Done, FTDI Name: " + name + "\n");
    }
}

unsigned FTDI::chooseDevice(const std::vector<DeviceInfoDetail>& devices) {
    if (!FTDIname_) {
        if (devices.size() > 2) fail("\nERROR - Can't locate default FTDI Device. Exiting.\n");
        // The second adapter of the fixture; with only one, opening index 1 fails.
        return devices.size() > 1 ? devices[1].index : 1;
    }
    std::optional<unsigned> found;
    for (const auto& d : devices) {
        if (d.description != *FTDIname_) continue;
        if (found) fail("ERROR - FTDI Duplicated Device \"" + *FTDIname_ + "\", exiting");
        found = d.index;
    }
    if (!found) fail("ERROR - FTDI Device \"" + *FTDIname_ + "\" not found, exiting.\n");
    return *found;
}

void FTDI::startRxThread() {
    try {
        RxThread = std::thread([this] { uartRx(); });
    } catch (const std::system_error& e) {
        fail(std::string("ERROR - FTDI Start Rx Thread Failed - ") + e.what());
    }
}

void FTDI::stopRxThread() {
    if (!RxThread.joinable()) return;
    {
        std::lock_guard g(failureMutex_);
        rxStopping_ = true;
    }
    rxStop_ = true;
    failureClaimedSignal_.notify_all();
    // The thread is woken explicitly, not by a std::stop_callback: with GCC
    // 12's library on Windows, destroying a stop_callback whose callback
    // another thread is running now and then never returns, and close()
    // would wait for ever.
    driver_->interruptWait();
    RxThread.join();
}

void FTDI::uartRx() {
    FSM fsm(
        localSbRegs_, [this](const Bytes& frame) { transmit(frame, true); },
        settings_.debugprint_UartCommands, out_);
    // The pause between two polls is a wait that ends the moment bytes arrive,
    // so an answer is never held back by the pacing; close() interrupts it.
    // A fixed 1 ms pacing would wake the thread 1000 times a second and cost
    // more than 1 % of a core while the link is idle.
    while (!rxStop_.load() && !exitFlag_.load()) {
        try {
            if (!driver_->waitForData(receiveWaitLimit)) continue;
            const AdapterStatus status = driver_->getStatus();
            if (status.rxQueue == 0) continue;
            const Bytes data = driver_->read(status.rxQueue);
            std::lock_guard order(ioOrder_);
            if (settings_.debugprint_UartTraffic) printLocked("     Rx<--:" + byteNotation(data));
            for (std::uint8_t b : data) fsm.checkByte(b);
        } catch (const AdapterError& e) {
            receiveFailure(std::string("\nERROR - FTDI Read Failed - ") + e.what() + "\n");
            return;
        } catch (const ReceiveThreadFailure& f) {
            receiveFailure(f.message);
            return;
        }
    }
}

// The receive thread cannot end the run itself: the main thread owns the
// exits and may be anywhere (in a request, a pause, the fixture controller,
// a console read). It learns of the failure at its next request, pause or
// controller command; the adapter is left for the connection's destructor.
void FTDI::receiveFailure(const std::string& msg) {
    {
        std::lock_guard g(failureMutex_);
        if (receiveFailure_) return;
        receiveFailure_ = msg;
        pausesCut_ = true;
    }
    receiveFailed_ = true;
    localSbRegs_.stopWaiting();
    clock_->cutPausesShort([this] { raiseReceiveFailure(); });
    if (!config_.unclaimedFailure) return;

    // Blocked where nothing of the above reaches it, the main thread would
    // keep the run alive on a dead adapter: the owner's last resort ends it.
    std::unique_lock lock(failureMutex_);
    failureClaimedSignal_.wait_for(lock, config_.failureGrace,
                                   [this] { return failureClaimed_ || rxStopping_; });
    if (failureClaimed_ || rxStopping_) return;
    failureClaimed_ = true;
    lock.unlock();
    config_.unclaimedFailure(msg);
}

void FTDI::raiseReceiveFailure() {
    if (config_.interruptionPoint) config_.interruptionPoint();
    if (!receiveFailed_) return;
    std::string msg;
    bool claimed = false;
    {
        std::lock_guard g(failureMutex_);
        claimed = !failureClaimed_;
        failureClaimed_ = true;
        msg = *receiveFailure_;
    }
    failureClaimedSignal_.notify_all();
    // Already claimed: the last resort is writing it and ending the process.
    if (!claimed) throw EngineExit{1, msg, Failure::Transport};
    fail(msg);
}

void FTDI::uartTx(const Bytes& data_out) { transmit(data_out, false); }

void FTDI::transmit(const Bytes& frame, bool fromReceiveThread) {
    std::lock_guard tx(txLock_);
    try {
        driver_->write(frame);
    } catch (const AdapterError& e) {
        const std::string message = std::string("ERROR - FTDI Write Failed - ") + e.what() + "\n";
        if (fromReceiveThread) throw ReceiveThreadFailure{message};
        fail(message);
    }
    // Both callers hold ioOrder_ (a request in sendCommandFrame, an answer
    // while the receive thread runs the state machine).
    if (settings_.debugprint_UartTraffic) printLocked("     Tx-->:" + byteNotation(frame));
}

void FTDI::uartBreak(bool state) {
    raiseReceiveFailure();
    // Under the transmit lock: a break must not cut an answer in half.
    std::lock_guard tx(txLock_);
    try {
        if (state)
            driver_->setBreakOn();
        else
            driver_->setBreakOff();
    } catch (const AdapterError& e) {
        fail(std::string("ERROR - FTDI UART Break") + (state ? "On" : "Off") + " - " + e.what());
    }
}

void FTDI::close() {
    if (exitFlag_) return;
    raiseReceiveFailure();
    exitFlag_ = true;
    stopRxThread();
    if (handleOpen_) {
        handleOpen_ = false;
        try {
            driver_->close();
        } catch (const AdapterError& e) {
            fail(std::string("ERROR - FTDI Close Failed - ") + e.what());
        }
    }
    printLine("FTDI Connection Closed");
}

void FTDI::exit_error(const std::string& msg) {
    out_.flush();
    err_ << msg;
    err_.flush();
    try {
        if (!exitFlag_) close();
    } catch (const EngineExit& e) {
        // A close that fails too: its message is out, this one is the cause.
        throw EngineExit{e.status, msg, Failure::Fixture};
    }
    throw EngineExit{1, msg, Failure::Fixture};
}

void FTDI::printLine(const std::string& line) {
    std::lock_guard order(ioOrder_);
    printLocked(line);
}

void FTDI::printLocked(const std::string& line) {
    out_ << line + '\n';
    out_.flush();
}

}  // namespace tarvex
