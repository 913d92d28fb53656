// The tty backend on a pseudo-terminal: this suite holds the other side
// (the master), so it sees exactly what the backend sends and decides what
// arrives, when, and when the line hangs up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "exits.h"
#include "fake_sysfs.h"
#include "transport/adapter/backends.h"
#include "transport/ftdi.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeSysfs;

// Takes what the process's own error stream gets while it lives: a backend
// writes nothing there.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

std::string latencyNote(const std::string& device, const fs::path& timer) {
    return "Note: " + device + " keeps its slower latency setting (" + timer.string() +
           ": Is a directory); answers may arrive up to 16 ms late. A udev rule can set the "
           "latency timer to 1 ms when the adapter is plugged in.\n";
}

class TtyAdapterTest : public testing::Test {
protected:
    TtyAdapterTest() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        char name[64];
        EXPECT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        device_ = name;
        number_ = fs::path(device_).filename().string();
    }
    ~TtyAdapterTest() override {
        adapter_.reset();
        if (master_ >= 0) ::close(master_);
    }

    // Opened and configured as the connection does it.
    AdapterDriver& open(const std::string& sysfs = "/nonexistent") {
        adapter_ = makeTtyAdapter(device_, sysfs);
        EXPECT_EQ(adapter_->createDeviceInfoList(), 1u);
        adapter_->open(1);  // the engine's default choice: the selector has chosen
        adapter_->getDeviceInfo();
        adapter_->resetDevice();
        adapter_->setBaudRate(1000000);
        adapter_->setDataCharacteristics(WordLength::Bits8, StopBits::One, Parity::None);
        adapter_->setRts();
        adapter_->setFlowControl(FlowControl::None, 0, 0);
        return *adapter_;
    }

    Bytes fromMaster(std::size_t n, int waitMs = 2000) {
        Bytes got;
        while (got.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            std::uint8_t buf[512];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    Bytes received(AdapterDriver& a, std::size_t n) {
        Bytes got;
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (got.size() < n && std::chrono::steady_clock::now() < giveUp) {
            if (!a.waitForData(100ms)) continue;
            const Bytes part = a.read(a.getStatus().rxQueue);
            got.insert(got.end(), part.begin(), part.end());
        }
        return got;
    }

    int master_ = -1;
    std::string device_;
    std::string number_;  // "3" for /dev/pts/3: its name in sysfs
    std::unique_ptr<AdapterDriver> adapter_;
};

// Every byte value, both ways: no echo, no line-end translation, no XON/XOFF
// or signal characters taken out.
TEST_F(TtyAdapterTest, CarriesEveryByteUnaltered) {
    AdapterDriver& a = open();
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

    EXPECT_EQ(a.write(all), all.size());
    EXPECT_EQ(fromMaster(all.size()), all);

    ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
    EXPECT_EQ(received(a, all.size()), all);
    EXPECT_EQ(fromMaster(1, 200), Bytes{});  // nothing echoed back
}

TEST_F(TtyAdapterTest, WaitIsBoundedAndEndsAtAnInterrupt) {
    AdapterDriver& a = open();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.waitForData(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);

    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        a.interruptWait();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.waitForData(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    closer.join();
}

// The other side going away is what unplugging the adapter looks like: the
// bytes that came before are still delivered, then reading fails.
TEST_F(TtyAdapterTest, HangUpIsAFailureAfterTheBytesBefore) {
    AdapterDriver& a = open();
    ASSERT_EQ(::write(master_, "ab", 2), 2);
    EXPECT_EQ(received(a, 2), (Bytes{'a', 'b'}));
    ::close(master_);
    master_ = -1;
    EXPECT_TRUE(a.waitForData(2s));
    try {
        a.getStatus();
        ADD_FAILURE() << "no failure";
    } catch (const AdapterError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "read from " + device_ + " failed: the device was unplugged");
    }
    try {
        a.write({0xFE});
        ADD_FAILURE() << "no failure";
    } catch (const AdapterError& e) {
        EXPECT_EQ(std::string(e.what()), "write to " + device_ +
                                             " failed: the device was unplugged (Input/output "
                                             "error)");
    }
}

TEST_F(TtyAdapterTest, BreakOnAndOffAreAccepted) {
    AdapterDriver& a = open();
    EXPECT_NO_THROW(a.setBreakOn());
    EXPECT_NO_THROW(a.setBreakOff());
}

// An FTDI behind the device keeps its channel's description, so -Nf finds it.
TEST_F(TtyAdapterTest, FtdiChannelIsListedByItsDescription) {
    FakeSysfs sysfs;
    sysfs.add({"0403", "6010", "Dual RS232-HS", 2, {{1, number_}}});
    adapter_ = makeTtyAdapter(device_, sysfs.root());
    ASSERT_EQ(adapter_->createDeviceInfoList(), 1u);
    EXPECT_EQ(adapter_->getDeviceInfoDetail(0).description, "Dual RS232-HS B");

    adapter_ = makeTtyAdapter(device_, "/nonexistent");
    ASSERT_EQ(adapter_->createDeviceInfoList(), 1u);
    EXPECT_EQ(adapter_->getDeviceInfoDetail(0).description, device_);
}

// The latency timer: written where sysfs offers it; where it cannot be,
// one line says so and the run goes on.
struct LatencyCase {
    const char* name;
    const char* before;  // the timer file's content; nullptr: not an FTDI (no file)
    bool writable;
    std::string after;
    bool noted;
};
void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

class LatencyTimer : public TtyAdapterTest, public testing::WithParamInterface<LatencyCase> {};

TEST_P(LatencyTimer, SetWhereItMayBe) {
    const auto& c = GetParam();
    FakeSysfs sysfs;
    const fs::path dir = sysfs.root() / "bus/usb-serial/devices" / number_;
    const fs::path timer = dir / "latency_timer";
    if (c.before) {
        fs::create_directories(dir);
        if (c.writable) {
            std::ofstream(timer) << c.before;
        } else {
            // Refused even to root: a directory cannot be written as a file.
            fs::create_directories(timer);
        }
    }
    AdapterDriver& a = open(sysfs.root());
    std::ostringstream notes;
    a.setNoteStream(&notes);
    CerrCapture cerr;
    EXPECT_NO_THROW(a.setLatencyTimer(1ms));
    EXPECT_EQ(cerr.text(), "");

    if (c.writable) {
        std::ifstream in(timer);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, c.after);
    }
    EXPECT_EQ(notes.str(), c.noted ? latencyNote(device_, timer) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Tty, LatencyTimer,
    testing::Values(LatencyCase{"DefaultSixteenSetToOne", "16\n", true, "1\n", false},
                    LatencyCase{"AlreadyOneLeftAlone", "1\n", true, "1\n", false},
                    LatencyCase{"NotAnFtdi", nullptr, true, "", false},
                    LatencyCase{"Refused", "16\n", false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The connection gives the backend its error stream: the note is among the
// run's messages, after the opening's first lines, and nothing reaches the
// process's own error stream.
TEST_F(TtyAdapterTest, ConnectionShowsTheNoteWithItsMessages) {
    FakeSysfs sysfs;
    const fs::path timer = sysfs.root() / "bus/usb-serial/devices" / number_ / "latency_timer";
    fs::create_directories(timer);  // refused: a directory cannot be written as a file
    std::ostringstream out, err;
    std::istringstream in;
    ConnectionConfig config;
    // Any existing path: with the fixture driven by hand it is never run.
    config.fixtureProgram = fs::temp_directory_path().string();
    config.settings.FullControllerOperation = false;
    config.makeDriver = [&] { return makeTtyAdapter(device_, sysfs.root()); };
    config.out = &out;
    config.err = &err;
    config.in = &in;
    CerrCapture cerr;
    try {
        FTDI connection(false, std::nullopt, std::move(config));
        connection.close();
    } catch (const EngineExit& e) {
        ADD_FAILURE() << "the opening ended: " << e.message;
    }
    EXPECT_EQ(err.str(), latencyNote(device_, timer));
    EXPECT_EQ(cerr.text(), "");
    EXPECT_EQ(out.str(), "FTDI Init Started...\nConnected FTDI devices:\n" + device_ +
                             "\n\nFTDI Init Done, FTDI Name: None\n\nFTDI Connection Closed\n");
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// tty:auto lists the FTDI channels as the other backends describe them, and
// names the serial devices of other makers when there is no FTDI among them.
struct AutoCase {
    const char* name;
    std::vector<test::UsbDevice> devices;
    std::vector<std::string> listed;
    std::string error{};
};
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

class AutoList : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoList, ListsFtdiChannelsOrNamesWhatWasFound) {
    const auto& c = GetParam();
    test::FakeSysfs sysfs;
    for (const auto& d : c.devices) sysfs.add(d);
    auto adapter = makeTtyAdapter("auto", sysfs.root());
    try {
        const unsigned n = adapter->createDeviceInfoList();
        std::vector<std::string> listed;
        for (unsigned i = 0; i < n; ++i)
            listed.push_back(adapter->getDeviceInfoDetail(i).description);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(c.error, "");
    } catch (const AdapterError& e) {
        EXPECT_EQ(e.what(), c.error);
    }
}

const test::UsbDevice kArduino{"2341", "0043", "Arduino Uno", 2, {{0, "ttyACM0"}}, true};

INSTANTIATE_TEST_SUITE_P(
    Tty, AutoList,
    testing::Values(
        AutoCase{"DualChipBesideAnother",
                 {kArduino, {"0403", "6010", "Dual RS232-HS", 2, {{0, "ttyUSB0"}, {1, "ttyUSB1"}}}},
                 {"Dual RS232-HS A", "Dual RS232-HS B"}},
        AutoCase{"NothingPluggedIn", {}, {}},
        AutoCase{"OnlyOtherMakers",
                 {kArduino, {"067b", "2303", "", 1, {{0, "ttyUSB0"}}}},
                 {},
                 "no FTDI serial device (USB vendor 0403); serial devices found: /dev/ttyACM0 "
                 "(2341:0043 Arduino Uno), /dev/ttyUSB0 (067b:2303)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
