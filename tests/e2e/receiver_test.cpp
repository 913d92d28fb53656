// Receiver compliance end to end: the port operations each DUT type and lane
// swap sends (as the bench saw them), the TxFFE swap modes with their file,
// and both TxFFE roles of the tester.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// An unopenable file gives nullopt and an empty one gives "", so the two stay distinct here; the
// swap-file check below folds them together.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The cases fill these fields by position, so a new field belongs at the end with a default; one
// added in the middle would shift the values of every case that goes past it.
struct ComplianceCase {
    // Also becomes the gtest parameter name through the suite's lambda, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    // With {} the cases expect one retimer; {"dut": {"retimers": N}} changes that count.
    json scenario;
    std::vector<std::string> args;                  // added to -Tt RXRL (or the test given here)
    // nullopt skips the check, while an empty vector demands that no operation was started at all,
    // as in UnsupportedDutType.
    std::optional<std::vector<std::string>> ops{};  // op_start events, exactly
    std::vector<std::string> outHas{};              // in this order
    std::optional<std::string> swapFile{};          // content afterwards ("" = absent)
    // Written before the run when not null, as if an earlier detection had left its result.
    const char* swapFileBefore = nullptr;
    // A nonzero value also raises the expected number of cable connects by one.
    int status = 0;
    // Compared in full for every case, so a case that leaves it empty also requires a silent
    // standard error.
    std::string err{};
    int connects = 1;  // cable connects after opening
};
void PrintTo(const ComplianceCase& c, std::ostream* os) { *os << c.name; }

class Compliance : public testing::TestWithParam<ComplianceCase> {};

TEST_P(Compliance, SendsTheOperationsOfItsDutTypeAndSwap) {
    const auto& c = GetParam();
    World w;
    w.startBench(c.scenario);
    if (c.swapFileBefore) {
        fs::create_directories(fs::path(w.semaphore()).parent_path());
        // The directory has to be created first because ofstream does not make it. The temporary
        // stream is closed at the end of this statement, so the content is on disk before the
        // engine starts.
        std::ofstream(w.sibling("swapTxFFE")) << c.swapFileBefore;
    }
    auto args = c.args;
    // RXRL is only a default: a case with its own -Tt, such as DetectionTestOnly, must not get a
    // second one.
    if (std::find(args.begin(), args.end(), "-Tt") == args.end())
        args.insert(args.end(), {"-Tt", "RXRL"});
    const auto r = w.run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.ops) {
        // Vector equality checks order and count too, so an extra or repeated operation fails the
        // case.
        EXPECT_EQ(w.operations(), *c.ops);
    }
    EXPECT_TRUE(inOrder(r.out, c.outHas)) << r.out;
    if (c.swapFile) {
        EXPECT_EQ(readFile(w.sibling("swapTxFFE")).value_or(""), *c.swapFile);
    }
    const auto flags = w.fixtureFlags();
    // Matches the whole flag, so "-disconnect_porta" is not counted. UnsupportedDutType expects 1
    // + 1 = 2, UseLastDetectionWithoutResult 0 + 1 = 1, and DetectNoSwap 2 + 0 = 2.
    const auto connects = std::count(flags.begin(), flags.end(), "-connect_porta");
    // An error exit adds the reset's connect.
    EXPECT_EQ(connects, c.connects + (c.status ? 1 : 0));
}

// A std::string, unlike the two below, so that a case can append its port with +: "3" after -Dp 3,
// "0" when no -Dp is given.
const std::string kStarted = "Starting SET_RX_COMPLIANCE Port Operation @ Port";
// Expected both when the swap is forced and when UseLastDetection reads "True" from the file.
const char* const kSwap = "\n*** Skip TxFFE Lanes Swap Detection and Swap Lanes***\n";
const char* const kNoSwap = "\n*** Skip TxFFE Lanes Swap Detection and Don't Swap Lanes***\n";

// In the RXCM values of these cases the low digit is the port, and 0x40 is set when either lane 1
// is tested or that device is swapped, but not both. Lane 0, port 3 with the router swapped gives
// 0x43; lane 1 with Retimer#2 swapped gives 0x0 for that retimer, and 0x40 for the unswapped one.
INSTANTIATE_TEST_SUITE_P(
    Receiver, Compliance,
    testing::Values(
        ComplianceCase{
            "Router",
            {},
            {"-L0", "-L", "0", "-Dp", "3"},
            std::vector<std::string>{"RXCM router 0x3"},
            {"Test RXRL started", kStarted + "3", "RT Broadcast done (1 retimer)",
             "Lane 0: TxFFE TxFlow started", "Lane 0: TxFFE RxFlow done", "Test RXRL finished\n\n"},
            ""},
        ComplianceCase{"RouterLanesSwapped",
                       {},
                       {"-L0", "-L1", "-L", "0", "-Dp", "3", "-Sw", "Router"},
                       std::vector<std::string>{"RXCM router 0x43"},
                       {"Lane 0: TxFFE TxFlow started"}},
        ComplianceCase{"ReceptacleWithoutRetimer",
                       {{"dut", {{"retimers", 0}}}},
                       {"-L0", "-L", "0", "-D", "Receptacle"},
                       std::vector<std::string>{"RXCM router 0x0"},
                       {"RT Broadcast done (0 retimers)", "Test RXRL finished"}},
        // The router's lane state machine off, then the retimer next to the tester.
        ComplianceCase{"ReceptacleBehindTwoRetimers",
                       {{"dut", {{"retimers", 2}}}},
                       {"-L0", "-L1", "-L", "1", "-Dp", "5", "-D", "Receptacle"},
                       std::vector<std::string>{"RXCM router 0x45", "RXCM retimer2 0x40"},
                       {"RT Broadcast done (2 retimers)", "Lane 1: TxFFE TxFlow started"}},
        ComplianceCase{
            "AllWithSecondRetimerSwapped",
            {{"dut", {{"retimers", 2}}}},
            {"-L0", "-L1", "-L", "1", "-Dp", "5", "-D", "All", "-Sw", "Retimer#2"},
            std::vector<std::string>{"RXCM router 0x45", "RXCM retimer1 0x40", "RXCM retimer2 0x0"},
            {"Test RXRL finished"}},
        ComplianceCase{"CrossTalkFirst",
                       {},
                       {"-L0", "-L", "0", "-Dp", "2", "-X"},
                       std::vector<std::string>{"TXCM router 0x1c2", "RXCM router 0x2"},
                       {"Test RXRL finished"}},
        ComplianceCase{"UnsupportedDutType",
                       {},
                       {"-L0", "-L", "0", "-D", "TxFrequencyVariation"},
                       std::vector<std::string>{},
                       {"RT Broadcast done", "CONTROLLER_INIT done"},
                       "",
                       nullptr,
                       1,
                       "\n!!!!!!!!!!!!!    Operation SET_RX_COMPLIANCE: unsupported dut type '3'   "
                       " !!!!!!!!!!!!!!\n"},
        // The swap flag moves the TxFFE flows to the other lane; the
        // compliance operation keeps the tested lane.
        ComplianceCase{"ForceSwap",
                       {},
                       {"-L0", "-L1", "-L", "0", "-Se", "ForceSwap"},
                       std::vector<std::string>{"RXCM router 0x0"},
                       {kSwap, "Lane 1: TxFFE TxFlow started", "Lane 1: TxFFE RxFlow done"},
                       "True"},
        ComplianceCase{"ForceNoSwap",
                       {},
                       {"-L0", "-L1", "-L", "1", "-Se", "ForceNoSwap"},
                       std::vector<std::string>{"RXCM router 0x40"},
                       {kNoSwap, "Lane 1: TxFFE TxFlow started"},
                       "False",
                       "True"},
        ComplianceCase{"UseLastDetection",
                       {},
                       {"-L0", "-L1", "-L", "1", "-Se", "UseLastDetection"},
                       std::vector<std::string>{"RXCM router 0x40"},
                       {kSwap, "Lane 0: TxFFE TxFlow started"},
                       "True",
                       "True"},
        ComplianceCase{"UseLastDetectionWithoutResult",
                       {},
                       {"-L0", "-L", "0", "-Se", "UseLastDetection"},
                       std::vector<std::string>{},
                       {kStarted + "0", "CONTROLLER_INIT done"},
                       "",
                       nullptr,
                       1,
                       "\n!!!!!!!!!!!!!    Check TxFFE Lane Swap Detection result not found      "
                       "!!!!!!!!!!!!!!\n",
                       0},
        // Locks at once on lane 0: one trial, then the normal flow re-plugs once more.
        ComplianceCase{"DetectNoSwap",
                       {},
                       {"-L0", "-L1", "-L", "0", "-Se", "Detect"},
                       std::nullopt,
                       {"\n*** Check TxFFE Lanes Swap Detection started ***\n",
                        "Check Lane0 - Locked", "\n*** TxFFE Lanes Swap not found ***\n",
                        "Lane 0: TxFFE TxFlow started", "Test RXRL finished"},
                       "False",
                       "True",
                       0,
                       "",
                       2},
        // The detection test overrides -Se and stops after the detection.
        ComplianceCase{
            "DetectionTestOnly",
            {},
            {"-L0", "-L", "0", "-Se", "ForceSwap", "-Tt", "TXFFE_SWAP_DETECTION"},
            std::nullopt,
            {"Test TXFFE_SWAP_DETECTION started", "Check TxFFE Lanes Swap Detection started",
             "TxFFE Lanes Swap not found", "Test TXFFE_SWAP_DETECTION finished\n\n"},
            "False"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tester as transmitter answers every preset the DUT requests, and asks
// the operator to set the BERT only for requests on the tested lane; as
// receiver it reports lock and clock switch at the end.
struct TxffeCase {
    const char* name;
    json txffe;
    std::vector<std::string> args;
    // Starts with the preset set before any request: 2 from -Pr 2, or 0 without -Pr.
    std::vector<int> prompted;  // "Set BERT preset to N", in order
    // Filled whichever lane is tested: the second case tests lane 1 and still expects the answer
    // 5.
    std::vector<int> answered;  // lane-0 presets the tester applied with RequestDone
    // A mask whose bits must all be set. Lane 1 uses the lane 0 bits shifted left by eight: 0x50
    // becomes 0x5000.
    unsigned lockedBits;        // RxLocked | ClockSwitchDone of the tested lane at the end
};
void PrintTo(const TxffeCase& c, std::ostream* os) { *os << c.name; }

class Txffe : public testing::TestWithParam<TxffeCase> {};

TEST_P(Txffe, BothRolesOfTheTester) {
    const auto& c = GetParam();
    World w;
    w.startBench({{"txffe", c.txffe}});
    auto args = c.args;
    args.insert(args.end(), {"-O", "SET_RX_COMPLIANCE"});
    // The newlines are the operator's Enter presses; the longest case expects three prompts, so
    // five leave some spare.
    const auto r = w.run(args, "\n\n\n\n\n");
    // Stops here on failure, since the checks below only mean something for a run that completed.
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> prompts;
    // The trailing newline keeps preset 1 from matching the start of a longer number such as 10.
    for (int p : c.prompted) prompts.push_back("Set BERT preset to " + std::to_string(p) + "\n");
    EXPECT_TRUE(inOrder(r.out, prompts)) << r.out;
    // The ordered search tolerates extra prompts in between, so the total is counted as well; this
    // is what catches a prompt for a request on the untested lane.
    std::size_t promptCount = 0;
    for (std::size_t at = 0; (at = r.out.find("Set BERT preset to ", at)) != std::string::npos;
         ++at)
        ++promptCount;
    EXPECT_EQ(promptCount, c.prompted.size());

    std::vector<int> answered;
    // Holds the latest value after the loop. With no events it stays 0, and the lock check at the
    // end fails.
    unsigned last = 0;
    for (const auto& e : w.events("tester_txffe")) {
        last = static_cast<unsigned>(std::stoul(e.at("value").get<std::string>(), nullptr, 16));
        // Bit 22 is RequestDone and bits 16 to 19 carry the preset: 0x490000 has bit 22 set and
        // gives 0x49 & 0xF = 9. Each event with the bit set adds an entry, so a repeated one would
        // break the comparison.
        if (last & (1u << 22)) answered.push_back(static_cast<int>((last >> 16) & 0xF));
    }
    EXPECT_EQ(answered, c.answered);
    // Only the masked bits count, and they must all be present together in the final value, not
    // merely seen at some point during the run.
    EXPECT_EQ(last & c.lockedBits, c.lockedBits) << std::hex << last;
}

INSTANTIATE_TEST_SUITE_P(Receiver, Txffe,
                         testing::Values(TxffeCase{"RequestsOnTheTestedLane",
                                                   {{"requests", {3, 9}}, {"request_lanes", {0}}},
                                                   {"-L0", "-L", "0", "-Pr", "2"},
                                                   {2, 3, 9},
                                                   {3, 9},
                                                   0x50},
                                         TxffeCase{"RequestOnTheOtherLaneNotPrompted",
                                                   {{"requests", {5}}, {"request_lanes", {0}}},
                                                   {"-L0", "-L1", "-L", "1"},
                                                   {0},
                                                   {5},
                                                   0x5000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
