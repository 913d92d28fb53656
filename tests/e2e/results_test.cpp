// BER and burst tests end to end: the result lines from the DUT's counters,
// and the semaphore mode with this test playing the other side.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// One scripted answer of the bench. The hex data packs the counters with DWCTR in the lowest 12
// digits. For EBER the 4 digits above are ERRCTR; for RBER and BBER those 4 are BRSTRSTCTR and the
// top 8 are ERRCTR. So 0x000000070002000000000400 reads as 7 errors, 2 restarts and 1024 units.
json rule(const char* opcode, const char* target, const char* data) {
    return {{"opcode", opcode}, {"target", target}, {"data", data}};
}

struct ResultCase {
    const char* name;
    int retimers;
    std::vector<std::string> args;  // added to -L0 -L 0 -Wt 0
    json rules;
    // Lines stand in the order the engine prints them: the BER case for all targets has the router
    // first, the burst case has the retimer first.
    std::string block;  // the result lines with the blank line after them
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class Results : public testing::TestWithParam<ResultCase> {};

TEST_P(Results, PrintedFromTheDutCounters) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"dut", {{"retimers", c.retimers}}}, {"operations", c.rules}});
    auto args = c.args;
    // Appended at the end so that args[1] stays the test name. Each case must therefore begin with
    // -Tt and its test.
    args.insert(args.end(), {"-L0", "-L", "0", "-Wt", "0"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string test = args[1];
    // The block is joined to the text right before and after it, so an extra or missing result
    // line breaks the match.
    EXPECT_TRUE(inOrder(
        r.out, {"Test " + test + " started", "Lock done, wait 0 sec\n",
                "Port Operation\n" + c.block + "CONTROLLER_INIT starting",
                "CONTROLLER_INIT done\n\nTest " + test + " finished\n\nFTDI Connection Closed\n"}))
        << r.out;
}

// BER is ERRCTR over DWCTR times 32 bits: 1 / (1024 * 32) = 3.05e-05. An error counter at its
// 16-bit limit, 65535, prints Overflow, zero units print "-" instead of dividing by zero, and zero
// errors over 16 units print 0.00e+00.
INSTANTIATE_TEST_SUITE_P(
    Counters, Results,
    testing::Values(
        ResultCase{"BerRouter",
                   1,
                   {"-Tt", "RXBER"},
                   json::array({rule("EBER", "router", "0x0001000000000400")}),
                   "DWCTR:1024\nERRCTR:1\nBER:3.05e-05\n\n"},
        ResultCase{"BerOverflow",
                   1,
                   {"-Tt", "RXBER"},
                   json::array({rule("EBER", "router", "0xffff000000000400")}),
                   "DWCTR:1024\nERRCTR:65535\nBER:Overflow\n\n"},
        ResultCase{"BerWithoutUnits",
                   1,
                   {"-Tt", "RXBER"},
                   json::array({rule("EBER", "router", "0x0005000000000000")}),
                   "DWCTR:0\nERRCTR:5\nBER:-\n\n"},
        ResultCase{"BerAllTwoRetimers",
                   2,
                   {"-Tt", "RXBER", "-D", "All"},
                   json::array({rule("EBER", "router", "0x0001000000000400"),
                                rule("EBER", "retimer1", "0x0"), rule("EBER", "retimer2", "0x10")}),
                   "DWCTR:1024\nERRCTR:1\nBER:3.05e-05\nRet1_DWCTR:0\nRet1_ERRCTR:0\nRet1_BER:-\n"
                   "Ret2_DWCTR:16\nRet2_ERRCTR:0\nRet2_BER:0.00e+00\n\n"},
        ResultCase{"BurstAllOneRetimer",
                   1,
                   {"-Tt", "RXBURST", "-D", "All"},
                   json::array({rule("BBER", "retimer1", "0x000000070002000000000400"),
                                rule("BBER", "router", "0x00000000000100000000002a")}),
                   "Ret1_DWCTR:1024\nRet1_BRSTRSTCTR:2\nRet1_ERRCTR:7\nDWCTR:42\nBRSTRSTCTR:"
                   "1\nERRCTR:0\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemaphoreMode, ManualBurstTestDrivenThroughTheFile) {
    World w;
    // The link partner asks for preset 4 on lane 0, which is why a second preset follows the 1
    // given by -Pr. The two rules hold different counters, so the results show which opcode was
    // read.
    w.startBench(
        {{"txffe", {{"requests", {4}}, {"request_lanes", {0}}}},
         {"operations", json::array({rule("RBER", "router", "0x000000030001000000000800"),
                                     rule("BBER", "router", "0x000000050002000000001000")})}});
    auto engine = w.spawn({"-S", "-L0", "-L", "0", "-Pr", "1", "-Tt", "RXBURST", "-Wm"});
    engine->closeInput();  // nothing may come from the console in this mode
    OtherSide side(*engine, w.semaphore());
    const std::string prompt =
        "Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit";

    // Each expected line is followed by its acknowledgement, in the order the engine takes these
    // steps; the exchange cannot be rearranged.
    side.expectLine("Setting BERT preset to 1");
    side.acknowledge("1");
    side.expectLine("Setting BERT preset to 4");
    side.acknowledge("4");
    side.expectLine("Done");
    side.acknowledge("Done");
    side.expectLine(prompt);
    // READ returns the counters of the RBER rule (0x800 = 2048 units, 1 restart, 3 errors) and
    // leaves the test running, so the prompt comes again.
    side.reply("READ");
    side.expectLine("Returning results");
    // The file's line ends are the platform's: LF here (see the README).
    side.acknowledge("DWCTR:2048\nBRSTRSTCTR:1\nERRCTR:3\n");
    side.expectLine(prompt);
    // Lower case is accepted although the prompt spells it END. This reply reads through the BBER
    // rule, 0x1000 = 4096 units, and ends the test.
    side.reply("end");
    side.expectLine("Returning results");
    side.acknowledge("DWCTR:4096\nBRSTRSTCTR:2\nERRCTR:5\n");

    EXPECT_EQ(engine->finish(30s), 0) << engine->err();
    const auto out = engine->out();
    EXPECT_TRUE(inOrder(
        out, {"Starting READ_BURST_TEST Port Operation\nDWCTR:2048\nBRSTRSTCTR:1\nERRCTR:3\n\n"
              "Returning results\n",
              "Starting END_BURST_TEST Port Operation\n", "Test RXBURST finished\n\n"}))
        << out;
    // The engine has to remove the semaphore file by the time it exits.
    EXPECT_FALSE(fs::exists(w.semaphore()));
    const auto ops = w.operations();
    // rfind with position 0 is a prefix test. One RBER in total means that ending the test did not
    // trigger a further intermediate read.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                            [](const auto& o) { return o.rfind("RBER", 0) == 0; }),
              1);
}

}  // namespace
}  // namespace tarvex::e2e
