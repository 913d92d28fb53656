// The dispatcher's rows: which driver operations each test and operation
// calls, with which arguments, in which order, and what it prints around
// them. The driver is a recording stand-in; the clock only pretends to sleep.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <utility>

#include "cli.h"
#include "device/device.h"
#include "device/semaphore_files.h"
#include "engine_values.h"
#include "exits.h"
#include "test_support.h"
#include "../../support/null_sideband.h"

namespace tarvex {
namespace {

using Log = std::vector<std::string>;
using test::NullSideband;

class LoggingClock final : public Clock {
public:
    explicit LoggingClock(Log& log) : log_(log) {}
    time_point now() const override { return t_; }
    void sleepFor(duration d) override {
        t_ += d;
        log_.push_back("sleep " +
                       std::to_string(std::chrono::duration<double>(d).count()).substr(0, 3));
    }

private:
    Log& log_;
    time_point t_{};
};

class RecordingDevice final : public Device {
public:
    RecordingDevice(Sideband& s, EngineValues& e, Clock& c, std::ostream& out, Log& log,
                    std::istream& in = std::cin)
        : Device(s, e, c, in, out, std::cerr), log_(log) {}

    int retimers = 2;
    bool failRxCompliance = false;
    bool throwInRxCompliance = false;
    bool consolePrompts = false;  // prompts go to the real console handshake
    std::deque<std::string> answers;

    int SET_RX_COMPLIANCE(bool lane0, bool lane1, int port, TestedLane lane, dutType_Enum dutType,
                          Pattern_Enum pattern, bool doTxffeAnswerRequest) override {
        log_.push_back("RXCM l0=" + b(lane0) + " l1=" + b(lane1) + " port=" + n(port) +
                       " lane=" + n(laneCode(lane)) + " dut=" + n(int(dutType)) +
                       " pattern=" + n(int(pattern)) + " answer=" + b(doTxffeAnswerRequest) +
                       " mode=" + modeName(engine_.TxFFESwapDetectionMode));
        if (failRxCompliance) throw EngineExit{1};
        if (throwInRxCompliance) throw std::runtime_error("bad lane map");
        return retimers;
    }
    void START_BER_TEST(int port, TestedLane lane, Pattern_Enum pattern, dutType_Enum dutType,
                        int retimersCtr) override {
        log_.push_back("SBER port=" + n(port) + " lane=" + n(laneCode(lane)) + " pattern=" +
                       n(int(pattern)) + " dut=" + n(int(dutType)) + " ret=" + n(retimersCtr));
    }
    ResultSet END_BER_TEST(int port, TestedLane lane, dutType_Enum dutType,
                           int retimersCtr) override {
        return counting("EBER", port, lane, dutType, retimersCtr);
    }
    ResultSet END_BURST_TEST(int port, TestedLane lane, dutType_Enum dutType,
                             int retimersCtr) override {
        return counting("BBER", port, lane, dutType, retimersCtr);
    }
    ResultSet READ_BURST_TEST(int port, TestedLane lane, dutType_Enum dutType,
                              int retimersCtr) override {
        return counting("RBER", port, lane, dutType, retimersCtr);
    }
    ResultSet READ_LANE_MARGIN_CAP() override { return query("RDCP"); }
    ResultSet READ_SW_MARGIN_ERR() override { return query("RDSW"); }
    MarginingRun RUN_HW_LANE_MARGINING(int port, bool lane0, bool lane1, TestedLane lane,
                                       MarginTest test, MarginSide side, int berLevel,
                                       bool optionalRange,
                                       MarginIndependent independent) override {
        log_.push_back("RHMG port=" + n(port) + " l0=" + b(lane0) + " l1=" + b(lane1) +
                       " lane=" + n(laneCode(lane)) + " test=" + n(int(test)) +
                       " side=" + n(int(side)) + " ber=" + n(berLevel) +
                       " optional=" + b(optionalRange) + " independent=" + n(int(independent)));
        if (failRxCompliance) throw EngineExit{1};
        return {{}, retimers};
    }
    MarginingRun RUN_SW_LANE_MARGINING(int port, TestedLane lane, MarginTest test,
                                       MarginSide side, bool optionalRange, int offset,
                                       ErrorCounter counter) override {
        log_.push_back("RSMG port=" + n(port) + " lane=" + n(laneCode(lane)) +
                       " test=" + n(int(test)) + " side=" + n(int(side)) +
                       " optional=" + b(optionalRange) + " offset=" + n(offset) +
                       " counter=" + n(int(counter)));
        if (failRxCompliance) throw EngineExit{1};
        return {{}, retimers};
    }
    void CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) override {
        log_.push_back("CONTROLLER_INIT check=" + b(checkLinkStat) +
                       " skip=" + b(skipPDexecutionCheck));
    }
    std::string semaphoreRead(const std::string& text) override {
        log_.push_back("prompt " + text);
        if (consolePrompts) return Device::semaphoreRead(text);
        std::string a = answers.empty() ? "" : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }

private:
    static std::string n(int v) { return std::to_string(v); }
    static std::string b(bool v) { return v ? "1" : "0"; }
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
    ResultSet counting(const char* what, int port, TestedLane lane, dutType_Enum dutType, int ret) {
        log_.push_back(std::string(what) + " port=" + n(port) + " lane=" + n(laneCode(lane)) +
                       " dut=" + n(int(dutType)) + " ret=" + n(ret));
        return {};
    }
    // The engine-wide values a margining query reads.
    ResultSet query(const char* what) {
        log_.push_back(std::string(what) + " dut=" + n(int(engine_.dutType)) +
                       " ret=" + (engine_.retimersCtr ? n(*engine_.retimersCtr) : "none"));
        return {};
    }
    Log& log_;
};

struct Bench {
    Log log;
    NullSideband sideband;
    LoggingClock clock{log};
    std::ostringstream out;
    EngineValues engine;
    std::unique_ptr<RecordingDevice> dut;

    explicit Bench(const std::vector<std::string>& argv) {
        std::ostringstream o, e;
        engine = deriveEngineValues(parseCommandLine(argv, o, e));
        dut = std::make_unique<RecordingDevice>(sideband, engine, clock, out, log);
    }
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

struct RowCase {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> answers;
    Log expected;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class Rows : public testing::TestWithParam<RowCase> {};

TEST_P(Rows, CallTheDriverInOrder) {
    Bench bench(GetParam().argv);
    bench.dut->answers.assign(GetParam().answers.begin(), GetParam().answers.end());
    bench.engine.retimersCtr = 3;  // what start-up reads from the retimersCtr file
    EXPECT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.log, GetParam().expected);
}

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
                {"-O", "RUN_SW_LANE_MARGINING", "-L", "0", "-Mm", "R", "-Mf", "128", "-Me",
                 "STOP", "-Mi", "Either"},
                {},
                {"RSMG port=0 lane=0 test=1 side=1 optional=0 offset=128 counter=3"}},
        RowCase{"MarginCapabilities",
                {"-O", "READ_LANE_MARGIN_CAP", "-D", "All"},
                {},
                {"RDCP dut=2 ret=3"}},
        RowCase{"SwMarginErrors",
                {"-O", "READ_SW_MARGIN_ERR", "-L", "1", "-D", "Receptacle"},
                {},
                {"RDSW dut=1 ret=3"}},
        RowCase{"NothingChosen", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Progress, OperationLinesAroundTheRow) {
    Bench bench({"-O", "CONTROLLER_INIT"});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.out.str(),
              "Operation CONTROLLER_INIT started\nOperation CONTROLLER_INIT finished\n\n");
}

TEST(Progress, TestLinesAndTheTimedWait) {
    Bench bench({"-Tt", "RXBER", "-L", "0", "-Wt", "2"});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.out.str(),
              "Test RXBER started\nLock done, wait 2 sec\nTest RXBER finished\n\n");
}

TEST(Progress, NoFinishedLineAfterAFailure) {
    Bench bench({"-Tt", "RXBER", "-L", "0"});
    bench.dut->failRxCompliance = true;
    EXPECT_EQ(bench.run(), 1);
    EXPECT_EQ(bench.out.str(), "Test RXBER started\n");
}

TEST(Progress, NothingPrintedWithoutOperationOrTest) {
    Bench bench({});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.out.str(), "");
}

class RetimersCtrFile : public testing::Test {
protected:
    ScratchDir scratch;
    std::string sem() const { return (scratch.path / "semaphore.txt").string(); }
    std::string ctr() const { return retimersCtrPath(sem()); }
};

TEST_F(RetimersCtrFile, SetRxComplianceWritesTheCount) {
    std::ofstream(ctr()) << "9";
    Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", sem()});
    bench.dut->retimers = 12;
    ASSERT_EQ(bench.run(), 0);
    EXPECT_EQ(readTextFile(ctr()).value_or("<unreadable>"), "12");
    EXPECT_EQ(bench.engine.retimersCtr, 12);
}

TEST_F(RetimersCtrFile, FailedSetRxComplianceLeavesNoFile) {
    std::ofstream(ctr()) << "2";
    Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", sem()});
    bench.dut->failRxCompliance = true;
    EXPECT_EQ(bench.run(), 1);
    EXPECT_FALSE(fileExists(ctr()));
}

// The adapter is open by then: a file that cannot be removed or written
// ends in the driver's error exit, which resets the fixture.
TEST_F(RetimersCtrFile, FileFailuresEndInTheDriversErrorExit) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& ctrPath)> prepare;  // returns -Sp
        std::string message;
    };
    const std::string noDir = (scratch.path / "gone" / "semaphore.txt").string();
    for (const Case& c : {
             Case{"CannotRemove",
                  [&](const std::string& ctrPath) {
                      std::filesystem::create_directories(ctrPath + "/child");
                      return sem();
                  },
                  "\nERROR - cannot remove " + ctr()},
             Case{"CannotWrite", [&](const std::string&) { return noDir; },
                  "\nERROR - the retimer count file " + retimersCtrPath(noDir) +
                      " cannot be written - "},
         }) {
        Bench bench({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-Sp", c.prepare(ctr())});
        testing::internal::CaptureStderr();
        EXPECT_EQ(bench.run(), 1) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
        ASSERT_FALSE(bench.log.empty()) << c.name;
        EXPECT_EQ(bench.log.back(), "CONTROLLER_INIT check=0 skip=1") << c.name;
        EXPECT_EQ(bench.out.str().find("finished"), std::string::npos) << c.name;
    }
}

TEST_F(RetimersCtrFile, TestsKeepTheCountInMemory) {
    Bench bench({"-Tt", "RXBER", "-L", "0", "-Sp", sem()});
    ASSERT_EQ(bench.run(), 0);
    EXPECT_FALSE(fileExists(ctr()));
}

// With DUT type All a margining run hands its count to the margining
// queries of later runs; other types leave the file alone.
TEST_F(RetimersCtrFile, MarginingRunsWithAllHandTheCountOver) {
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
    EXPECT_FALSE(asv.log.empty());
    EXPECT_EQ(asv.log, plain.log);
    EXPECT_EQ(asv.out.str(), plain.out.str());
}

TEST(Failures, LibraryErrorOutsideTheRunnerEndsInTheDriversErrorExit) {
    Bench bench({"-Tt", "RXBER", "-L", "0"});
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
    bench.dut = std::make_unique<RecordingDevice>(bench.sideband, bench.engine, bench.clock,
                                                  bench.out, bench.log, closed);
    bench.dut->consolePrompts = true;
    EXPECT_EQ(bench.run(), 0);
    EXPECT_EQ(bench.log,
              (Log{"RXCM l0=0 l1=0 port=0 lane=0 dut=0 pattern=1 answer=1 mode=None",
                   "SBER port=0 lane=0 pattern=1 dut=0 ret=2",
                   "prompt Enter \"READ\" for read Burst and Continue or \"END\" to read Burst "
                   "and Exit",
                   "BBER port=0 lane=0 dut=0 ret=2", "CONTROLLER_INIT check=0 skip=0"}));
}

}  // namespace
}  // namespace tarvex
