// The libftdi backend end to end: the real engine, libftdi1 and libusb in an
// umockdev test bed, against an emulated FT2232H whose channels are joined
// to the bench's two adapters. Whole runs print what the same runs print
// through the sim backend; the chip shows what the engine set; the device
// errors a lab PC meets (unplugged, no permission, channel in use) end the
// run with the engine's FTDI texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.h"
#include "pty_bridge.h"
#include "usb_bed.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;
using usbtest::Ft2232h;
using usbtest::LineLog;
using usbtest::UsbBed;

constexpr unsigned kChannelB = 1;
// The FT2232H's divisor for 1,000,000 baud: 12 MHz / 12, the 120 MHz clock bit set.
constexpr std::uint32_t kDivisor1M = 0x2000C;

// A bench, and an FT2232H at `port` joined to its two adapters.
class LibftdiBench {
public:
    explicit LibftdiBench(World& w, unsigned port = 1, std::size_t backlog = 0) : w_(w) {
        w_.startBench();
        Ft2232h::Config c;
        c.benchSockets = {test::adapterSocket(w_.benchDir().string(), "Dual RS232-HS A"),
                          test::adapterSocket(w_.benchDir().string(), "Dual RS232-HS B")};
        c.backlog = backlog;
        chip_ = &bed_.plugFt2232h(c, port);
    }

    UsbBed& bed() { return bed_; }
    Ft2232h& chip() { return *chip_; }
    std::vector<std::string> env() const {
        auto e = bed_.env();
        e.insert(e.end(), {"TARVEX_ADAPTER=libftdi", "Halden_GUI_path=" TARVEX_E2E_FIXTURE_FOR_TTY,
                           "TARVEX_BENCH_DIR=" + w_.benchDir().string()});
        return e;
    }
    std::unique_ptr<Process> spawn(const std::vector<std::string>& args) {
        return w_.spawn(args, env());
    }
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        return finish(*spawn(args), input);
    }
    static Result finish(Process& p, const std::string& input = "") {
        p.write(input);
        p.closeInput();
        Result r;
        r.status = p.finish(60s);
        r.out = p.out();
        r.err = p.err();
        return r;
    }

private:
    World& w_;
    UsbBed bed_;
    Ft2232h* chip_ = nullptr;
};

class Libftdi : public testing::Test {
protected:
    void SetUp() override {
        if (Paths::windowsBin()) GTEST_SKIP() << "the libftdi backend is built on Linux only";
    }
};

// The BER checkers' word counts depend on how long the count ran.
std::string comparable(const std::string& out) {
    return std::regex_replace(out, std::regex("DWCTR:[0-9]+\n"), "DWCTR:<count>\n");
}

// What the engine leaves set on the sideband's channel once it has opened it.
void expectSetForTheBench(const LineLog& log) {
    ASSERT_FALSE(log.divisors.empty());
    EXPECT_EQ(log.divisors.back(), kDivisor1M);
    EXPECT_EQ(log.bauds.back(), 1000000u);
    EXPECT_EQ(log.lineProperties.back(), 0x0008);  // 8 data bits, no parity, 1 stop bit
    EXPECT_EQ(log.flowControl, std::vector<std::uint16_t>{0x0000});
    EXPECT_EQ(log.latenciesMs, std::vector<unsigned>{1});
    EXPECT_GE(log.resets, 1u);
    EXPECT_EQ(log.bytesLostToBench, 0u) << "the engine wrote before the rate was set";
    EXPECT_GT(log.bytesToBench, 0u);
    EXPECT_GT(log.bytesFromBench, 0u);
}

struct WholeRun {
    const char* name;
    std::vector<std::string> args;
    std::string input{};
};
void PrintTo(const WholeRun& c, std::ostream* os) { *os << c.name; }

class ThroughLibftdi : public Libftdi, public testing::WithParamInterface<WholeRun> {};

// What the engine prints and what the bench sees are those of the same run
// over the sim backend, down to the adapter list.
TEST_P(ThroughLibftdi, RunsAsOverTheSimBackend) {
    const auto& c = GetParam();
    World sim;
    sim.startBench();
    const Result expected = sim.run(c.args, c.input);
    ASSERT_EQ(expected.status, 0) << expected.err;

    World w;
    LibftdiBench usb(w);
    const Result r = usb.run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(comparable(r.out), comparable(expected.out));
    EXPECT_EQ(w.operations(), sim.operations());
    EXPECT_EQ(complianceEvents(w), complianceEvents(sim));

    const LineLog b = usb.chip().log(kChannelB);
    expectSetForTheBench(b);
    // The bench's answers came back through packets of their own, each with
    // its status bytes, which the engine never saw.
    EXPECT_GT(b.packetsToHost, 0u);
    // Channel A is the fixture's other adapter: the engine leaves it alone.
    EXPECT_EQ(usb.chip().log(0).benchConnections, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Libftdi, ThroughLibftdi,
    testing::Values(WholeRun{"ReceiverBer",
                             {"-L0", "-L1", "-L", "0", "-Tt", "RXBER", "-D", "All", "-Wt", "1"}},
                    WholeRun{"TransmitterWithPresets",
                             {"-L0", "-L1", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"},
                             "7\n 12 \nq\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Libftdi, MarginScanFindsTheMarginsOfTheSimBackend) {
    const auto scan = [](World& w, const std::vector<std::string>& env) {
        const auto jsonPath = (w.dir() / "scan.json").string();
        Process p({TARVEX_E2E_MARGIN, "-D", "All", "-w", "1", "--json", jsonPath}, env);
        const Result r = LibftdiBench::finish(p);
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream f(jsonPath);
        json doc = json::parse(f, nullptr, false);
        return doc.is_object() && doc.contains("targets") ? doc.at("targets") : json();
    };
    World sim;
    sim.startBench();
    const json expected = scan(sim, {"TARVEX_ADAPTER=sim:" + sim.benchDir().string(),
                                     "Halden_GUI_path=" + Paths::fixture()});
    ASSERT_TRUE(expected.is_array() && !expected.empty());

    World w;
    LibftdiBench usb(w);
    EXPECT_EQ(scan(w, usb.env()), expected);
    expectSetForTheBench(usb.chip().log(kChannelB));
}

// Two FT2232H on the PC: the fixture's, and another one. With four channels
// the default choice gives up; -Nf names the fixture's channel B.
TEST_F(Libftdi, NfChoosesChannelBOfTheFixturesAdapter) {
    World w;
    LibftdiBench usb(w, 2);
    Ft2232h::Config other;
    other.product = "FT2232H MiniModule";
    Ft2232h& miniModule = usb.bed().plugFt2232h(other, 1);
    // Each chip's channels in order, the chips in libusb's order.
    const auto listsBoth = [](const std::string& out) {
        const auto at = out.find("Connected FTDI devices:\n");
        const auto end = out.find("\n\n", at);
        if (at == std::string::npos || end == std::string::npos) return false;
        const std::string list = out.substr(at, end - at + 1);
        return std::count(list.begin(), list.end(), '\n') == 5 &&
               inOrder(list, {"Dual RS232-HS A\nDual RS232-HS B\n"}) &&
               inOrder(list, {"FT2232H MiniModule A\nFT2232H MiniModule B\n"});
    };

    const Result guessed = usb.run({});
    EXPECT_EQ(guessed.status, 1);
    EXPECT_TRUE(listsBoth(guessed.out)) << guessed.out;
    EXPECT_EQ(guessed.err, "\nERROR - Can't locate default FTDI Device. Exiting.\n");

    const Result r = usb.run({"-Nf", "Dual RS232-HS B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(listsBoth(r.out)) << r.out;
    EXPECT_TRUE(inOrder(
        r.out, {"FTDI Init Done, FTDI Name: Dual RS232-HS B\n", "Connected DUT: 5678-1234\n"}))
        << r.out;
    expectSetForTheBench(usb.chip().log(kChannelB));
    for (unsigned ch : {0u, 1u}) EXPECT_TRUE(miniModule.log(ch).bauds.empty());
}

// Every answer finds 505 bytes waiting in the chip before it, so that it
// straddles the end of the first 512-byte packet of a read: libftdi must take
// the next packet's status bytes out of the middle of the answer.
TEST_F(Libftdi, AnswersSpanningPacketsReachTheEngineWhole) {
    World w;
    LibftdiBench usb(w, 1, 505);
    const Result r = usb.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inOrder(r.out, {"Connected DUT: 5678-1234\n"})) << r.out;
    EXPECT_GE(usb.chip().log(kChannelB).longReads, 2u) << "both identity answers";
}

// The ASV router takes its pattern after a sideband restart: a UART break
// held for 200 ms, which the bench must see as on, then off.
TEST_F(Libftdi, BreakIsHeldAsLongAsTheEngineHoldsIt) {
    World w;
    LibftdiBench usb(w);
    const Result r = usb.run({"-asv", "-L0", "-L1", "-L", "0", "-Tt", "TX", "-Pa", "PRBS15", "-Sw",
                              "Retimer#2", "-Dp", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const LineLog b = usb.chip().log(kChannelB);
    ASSERT_EQ(b.breaks.size(), 1u);
    EXPECT_GE(b.breaks[0], std::chrono::milliseconds(200));
    RecordProperty("break_us", std::to_string(b.breaks[0].count()));
    // The break bit came and went with the line properties left as they were.
    EXPECT_EQ(b.lineProperties.back(), 0x0008);
    const auto breaks = w.events("break");
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_TRUE(breaks[0].at("on").get<bool>());
    EXPECT_FALSE(breaks[1].at("on").get<bool>());
}

// Pulled out while the engine waits for the BER count: the next transfer
// answers "no device", and whichever thread meets it first ends the run
// through the transport's error exit, which leaves the fixture as it is.
TEST_F(Libftdi, UnpluggedDuringTheBerWaitEndsTheRunWithStatus1) {
    World w;
    LibftdiBench usb(w);
    auto engine = usb.spawn({"-L0", "-L1", "-L", "0", "-Tt", "RXBER", "-D", "All", "-Wt", "30"});
    engine->closeInput();  // the BERT preset prompts go on at once
    ASSERT_TRUE(engine->waitForOutput("Lock done, wait 30 sec\n", 60s)) << engine->out();
    const auto flagsBefore = w.fixtureFlags();
    usb.chip().unplug();
    const auto unplugged = std::chrono::steady_clock::now();
    const Result r = LibftdiBench::finish(*engine);
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 10s) << "the 30 s wait ran out";
    EXPECT_EQ(r.status, 1) << r.out;
    // libusb's reason where libftdi passes it on (reads; a failed write is -1).
    EXPECT_TRUE(r.err ==
                    "\nERROR - FTDI Read Failed - usb bulk read failed (No such device (it may "
                    "have been disconnected))\n" ||
                r.err == "ERROR - FTDI Write Failed - usb bulk write failed\n")
        << r.err;
    EXPECT_EQ(r.out.find("Test RXBER finished"), std::string::npos);
    EXPECT_EQ(r.out.find("CONTROLLER_INIT"), std::string::npos);
    EXPECT_EQ(w.fixtureFlags(), flagsBefore);
}

// A second engine on the same channel: the kernel refuses to claim the
// interface the first one holds.
TEST_F(Libftdi, SecondEngineOnTheChannelIsRefused) {
    World w;
    LibftdiBench usb(w);
    auto first = usb.spawn({"-L0", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"});
    ASSERT_TRUE(first->waitForOutput("Set new TxFFE preset value", 60s)) << first->out();
    const Result second = usb.run({});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "ERROR - FTDI Connection Failed - unable to claim usb device. Make sure the default "
              "FTDI driver is not in use (or another program has this channel open)");
    EXPECT_EQ(LibftdiBench::finish(*first, "q\n").status, 0);
}

// An ordinary user whom the device node refuses: the hint names the udev
// rule as the Debian package installs it, and fits how the engine was
// installed. Root opens any node, so a root suite runs the engine as "nobody".
struct PermissionCase {
    const char* name;
    bool installed;  // the engine runs from <prefix>/bin with the package's rule beside it
    std::string hint;
};
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionDenied : public Libftdi, public testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionDenied, HintFitsHowTheEngineWasInstalled) {
    const auto& c = GetParam();
    const std::string rule = "70-tarvex-ftdi.rules";
    if (!c.installed)
        for (const char* dir :
             {"/usr/lib/udev/rules.d/", "/lib/udev/rules.d/", "/etc/udev/rules.d/"})
            if (fs::exists(dir + rule)) GTEST_SKIP() << "this machine has " << dir << rule;
    World w;
    LibftdiBench usb(w);
    usb.bed().letEveryUserIn();
    ASSERT_EQ(::chmod(usb.bed().path(UsbBed::usbNode(1)).c_str(), 0), 0);
    // A semaphore folder, and the installed engine, that user may reach.
    const auto open = w.dir() / "open";
    fs::create_directories(open);
    fs::permissions(w.dir(), fs::perms::all);
    fs::permissions(open, fs::perms::all);
    std::string engine = Paths::engine();
    if (c.installed) {
        const auto prefix = open / "usr";
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "lib/udev/rules.d");
        fs::copy_file(Paths::engine(), prefix / "bin/TarvexToolCLI");
        fs::copy_file(TARVEX_USB_RULE, prefix / "lib/udev/rules.d" / rule);
        for (const auto& d : fs::recursive_directory_iterator(open))
            fs::permissions(d.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        engine = (prefix / "bin/TarvexToolCLI").string();
    }
    std::vector<std::string> argv{engine, "-Sp", (open / "semaphore.txt").string()};
    if (::geteuid() == 0) argv.insert(argv.begin(), {TARVEX_E2E_RUN_AS, "65534", "65534"});
    Process p(argv, usb.env());
    const Result r = LibftdiBench::finish(p);
    EXPECT_EQ(r.status, 1);
    // The list still names the channels: sysfs needs no access to the node.
    EXPECT_TRUE(inOrder(r.out, {"Connected FTDI devices:\nDual RS232-HS A\nDual RS232-HS B\n"}))
        << r.out;
    const std::string installedRule =
        (fs::path(engine).parent_path().parent_path() / "lib/udev/rules.d" / rule).string();
    std::string hint = c.hint;
    if (const auto at = hint.find("{rule}"); at != std::string::npos)
        hint.replace(at, 6, installedRule);
    EXPECT_EQ(r.err,
              "ERROR - FTDI Connection Failed - libusb_open() failed (Access denied "
              "(insufficient permissions))" +
                  hint);
    EXPECT_EQ(usb.chip().log(kChannelB).benchConnections, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Libftdi, PermissionDenied,
    testing::Values(
        PermissionCase{"FromACheckout", false,
                       " (the current user may not use the adapter's USB device: install "
                       "packaging/99-tarvex-ftdi.rules as /etc/udev/rules.d/70-tarvex-ftdi.rules, "
                       "run \"sudo udevadm control --reload-rules && sudo udevadm trigger\" and "
                       "re-plug the adapter)"},
        PermissionCase{"FromThePackage", true,
                       " (the current user may not use the adapter's USB device, which the udev "
                       "rule {rule} gives to the plugdev group: re-plug the adapter, and if that "
                       "does not help, add the user to the group (\"sudo usermod -aG plugdev "
                       "$USER\") and log in again)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
