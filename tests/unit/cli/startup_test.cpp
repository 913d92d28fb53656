// Start-up pieces that need no adapter: derived codes, transport debug flags,
// the tested-lane rule, what this build refuses, the semaphore directory.
#include "engine_startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <filesystem>
#include <fstream>

#include "cli.h"
#include "dispatch.h"
#include "engine_values.h"
#include "exits.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

// A command line and the checks on what is derived from it. The argv here holds options only, with
// no program name in front.
struct CodeCase {
    const char* name;
    std::vector<std::string> argv;
    std::function<void(const EngineValues&)> check;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class DerivedCodes : public testing::TestWithParam<CodeCase> {};

// Runs the real parser before deriving, so a case covers the option's spelling as well as its
// code. The parsed Args must also travel along inside the result, which the operation check
// samples.
TEST_P(DerivedCodes, FromOptionValues) {
    // The parser writes to these local streams, which keeps its text out of the test output. Their
    // content is not checked.
    std::ostringstream out, err;
    const Args args = parseCommandLine(GetParam().argv, out, err);
    const EngineValues e = deriveEngineValues(args);
    EXPECT_EQ(e.args.operation, args.operation);
    GetParam().check(e);
}

// Cases that cast to int pin the number behind an enumerator, such as 15 for SLOS1 or 3 for
// TxFrequencyVariation, so reordering an enum fails even though its names still compile. The other
// cases compare enumerators and leave the numbers free.
INSTANTIATE_TEST_SUITE_P(
    Values, DerivedCodes,
    testing::Values(
        CodeCase{"Defaults",
                 {},
                 [](const EngineValues& e) {
                     // With an empty command line, these are the values a run gets when no option
                     // is given.
                     EXPECT_EQ(e.pattern, Pattern_Enum::PRBS15);
                     EXPECT_EQ(e.dutType, dutType_Enum::Router);
                     EXPECT_EQ(e.marginingTest, MarginTest::Timing);
                     EXPECT_EQ(e.margin, MarginSide::LowLeft);
                     EXPECT_EQ(e.marginIndependent, MarginIndependent::Both);
                     EXPECT_EQ(e.errorCounter, ErrorCounter::Nop);
                     EXPECT_EQ(e.testedLane, TestedLane::Both);
                     EXPECT_EQ(laneCode(e.testedLane), 7) << "the code the metadata carries";
                     EXPECT_EQ(e.swapLanes, LaneSwap::None);
                     EXPECT_EQ(e.TxFFESwapDetectionMode, SwapDetectionMode::None);
                     EXPECT_FALSE(e.retimersCtr);
                 }},
        CodeCase{"SlosIsFifteen",
                 {"-Pa", "SLOS1"},
                 [](const EngineValues& e) { EXPECT_EQ(static_cast<int>(e.pattern), 15); }},
        CodeCase{"Sq128",
                 {"-Pa", "SQ128"},
                 [](const EngineValues& e) { EXPECT_EQ(static_cast<int>(e.pattern), 7); }},
        CodeCase{"DutTypes",
                 {"-D", "TxFrequencyVariation"},
                 [](const EngineValues& e) { EXPECT_EQ(static_cast<int>(e.dutType), 3); }},
        CodeCase{"Receptacle",
                 {"-D", "Receptacle"},
                 [](const EngineValues& e) { EXPECT_EQ(static_cast<int>(e.dutType), 1); }},
        CodeCase{"VoltageMarginHigh",
                 {"-Mt", "V", "-Mm", "H"},
                 [](const EngineValues& e) {
                     // H and R lead to the same HighRight side: H is given here with a voltage
                     // test, R in the next case without naming a test type.
                     EXPECT_EQ(e.marginingTest, MarginTest::Voltage);
                     EXPECT_EQ(e.margin, MarginSide::HighRight);
                 }},
        CodeCase{"RightMarginSameAsHigh",
                 {"-Mm", "R"},
                 [](const EngineValues& e) { EXPECT_EQ(e.margin, MarginSide::HighRight); }},
        CodeCase{"ErrorCounterClear",
                 {"-Me", "CLEAR"},
                 [](const EngineValues& e) { EXPECT_EQ(e.errorCounter, ErrorCounter::Clear); }},
        CodeCase{"ErrorCounterStart",
                 {"-Me", "START"},
                 [](const EngineValues& e) { EXPECT_EQ(e.errorCounter, ErrorCounter::Start); }},
        CodeCase{"ErrorCounterStop",
                 {"-Me", "STOP"},
                 [](const EngineValues& e) { EXPECT_EQ(e.errorCounter, ErrorCounter::Stop); }},
        CodeCase{"TestedLaneOne",
                 {"-L", "1"},
                 [](const EngineValues& e) { EXPECT_EQ(e.testedLane, TestedLane::Lane1); }},
        CodeCase{"TestedLaneZero",
                 {"-L", "0"},
                 [](const EngineValues& e) { EXPECT_EQ(e.testedLane, TestedLane::Lane0); }},
        CodeCase{"SwapLanesRouterAndRetimer",
                 {"-Sw", "Router+Retimer#2"},
                 [](const EngineValues& e) { EXPECT_EQ(e.swapLanes, LaneSwap::RouterAndRetimer2); }},
        CodeCase{"SwapLanesRetimer",
                 {"-Sw", "Retimer#2"},
                 [](const EngineValues& e) { EXPECT_EQ(e.swapLanes, LaneSwap::Retimer2); }},
        CodeCase{"UseLastDetection",
                 {"-Se", "UseLastDetection"},
                 [](const EngineValues& e) {
                     EXPECT_EQ(e.TxFFESwapDetectionMode, SwapDetectionMode::UseLastDetection);
                 }},
        CodeCase{"MarginIndependentMin",
                 {"-Mi", "Min"},
                 [](const EngineValues& e) { EXPECT_EQ(e.marginIndependent, MarginIndependent::Min); }},
        CodeCase{"MarginIndependentEither",
                 {"-Mi", "Either"},
                 [](const EngineValues& e) { EXPECT_EQ(e.marginIndependent, MarginIndependent::Either); }},
        CodeCase{
            "Copies",
            {"-P", "-Pr", "9", "-L0", "-G3", "-T", "-Dp", "17", "-X", "-E", "-Se", "ForceSwap"},
            [](const EngineValues& e) {
                // One command line mixes bare flags with options that take a value, so a flag that
                // swallowed its neighbour would show up here. "-L0" is a flag of its own and sets
                // lane0, unlike "-L" followed by "0", which selects the tested lane.
                EXPECT_TRUE(e.debugprint);
                EXPECT_EQ(e.preset, 9);
                EXPECT_TRUE(e.lane0);
                EXPECT_FALSE(e.lane1);
                EXPECT_TRUE(e.gen3_support);
                EXPECT_TRUE(e.tbt3_support);
                EXPECT_EQ(e.dutPort, 17);
                EXPECT_TRUE(e.xTalk);
                EXPECT_TRUE(e.earlyOperation);
                EXPECT_EQ(e.TxFFESwapDetectionMode, SwapDetectionMode::ForceSwap);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A usable text gives whole milliseconds; anything else gives nullopt, so a caller can tell a
// refused value from a short timeout.
TEST(FixtureTimeout, DecimalSecondsAboveZero) {
    using std::chrono::milliseconds;
    // Digits beyond the millisecond are cut, not rounded: 2.0009 s is 2000.9 ms and becomes 2000.
    // A decimal point needs digits on both sides, and a sign, an exponent, an empty text and zero
    // are refused. So is 9999999, which shows that there is an upper limit.
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"60", milliseconds(60000)}, {"0.5", milliseconds(500)}, {"1.25", milliseconds(1250)},
        {"2.0009", milliseconds(2000)}, {"0", std::nullopt},       {"0.0", std::nullopt},
        {"-1", std::nullopt},           {"1.", std::nullopt},       {".5", std::nullopt},
        {"1e3", std::nullopt},          {"", std::nullopt},         {"9999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fixtureTimeout(text), expected) << text;
}

// The mode selects two independent flags: Commands and Traffic set one each, Full sets both, and
// None and Disabled both mean neither.
TEST(TransportSettings, DebugFlagsFromSbDebugMode) {
    struct Row {
        const char* mode;
        bool commands;
        bool traffic;
    };
    for (const Row r :
         {Row{"None", false, false}, Row{"Disabled", false, false}, Row{"Commands", true, false},
          Row{"Traffic", false, true}, Row{"Full", true, true}}) {
        const auto s = transportSettings(r.mode);
        EXPECT_EQ(s.debugprint_UartCommands, r.commands) << r.mode;
        EXPECT_EQ(s.debugprint_UartTraffic, r.traffic) << r.mode;
        // Not governed by the mode: it must stay on even when both debug flags are off.
        EXPECT_TRUE(s.FullControllerOperation) << r.mode;
    }
}

// A case fills in operation or test and leaves the other empty; the first case leaves both empty.
struct LaneCase {
    const char* name;
    std::string operation;
    std::string test;
    bool rejected;
};
void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

class TestedLaneAll : public testing::TestWithParam<LaneCase> {};

// Args starts with its default tested lane, which stands for all lanes, so the first call shows
// whether the row accepts that. An assertion is used for the outcome so that a wrong one ends the
// case before the message is looked at.
TEST_P(TestedLaneAll, RejectedUnlessTheRowServesBothLanes) {
    Args a;
    a.operation = GetParam().operation;
    a.test = GetParam().test;
    const auto msg = testedLaneRejection(a);
    ASSERT_EQ(msg.has_value(), GetParam().rejected);
    if (msg) {
        EXPECT_EQ(*msg, "\n" + a.operation +
                            " operation doesn't support All lanes - only Lane0 or Lane1\n");
    }
    // The same run with a single lane must pass for every row, which ties the rejection to the
    // lane choice and not to the row itself.
    a.testedLane = "0";
    EXPECT_FALSE(testedLaneRejection(a));
}

// The transmitter, controller and margining runs accept both lanes, while the receiver, burst and
// error-counting runs need one. Similar names can differ: RUN_SW_LANE_MARGINING accepts both lanes
// but READ_SW_MARGIN_ERR does not. With nothing chosen there is nothing to reject.
INSTANTIATE_TEST_SUITE_P(
    Rows, TestedLaneAll,
    testing::Values(LaneCase{"Nothing", "", "", false},
                    LaneCase{"SetTxCompliance", "SET_TX_COMPLIANCE", "", false},
                    LaneCase{"ControllerInit", "CONTROLLER_INIT", "", false},
                    LaneCase{"ReadMarginCap", "READ_LANE_MARGIN_CAP", "", false},
                    LaneCase{"HwMargining", "RUN_HW_LANE_MARGINING", "", false},
                    LaneCase{"SwMargining", "RUN_SW_LANE_MARGINING", "", false},
                    LaneCase{"SetRxCompliance", "SET_RX_COMPLIANCE", "", true},
                    LaneCase{"StartBer", "START_BER_TEST", "", true},
                    LaneCase{"EndBer", "END_BER_TEST", "", true},
                    LaneCase{"EndBurst", "END_BURST_TEST", "", true},
                    LaneCase{"ReadBurst", "READ_BURST_TEST", "", true},
                    LaneCase{"EnterEi", "ENTER_EI_TEST", "", true},
                    LaneCase{"ReadSwMarginErr", "READ_SW_MARGIN_ERR", "", true},
                    LaneCase{"TestTx", "", "TX", false},
                    LaneCase{"TestTxFreqVarTrain", "", "TXFREQVARTRAIN", false},
                    LaneCase{"TestRxBer", "", "RXBER", true},
                    LaneCase{"TestRxBurst", "", "RXBURST", true},
                    LaneCase{"TestRxRl", "", "RXRL", true},
                    LaneCase{"TestRxFreqVar", "", "RXFREQVAR", true},
                    LaneCase{"TestSwapDetection", "", "TXFFE_SWAP_DETECTION", true},
                    LaneCase{"TestEnterEi", "", "ENTER_EI_TEST", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The names come from the option table, so a new choice is tested without being added here.
TEST(Availability, EveryChoiceHasARowAndUnbuiltRowsAreRefused) {
    for (const auto& row : optionTable()) {
        // Only these two options choose a run; the choices of the others are plain values and have
        // no row.
        if (row.dest != "operation" && row.dest != "test") continue;
        for (const auto& name : row.choices) {
            // A fresh Args for each name, so exactly one of operation and test is set.
            Args a;
            (row.dest == "operation" ? a.operation : a.test) = name;
            // An empty run means that the row is known but this build cannot execute it. The
            // expected result is read from the row, so the test holds whichever rows a build
            // includes.
            const bool built = row.dest == "operation" ? bool(findOperation(name)->run)
                                                        : bool(findTest(name)->run);
            const auto msg = unavailableMessage(a);
            EXPECT_EQ(msg.has_value(), !built) << name;
            if (msg) {
                // The name must stand directly before the text and a line end must follow; other
                // text may surround this part.
                EXPECT_NE(msg->find(name + " is not available in this build\n"), std::string::npos);
            }
        }
    }
    // Without an operation or test there is no row to refuse, and neither mode flag alone may
    // cause a refusal.
    Args a;
    EXPECT_FALSE(unavailableMessage(a));
    a.asvMode = true;
    EXPECT_FALSE(unavailableMessage(a));
    // Resets asvMode, so that corvaneMode is tested by itself.
    a = {};
    a.corvaneMode = true;
    EXPECT_FALSE(unavailableMessage(a));
}

// GoogleTest builds a new fixture for each test, so no test sees files left in another's scratch
// directory.
class SemaphoreDirectory : public testing::Test {
protected:
    ScratchDir scratch;
    FakeClock clock;

    // Turns the outcome into a number: 0 for a normal return, otherwise the status carried by
    // EngineExit. Another type of exception passes through and fails the test.
    int prepare(const std::string& path) {
        try {
            prepareSemaphoreDirectory(path, clock);
            return 0;
        } catch (const EngineExit& e) {
            return e.status;
        }
    }
};

// The first call finds neither a nor a/b and must create both. The second finds an old semaphore
// file and must remove that file alone, leaving its neighbour in place.
TEST_F(SemaphoreDirectory, CreatesMissingParentsAndRemovesALeftOver) {
    const auto dir = scratch.path / "a" / "b";
    EXPECT_EQ(prepare((dir / "sem.txt").string()), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    // The unnamed stream is closed at the end of the statement, so the file is written and no
    // longer open when prepare tries to remove it.
    std::ofstream(dir / "sem.txt") << "Done";
    std::ofstream(dir / "retimersCtr") << "2";
    EXPECT_EQ(prepare((dir / "sem.txt").string()), 0);
    EXPECT_FALSE(fs::exists(dir / "sem.txt"));
    EXPECT_TRUE(fs::exists(dir / "retimersCtr"));  // carried to the next run
}

// "semaphore.txt" alone lives in the current directory.
TEST_F(SemaphoreDirectory, PathWithoutDirectoryUsesTheCurrentOne) {
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the expectations; later tests then start from the usual place.
    const auto cwd = fs::current_path();
    fs::current_path(scratch.path);
    std::ofstream("semaphore.txt") << "x";
    const int status = prepare("semaphore.txt");
    // Must be read before changing back, because the relative name would otherwise refer to a file
    // in the old directory.
    const bool gone = !fs::exists("semaphore.txt");
    fs::current_path(cwd);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(gone);
}

// Four ways to be unusable: a parent that is a plain file, a path that is itself a directory, a
// path ending in a slash and so without a file name, and an empty path.
TEST_F(SemaphoreDirectory, UnusablePathsEndWithStatusOne) {
    std::ofstream(scratch.path / "plainfile") << "";
    fs::create_directories(scratch.path / "isdir");
    for (const auto& bad :
         {(scratch.path / "plainfile" / "sem.txt").string(), (scratch.path / "isdir").string(),
          (scratch.path / "newdir/").string(), std::string()}) {
        // GoogleTest allows one stderr capture at a time, so each round must fetch its text before
        // the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(prepare(bad), 1) << bad;
        const auto err = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(err.rfind("ERROR - ", 0), 0u) << err;
    }
    // A refusal must leave the disk as it was: the existing directory stays, and newdir is not
    // created. The missing file name therefore has to be noticed before any directory is made.
    EXPECT_TRUE(fs::is_directory(scratch.path / "isdir"));
    EXPECT_FALSE(fs::exists(scratch.path / "newdir"));
}

#ifndef _WIN32
// Built only outside Windows, since setenv, unsetenv and TMPDIR belong to POSIX systems.
TEST(DefaultSemaphorePath, FollowsTheTemporaryDirectory) {
    ScratchDir scratch;
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old serves only to
    // tell whether the variable was set.
    const std::string saved = old ? old : "";
    // The added slash checks the joining: a directory given as "/x/" must yield
    // "/x/semaphore.txt", not a doubled slash.
    setenv("TMPDIR", (scratch.path.string() + "/").c_str(), 1);
    const auto path = defaultSemaphorePath();
    // An unset variable is removed again instead of being left empty. Restoring comes before the
    // expectation, so the environment is back in order whatever the result.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(path, scratch.path.string() + "/semaphore.txt");
}
#endif

}  // namespace
}  // namespace tarvex
