// The real tarvex-bench driven over its sockets by a scripted tester. Frames
// are checked byte for byte; the expected bytes are worked out by hand (CRC-16/
// MODBUS, byte doubling) and include the worked frames of the sideband format.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "scripted_tester.h"
#include "transport/frames.h"

namespace tarvex::simtest {
namespace {

std::string frameText(const std::optional<Bytes>& f) { return f ? showFrame(*f) : "(no answer)"; }

// ---------------------------------------------------------------- lifecycle

TEST(BenchLifecycle, AdaptersFileSocketsAndCleanUpOnSigterm) {
    BenchProcess bench;
    std::ifstream in(bench.dir() + "/adapters");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "Dual RS232-HS A\tadapter-a.sock\nDual RS232-HS B\tadapter-b.sock\n");
    for (const char* s : {"adapter-a.sock", "adapter-b.sock", "fixture.sock"}) {
        struct stat st {};
        ASSERT_EQ(::stat((bench.dir() + "/" + s).c_str(), &st), 0) << s;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << s;
    }
    {
        // The silent adapter takes a connection and says nothing.
        Tester a(bench.dir(), "adapter-a.sock");
        EXPECT_FALSE(a.request(hexFrame("FE 05 00 02 E0 00 FE 40"), 200ms));
    }
    EXPECT_EQ(bench.stop(), 0);
    for (const char* s : {"adapters", "adapter-a.sock", "adapter-b.sock", "fixture.sock"})
        EXPECT_FALSE(std::filesystem::exists(bench.dir() + "/" + s)) << s;
}

TEST(BenchLifecycle, FixtureSimExitsWithTheBenchStatus) {
    BenchProcess bench(R"({"fixture": {"fail": {"-connect_porta": 3}}})");
    const std::vector<std::string> env{"TARVEX_ADAPTER=sim:" + bench.dir()};
    EXPECT_EQ(runProgram({TARVEX_FIXTURE_SIM_BIN, "-pd_sbu_mux_enable"}, env), 0);
    EXPECT_EQ(runProgram({TARVEX_FIXTURE_SIM_BIN, "-connect_porta"}, env), 3);
    EXPECT_EQ(runProgram({TARVEX_FIXTURE_SIM_BIN, "-no_such_flag"}, env), 2);
    std::string err;
    EXPECT_NE(runProgram({TARVEX_FIXTURE_SIM_BIN, "-connect_porta"}, {"TARVEX_ADAPTER=d2xx"}, &err), 0);
    EXPECT_NE(err.find("TARVEX_ADAPTER"), std::string::npos) << err;

    const auto ev = bench.events("fixture");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1]["flag"], "-connect_porta");
    EXPECT_EQ(ev[1]["status"], 3);
}

TEST(BenchLifecycle, MalformedScenarioIsRefusedWithPlaceAndStatus2) {
    const std::string dir = tempDir();
    const std::string path = dir + "/bad.json";
    std::ofstream(path) << R"({"txffe": {"requests": [3, 16]}})";
    std::string err;
    EXPECT_EQ(runProgram({TARVEX_BENCH_BIN, "--dir", dir + "/bench", "--scenario", path}, {}, &err), 2);
    EXPECT_NE(err.find(path + ": /txffe/requests/1: expected an integer 0 to 15"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/bench/adapters"));
    std::filesystem::remove_all(dir);
}

// ------------------------------------------------------- register answers

struct AnswerCase {
    const char* name;
    const char* request;
    const char* answer;  // empty: no answer at all
};

class RegisterAnswers : public ::testing::TestWithParam<AnswerCase> {
protected:
    static void SetUpTestSuite() { bench_ = new BenchProcess(); }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    static BenchProcess* bench_;
};
BenchProcess* RegisterAnswers::bench_ = nullptr;

TEST_P(RegisterAnswers, ByteForByte) {
    Tester t(bench_->dir());
    const auto got = t.request(hexFrame(GetParam().request), std::string(GetParam().answer).empty() ? 200ms : 2000ms);
    EXPECT_EQ(frameText(got), std::string(GetParam().answer).empty() ? "(no answer)" : GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Default, RegisterAnswers,
    ::testing::Values(
        AnswerCase{"VendorId", "FE 05 00 02 E0 00 FE 40", "FE 04 00 02 34 12 E2 CD FE 40"},
        AnswerCase{"DeviceId", "FE 05 01 02 E1 90 FE 40", "FE 04 01 02 78 56 D7 C2 FE 40"},
        AnswerCase{"LinkConfiguration", "FE 05 0C 04 65 02 FE 40", "FE 04 0C 04 03 23 01 00 5F D2 FE 40"},
        AnswerCase{"MetadataWriteWithDoubledData", "FE 05 09 84 FE FE 00 00 00 8F 6F FE 40",
                   "FE 04 09 84 00 00 00 00 AE 47 FE 40"},
        AnswerCase{"UnknownRegisterWrite", "FE 05 0A 81 00 40 BA FE 40", "FE 04 0A 80 37 01 FE 40"},
        AnswerCase{"UnknownRegisterRead", "FE 05 4D 04 55 52 FE 40", "FE 04 4D 80 04 F1 FE 40"},
        AnswerCase{"ReadOnlyRegisterWrite", "FE 05 00 84 01 00 00 00 BF E2 FE 40", "FE 04 00 80 31 A1 FE 40"},
        AnswerCase{"ReadCarryingData", "FE 05 00 04 01 02 29 90 FE 40", "FE 04 00 80 31 A1 FE 40"},
        AnswerCase{"RetimerOne", "FE 43 08 04 86 17 FE 40", "FE 42 08 04 00 00 00 00 89 8C FE 40"},
        AnswerCase{"RetimerIndexBeyondTheLink", "FE 47 08 04 C7 D6 FE 40", ""},
        AnswerCase{"RegisterSixteenWrite", "FE 43 10 85 EB 80 81 00 03 17 84 FE 40",
                   "FE 42 10 88 00 00 00 00 00 00 00 00 5F 0E FE 40"},
        AnswerCase{"RouterHasNoRegisterSixteen", "FE 05 10 85 EB 80 81 00 03 93 9E FE 40",
                   "FE 04 10 80 3C 61 FE 40"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterLog, RegisterSixteenWritesAreRecorded) {
    BenchProcess bench;
    {
        Tester t(bench.dir());
        ASSERT_TRUE(t.request(RT_Packet().writeCmd(1, 16, RegValue{0x15151515008412A6}, 8)));
    }
    const auto ev = bench.events("reg16");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["index"], 1);
    EXPECT_EQ(ev[0]["device"], "retimer1");
    EXPECT_EQ(ev[0]["value"], "0x15151515008412a6");
    EXPECT_EQ(ev[0]["len"], 8);
}

// ------------------------------------------------------- port operations

struct OpCase {
    const char* name;
    const char* rule;       // JSON of one operations rule, or empty
    const char* opcode;     // written to register 8
    const char* firstPoll;  // answer to the first read of register 8 after the opcode write
    const char* finalPoll;  // answer after the scenario delay
};

class PortOperations : public ::testing::TestWithParam<OpCase> {};

TEST_P(PortOperations, CompletionCodeInRegister8) {
    const auto& c = GetParam();
    BenchProcess bench(std::string(R"({"operations": [)") + c.rule + "]}");
    Tester t(bench.dir());
    t.writeAT(9, 0x40);
    ASSERT_EQ(frameText(t.request(hexFrame(c.opcode))), "FE 04 08 84 00 00 00 00 AF 96 FE 40");
    const Bytes poll = hexFrame("FE 05 08 04 67 C2 FE 40");
    EXPECT_EQ(frameText(t.request(poll)), c.firstPoll);
    t.pump(400ms);
    EXPECT_EQ(frameText(t.request(poll)), c.finalPoll);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PortOperations,
    ::testing::Values(
        OpCase{"SuccessAtOnce", "", "FE 05 08 84 52 58 43 4D DF 38 FE 40", "FE 04 08 04 00 00 00 00 AE 48 FE 40",
               "FE 04 08 04 00 00 00 00 AE 48 FE 40"},
        OpCase{"SuccessAfterDelay", R"({"opcode": "RXCM", "delay_ms": 200})", "FE 05 08 84 52 58 43 4D DF 38 FE 40",
               "FE 04 08 04 52 58 43 4D CE 26 FE 40", "FE 04 08 04 00 00 00 00 AE 48 FE 40"},
        OpCase{"ErrAfterDelay", R"({"opcode": "RXCM", "code": "ERR ", "delay_ms": 200})",
               "FE 05 08 84 52 58 43 4D DF 38 FE 40", "FE 04 08 04 52 58 43 4D CE 26 FE 40",
               "FE 04 08 04 45 52 52 20 26 2D FE 40"},
        OpCase{"NeverCompletes", R"({"opcode": "RXCM", "code": "never"})", "FE 05 08 84 52 58 43 4D DF 38 FE 40",
               "FE 04 08 04 52 58 43 4D CE 26 FE 40", "FE 04 08 04 52 58 43 4D CE 26 FE 40"},
        // The worked AT write of 0x1234 to register 8: no such operation.
        OpCase{"UnknownOpcodeIsUnsupported", "", "FE 05 08 84 34 12 00 00 11 63 FE 40",
               "FE 04 08 04 21 43 4D 44 60 C3 FE 40", "FE 04 08 04 21 43 4D 44 60 C3 FE 40"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortOperationLog, StartAndCompletionWithMetadataDataAndResults) {
    BenchProcess bench(R"({"operations": [
        {"opcode": "EBER", "target": "retimer1", "data": "0x1000000000400"},
        {"opcode": "SBER", "code": "ERR ", "times": 1}]})");
    {
        Tester t(bench.dir());
        // Router: SBER fails once (times 1), then succeeds.
        t.writeAT(9, 0x200);
        t.writeAT(8, 0x52454253);
        EXPECT_EQ(t.readAT(8), 0x20525245u);
        t.writeAT(8, 0x52454253);
        EXPECT_EQ(t.readAT(8), 0u);
        // Retimer 1 through RT index 1: EBER with the scenario's result.
        ASSERT_TRUE(t.request(RT_Packet().writeCmd(1, 9, 0x40, 4)));
        ASSERT_TRUE(t.request(RT_Packet().writeCmd(1, 8, 0x52454245, 4)));
        EXPECT_EQ(t.readRT(1, 8), 0u);
        EXPECT_EQ(t.readRT(1, 18, 8), RegValue{0x0001000000000400});
        // PHY write then read on the router.
        t.writeAT(18, RegValue{0x03190000} << 32 | 0x0018, 8);
        t.writeAT(8, 0x77796870);  // "phyw"
        t.writeAT(18, 0x0018, 4);
        t.writeAT(8, 0x72796870);  // "phyr"
        EXPECT_EQ(t.readAT(18, 8), RegValue{0x03190000} << 32 | 0x0018);
    }
    const auto starts = bench.events("op_start");
    const auto done = bench.events("op_done");
    ASSERT_EQ(starts.size(), 5u);
    ASSERT_EQ(done.size(), 5u);
    EXPECT_EQ(starts[0]["opcode"], "SBER");
    EXPECT_EQ(starts[0]["target"], "AT");
    EXPECT_EQ(starts[0]["metadata"], "0x200");
    EXPECT_TRUE(starts[0]["data"].is_null());
    EXPECT_EQ(done[0]["completion"], "ERR ");
    EXPECT_EQ(done[0]["code"], "0x20525245");
    EXPECT_TRUE(starts[1]["metadata"].is_null());  // nothing written since the first SBER
    EXPECT_EQ(done[1]["completion"], "0");
    EXPECT_EQ(starts[2]["opcode"], "EBER");
    EXPECT_EQ(starts[2]["target"], "RT");
    EXPECT_EQ(starts[2]["index"], 1);
    EXPECT_EQ(starts[2]["device"], "retimer1");
    EXPECT_EQ(done[2]["data"], "0x1000000000400");
    EXPECT_EQ(starts[3]["opcode"], "phyw");
    EXPECT_EQ(starts[3]["data"], "0x319000000000018");
    const auto writes = bench.events("phy_write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["addr"], "0x18");
    EXPECT_EQ(writes[0]["value"], "0x3190000");
}

// ------------------------------------------------------- link bring-up

TEST(LinkBringUp, SilentWhileUnpluggedThenBroadcastsAndResumes) {
    BenchProcess bench(R"({"dut": {"retimers": 2}})");
    Tester t(bench.dir());
    const Bytes read0 = hexFrame("FE 05 00 04 60 02 FE 40");
    ASSERT_EQ(bench.fixture("-disconnect_porta"), 0);
    EXPECT_FALSE(t.request(read0, 300ms));
    t.broadcasts.clear();

    ASSERT_EQ(bench.fixture("-connect_porta"), 0);
    // The DUT broadcasts on its own, carrying its two retimers (index 2).
    ASSERT_TRUE(t.pumpUntil([&] { return t.broadcasts.size() >= 2; }));
    EXPECT_EQ(showFrame(t.broadcasts[0]), "FE 65 09 23 26 56 FE 40");
    EXPECT_TRUE(t.request(read0));

    // The tester's broadcast enables lane 0 only: the DUT answers the broadcast,
    // resumes lane 0 after the tester does, and ignores a resume on lane 1.
    t.broadcasts.clear();
    t.send(hexFrame("FE 61 09 21 E6 56 FE 40"));
    ASSERT_TRUE(t.pumpUntil([&] { return !t.broadcasts.empty(); }));
    EXPECT_EQ(showFrame(t.broadcasts[0]), "FE 65 09 23 26 56 FE 40");
    t.send(LT_Packet().sendResume(1));
    t.send(LT_Packet().sendResume(0));
    ASSERT_TRUE(t.pumpUntil([&] { return !t.lts.empty(); }));
    t.pump(100ms);
    ASSERT_EQ(t.lts.size(), 1u);
    EXPECT_EQ(showFrame(t.lts[0]), "FE 82 7D");
    // Lane 0's transmitter is active in the DUT's register 13 (RT index 0).
    EXPECT_EQ(t.readRT(0, 13) & 0x00800080, 0x00800000u);

    const auto sb = bench.events("sideband");
    ASSERT_GE(sb.size(), 3u);
    EXPECT_EQ(sb[sb.size() - 2]["state"], "down");
    EXPECT_EQ(sb.back()["reason"], "connect");
}

TEST(LinkBringUp, BreakSilencesAndBreakOffRestartsLikeAReplug) {
    BenchProcess bench;
    Tester t(bench.dir());
    t.send(hexFrame("FE 61 09 23 67 97 FE 40"));
    t.send(LT_Packet().sendResume(0));
    t.send(LT_Packet().sendResume(1));
    ASSERT_TRUE(t.pumpUntil([&] { return t.lts.size() == 2; }));
    EXPECT_EQ(showFrame(t.lts[1]), "FE A2 5D");
    EXPECT_EQ(t.readRT(0, 13) & 0x80800000, 0x80800000u);

    t.sendBreak(true);
    t.pump(50ms);
    t.broadcasts.clear();
    EXPECT_FALSE(t.request(hexFrame("FE 05 00 04 60 02 FE 40"), 200ms));
    EXPECT_TRUE(t.broadcasts.empty());
    t.sendBreak(false);
    ASSERT_TRUE(t.pumpUntil([&] { return !t.broadcasts.empty(); }));
    EXPECT_EQ(showFrame(t.broadcasts[0]), "FE 63 09 23 C6 57 FE 40");
    EXPECT_EQ(t.readRT(0, 13), 0u);  // lanes down again
    const auto br = bench.events("break");
    ASSERT_EQ(br.size(), 2u);
    EXPECT_EQ(br[0]["on"], true);
    EXPECT_EQ(br[1]["on"], false);
}

struct FixtureCase {
    const char* name;
    std::vector<std::string> flags;
    bool answers;
};

class FixtureFlags : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureFlags, DecideWhetherTheDutHears) {
    BenchProcess bench(R"({"link": {"broadcast_for_ms": 0}})");
    Tester t(bench.dir());
    for (const auto& f : GetParam().flags) ASSERT_EQ(bench.fixture(f), 0) << f;
    const auto got = t.request(hexFrame("FE 05 00 02 E0 00 FE 40"), GetParam().answers ? 2000ms : 250ms);
    EXPECT_EQ(got.has_value(), GetParam().answers) << frameText(got);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FixtureFlags,
    ::testing::Values(FixtureCase{"MuxOff", {"-pd_sbu_mux_disable"}, false},
                      FixtureCase{"MuxOffAndOn", {"-pd_sbu_mux_disable", "-pd_sbu_mux_enable"}, true},
                      FixtureCase{"Unplugged", {"-disconnect_porta"}, false},
                      FixtureCase{"UnpluggedThenReset", {"-disconnect_porta", "-reset_to_default"}, true},
                      FixtureCase{"ModeLeavesTheSidebandAlone", {"-high_speed_config_tbt3_only"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkBringUp, Tbt3OnlyModeKeepsTheLanesOfAUsb4OnlyDutDown) {
    BenchProcess bench;
    Tester t(bench.dir());
    ASSERT_EQ(bench.fixture("-high_speed_config_tbt3_only"), 0);
    t.send(hexFrame("FE 61 19 23 6A 57 FE 40"));
    t.send(LT_Packet().sendResume(0));
    t.pump(150ms);
    EXPECT_TRUE(t.lts.empty());
    EXPECT_EQ(t.readRT(0, 13), 0u);
}

// ------------------------------------------------------- TxFFE

// Brings both lanes up and gives the tester its start value: preset 0 in the
// applied fields, TxActive on both lanes.
void bringUp(Tester& t) {
    t.testerTxffe = 0x80800000;
    t.send(hexFrame("FE 61 09 23 67 97 FE 40"));
    t.send(LT_Packet().sendResume(0));
    t.send(LT_Packet().sendResume(1));
    ASSERT_TRUE(t.pumpUntil([&] { return t.lts.size() == 2; }));
}

TEST(TxFFE, DutAsReceiverRequestsPresetsThenLocks) {
    BenchProcess bench(R"({"txffe": {"requests": [5], "request_lanes": [0]}})");
    Tester t(bench.dir());
    bringUp(t);
    auto dut = [&] { return t.readRT(0, 13); };
    // RxActive and TxActive on both lanes; lane 0 asks for preset 5, lane 1 locks at once.
    ASSERT_TRUE(t.pumpUntil([&] { return dut() == 0x808030A5; })) << hexValue(dut());
    // The DUT read our register to get there.
    EXPECT_GT(t.txffeReads, 0u);

    t.testerTxffe = 0x80C50000;  // lane 0: applied preset 5, RequestDone
    ASSERT_TRUE(t.pumpUntil([&] { return dut() == 0x80803025; })) << hexValue(dut());
    t.testerTxffe = 0x80850000;  // RequestDone cleared
    ASSERT_TRUE(t.pumpUntil([&] { return dut() == 0x80803035; })) << hexValue(dut());

    const auto seen = bench.events("tester_txffe");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1]["value"], "0x80c50000");
}

TEST(TxFFE, DutAsTransmitterAppliesTheRequestedPreset) {
    BenchProcess bench;
    Tester t(bench.dir());
    bringUp(t);
    auto dut = [&] { return t.readRT(0, 13); };
    ASSERT_TRUE(t.pumpUntil([&] { return (dut() & 0xFFFF0000) == 0x80800000; }));
    t.testerTxffe = 0x80808484;  // NewRequest with preset 4 on both lanes
    ASSERT_TRUE(t.pumpUntil([&] { return (dut() >> 16) == 0xC4C4; })) << hexValue(dut());
    t.testerTxffe = 0x80800404;  // NewRequest cleared
    ASSERT_TRUE(t.pumpUntil([&] { return (dut() >> 16) == 0x8484; })) << hexValue(dut());
}

TEST(TxFFE, LaneSwapReportsTheLockOnTheOtherLaneField) {
    BenchProcess bench(R"({"txffe": {"lane_swap": true, "bert_lanes": [0]}})");
    Tester t(bench.dir());
    bringUp(t);
    auto dut = [&] { return t.readRT(0, 13); };
    // The BERT drives physical lane 0; with the swap its lock shows in lane 1's field.
    ASSERT_TRUE(t.pumpUntil([&] { return (dut() & 0xFFFF) == 0x3020; })) << hexValue(dut());
    // Receiver compliance on lane 1 takes the lock away.
    t.writeAT(9, 1u << 6);
    t.writeAT(8, 0x4D435852);
    EXPECT_EQ(dut() & 0xFFFF, 0x2020u);
}

// ------------------------------------------------------- faults and bad input

struct FaultCase {
    const char* name;
    const char* faults;
    std::vector<std::string> answers;  // to three reads of register 0
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AppliedToAnswers) {
    BenchProcess bench(std::string(R"({"faults": )") + GetParam().faults + "}");
    Tester t(bench.dir());
    for (int i = 0; i < 3; ++i) t.send(hexFrame("FE 05 00 02 E0 00 FE 40"));
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (got.size() < 3 && std::chrono::steady_clock::now() < end)
        if (auto f = t.next(std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now()))) got.push_back(showFrame(*f));
    EXPECT_EQ(got, GetParam().answers);
}

const std::string kGood = "FE 04 00 02 34 12 E2 CD FE 40";
// Same bytes with the CRC XORed with 0x5A5A: E2 CD -> B8 97.
const std::string kCorrupt = "FE 04 00 02 34 12 B8 97 FE 40";

INSTANTIATE_TEST_SUITE_P(
    Scenario, Faults,
    ::testing::Values(FaultCase{"None", "{}", {kGood, kGood, kGood}},
                      FaultCase{"DropAll", R"({"drop": 1})", {}},
                      FaultCase{"CorruptAll", R"({"corrupt": 1})", {kCorrupt, kCorrupt, kCorrupt}},
                      FaultCase{"SilentAfterTwo", R"({"silent_after": 2})", {kGood, kGood}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultsLate, AnswerComesAfterTheDelay) {
    BenchProcess bench(R"({"faults": {"late_ms": 400}})");
    Tester t(bench.dir());
    t.send(hexFrame("FE 05 00 02 E0 00 FE 40"));
    EXPECT_FALSE(t.next(150ms));
    EXPECT_EQ(frameText(t.next(2000ms)), "FE 04 00 02 34 12 E2 CD FE 40");
}

// An adapter in use refuses a second connection, as a real adapter cannot be
// opened twice; the first client is served on, and the adapter is free again
// once it has gone.
TEST(Adapters, SecondConnectionRefusedWhileInUse) {
    BenchProcess bench;
    auto first = std::make_unique<Tester>(bench.dir());
    EXPECT_EQ(first->readAT(1, 2), 0x5678u);
    try {
        Tester second(bench.dir());
        ADD_FAILURE() << "a second connection was let in";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
    EXPECT_EQ(first->readAT(1, 2), 0x5678u);
    first.reset();
    Tester again(bench.dir());
    EXPECT_EQ(again.readAT(1, 2), 0x5678u);
}

TEST(BadInput, ClientGoneMidFrameAndGarbageLeaveTheBenchServing) {
    BenchProcess bench;
    {
        Tester t(bench.dir());
        t.send(hexFrame("FE 05 00 02"));  // half a request, then gone
    }
    // The adapter is free again once the bench has seen the client go; one
    // that connected before would be refused, as an adapter in use is.
    for (int i = 0; i < 200 && bench.events("client").size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    {
        // An answer needs the whole frame, in whatever chunks it comes.
        Tester t(bench.dir());
        t.send(hexFrame("13 37 FE 05"));
        t.send(hexFrame("00"));
        t.send(hexFrame("02 E0 00 FE"));
        t.send(hexFrame("40"));
        EXPECT_EQ(frameText(t.next()), "FE 04 00 02 34 12 E2 CD FE 40");
        t.send(hexFrame("FE 05 00 02 E0 01 FE 40"));  // bad CRC: logged, not answered
        EXPECT_FALSE(t.next(200ms));
        // A message of unknown type closes the connection.
        t.sendRaw({0x07, 0x00, 0x01, 0x00});
        t.pump(300ms);
        EXPECT_TRUE(t.peerClosed);
    }
    Tester t(bench.dir());
    EXPECT_EQ(t.readAT(1, 2), 0x5678u);

    std::vector<std::string> reasons;
    for (const auto& e : bench.events("bad_frame")) reasons.push_back(e["reason"]);
    EXPECT_EQ(reasons, (std::vector<std::string>{"cut short", "no frame", "crc"}));
    EXPECT_EQ(bench.events("bad_message").size(), 1u);
}

}  // namespace
}  // namespace tarvex::simtest
