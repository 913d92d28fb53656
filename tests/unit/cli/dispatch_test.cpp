// The dispatcher's rows: which driver operations each test and operation
// calls, with which arguments, in which order, and what it prints around
// them. The driver is a recording stand-in; the clock only pretends to sleep.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "../../support/null_sideband.h"
#include "cli.h"
#include "device/device.h"
#include "device/semaphore_files.h"
#include "engine_values.h"
#include "exits.h"
#include "test_support.h"

namespace tarvex {
namespace {

using Log = std::vector<std::string>;
using test::NullSideband;

// The pretend time starts at the clock's epoch and moves only when sleepFor is called, so a row
// with a long wait still runs at once. Sleeps go into the same log as the driver calls, which is
// what lets a row check that the wait falls between the start and the end of a BER test.
class LoggingClock final : public Clock {
public:
    explicit LoggingClock(Log& log) : log_(log) {}
    time_point now() const override { return t_; }
    void sleepFor(duration d) override {
        t_ += d;
        // std::to_string writes six decimals and the first three characters are kept: 3 s gives
        // "3.000000" and so "3.0". A wait of 10 s would read "10.", so expected rows are easiest
        // to read with waits below ten seconds.
        log_.push_back("sleep " +
                       std::to_string(std::chrono::duration<double>(d).count()).substr(0, 3));
    }

private:
    Log& log_;
    time_point t_{};
};

// Stands in for the driver by overriding the operations the dispatcher calls: each one writes a
// line with its arguments to the shared log and returns a canned result. Whatever is not
// overridden here still runs the real Device code, with this object's streams.
class RecordingDevice final : public Device {
public:
    // The log is held by reference and must outlive the device. Error output goes to the process's
    // std::cerr, not to a stream of the bench, so tests of the error exit have to capture stderr.
    RecordingDevice(Sideband& s, EngineValues& e, Clock& c, std::ostream& out, Log& log,
                    std::istream& in = std::cin)
        : Device(s, e, c, in, out, std::cerr), log_(log) {}

    // The count that receiver compliance and both margining runs return. Its default of 2 differs
    // from the 3 that the Rows test puts into the engine values, so a "ret=" in the log tells
    // which of the two sources the dispatcher used.
    int retimers = 2;
    // Also makes both margining runs throw, despite the name. The exception is EngineExit with
    // status 1, the form in which a failed driver call reaches run().
    bool failRxCompliance = false;
    // Throws a plain std::runtime_error instead of an EngineExit, to show what the dispatcher does
    // with an exception that carries no exit status.
    bool throwInRxCompliance = false;
    bool consolePrompts = false;  // prompts go to the real console handshake
    // Replies for semaphoreRead, used from the front, one for each prompt.
    std::deque<std::string> answers;
    std::optional<RxComplianceRequest> rxRequest;  // the last receiver compliance asked for

    int SET_RX_COMPLIANCE(const RxComplianceRequest& r) override {
        // A copy, since the caller's request need not live past the call. It is taken before the
        // throws below, so a failing run also leaves its request behind.
        rxRequest = r;
        log_.push_back("RXCM l0=" + b(r.lane0) + " l1=" + b(r.lane1) + " port=" + n(r.port) +
                       " lane=" + n(laneCode(r.lane)) + " dut=" + n(int(r.dutType)) +
                       " pattern=" + n(int(r.pattern)) + " answer=" + b(r.bertFollowsPresets) +
                       " mode=" + modeName(r.swapDetection));
        // Both throws come after the log entry, so the log shows the call that failed.
        if (failRxCompliance) throw EngineExit{1};
        if (throwInRxCompliance) throw std::runtime_error("bad lane map");
        return retimers;
    }
    void SET_TX_COMPLIANCE(const TxComplianceRequest& r) override {
        log_.push_back("TXCM l0=" + b(r.lane0) + " l1=" + b(r.lane1) + " port=" + n(r.port) +
                       " lane=" + n(laneCode(r.lane)) + " dut=" + n(int(r.dutType)) +
                       " early=" + b(r.earlyOperation) + " pattern=" + n(int(r.pattern)) +
                       " preset=" + n(r.preset) + " mod=" + b(r.modification) +
                       " de=" + b(r.deemphasis) + " ps=" + b(r.preshoot));
    }
    void ENTER_EI_TEST(const LinkRequest& r) override {
        log_.push_back("EEIT l0=" + b(r.lane0) + " l1=" + b(r.lane1) + " port=" + n(r.port) +
                       " lane=" + n(laneCode(r.lane)) + " dut=" + n(int(r.dutType)) +
                       " early=" + b(r.earlyOperation));
    }
    void START_BER_TEST(const BerRequest& r) override {
        log_.push_back("SBER port=" + n(r.port) + " lane=" + n(laneCode(r.lane)) + " pattern=" +
                       n(int(r.pattern)) + " dut=" + n(int(r.dutType)) + " ret=" + n(r.retimers));
    }
    // The three calls that read the counters differ only in their log word: EBER ends a BER test,
    // BBER ends a burst test and RBER reads a burst and goes on.
    ResultSet END_BER_TEST(const BerRequest& r) override { return counting("EBER", r); }
    ResultSet END_BURST_TEST(const BerRequest& r) override { return counting("BBER", r); }
    ResultSet READ_BURST_TEST(const BerRequest& r) override { return counting("RBER", r); }
    ResultSet READ_LANE_MARGIN_CAP(const MarginQueryRequest& r) override {
        return query("RDCP", r);
    }
    ResultSet READ_SW_MARGIN_ERR(const MarginQueryRequest& r) override { return query("RDSW", r); }
    // Returns no results, only the retimer count, which is the part the count file tests look at.
    MarginingRun RUN_HW_LANE_MARGINING(const MarginingRequest& r) override {
        log_.push_back("RHMG port=" + n(r.link.port) + " l0=" + b(r.link.lane0) +
                       " l1=" + b(r.link.lane1) + " lane=" + n(laneCode(r.link.lane)) + " test=" +
                       n(int(r.test)) + " side=" + n(int(r.side)) + " ber=" + n(r.berLevel) +
                       " optional=" + b(r.optionalRange) + " independent=" + n(int(r.independent)));
        if (failRxCompliance) throw EngineExit{1};
        return {{}, retimers};
    }
    // This line leaves out the lane flags, the BER level and the independent code, which only the
    // RHMG line shows. It has the offset and the error counter instead.
    MarginingRun RUN_SW_LANE_MARGINING(const MarginingRequest& r) override {
        log_.push_back("RSMG port=" + n(r.link.port) + " lane=" + n(laneCode(r.link.lane)) +
                       " test=" + n(int(r.test)) + " side=" + n(int(r.side)) +
                       " optional=" + b(r.optionalRange) + " offset=" + n(r.offset) +
                       " counter=" + n(int(r.errorCounter)));
        if (failRxCompliance) throw EngineExit{1};
        return {{}, retimers};
    }
    // The skip value tells two endings apart in the log: the expected rows end a completed test
    // with skip=0, while the driver's error exit calls it with skip=1.
    void CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) override {
        log_.push_back("CONTROLLER_INIT check=" + b(checkLinkStat) +
                       " skip=" + b(skipPDexecutionCheck));
    }
    std::string semaphoreRead(const std::string& text) override {
        // Logged before the ways part, so a prompt looks the same in the log whether a scripted
        // answer or the real console handshake replies to it.
        log_.push_back("prompt " + text);
        if (consolePrompts) return Device::semaphoreRead(text);
        // Once the script is used up each further prompt gets an empty reply.
        // RxBurstManualReadsUntilEnd uses five answers for five prompts: "read", "Read", "stop"
        // and "END" with a line end each lead to RBER, and "eNd" leads to BBER, so the word counts
        // in any case but only when it stands alone.
        std::string a = answers.empty() ? "" : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }

private:
    static std::string n(int v) { return std::to_string(v); }
    static std::string b(bool v) { return v ? "1" : "0"; }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when a mode is added. The "?" after it covers a value that matches no case.
    static std::string modeName(SwapDetectionMode mode) {
        switch (mode) {
        case SwapDetectionMode::None: return "None";
        case SwapDetectionMode::Detect: return "Detect";
        case SwapDetectionMode::DetectOnly: return "DetectOnly";
        case SwapDetectionMode::UseLastDetection: return "UseLastDetection";
        case SwapDetectionMode::ForceSwap: return "ForceSwap";
        case SwapDetectionMode::ForceNoSwap: return "ForceNoSwap";
        }
        return "?";
    }
    // The pattern is not part of this line; the SBER line that starts the test has it. The empty
    // result set is enough because the rows judge the calls and not the counts.
    ResultSet counting(const char* what, const BerRequest& r) {
        log_.push_back(std::string(what) + " port=" + n(r.port) + " lane=" + n(laneCode(r.lane)) +
                       " dut=" + n(int(r.dutType)) + " ret=" + n(r.retimers));
        return {};
    }
    // Only the DUT type and the retimer count are logged, as these two decide how many retimers a
    // query covers. Options such as -L in a query row leave no trace in the log.
    ResultSet query(const char* what, const MarginQueryRequest& r) {
        log_.push_back(std::string(what) + " dut=" + n(int(r.dutType)) + " ret=" + n(r.retimers));
        return {};
    }
    Log& log_;
};

// One command line with all that dispatch needs. Member order matters: the log comes before the
// clock that refers to it, and the device comes last because it is built on all the others and
// must be destroyed first. The clock and the device keep references to this object's log, so a
// Bench has to stay where it was made.
struct Bench {
    Log log;
    NullSideband sideband;
    LoggingClock clock{log};
    std::ostringstream out;
    EngineValues engine;
    std::unique_ptr<RecordingDevice> dut;

    explicit Bench(const std::vector<std::string>& argv) {
        std::ostringstream o, e;
        // The texts the parser prints are dropped. A command line it refuses throws EngineExit
        // from this constructor, outside run(), so a mistyped row fails as an uncaught exception
        // and not as a status.
        engine = deriveEngineValues(parseCommandLine(argv, o, e));
        dut = std::make_unique<RecordingDevice>(sideband, engine, clock, out, log);
    }
    // Gives the status the program would end with: 0 when dispatch returns, otherwise the one in
    // the EngineExit. Other exceptions are not caught, so a test that sees 1 after a
    // std::runtime_error also shows that dispatch itself turned it into an EngineExit.
    int run() {
        RunContext ctx{engine, *dut, clock, out};
        try {
            dispatch(ctx);
            return 0;
        } catch (const EngineExit& e) {
            return e.status;
        }
    }
};

// A command line, the replies to its prompts and the complete log it must leave. The name becomes
// part of the test's name, so it has to be unique and made of letters and digits.
struct RowCase {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> answers;
    Log expected;
};
// GoogleTest finds this by argument type and prints the row's name in its messages in place of a
// dump of the object's bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class Rows : public testing::TestWithParam<RowCase> {};

TEST_P(Rows, CallTheDriverInOrder) {
    Bench bench(GetParam().argv);
    bench.dut->answers.assign(GetParam().answers.begin(), GetParam().answers.end());
    // Set after the parse and before the run, as at start-up. Rows that call RXCM first expect
    // ret=2, the count it returned; operations without that call expect this 3.
    bench.engine.retimersCtr = 3;  // what start-up reads from the retimersCtr file
    EXPECT_EQ(bench.run(), 0);
    // The whole log is compared, so an additional call, a missing one or a changed order fails the
    // row.
    EXPECT_EQ(bench.log, GetParam().expected);
}

// The enums appear as numbers. From the rows: lane 7 is the default All; dut 0 is Router, 1
// Receptacle and 2 All; pattern 0 is PRBS31, 1 the default PRBS15, 4 SQ2 and 5 SQ4. RxBerTimed
// gives no -Wt, so its "sleep 3.0" is the default wait of 3 s, and its ret=2 is what the RXCM call
// returned. Renumbering an enum changes these texts.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, Rows,
    testing::Values(
        RowCase{"RxBerTimed",
                {"-Tt", "RXBER", "-L", "1", "-L0", "-L1", "-D", "All", "-Pa", "PRBS31", "-Dp", "4"},
                {},
                {"RXCM l0=1 l1=1 port=4 lane=1 dut=2 pattern=0 answer=1 mode=None",
                 "SBER port=4 lane=1 pattern=0 dut=2 ret=2", "sleep 3.0",
                 "EBER port=4 lane=1 dut=2 ret=2", "CONTROLLER_INIT check=0 skip=0"}},
        RowCase{"RxBerManual",
                {"-Tt", "RXBER", "-L", "0", "-Wm"},
                {"anything"},
                {"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=1 mode=None",
                 "SBER port=0 lane=0 pattern=1 dut=0 ret=2", "prompt Push <Enter> to stop the test",
                 "EBER port=0 lane=0 dut=0 ret=2", "CONTROLLER_INIT check=0 skip=0"}},
        RowCase{"RxFreqVarSwitchesTheClockFirst",
                {"-Tt", "RXFREQVAR", "-L", "0", "-Wt", "7", "-D", "Receptacle"},
                {},
                {"RXCM l0=0 l1=0 port=0 lane=0 dut=1 pattern=1 answer=1 mode=None",
                 "prompt Turn On the Clock Switch", "SBER port=0 lane=0 pattern=1 dut=1 ret=2",
                 "sleep 7.0", "EBER port=0 lane=0 dut=1 ret=2", "CONTROLLER_INIT check=0 skip=0"}},
        RowCase{
            "RxBurstManualReadsUntilEnd",
            {"-Tt", "RXBURST", "-L", "0", "-Wm"},
            {"read", "Read", "stop", "END\n", "eNd"},
            {"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=1 mode=None",
             "SBER port=0 lane=0 pattern=1 dut=0 ret=2",
             "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
             "RBER port=0 lane=0 dut=0 ret=2",
             "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
             "RBER port=0 lane=0 dut=0 ret=2",
             "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
             "RBER port=0 lane=0 dut=0 ret=2",
             // A reply with its line end is not "END" (semaphore mode keeps it).
             "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
             "RBER port=0 lane=0 dut=0 ret=2",
             "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
             "BBER port=0 lane=0 dut=0 ret=2", "CONTROLLER_INIT check=0 skip=0"}},
        RowCase{"RxBurstTimed",
                {"-Tt", "RXBURST", "-L", "1", "-Wt", "0"},
                {},
                {"RXCM l0=0 l1=0 port=0 lane=1 dut=0 pattern=1 answer=1 mode=None",
                 "SBER port=0 lane=1 pattern=1 dut=0 ret=2", "sleep 0.0",
                 "BBER port=0 lane=1 dut=0 ret=2", "CONTROLLER_INIT check=0 skip=0"}},
        RowCase{"RxRlOnlyComplianceWithoutPresetPrompts",
                {"-Tt", "RXRL", "-L", "0"},
                {},
                {"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=0 mode=None"}},
        RowCase{"SwapDetectionOverridesTheMode",
                {"-Tt", "TXFFE_SWAP_DETECTION", "-L", "0", "-Se", "ForceSwap"},
                {},
                {"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=0 mode=DetectOnly"}},
        RowCase{"ControllerInitWithoutLinkCheck",
                {"-O", "CONTROLLER_INIT", "-T"},
                {},
                {"CONTROLLER_INIT check=0 skip=0"}},
        RowCase{"StartBerTakesTheCountFromStartUp",
                {"-O", "START_BER_TEST", "-L", "1", "-Pa", "SQ2", "-D", "All"},
                {},
                {"SBER port=0 lane=1 pattern=4 dut=2 ret=3"}},
        RowCase{
            "EndBer", {"-O", "END_BER_TEST", "-L", "0"}, {}, {"EBER port=0 lane=0 dut=0 ret=3"}},
        RowCase{"EndBurst",
                {"-O", "END_BURST_TEST", "-L", "0"},
                {},
                {"BBER port=0 lane=0 dut=0 ret=3"}},
        RowCase{"ReadBurst",
                {"-O", "READ_BURST_TEST", "-L", "0"},
                {},
                {"RBER port=0 lane=0 dut=0 ret=3"}},
        // The margining rows pass the option codes on (independent: Min 0,
        // Either 1, Both 2) and start-up's count reaches the queries.
        RowCase{"HwMargining",
                {"-O", "RUN_HW_LANE_MARGINING", "-L0", "-L1", "-Dp", "5", "-Mt", "V", "-Mm", "H",
                 "-Mb", "17", "-Mo", "-Mi", "Min"},
                {},
                {"RHMG port=5 l0=1 l1=1 lane=7 test=0 side=1 ber=17 optional=1 independent=0"}},
        RowCase{"HwMarginingDefaults",
                {"-O", "RUN_HW_LANE_MARGINING", "-L", "1", "-L1"},
                {},
                {"RHMG port=0 l0=0 l1=1 lane=1 test=1 side=0 ber=0 optional=0 independent=2"}},
        RowCase{"SwMargining",
                {"-O", "RUN_SW_LANE_MARGINING", "-L", "0", "-Mm", "R", "-Mf", "128", "-Me", "STOP",
                 "-Mi", "Either"},
                {},
                {"RSMG port=0 lane=0 test=1 side=1 optional=0 offset=128 counter=3"}},
        RowCase{"MarginCapabilities",
                {"-O", "READ_LANE_MARGIN_CAP", "-D", "All"},
                {},
                {"RDCP dut=2 ret=3"}},
        // For another DUT type the queries read no handed-over retimers.
        RowCase{"SwMarginErrors",
                {"-O", "READ_SW_MARGIN_ERR", "-L", "1", "-D", "Receptacle"},
                {},
                {"RDSW dut=1 ret=0"}},
        // The transmitter rows: the options' Tx modifications and preset, and
        // the DUT type the row names (TXFREQVARTRAIN: 3) over -D.
        RowCase{"TxCompliance",
                {"-Tt", "TX", "-L0", "-L1", "-L", "1", "-Dp", "2", "-D", "Receptacle", "-E", "-Pa",
                 "SQ4", "-Pr", "9", "-M", "-Ps"},
                {},
                {"TXCM l0=1 l1=1 port=2 lane=1 dut=1 early=1 pattern=5 preset=9 mod=1 de=0 ps=1"}},
        RowCase{"SetTxComplianceOperation",
                {"-O", "SET_TX_COMPLIANCE", "-L0", "-De"},
                {},
                {"TXCM l0=1 l1=0 port=0 lane=7 dut=0 early=0 pattern=1 preset=0 mod=0 de=1 ps=0"}},
        RowCase{"TxFreqVarTrain",
                {"-Tt", "TXFREQVARTRAIN", "-L0", "-D", "All", "-Pr", "3"},
                {},
                {"TXCM l0=1 l1=0 port=0 lane=7 dut=3 early=0 pattern=1 preset=3 mod=0 de=0 ps=0"}},
        RowCase{"ElectricalIdle",
                {"-O", "ENTER_EI_TEST", "-L0", "-L", "0", "-Dp", "1", "-D", "All", "-E"},
                {},
                {"EEIT l0=1 l1=0 port=1 lane=0 dut=2 early=1"}},
        RowCase{"NothingChosen", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the RXCM line does not show: the receiver compliance request carries
// the TxFFE preset, the crosstalk, early operation and the -Se mode.
TEST(Requests, ReceiverComplianceTakesTheLinkOptions) {
    // RXRL serves here because it passes the -Se mode on, where TXFFE_SWAP_DETECTION would replace
    // ForceSwap with DetectOnly. It also starts no BER test, which goes with the false
    // bertFollowsPresets below.
    Bench bench({"-Tt", "RXRL", "-L", "1", "-L1", "-X", "-E", "-Pr", "7", "-Se", "ForceSwap"});
    ASSERT_EQ(bench.run(), 0);
    // Must stop the test: without an RXCM call the optional is empty and the next line would
    // dereference it.
    ASSERT_TRUE(bench.dut->rxRequest);
    const RxComplianceRequest& r = *bench.dut->rxRequest;
    EXPECT_EQ(r.preset, 7);
    EXPECT_TRUE(r.crosstalk);
    EXPECT_TRUE(r.earlyOperation);
    EXPECT_EQ(r.swapDetection, SwapDetectionMode::ForceSwap);
    EXPECT_FALSE(r.bertFollowsPresets);
}

TEST(Progress, OperationLinesAroundTheRow) {
    Bench bench({"-O", "CONTROLLER_INIT"});
    ASSERT_EQ(bench.run(), 0);
    // The exact text counts, with the empty line that follows "finished".
    EXPECT_EQ(bench.out.str(),
              "Operation CONTROLLER_INIT started\nOperation CONTROLLER_INIT finished\n\n");
}

TEST(Progress, TestLinesAndTheTimedWait) {
    // A wait of 2 differs from the default 3, so the "wait 2 sec" line can only come from the
    // option.
    Bench bench({"-Tt", "RXBER", "-L", "0", "-Wt", "2"});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.out.str(),
              "Test RXBER started\nLock done, wait 2 sec\nTest RXBER finished\n\n");
}

TEST(Progress, NoFinishedLineAfterAFailure) {
    Bench bench({"-Tt", "RXBER", "-L", "0"});
    bench.dut->failRxCompliance = true;
    EXPECT_EQ(bench.run(), 1);
    // The text ends after the first line: neither the "Lock done" line nor "finished" may follow a
    // compliance call that threw.
    EXPECT_EQ(bench.out.str(), "Test RXBER started\n");
}

TEST(Progress, NothingPrintedWithoutOperationOrTest) {
    Bench bench({});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.out.str(), "");
}

// Gives each test a folder of its own and leads the count file into it through -Sp. The count
// file's path is derived from the semaphore path by the program's own retimersCtrPath, so the
// tests follow that rule without repeating it.
class RetimersCtrFile : public testing::Test {
protected:
    ScratchDir scratch;
    std::string sem() const { return (scratch.path / "semaphore.txt").string(); }
    std::string ctr() const { return retimersCtrPath(sem()); }
};

TEST_F(RetimersCtrFile, SetRxComplianceWritesTheCount) {
    // The temporary stream is closed at the end of this statement, so the old count is on disk
    // before the run. The new count 12 differs from this 9 and from both usual values, and
    // appending instead of replacing would show as "912".
    std::ofstream(ctr()) << "9";
    Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", sem()});
    bench.dut->retimers = 12;
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(readTextFile(ctr()).value_or("<unreadable>"), "12");
    // The count must also reach the engine values in memory, where later steps of the same run
    // read it.
    EXPECT_EQ(bench.engine.retimersCtr, 12);
}

TEST_F(RetimersCtrFile, FailedSetRxComplianceLeavesNoFile) {
    std::ofstream(ctr()) << "2";
    Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", sem()});
    bench.dut->failRxCompliance = true;
    EXPECT_EQ(bench.run(), 1);
    // The old 2 must be gone although the run failed; otherwise a later operation would take it
    // for the count of this link.
    EXPECT_FALSE(fileExists(ctr()));
}

// The adapter is open by then: a file that cannot be removed or written
// ends in the driver's error exit, which resets the fixture.
TEST_F(RetimersCtrFile, FileFailuresEndInTheDriversErrorExit) {
    // Each case spoils the disk in its own way and returns the semaphore path to run with. The
    // message is only the beginning of the expected error text.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& ctrPath)> prepare;  // returns -Sp
        std::string message;
    };
    // The folder "gone" is never created, so the count file that belongs to this path cannot be
    // opened for writing, while there is also nothing to remove beforehand.
    const std::string noDir = (scratch.path / "gone" / "semaphore.txt").string();
    for (const Case& c : {
             Case{"CannotRemove",
                  [&](const std::string& ctrPath) {
                      // Puts a directory with a child where the count file belongs. A directory
                      // that is not empty cannot be removed like a file, and unlike a permission
                      // bit this also holds for root.
                      std::filesystem::create_directories(ctrPath + "/child");
                      return sem();
                  },
                  "\nERROR - cannot remove " + ctr()},
             Case{"CannotWrite", [&](const std::string&) { return noDir; },
                  "\nERROR - the retimer count file " + retimersCtrPath(noDir) +
                      " cannot be written - "},
         }) {
        // prepare runs while the argument list is built, so the obstacle is in place before
        // dispatch starts.
        Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", c.prepare(ctr())});
        testing::internal::CaptureStderr();
        EXPECT_EQ(bench.run(), 1) << c.name;
        // The capture ends before the first ASSERT, which could leave the function; GoogleTest
        // allows only one stderr capture at a time.
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 tests for a prefix. The system's own reason may follow it and is
        // not compared.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
        // back() on an empty vector is undefined, hence the ASSERT ahead of it.
        ASSERT_FALSE(bench.log.empty()) << c.name;
        EXPECT_EQ(bench.log.back(), "CONTROLLER_INIT check=0 skip=1") << c.name;
        EXPECT_EQ(bench.out.str().find("finished"), std::string::npos) << c.name;
    }
}

TEST_F(RetimersCtrFile, TestsKeepTheCountInMemory) {
    Bench bench({"-Tt", "RXBER", "-L", "0", "-Sp", sem()});
    ASSERT_EQ(bench.run(), 0);
    // The compliance call did return a count, 2, and the RXBER rows show it reaching the BER
    // calls, but no file may appear.
    EXPECT_FALSE(fileExists(ctr()));
}

// With DUT type All a margining run hands its count to the margining
// queries of later runs; other types leave the file alone.
TEST_F(RetimersCtrFile, MarginingRunsWithAllHandTheCountOver) {
    // The three runs of a pass build on each other's file: the Router run must leave the 9, the
    // run with All replaces it with 4, and the failing run must remove that 4. The next operation
    // therefore starts by writing the 9 again.
    for (const char* op : {"RUN_HW_LANE_MARGINING", "RUN_SW_LANE_MARGINING"}) {
        std::ofstream(ctr()) << "9";
        Bench router({"-O", op, "-Sp", sem()});
        router.dut->retimers = 4;
        ASSERT_EQ(router.run(), 0) << op;
        EXPECT_EQ(readTextFile(ctr()).value_or("<unreadable>"), "9") << op;

        Bench all({"-O", op, "-D", "All", "-Sp", sem()});
        all.dut->retimers = 4;
        ASSERT_EQ(all.run(), 0) << op;
        EXPECT_EQ(readTextFile(ctr()).value_or("<unreadable>"), "4") << op;
        EXPECT_EQ(all.engine.retimersCtr, 4) << op;

        Bench failed({"-O", op, "-D", "All", "-Sp", sem()});
        // The flag named for receiver compliance makes the margining calls throw as well.
        failed.dut->failRxCompliance = true;
        EXPECT_EQ(failed.run(), 1) << op;
        EXPECT_FALSE(fileExists(ctr())) << op << ": no stale count after a failed run";
    }
}

// The variant is the driver's business: with -asv the dispatcher makes the
// same calls as without.
TEST(Variants, AshgroveModeDispatchesLikeThePlainDriver) {
    Bench asv({"-asv", "-Tt", "RXBER", "-L", "0", "-Wt", "1"});
    Bench plain({"-Tt", "RXBER", "-L", "0", "-Wt", "1"});
    EXPECT_EQ(asv.run(), 0);
    EXPECT_EQ(plain.run(), 0);
    // Without this check two runs that called nothing would count as equal.
    EXPECT_FALSE(asv.log.empty());
    EXPECT_EQ(asv.log, plain.log);
    EXPECT_EQ(asv.out.str(), plain.out.str());
}

TEST(Failures, LibraryErrorOutsideTheRunnerEndsInTheDriversErrorExit) {
    Bench bench({"-Tt", "RXBER", "-L", "0"});
    // run() does not catch this exception type, so the status 1 below, the message on stderr and
    // the closing skip=1 call all come from the error exit that dispatch takes.
    bench.dut->throwInRxCompliance = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(bench.run(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\nbad lane map\n"), std::string::npos);
    ASSERT_FALSE(bench.log.empty());
    EXPECT_EQ(bench.log.back(), "CONTROLLER_INIT check=0 skip=1");
    EXPECT_EQ(bench.out.str().find("finished"), std::string::npos);
}

TEST(Failures, BurstLoopEndsWhenConsoleInputEnds) {
    Bench bench({"-Tt", "RXBURST", "-L", "0", "-Wm"});
    std::istringstream closed("");
    // The bench's own device reads std::cin. This one replaces it with the same log and clock but
    // with an input that is at its end from the first read.
    bench.dut = std::make_unique<RecordingDevice>(bench.sideband, bench.engine, bench.clock,
                                                  bench.out, bench.log, closed);
    bench.dut->consolePrompts = true;
    EXPECT_EQ(bench.run(), 0);
    // One prompt and then BBER with no RBER between them: the end of input counts as the reply
    // "END", so the loop stops and the burst counters are still read.
    EXPECT_EQ(bench.log,
              (Log{"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=1 mode=None",
                   "SBER port=0 lane=0 pattern=1 dut=0 ret=2",
                   "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst "
                   "and Exit",
                   "BBER port=0 lane=0 dut=0 ret=2", "CONTROLLER_INIT check=0 skip=0"}));
}

}  // namespace
}  // namespace tarvex
