// The engine's entry end to end: command-line refusals, the run without an
// operation, CONTROLLER_INIT, the retimersCtr hand-over between runs.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// The engine's stdout from its start up to the first mux switch. Both PlainRun rows and the
// CONTROLLER_INIT test compare whole outputs built on it, so one reworded start-up line fails all
// three.
const std::string kOpening =
    "FTDI Init Started...\n"
    "Connected FTDI devices:\n"
    "Dual RS232-HS A\n"
    "Dual RS232-HS B\n"
    "\n"
    "SBU MUX Enabled\n";

// Refused before anything is touched: no semaphore directory, no adapter.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* errStart;               // stderr begins with this
    const char* errHas;                 // and holds this
    // Left at nullptr, no file is laid out. A string is written to retimersCtr as it stands before
    // the engine starts.
    const char* retimersCtr = nullptr;  // content of a retimersCtr file laid out first
    // The expected existence of the semaphore directory after the run, compared in both
    // directions: a row with false fails if the engine created it.
    bool semaphoreDirPrepared = false;  // refused only after start-up step 7
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

// The bench is started although no row should reach it. With an adapter there to be opened,
// adapterOpened() being false shows that the engine stopped by itself.
TEST_P(Refusals, EndBeforeTheAdapterIsOpened) {
    const auto& c = GetParam();
    World w;
    w.startBench();
    if (c.retimersCtr) {
        // An ofstream creates a file but not its directory, so the directory comes first. This
        // also means that for a row with a retimersCtr text the directory exists whatever the
        // engine does.
        fs::create_directories(fs::path(w.semaphore()).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the engine starts.
        std::ofstream(w.sibling("retimersCtr")) << c.retimersCtr;
    }
    const auto r = w.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix test. The errHas check below accepts a match at any position.
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_FALSE(w.adapterOpened());
    EXPECT_EQ(fs::exists(fs::path(w.semaphore()).parent_path()), c.semaphoreDirPrepared);
}

// Rows with status 2 are refused by the parser, which prints the usage first. Rows with status 1
// parse well and fail a later check. The two OneLane rows pass no -L and are still told that All
// lanes are not supported, so leaving -L out counts as All. With -Tt instead of -O the message has
// no operation name, hence the blank before "operation".
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusals,
    testing::Values(
        RefusalCase{"OutOfRange", {"-Dp", "64"}, 2, "Usage: TarvexToolCLI.exe", "-Dp/--PortDUT"},
        RefusalCase{"NegativeWaitTime",
                    {"-Tt", "RXBER", "-L", "0", "-Wt", "-3"},
                    2,
                    "Usage: TarvexToolCLI.exe",
                    "error: -Wt/--WaitTime"},
        RefusalCase{"BothVariants",
                    {"-asv", "-QN5"},
                    2,
                    "Usage: TarvexToolCLI.exe",
                    "-asv/--AshgroveMode excludes -QN5/--QN5Mode"},
        RefusalCase{"UnknownOption", {"-Zz"}, 2, "Usage: TarvexToolCLI.exe", "-Zz"},
        RefusalCase{"OperationNeedsOneLane",
                    {"-O", "START_BER_TEST"},
                    1,
                    "\nSTART_BER_TEST operation doesn't support All lanes - only Lane0 or Lane1\n",
                    ""},
        RefusalCase{"TestNeedsOneLane",
                    {"-Tt", "RXBER"},
                    1,
                    "\n operation doesn't support All lanes - only Lane0 or Lane1\n",
                    ""},
        RefusalCase{"NoRetimersCtrFile",
                    {"-O", "END_BER_TEST", "-L", "0"},
                    1,
                    "\nERROR - ",
                    "/sem/retimersCtr",
                    nullptr,
                    true},
        RefusalCase{"RetimersCtrNotANumber",
                    {"-O", "START_BER_TEST", "-L", "1"},
                    1,
                    "\nERROR - ",
                    "/sem/retimersCtr",
                    "two",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// No bench is started, since help must end before an adapter is needed. The text is sampled at
// three places rather than compared whole, so adding an option does not break the test.
TEST(Help, PrintsAndEndsWithZero) {
    World w;
    const auto r = w.run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: TarvexToolCLI.exe [-h]", 0), 0u);
    EXPECT_NE(r.out.find("\nUSB4 Compliance Tests\n"), std::string::npos);
    EXPECT_NE(r.out.find("  -Se,--TxFFESwapDetectionEnabledMode TEXT"), std::string::npos);
}

struct PlainRunCase {
    const char* name;
    std::vector<std::string> args;
    // The path belongs to the World made inside the test body and is not known when the table is
    // built, hence the placeholder.
    std::string expectedOut;  // "%SP%" stands for the semaphore path
};
void PrintTo(const PlainRunCase& c, std::ostream* os) { *os << c.name; }

class PlainRun : public testing::TestWithParam<PlainRunCase> {};

// Without -O and -Tt the adapter is opened, the DUT identified, and closed.
TEST_P(PlainRun, OpensIdentifiesAndCloses) {
    World w;
    w.startBench();
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    // Plants a stale semaphore file. Without it the check below that the file is gone would also
    // pass for an engine that never removes one.
    std::ofstream(w.semaphore()) << "left over";
    const auto r = w.run(GetParam().args);
    std::string expected = GetParam().expectedOut;
    // Replaces the first occurrence only, so a row can hold the placeholder once; 4 is its length.
    // A row without it is compared unchanged.
    if (const auto at = expected.find("%SP%"); at != std::string::npos)
        expected.replace(at, 4, w.semaphore());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(fs::exists(w.semaphore()));
    // The identifier reads: vendor (register 0) then device (register 1), two bytes each.
    std::vector<std::pair<int, int>> reads;
    // Keeps the reads addressed to the router frame "AT" and drops writes. The whole list is
    // compared, so an extra, missing or reordered read fails the test.
    for (const auto& e : w.events("rx"))
        if (e.at("frame") == "AT" && !e.at("write").get<bool>())
            reads.emplace_back(e.at("addr").get<int>(), e.at("len").get<int>());
    EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
}

// The echo row also expects -Sp with the semaphore path, which the row itself does not pass. Its
// -Nf value shows up again in the "FTDI Init Done" line, where the default run prints None.
INSTANTIATE_TEST_SUITE_P(
    NoOperation, PlainRun,
    testing::Values(
        PlainRunCase{"Defaults",
                     {},
                     kOpening + "FTDI Init Done, FTDI Name: None\nConnected DUT: 5678-1234\n\n"
                                "FTDI Connection Closed\n"},
        // -P echoes the arguments; -V changes nothing in the engine.
        PlainRunCase{"EchoAndVersionFlag",
                     {"-P", "-V", "-Nf", "Dual RS232-HS B"},
                     "-P -V -Nf Dual RS232-HS B -Sp %SP%\n\n" + kOpening +
                         "FTDI Init Done, FTDI Name: Dual RS232-HS B\nConnected DUT: 5678-1234\n\n"
                         "FTDI Connection Closed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// -U: "Commands" prints the transactions, "Traffic" the bytes, "Full" both.
struct DebugCase {
    const char* name;
    const char* mode;
    bool commands;
    bool traffic;
};
void PrintTo(const DebugCase& c, std::ostream* os) { *os << c.name; }

class SidebandDebug : public testing::TestWithParam<DebugCase> {};

// No operation is given: the identifier reads made after opening are enough sideband traffic to
// print.
TEST_P(SidebandDebug, PrintsWhatItsModeSays) {
    World w;
    w.startBench();
    const auto r = w.run({"-U", GetParam().mode});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each comparison sets "was it found" against the flag, so output that should be absent is
    // checked as well. For "Traffic" (false, true) a "Tx UART" line is a failure and a "Tx-->"
    // line is required.
    EXPECT_EQ(r.out.find("\nTx UART: ") != std::string::npos, GetParam().commands) << r.out;
    EXPECT_EQ(r.out.find("\nRx UART: ") != std::string::npos, GetParam().commands) << r.out;
    // The doubled backslash makes this the printed characters \xfe, not a raw byte: the engine
    // writes traffic in escaped form.
    EXPECT_EQ(r.out.find("\n     Tx-->:\\xfe") != std::string::npos, GetParam().traffic) << r.out;
    EXPECT_EQ(r.out.find("\n     Rx<--:\\x") != std::string::npos, GetParam().traffic) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, SidebandDebug,
                         testing::Values(DebugCase{"Disabled", "Disabled", false, false},
                                         DebugCase{"Commands", "Commands", true, false},
                                         DebugCase{"Traffic", "Traffic", false, true},
                                         DebugCase{"Full", "Full", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reset runs its fixture sequence without reading the identifier or
// checking the link, so it works with a DUT that does not answer, and it sets
// USB4 mode whatever -T says.
TEST(ControllerInit, ResetsTheFixtureWithoutSidebandTraffic) {
    World w;
    w.startBench({{"faults", {{"silent_after", 0}}}});
    const auto r = w.run({"-O", "CONTROLLER_INIT", "-T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so a "Connected DUT" line would fail here. "SBU MUX Enabled"
    // occurs twice, once in kOpening and once in the reset.
    EXPECT_EQ(r.out, kOpening +
                         "FTDI Init Done, FTDI Name: None\n\n"
                         "Operation CONTROLLER_INIT started\n"
                         "CONTROLLER_INIT starting\n"
                         "PD DISCONNECT\n"
                         "SBU MUX Enabled\n"
                         "PD SET USB4\n"
                         "PD CONNECT\n"
                         "CONTROLLER_INIT done\n\n"
                         "Operation CONTROLLER_INIT finished\n\n"
                         "FTDI Connection Closed\n");
    // The first flag comes from start-up, the other four from the reset, in the order of the PD
    // and SBU lines above.
    EXPECT_EQ(w.fixtureFlags(), (std::vector<std::string>{
                                    "-pd_sbu_mux_enable", "-disconnect_porta", "-pd_sbu_mux_enable",
                                    "-high_speed_config_usb4_only", "-connect_porta"}));
    EXPECT_TRUE(w.events("rx").empty());
}

// Separate runs hand the retimer count on through the retimersCtr file.
TEST(RetimersCtr, HandedOverBetweenRuns) {
    World w;
    // The rule fixes what retimer 2 returns for EBER. The low end 0x1000 is the 4096 printed as
    // Ret2_DWCTR and the 2 in the top 16 bits is Ret2_ERRCTR. With 32 bits per counted word the
    // rate is 2 / (4096 * 32) = 1.53e-05, the Ret2_BER expected below.
    w.startBench({{"dut", {{"retimers", 2}}},
                  {"operations", json::array({{{"opcode", "EBER"},
                                               {"target", "retimer2"},
                                               {"data", "0x0002000000001000"}}})}});
    // The three runs share one World and one bench, so the file and the bench's state carry over.
    // This first run must succeed, as it writes the count that the next two rely on.
    const auto set = w.run({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-L0", "-D", "All"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(
        inOrder(set.out, {"Operation SET_RX_COMPLIANCE started", "RT Broadcast done (2 retimers)",
                          "Operation SET_RX_COMPLIANCE finished\n\n", "FTDI Connection Closed"}));
    std::ifstream f(w.sibling("retimersCtr"));
    std::string content((std::istreambuf_iterator<char>(f)), {});
    // The file holds the bare digit, without a newline.
    EXPECT_EQ(content, "2");

    // Nothing on this command line says that there are two retimers; the Retimer#2 line can appear
    // only if the count was taken from the file.
    const auto start = w.run({"-O", "START_BER_TEST", "-L", "0", "-D", "All"});
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_TRUE(
        inOrder(start.out, {"Retimer#1: START_BER_TEST done", "Retimer#2: START_BER_TEST done",
                            "Router: START_BER_TEST done", "Operation START_BER_TEST finished"}));

    const auto end = w.run({"-O", "END_BER_TEST", "-L", "0", "-D", "All"});
    ASSERT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(inOrder(
        end.out, {"\nDWCTR:", "\nERRCTR:0\nBER:", "\nRet1_DWCTR:", "\nRet2_DWCTR:4096\n",
                  "Ret2_ERRCTR:2\nRet2_BER:1.53e-05\n\n", "Operation END_BER_TEST finished"}));

    const auto ops = w.operations();
    // The operations of all three runs are in one list. The last six are three from START_BER_TEST
    // and three from END_BER_TEST; what SET_RX_COMPLIANCE did before them is left out.
    const std::vector<std::string> tail(ops.end() - 6, ops.end());
    // The order differs by design of the operations: starting goes through the retimers first and
    // ends at the router, ending begins at the router.
    EXPECT_EQ(tail, (std::vector<std::string>{"SBER retimer1 0x200", "SBER retimer2 0x200",
                                              "SBER router 0x200", "EBER router 0x0",
                                              "EBER retimer1 0x0", "EBER retimer2 0x0"}));
}

// A failed SET_RX_COMPLIANCE leaves no count behind for the next run.
TEST(RetimersCtr, FailedReceiverComplianceRemovesTheOldFile) {
    World w;
    w.startBench({{"operations", json::array({{{"opcode", "RXCM"}, {"code", "ERR "}}})}});
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    // An old count must be there beforehand, or the check that the file is gone could not tell
    // removal from never having been written.
    std::ofstream(w.sibling("retimersCtr")) << "1";
    const auto r = w.run({"-O", "SET_RX_COMPLIANCE", "-L", "0", "-L0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(w.sibling("retimersCtr")));
    EXPECT_EQ(r.out.find("Operation SET_RX_COMPLIANCE finished"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::e2e
