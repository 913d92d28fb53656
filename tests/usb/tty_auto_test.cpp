// tty:auto end to end: an FT2232H bound to the kernel's ftdi_sio driver as
// the finder meets it in an umockdev test bed (sysfs: vendor 0403, the
// interface numbers, the usb-serial ports' latency_timer; /dev/ttyUSB0 and
// /dev/ttyUSB1), channel B a pseudo-terminal joined to the bench's sideband
// adapter. The engine finds both channels, named as the other backends name
// them, takes B by -Nf, and sets its latency timer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"
#include "pty_bridge.h"
#include "usb_bed.h"

namespace tarvex::e2e::tty_auto {
namespace {

using usbtest::TtyChannel;
using usbtest::UsbBed;

// A pseudo-terminal joined to a bench adapter, carrying bytes on a thread.
class Bridge {
public:
    explicit Bridge(const std::string& socket)
        : bridge_(socket), thread_([this] { bridge_.run(); }) {}
    ~Bridge() {
        bridge_.stop();
        thread_.join();
    }
    const std::string& terminal() const { return bridge_.device(); }

private:
    test::PtyBridge bridge_;
    std::thread thread_;
};

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string comparable(const std::string& out) {
    return std::regex_replace(out, std::regex("DWCTR:[0-9]+\n"), "DWCTR:<count>\n");
}

TEST(TtyAuto, FindsTheFixturesChannelAndRunsAsOverTheSimBackend) {
    if (Paths::windowsBin()) GTEST_SKIP() << "the tty backend is built on Linux only";
    const std::vector<std::string> args{"-L0", "-L1", "-L",  "0", "-Tt", "RXBER",
                                        "-D",  "All", "-Wt", "1", "-Nf", "Dual RS232-HS B"};
    World sim;
    sim.startBench();
    const Result expected = sim.run(args);
    ASSERT_EQ(expected.status, 0) << expected.err;

    World w;
    w.startBench();
    Bridge channelB(test::adapterSocket(w.benchDir().string(), "Dual RS232-HS B"));
    UsbBed bed;
    bed.plugFtdiTtys("Dual RS232-HS", 1,
                     {TtyChannel{"ttyUSB0", ""}, TtyChannel{"ttyUSB1", channelB.terminal()}});
    auto env = bed.env();
    env.insert(env.end(), {"TARVEX_ADAPTER=tty:auto", "Halden_GUI_path=" TARVEX_E2E_FIXTURE_FOR_TTY,
                           "TARVEX_BENCH_DIR=" + w.benchDir().string()});
    auto engine = w.spawn(args, env);
    engine->closeInput();
    const Result r{engine->finish(60s), engine->out(), engine->err()};
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The adapter list too: "Dual RS232-HS A", "Dual RS232-HS B".
    EXPECT_EQ(comparable(r.out), comparable(expected.out));
    EXPECT_EQ(w.operations(), sim.operations());

    // The engine set the chosen channel's latency timer, as the driver shows it.
    const std::string timers = "sys/bus/usb-serial/devices/";
    EXPECT_EQ(firstLine(bed.path(timers + "ttyUSB1/latency_timer")), "1");
    EXPECT_EQ(firstLine(bed.path(timers + "ttyUSB0/latency_timer")), "16");
}

}  // namespace
}  // namespace tarvex::e2e::tty_auto
