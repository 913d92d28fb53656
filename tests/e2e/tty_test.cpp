// The tty backend end to end: the engine and the margin scan open
// tty:<pseudo-terminal>, a bridge joins the terminal to the bench's sideband
// adapter, and whole tests run as they do over the sim backend; the device
// errors a lab PC meets (no such device, no permission, in use, unplugged).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "harness.h"

namespace tarvex::e2e {
namespace {

// A bench, the bridge to its sideband adapter and the environment that sends
// a run through the bridge's terminal.
class TtyBench {
public:
    explicit TtyBench(World& w, const json& scenario = json::object()) : w_(w) {
        w_.startBench(scenario);
        bridge_ = std::make_unique<Process>(
            std::vector<std::string>{TARVEX_E2E_PTY_BRIDGE, w_.benchDir().string()});
        if (!bridge_->waitForOutput("\n", 10s)) throw std::runtime_error(bridge_->err());
        device_ = bridge_->out().substr(0, bridge_->out().find('\n'));
    }

    const std::string& device() const { return device_; }
    std::vector<std::string> env() const {
        return {"TARVEX_ADAPTER=tty:" + device_, "Halden_GUI_path=" TARVEX_E2E_FIXTURE_FOR_TTY,
                "TARVEX_BENCH_DIR=" + w_.benchDir().string()};
    }
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        return finish(*w_.spawn(args, env()), input);
    }
    void unplug() { bridge_->terminate(); }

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
    std::unique_ptr<Process> bridge_;
    std::string device_;
};

// The Windows build of the engine (TARVEX_E2E_WINDOWS_BIN) has no tty backend.
class Tty : public testing::Test {
protected:
    void SetUp() override {
        if (Paths::windowsBin()) GTEST_SKIP() << "the tty backend is built on Linux only";
    }
};

// The adapter list names the terminal instead of the bench's two adapters;
// the BER checkers' word counts depend on how long the count ran.
std::string comparable(std::string out, const std::string& device) {
    out = std::regex_replace(out, std::regex("Connected FTDI devices:\n" + device + "\n"),
                             "Connected FTDI devices:\nDual RS232-HS A\nDual RS232-HS B\n");
    return std::regex_replace(out, std::regex("DWCTR:[0-9]+\n"), "DWCTR:<count>\n");
}

struct WholeRun {
    const char* name;
    std::vector<std::string> args;
    std::string input{};
};
void PrintTo(const WholeRun& c, std::ostream* os) { *os << c.name; }

class ThroughTty : public Tty, public testing::WithParamInterface<WholeRun> {};

// What the engine prints and what the bench sees are those of the same run
// over the sim backend: the device path only replaces the adapter list.
TEST_P(ThroughTty, RunsAsOverTheSimBackend) {
    const auto& c = GetParam();
    World sim;
    sim.startBench();
    const Result expected = sim.run(c.args, c.input);
    ASSERT_EQ(expected.status, 0) << expected.err;

    World w;
    TtyBench tty(w);
    const Result r = tty.run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(comparable(r.out, tty.device()), comparable(expected.out, ""));
    EXPECT_EQ(w.operations(), sim.operations());
    EXPECT_EQ(complianceEvents(w), complianceEvents(sim));
}

INSTANTIATE_TEST_SUITE_P(
    Tty, ThroughTty,
    testing::Values(WholeRun{"ReceiverBer",
                             {"-L0", "-L1", "-L", "0", "-Tt", "RXBER", "-D", "All", "-Wt", "1"}},
                    WholeRun{"TransmitterWithPresets",
                             {"-L0", "-L1", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"},
                             "7\n 12 \nq\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tty, MarginScanFindsTheMarginsOfTheSimBackend) {
    const auto scan = [](World& w, std::vector<std::string> env) {
        const auto jsonPath = (w.dir() / "scan.json").string();
        Process p({TARVEX_E2E_MARGIN, "-D", "All", "-w", "1", "--json", jsonPath}, env);
        const Result r = TtyBench::finish(p);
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
    TtyBench tty(w);
    EXPECT_EQ(scan(w, tty.env()), expected);
}

// Pulled out half-way: the run ends through the transport's failure path
// with the device named, not by a timeout.
TEST_F(Tty, UnpluggedDuringARunEndsItWithStatus1) {
    World w;
    TtyBench tty(w);
    auto engine =
        w.spawn({"-L0", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"}, tty.env());
    ASSERT_TRUE(engine->waitForOutput("Set new TxFFE preset value", 30s)) << engine->out();
    tty.unplug();
    const Result r = TtyBench::finish(*engine, "7\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("ERROR - FTDI (Read|Write) Failed - (read from|write to) " +
                          tty.device() + " failed: the device was unplugged")))
        << r.err;
}

TEST_F(Tty, SecondEngineOnTheDeviceIsRefusedAsInUse) {
    World w;
    TtyBench tty(w);
    auto first = w.spawn({"-L0", "-L", "0", "-D", "All", "-M", "-Pr", "2", "-Tt", "TX"}, tty.env());
    ASSERT_TRUE(first->waitForOutput("Set new TxFFE preset value", 30s)) << first->out();
    const Result second = tty.run({"-P"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED (" + tty.device() +
                              " is in use: another program holds it open)");
    EXPECT_EQ(TtyBench::finish(*first, "q\n").status, 0);
}

// Opening failures before a byte is sent; "{dev}" stands for the terminal.
struct OpenCase {
    const char* name;
    std::string device;
    std::string err;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class TtyOpening : public Tty, public testing::WithParamInterface<OpenCase> {};

TEST_P(TtyOpening, FailsNamingTheDevice) {
    const auto& c = GetParam();
    World w;
    w.startBench();
    const Result r = TtyBench::finish(*w.spawn(
        {"-P"}, {"TARVEX_ADAPTER=tty:" + c.device, "Halden_GUI_path=" + Paths::fixture()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(inOrder(r.out, {"Connected FTDI devices:\n" + c.device + "\n"})) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tty, TtyOpening,
    testing::Values(OpenCase{"NoSuchDevice", "/dev/ttyUSB-absent",
                             "ERROR - FTDI Connection Failed - DEVICE_NOT_FOUND (no serial device "
                             "at /dev/ttyUSB-absent: No such file or directory)"},
                    OpenCase{"NotASerialDevice", "/dev/null",
                             "ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED (/dev/null is "
                             "not a serial device)"},
                    // Not even opened: opening a file or folder does nothing good.
                    OpenCase{"NotADevice", "/",
                             "ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED (/ is not a "
                             "serial device)"}),
    [](const auto& info) { return std::string(info.param.name); });

// An ordinary user without access to the device: the message says how to get
// it. Root opens any node, so a root suite runs the engine as "nobody".
TEST_F(Tty, PermissionDeniedNamesTheDialoutGroup) {
    World w;
    TtyBench tty(w);
    ASSERT_EQ(::chmod(tty.device().c_str(), 0), 0);
    // A semaphore folder that user may write.
    const auto open = w.dir() / "open";
    std::filesystem::create_directories(open);
    std::filesystem::permissions(w.dir(), std::filesystem::perms::all);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    std::vector<std::string> argv{Paths::engine(), "-P", "-Sp", (open / "semaphore.txt").string()};
    if (::geteuid() == 0) argv.insert(argv.begin(), {TARVEX_E2E_RUN_AS, "65534", "65534"});
    Process engine(argv, tty.env());
    const Result r = TtyBench::finish(engine);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED (" + tty.device() +
                         ": Permission denied; serial devices belong to the dialout group: "
                         "\"sudo usermod -aG dialout $USER\", then log in again)");
}

}  // namespace
}  // namespace tarvex::e2e
