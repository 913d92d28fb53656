#include "transport/ftdi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "exits.h"
#include "transport/fsm.h"

namespace tarvex {

namespace {

// A failure the opening sequence reports: the step's text + the adapter's.
template <typename Fn>
void openingStep(const std::string& message, Fn&& fn, const char* lineEnd = "") {
    try {
        fn();
    } catch (const AdapterError& e) {
        directExit(message + e.what() + lineEnd);
    }
}

std::string hex4(RegValue v) { return hexPadded(v, 2).substr(2); }

}  // namespace

FTDI::FTDI(bool checkDeviceId, std::optional<std::string> FTDIname, TransportSettings settings)
    : settings_(settings),
      FTDIname_(std::move(FTDIname)),
      ownClock_(std::make_unique<SteadyClock>()),
      clock_(ownClock_.get()) {
    open([] { return makeAdapterDriverFromEnvironment(); }, checkDeviceId);
}

FTDI::FTDI(std::unique_ptr<AdapterDriver> driver, bool checkDeviceId,
           std::optional<std::string> FTDIname, TransportSettings settings, Clock* clock)
    : settings_(settings), FTDIname_(std::move(FTDIname)) {
    if (!clock) ownClock_ = std::make_unique<SteadyClock>();
    clock_ = clock ? clock : ownClock_.get();
    open([&driver] { return std::move(driver); }, checkDeviceId);
}

FTDI::~FTDI() {
    // Releases quietly what close() did not (a run that ended by an exit).
    exitFlag_ = true;
    stopRxThread();
    if (handleOpen_ && driver_) {
        try {
            driver_->close();
        } catch (const AdapterError&) {
        }
    }
}

void FTDI::open(const DriverFactory& makeDriver, bool checkDeviceId) {
    // 1. The fixture controller program.
    const char* path = std::getenv("Halden_GUI_path");
    if (!path)
        directExit("ERROR - the Environtment Variable \"Halden_GUI_path\" not found, exiting.\n");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        directExit(std::string("ERROR - the file ") + path + " not found, exiting.\n");
    haldenPath_ = path;

    // 2.
    printLine("FTDI Init Started...");
    try {
        driver_ = makeDriver();
    } catch (const AdapterError& e) {
        directExit(std::string("ERROR - ") + e.what() + ", exiting.\n");
    }

    // 3. The adapter list.
    std::vector<DeviceInfoDetail> devices;
    openingStep(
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
    if (devices.empty()) directExit("\nERROR - No FTDI devices found. Exiting.\n");
    const unsigned index = chooseDevice(devices);

    // 6.
    openingStep("ERROR - FTDI Connection Failed - ", [&] {
        driver_->open(index);
        handleOpen_ = true;
        driver_->getDeviceInfo();
    });

    // 7. Its failures close the adapter (the transport's error exit).
    PD_SBU_MUX_enable(true);

    // 8. to 12., and the latency timer: the chip would otherwise hold every
    // short answer back for its default 16 ms.
    openingStep("ERROR - FTDI Reset Failed - ", [&] { driver_->resetDevice(); });
    openingStep("ERROR - FTDI set Baudrate Failed - ", [&] { driver_->setBaudRate(1000000); });
    openingStep("ERROR - FTDI Data Characteristics setting Failed - ", [&] {
        driver_->setDataCharacteristics(WordLength::Bits8, StopBits::One, Parity::None);
    });
    openingStep("ERROR - FTDI set RTS Failed - ", [&] { driver_->setRts(); });
    openingStep("ERROR - FTDI set Flow Control Failed - ", [&] {
        // The XON/XOFF characters take the library's STOP_BITS_1 and PARITY_NONE
        // values; without flow control they play no part.
        driver_->setFlowControl(FlowControl::None, static_cast<std::uint8_t>(StopBits::One),
                                static_cast<std::uint8_t>(Parity::None));
    });
    openingStep("ERROR - FTDI set Latency Timer Failed - ",
                [&] { driver_->setLatencyTimer(latencyTimer); });

    // 13.
    startRxThread();

    // 14.
    const std::string name = FTDIname_.value_or("None");
    if (checkDeviceId) {
        const RegValue vendor = read_SB_AT(0, 2);
        const RegValue device = read_SB_AT(1, 2);
        dutDevId_ = hex4(device) + "-" + hex4(vendor);
        printLine("FTDI Init Done, FTDI Name: " + name + "\nConnected DUT: " + dutDevId_ + "\n");
    } else {
        dutDevId_.clear();
        printLine("FTDI Init Done, FTDI Name: " + name + "\n");
    }
}

unsigned FTDI::chooseDevice(const std::vector<DeviceInfoDetail>& devices) {
    if (!FTDIname_) {
        if (devices.size() > 2)
            directExit("\nERROR - Can't locate default FTDI Device. Exiting.\n");
        // The second adapter of the fixture; with only one, opening index 1 fails.
        return devices.size() > 1 ? devices[1].index : 1;
    }
    std::optional<unsigned> found;
    for (const auto& d : devices) {
        if (d.description != *FTDIname_) continue;
        if (found) directExit("ERROR - FTDI Duplicated Device \"" + *FTDIname_ + "\", exiting");
        found = d.index;
    }
    if (!found) directExit("ERROR - FTDI Device \"" + *FTDIname_ + "\" not found, exiting.\n");
    return *found;
}

void FTDI::startRxThread() {
    try {
        RxThread = std::jthread([this](std::stop_token stop) { uartRx(stop); });
    } catch (const std::system_error& e) {
        directExit(std::string("ERROR - FTDI Start Rx Thread Failed - ") + e.what());
    }
}

void FTDI::stopRxThread() {
    if (!RxThread.joinable()) return;
    RxThread.request_stop();
    RxThread.join();
}

void FTDI::uartRx(std::stop_token stop) {
    FSM fsm(
        localSbRegs_, [this](const Bytes& frame) { transmit(frame, true); },
        settings_.debugprint_UartCommands);
    // The pause between two polls is a wait that ends the moment bytes arrive,
    // so an answer is never held back by the pacing; close() interrupts it.
    // A fixed 1 ms pacing would wake the thread 1000 times a second and cost
    // more than 1 % of a core while the link is idle.
    std::stop_callback wake(stop, [this] { driver_->interruptWait(); });
    while (!stop.stop_requested() && !exitFlag_.load()) {
        try {
            if (!driver_->waitForData(receiveWaitLimit)) continue;
            const AdapterStatus status = driver_->getStatus();
            if (status.rxQueue == 0) continue;
            const Bytes data = driver_->read(status.rxQueue);
            std::lock_guard order(ioOrder_);
            if (settings_.debugprint_UartTraffic) printLine("     Rx<--:" + byteNotation(data));
            for (std::uint8_t b : data) fsm.checkByte(b);
        } catch (const AdapterError& e) {
            receiveFailure(std::string("\nERROR - FTDI Read Failed - ") + e.what() + "\n");
        }
    }
}

// The receive thread cannot hand a failure to the main thread's exits (the
// main thread may be blocked anywhere, e.g. in the fixture controller), and a
// lost adapter leaves nothing to clean up, so it ends the process itself.
void FTDI::receiveFailure(const std::string& message) {
    std::cout.flush();
    std::cerr << message;
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

void FTDI::uartTx(const Bytes& data_out) { transmit(data_out, false); }

void FTDI::transmit(const Bytes& frame, bool fromReceiveThread) {
    std::lock_guard tx(txLock_);
    try {
        driver_->write(frame);
    } catch (const AdapterError& e) {
        const std::string message = std::string("ERROR - FTDI Write Failed - ") + e.what() + "\n";
        if (fromReceiveThread) receiveFailure(message);
        directExit(message);
    }
    if (settings_.debugprint_UartTraffic) printLine("     Tx-->:" + byteNotation(frame));
}

void FTDI::uartBreak(bool state) {
    // Under the transmit lock: a break must not cut an answer in half.
    std::lock_guard tx(txLock_);
    try {
        if (state)
            driver_->setBreakOn();
        else
            driver_->setBreakOff();
    } catch (const AdapterError& e) {
        directExit(std::string("ERROR - FTDI UART Break") + (state ? "On" : "Off") + " - " +
                   e.what());
    }
}

void FTDI::close() {
    if (exitFlag_.exchange(true)) return;
    stopRxThread();
    if (handleOpen_) {
        handleOpen_ = false;
        try {
            driver_->close();
        } catch (const AdapterError& e) {
            directExit(std::string("ERROR - FTDI Close Failed - ") + e.what());
        }
    }
    printLine("FTDI Connection Closed");
}

void FTDI::exit_error(const std::string& msg) {
    std::cout.flush();
    std::cerr << msg;
    std::cerr.flush();
    if (!exitFlag_) close();
    throw EngineExit{1};
}

void FTDI::printLine(const std::string& line) {
    std::cout << line + '\n';
    std::cout.flush();
}

}  // namespace tarvex
