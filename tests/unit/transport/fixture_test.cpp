// The fixture-controller commands: the flag passed, the success lines, the
// failure messages through the transport's error exit, and start failures.
#include "connection_test_support.h"

namespace tarvex::test {
namespace {

// Adds a two-device bench and a fake clock to the shared connection set-up. A test opens its
// connection either with open(), which finds the bench by its selector, or with openRecorded(),
// which injects the driver and clears what the opening left behind.
class FixtureControl : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        // The base set-up runs first because it creates the controller link and points config_ at
        // the test's streams. The selector set here serves the tests that call open() directly.
        useBench(bench_);
    }

    // Opened through an injected driver and a clock that only adds up pauses.
    std::unique_ptr<FTDI> openRecorded(TransportSettings settings = {}) {
        config_.makeDriver = [this] { return makeAdapterDriver(bench_.selector()); };
        // This selector leads to no bench, so a successful opening shows that the driver came from
        // makeDriver.
        config_.adapterSelector = "sim:/nonexistent/not-this-one";
        config_.clock = &clock_;
        std::unique_ptr<FTDI> con;
        // Opening runs the controller too. capture drains the text it printed and the log is
        // removed below, so what a test reads later comes from its own commands. If the opening
        // exits, con stays null.
        const Outcome o = capture([&] { con = open(false, std::nullopt, settings); });
        // This check is non-fatal because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_FALSE(o.exitStatus) << o.err;
        clearControllerLog();
        return con;
    }

    BenchPeer bench_{"A", "B"};
    FakeTime clock_;
};

// status and err are separate because a failure can be tolerated: ConnectFailureSkipped has status
// 3 but an empty err, so it is judged as a success.
struct CommandCase {
    const char* name;
    std::function<void(FTDI&)> call;
    const char* flag;
    int status;  // the controller's exit status
    std::string out;
    std::string err;  // empty: the command succeeds
    // Seconds of fake time, so a one second pause is checked without being waited for.
    double pause = 0;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ControllerCommand : public FixtureControl,
                          public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControllerCommand, RunsProgramAndJudgesStatus) {
    const auto& c = GetParam();
    auto con = openRecorded();
    // The rule is written after the opening, whose own controller runs must succeed. Status 0
    // needs no rule, since the fake controller returns 0 when none matches.
    if (c.status != 0) controllerFails(c.flag, c.status);
    const Outcome o = capture([&] { c.call(*con); });
    // The whole log is compared, so the program must have been started once and with one argument;
    // two would be logged as "<2 arguments>".
    EXPECT_EQ(controllerLog(), std::string(c.flag) + "\n");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // The run ends with status 1 whatever the controller returned: 2, 3 and 4 in the table all
    // become 1.
    EXPECT_EQ(o.exitStatus, c.err.empty() ? std::nullopt : std::optional<int>(1));
    EXPECT_EQ(o.exitMessage, c.err);
    EXPECT_EQ(o.exitFailure, c.err.empty() ? std::nullopt : std::optional(Failure::Fixture));
    // slept counts from the clock's creation, so the opening must not have paused either.
    // DisconnectFails expects 0 because the exit comes before the pause.
    EXPECT_EQ(clock_.slept, seconds(c.pause));
    if (!c.err.empty()) {
        EXPECT_TRUE(bench_.waitForClose(std::chrono::seconds(2)));
    }
}

// Texts are compared whole, with their line breaks and trailing blanks. A failing row expects the
// closing line where the success line would be, while a tolerated failure prints the same success
// line as a real one.
const CommandCase kCommands[] = {
    {"MuxEnable", [](FTDI& f) { f.PD_SBU_MUX_enable(true); }, "-pd_sbu_mux_enable", 0,
     "SBU MUX Enabled\n", ""},
    {"MuxDisableFails", [](FTDI& f) { f.PD_SBU_MUX_enable(false); }, "-pd_sbu_mux_disable", 2,
     "FTDI Connection Closed\n",
     "\nERROR: PD SBU MUX Disable - Halden Controller Execution Fail, exiting. \n"},
    {"Connect", [](FTDI& f) { f.PD_CableConnect(true); }, "-connect_porta", 0, "PD CONNECT\n", ""},
    {"ConnectFails", [](FTDI& f) { f.PD_CableConnect(true); }, "-connect_porta", 3,
     "FTDI Connection Closed\n",
     "\nERROR: PD CONNECT FAILED - Halden Controller Execution Fail, exiting. \n"},
    {"ConnectFailureSkipped", [](FTDI& f) { f.PD_CableConnect(true, true); }, "-connect_porta", 3,
     "PD CONNECT\n", ""},
    {"DisconnectPausesOneSecond", [](FTDI& f) { f.PD_CableConnect(false); }, "-disconnect_porta", 0,
     "PD DISCONNECT\n", "", 1.0},
    {"DisconnectFails", [](FTDI& f) { f.PD_CableConnect(false); }, "-disconnect_porta", 1,
     "FTDI Connection Closed\n",
     "\nERROR: PD DISCONNECT FAILED - Halden Controller Execution Fail, exiting. \n"},
    {"DisconnectFailureSkipped", [](FTDI& f) { f.PD_CableConnect(false, true); },
     "-disconnect_porta", 1, "PD DISCONNECT\n", "", 1.0},
    {"ModeTbt3", [](FTDI& f) { f.PD_Set_mode(true); }, "-high_speed_config_tbt3_only", 0,
     "PD SET TBT3\n", ""},
    {"ModeUsb4Fails", [](FTDI& f) { f.PD_Set_mode(false); }, "-high_speed_config_usb4_only", 4,
     "FTDI Connection Closed\n",
     "\nERROR: PD SET USB4 FAILED - Halden Controller Execution Fail, exiting. \n"},
    {"ResetFails", [](FTDI& f) { f.PD_reset(); }, "-reset_to_default", 1,
     "FTDI Connection Closed\n",
     "\nERROR: {PD RESET FAILED - Halden Controller Execution Fail, exiting. \n"},
};

// The row name becomes part of the test name, from which SetUp builds the scratch folder, so names
// must be unique.
INSTANTIATE_TEST_SUITE_P(Fixture, ControllerCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixtureControl, FailingMuxEnableDuringOpeningClosesAdapter) {
    controllerFails("-pd_sbu_mux_enable", 3);
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "\nERROR: PD SBU MUX Enable - Halden Controller Execution Fail, exiting. \n");
    // The opening lists the bench's two names before it enables the mux, so both appear although
    // the opening fails.
    EXPECT_EQ(o.out,
              "FTDI Init Started...\nConnected FTDI devices:\nA\nB\n\nFTDI Connection Closed\n");
    EXPECT_TRUE(bench_.waitForClose(std::chrono::seconds(2)));
}

// A program that never ends is stopped at the limit and judged like one
// that failed: the step's message, or tolerated where the check is skipped.
TEST_F(FixtureControl, ProgramThatNeverEndsIsStoppedAtTheLimit) {
    // Long enough for the opening's own controller runs on a loaded machine
    // under the sanitizers, which must not be stopped.
    config_.fixtureTimeout = std::chrono::milliseconds(1500);
    // The limit is printed in seconds: 1500 ms reads "1.5 s".
    const std::string stopped =
        "\nERROR: the fixture controller program did not end within 1.5 s of -connect_porta and "
        "was stopped\n";
    for (const bool skipCheck : {false, true}) {
        // Each round needs a new connection, since the exit in the first round closes the old one.
        auto con = openRecorded();
        ASSERT_TRUE(con);
        controllerHangs("-connect_porta");
        // Real time is measured here, because the controller is a real process and clock_ does not
        // move with it. Five seconds leaves room above the 1.5 s limit.
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = capture([&] { con->PD_CableConnect(true, skipCheck); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(o.exitStatus, skipCheck ? std::nullopt : std::optional<int>(1));
        EXPECT_EQ(o.exitFailure, skipCheck ? std::nullopt : std::optional(Failure::Fixture));
        // The stop is reported in both rounds; the step's own failure message follows it only when
        // the check is not skipped.
        EXPECT_EQ(o.err, skipCheck ? stopped
                                   : stopped + "\nERROR: PD CONNECT FAILED - Halden Controller "
                                               "Execution Fail, exiting. \n");
        EXPECT_EQ(o.out, skipCheck ? "PD CONNECT\n" : "FTDI Connection Closed\n");
        std::filesystem::remove(controller_ + ".fail");
    }
}

TEST_F(FixtureControl, ProgramThatCannotStart) {
    // Present but not executable: the start itself fails.
    const std::string notProgram = dir_ + "/not-a-program";
    // The content is a valid script, so the missing execute permission is what makes the start
    // fail.
    std::ofstream(notProgram) << "#!/bin/sh\nexit 0\n";
    ::chmod(notProgram.c_str(), 0644);
    config_.fixtureProgram = notProgram;
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err,
              "ERROR - PD_SBU_MUX_enable command, Halden_KR_Controller_GUI.exe Failed - Permission "
              "denied");
    EXPECT_EQ(o.exitMessage, o.err);
    EXPECT_EQ(o.exitFailure, Failure::Fixture);
    // A search is enough here, as the opening has already printed other lines.
    EXPECT_NE(o.out.find("FTDI Connection Closed\n"), std::string::npos);
}

TEST_F(FixtureControl, OperatorDrivenFixture) {
    auto con = openRecorded({false, false, false});
    EXPECT_EQ(controllerLog(), "");
    // Two empty lines are the operator's answers, one for each cable prompt below.
    in_.str("\n\n");
    const Outcome o = capture([&] {
        con->PD_SBU_MUX_enable(true);
        con->PD_CableConnect(false);
        con->PD_Set_mode(true);
        con->PD_CableConnect(true);
        con->PD_reset();
    });
    EXPECT_EQ(o.out,
              "PD: Please Disconnect the cable\nSkip PD Set Mode\nPD: Please Connect the cable\nPD "
              "RESET\n");
    // Of the five calls, only the reset still starts the program; the mux call prints nothing
    // either.
    EXPECT_EQ(controllerLog(), "-reset_to_default\n");
    // An operator's disconnect does not add the one second pause of the controller's.
    EXPECT_EQ(clock_.slept, Clock::duration::zero());
}

}  // namespace
}  // namespace tarvex::test
