// Failures inside a run end in the driver's error exit (message, optional
// acknowledgement, controller reset, connection closed, status 1), or in the
// transport's own exit for fixture-controller failures.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// The reset's fixture calls in order, matching the four lines PD DISCONNECT, SBU MUX Enabled, PD
// SET USB4 and PD CONNECT in its output.
const std::vector<std::string> kResetFlags = {"-disconnect_porta", "-pd_sbu_mux_enable",
                                              "-high_speed_config_usb4_only", "-connect_porta"};

// Checks what the error exits have in common. The caller compares stderr itself, since the message
// differs, and passes as finishedLine the success line that must not appear.
void expectErrorExitRan(const World& w, const Result& r, const std::string& finishedLine) {
    EXPECT_EQ(r.status, 1);
    // The middle fragment spans four lines, so no other output may come between the reset's steps.
    EXPECT_TRUE(inOrder(r.out, {"CONTROLLER_INIT starting",
                                "PD DISCONNECT\nSBU MUX Enabled\nPD SET USB4\nPD CONNECT\n",
                                "CONTROLLER_INIT done\n\nFTDI Connection Closed\n"}))
        << r.out;
    // 23 is the length of "FTDI Connection Closed\n", so nothing may be printed after it.
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "FTDI Connection Closed\n");
    EXPECT_EQ(r.out.find(finishedLine), std::string::npos);
    // The fixture is left connected: the reset's flags are the last ones.
    const auto flags = w.fixtureFlags();
    // Ends the helper here if there are too few flags, since end() - 4 below would then point
    // before the start of the list. The 4 must stay equal to the size of kResetFlags.
    ASSERT_GE(flags.size(), kResetFlags.size());
    EXPECT_EQ(std::vector<std::string>(flags.end() - 4, flags.end()), kResetFlags);
}

// Completion codes and the timeout of one port operation. START_BER_TEST as
// an operation needs no link bring-up, so each case is quick.
struct CodeCase {
    const char* name;
    // One entry of the bench's operations list: the opcode it applies to, the code to answer with
    // and, if given, the target.
    json rule;
    std::vector<std::string> extraArgs;
    std::string err;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class CompletionCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(CompletionCodes, EndInTheErrorExit) {
    World w;
    w.startBench({{"dut", {{"retimers", 1}}}, {"operations", json::array({GetParam().rule})}});
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    // START_BER_TEST takes the retimer count from this file and is refused before the adapter is
    // opened if it cannot be read as a number. The 1 agrees with the bench's single retimer.
    std::ofstream(w.sibling("retimersCtr")) << "1";
    std::vector<std::string> args{"-O", "START_BER_TEST", "-L", "0"};
    args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
    const auto r = w.run(args);
    EXPECT_EQ(r.err, GetParam().err);
    expectErrorExitRan(w, r, "Operation START_BER_TEST finished");
}

// The hex numbers in the messages are the four code characters read as a little-endian word: "ERR
// " is 45 52 52 20, hence 0x20525245, "!CMD" gives 0x444d4321 and the opcode "SBER" 0x52454253.
// "never" leaves the operation without completion, which ends in the timeout message. In the last
// row the rule is limited to retimer1, which the message calls RT(0).
INSTANTIATE_TEST_SUITE_P(
    Operation, CompletionCodes,
    testing::Values(
        CodeCase{"Err",
                 {{"opcode", "SBER"}, {"code", "ERR "}},
                 {},
                 "\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (AT : START_BER_TEST)    "
                 "!!!!\n"},
        CodeCase{
            "Unsupported",
            {{"opcode", "SBER"}, {"code", "!CMD"}},
            {},
            "\n!!!!    ERROR 0x444d4321- UNSUPPORTED OPERATION (AT : START_BER_TEST)    !!!!\n"},
        CodeCase{"Unknown",
                 {{"opcode", "SBER"}, {"code", "0x12345678"}},
                 {},
                 "\n!!!!    UNKNOWN OPERATION ERROR    !!!!   (operation  AT : START_BER_TEST, "
                 "opcode:0x52454253,  returned:0x12345678)\n"},
        CodeCase{"Timeout",
                 {{"opcode", "SBER"}, {"code", "never"}},
                 {},
                 "\nERROR: AT Operation START_BER_TEST: Set Operation Timeout\n"},
        CodeCase{"RetimerNextToTheTester",
                 {{"opcode", "SBER"}, {"target", "retimer1"}, {"code", "ERR "}},
                 {"-D", "Receptacle"},
                 "\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (RT(0) : START_BER_TEST) "
                 "   !!!!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without -Ex the error exit resets at once; with it, it holds the link until
// the operator acknowledges, on the console or by deleting the semaphore file.
class ErrorExit : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each gets its own World and bench.
    World w;
    void SetUp() override {
        w.startBench({{"operations", json::array({{{"opcode", "RXCM"}, {"code", "ERR "}}})}});
    }
    // The same text for all three tests: how the exit is acknowledged must not change the message.
    static constexpr const char* kErr =
        "\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (AT : SET_RX_COMPLIANCE)    "
        "!!!!\n";
    static constexpr const char* kAck = "Pending Ack for Disconnect and Exit\n";

    // Waits for the acknowledgement prompt and checks that the engine holds.
    void expectHeldAt(Process& p) {
        // A failed ASSERT returns from this helper but not from the calling test, which then goes
        // on to acknowledge.
        ASSERT_TRUE(p.waitForOutput(kAck, 20s)) << p.out() << p.err();
        // Gives an engine that does not wait the time to exit or start its reset, so that the
        // checks below would notice.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(p.running());
        EXPECT_EQ(p.out().find("CONTROLLER_INIT starting"), std::string::npos);
        // A completed reset ends in the same flag, so this check counts together with the one
        // above that no reset has started.
        EXPECT_EQ(w.fixtureFlags().back(), "-connect_porta");  // still the bring-up's connect
    }
};

TEST_F(ErrorExit, ResetsWithoutAcknowledgement) {
    const auto r = w.run({"-Tt", "RXRL", "-L", "0", "-L0"});
    EXPECT_EQ(r.err, kErr);
    EXPECT_EQ(r.out.find(kAck), std::string::npos);
    expectErrorExitRan(w, r, "Test RXRL finished");
}

TEST_F(ErrorExit, ConsoleAcknowledgementWithEx) {
    // Started with spawn instead of run, because the test has to act while the engine is still
    // waiting.
    auto p = w.spawn({"-Tt", "RXRL", "-L", "0", "-L0", "-Ex"});
    expectHeldAt(*p);
    p->write("\n");
    // The elements of a braced list are evaluated from left to right, so finish() has waited for
    // the process to end before its output is collected. Another order could miss the reset's
    // lines.
    Result r{p->finish(20s), p->out(), p->err()};
    EXPECT_EQ(r.err, kErr);
    EXPECT_TRUE(inOrder(r.out, {kAck, "CONTROLLER_INIT starting"}));
    expectErrorExitRan(w, r, "Test RXRL finished");
}

TEST_F(ErrorExit, SemaphoreAcknowledgementWithEx) {
    auto p = w.spawn({"-Tt", "RXRL", "-L", "0", "-L0", "-Ex", "-S"});
    expectHeldAt(*p);
    std::ifstream f(w.semaphore());
    // With -S the prompt's text is also the content of the semaphore file, there without the
    // newline.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}),
              "Pending Ack for Disconnect and Exit");
    // Deleting the file is the acknowledgement; nothing is written to the console in this test.
    fs::remove(w.semaphore());
    Result r{p->finish(20s), p->out(), p->err()};
    EXPECT_EQ(r.err, kErr);
    expectErrorExitRan(w, r, "Test RXRL finished");
}

// Link bring-up failures: capabilities that do not match, a DUT that never
// broadcasts, and a fixture controller that fails (the transport's own exit,
// without the reset).
struct BringUpCase {
    const char* name;
    json scenario;
    std::vector<std::string> args;
    std::string err;
    bool errorExit;  // the driver's error exit (with reset) rather than the transport's
    // Fragments of stdout expected in this order.
    std::vector<std::string> outHas;
};
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name; }

class BringUp : public testing::TestWithParam<BringUpCase> {};

TEST_P(BringUp, FailsWithItsMessage) {
    World w;
    w.startBench(GetParam().scenario);
    auto args = GetParam().args;
    args.insert(args.end(), {"-Tt", "RXRL", "-L", "0"});
    const auto r = w.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_TRUE(inOrder(r.out, GetParam().outHas)) << r.out;
    if (GetParam().errorExit) {
        expectErrorExitRan(w, r, "Test RXRL finished");
    } else {
        // The transport's exit still closes the connection as its last output but runs no reset.
        EXPECT_EQ(r.out.find("CONTROLLER_INIT"), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - 23), "FTDI Connection Closed\n");
    }
    // No row may get as far as a port operation: bring-up has to fail before the first one is
    // sent.
    EXPECT_TRUE(w.operations().empty());
}

// The first row asks for lane 1 and Gen3 from a DUT that has neither, and the message names both
// misses at once. The second expects the capability lines before the timeout, so the wait for a
// broadcast comes after that check. In the third the disconnect and the USB4 setting succeed and
// the connect fails.
INSTANTIATE_TEST_SUITE_P(
    Link, BringUp,
    testing::Values(
        BringUpCase{"DutLacksLane1AndGen3",
                    {{"dut", {{"lanes", {0}}, {"gen3", false}}}},
                    {"-L0", "-L1", "-G3"},
                    "\n!!!!!!!!!!!!!    Check DUT Capability failed (L1, GEN3 Support) - exiting   "
                    " !!!!!!!!!!!!!!\n",
                    true,
                    {"Controller L1 Capability   :    Enabled:True    Requested:True\n",
                     "DUT L1 Capability          :    Enabled:False    Requested:False\n",
                     "DUT Speed Capability       :    GEN3:False    USB4_SB:True    TBT3:False\n"}},
        BringUpCase{"NoBroadcast",
                    {{"link", {{"broadcast_for_ms", 0}, {"answer_broadcasts", false}}}},
                    {"-L0"},
                    "\nERROR: Get Broadcast Request Timeout\n",
                    true,
                    {"DUT Speed Capability"}},
        BringUpCase{"FixtureConnectFails",
                    {{"fixture", {{"fail", {{"-connect_porta", 3}}}}}},
                    {"-L0"},
                    "\nERROR: PD CONNECT FAILED - Halden Controller Execution Fail, exiting. \n",
                    false,
                    {"PD DISCONNECT\n", "PD SET USB4\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
