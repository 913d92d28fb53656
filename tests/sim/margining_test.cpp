// The DUT's test modes and its receiver as the scripted tester sees them over
// the adapter socket: the compliance events with the metadata each device got,
// the capability value, hardware margins from the eye, and software margining
// counters that count while started and the offset lies beyond the eye.
#include <gtest/gtest.h>

#include "scripted_tester.h"
#include "transport/frames.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::simtest {
namespace {

using nlohmann::json;
namespace op = sb::op;

constexpr int kRouter = -1;  // a target index for the router, reached over AT

void writeReg(Tester& t, int target, unsigned reg, RegValue value) {
    if (target == kRouter)
        t.writeAT(reg, value);
    else
        t.writeRT(static_cast<unsigned>(target), reg, value);
}

RegValue readReg(Tester& t, int target, unsigned reg, unsigned size = 4) {
    return target == kRouter ? t.readAT(reg, size)
                             : t.readRT(static_cast<unsigned>(target), reg, size);
}

// A port operation as the engine runs it: metadata when given, the opcode,
// then the completion code read back.
RegValue runOp(Tester& t, int target, std::uint32_t opcode, std::optional<RegValue> metadata = {}) {
    if (metadata) writeReg(t, target, sb::kMetadataReg, *metadata);
    writeReg(t, target, sb::kOpcodeReg, opcode);
    return readReg(t, target, sb::kOpcodeReg);
}

// The event without its sequence number and time.
json body(json e) {
    e.erase("seq");
    e.erase("t");
    return e;
}

TEST(ComplianceModes, EachDeviceLogsTheModeAndTheMetadataItReceived) {
    BenchProcess bench(R"({"dut": {"retimers": 2},
        "operations": [{"opcode": "TXCM", "target": "retimer1", "code": "ERR "}]})");
    {
        Tester t(bench.dir());
        // Port 2, lane 1, SQ4, preset 7, modification and pre-shoot.
        ASSERT_EQ(runOp(t, kRouter, op::TXCM, 0xaea42), 0u);
        ASSERT_EQ(runOp(t, 1, op::RXCM, 0x1c0), 0u);  // both lanes
        ASSERT_EQ(runOp(t, 0, op::EEIT, 0x40), 0u);   // the retimer next to the tester
        ASSERT_NE(runOp(t, 1, op::TXCM, 0x40), 0u);   // failed: no mode entered
    }
    std::vector<json> got;
    for (const auto& e : bench.events("compliance")) got.push_back(body(e));
    const std::vector<json> expected{{{"ev", "compliance"},
                                      {"device", "router"},
                                      {"target", "AT"},
                                      {"index", 0},
                                      {"mode", "tx"},
                                      {"metadata", "0xaea42"},
                                      {"port", 2},
                                      {"lane", 1},
                                      {"pattern", 5},
                                      {"preset", 7},
                                      {"modification", true},
                                      {"deemphasis", false},
                                      {"preshoot", true}},
                                     {{"ev", "compliance"},
                                      {"device", "retimer1"},
                                      {"target", "RT"},
                                      {"index", 1},
                                      {"mode", "rx"},
                                      {"metadata", "0x1c0"},
                                      {"port", 0},
                                      {"lane", 7},
                                      {"pattern", 0},
                                      {"preset", 0},
                                      {"modification", false},
                                      {"deemphasis", false},
                                      {"preshoot", false}},
                                     {{"ev", "compliance"},
                                      {"device", "retimer2"},
                                      {"target", "RT"},
                                      {"index", 0},
                                      {"mode", "eidle"},
                                      {"metadata", "0x40"},
                                      {"port", 0},
                                      {"lane", 1},
                                      {"pattern", 0},
                                      {"preset", 0},
                                      {"modification", false},
                                      {"deemphasis", false},
                                      {"preshoot", false}}};
    EXPECT_EQ(got, expected);
}

TEST(MarginingCapabilities, PerDeviceWithTargetsOverTheSharedValue) {
    BenchProcess bench(R"({"dut": {"retimers": 2}, "margining": {"targets": {
        "retimer": {"capabilities": "0x2"},
        "retimer2": {"capabilities": "0x8000000000000005"}}}})");
    Tester t(bench.dir());
    ASSERT_EQ(runOp(t, kRouter, op::RDCP), 0u);
    EXPECT_EQ(hexValue(t.readAT(sb::kDataReg, 8)), "0x40148464040a8837");
    ASSERT_EQ(runOp(t, 1, op::RDCP), 0u);
    EXPECT_EQ(hexValue(t.readRT(1, sb::kDataReg, 8)), "0x2");
    ASSERT_EQ(runOp(t, 2, op::RDCP), 0u);
    EXPECT_EQ(hexValue(t.readRT(2, sb::kDataReg, 8)), "0x8000000000000005");
}

// ------------------------------------------------------- hardware margining

struct HwCase {
    const char* name;
    int target;
    RegValue metadata;
    const char* result;  // the 8 data bytes after RHMG
};

// Lane 0's high side reaches past the 32 mandatory voltage steps; retimer 1
// reports the minimum of both sides, retimer 2 either side and fails on lane
// 1, retimer 3 answers with margins given as they are.
class HardwareMargining : public ::testing::TestWithParam<HwCase> {
protected:
    static void SetUpTestSuite() {
        bench_ = new BenchProcess(R"({"dut": {"retimers": 3}, "margining": {
            "eye": [{"high": 40}, {}],
            "targets": {"retimer1": {"capabilities": "0x40148064040a8827"},
                        "retimer2": {"capabilities": "0x40148264040a882f", "fail_lanes": [1]},
                        "retimer3": {"hw_margins": "0x8a0b7f01"}}}})");
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    static BenchProcess* bench_;
};
BenchProcess* HardwareMargining::bench_ = nullptr;

TEST_P(HardwareMargining, ResultFromTheEye) {
    const auto& c = GetParam();
    Tester t(bench_->dir());
    ASSERT_EQ(runOp(t, c.target, op::RHMG, c.metadata), 0u);
    EXPECT_EQ(hexValue(readReg(t, c.target, sb::kDataReg, 8)), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Eye, HardwareMargining,
    ::testing::Values(
        // Lane 0 high capped at 32 with its exceeds bit (0xa0), low 18; lane 1 21 and 19.
        HwCase{"VoltageBothLanes", kRouter, 0x7, "0x131512a000000007"},
        HwCase{"OptionalRangeHasRoomForTheEye", kRouter, 0x407, "0x1315122800000407"},
        // Lane 1 right 11, left 10; the contour (5) is echoed.
        HwCase{"TimingLane1", kRouter, 0xb9, "0xa0b0000000000b9"},
        HwCase{"UnknownLaneSelectMeasuresNothing", kRouter, 0x3, "0x3"},
        HwCase{"MinimumInTheHighField", 1, 0x7, "0x13001200000007"},
        HwCase{"EitherSideAskedAndAFailingLane", 2, 0x17, "0xa000000017"},
        HwCase{"GivenMargins", 3, 0x1, "0x8a0b7f0100000001"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- software margining

TEST(SoftwareMargining, CountersCountWhileStartedAndBeyondTheEye) {
    // Lane 1's counters start at 3; retimer 1's lane 1 fails at any offset.
    BenchProcess bench(R"({"ber": {"sw_errors": [0, 3]},
        "margining": {"targets": {"retimer1": {"fail_lanes": [1]}}}})");
    Tester t(bench.dir());
    auto errors = [&](int target) {
        EXPECT_EQ(runOp(t, target, op::RDSW), 0u);
        return readReg(t, target, sb::kMetadataReg);
    };
    // Lane 0, voltage high side (eye 20), offset 25, START: the whole offset
    // comes back in the result's low two bytes, bit 4 saying margining is on.
    ASSERT_EQ(runOp(t, kRouter, op::RSMG, 0x4650), 0u);
    EXPECT_EQ(t.readAT(sb::kDataReg, 2), 0x650u);
    EXPECT_EQ(errors(kRouter), 0x35u);  // 5 steps beyond: 5 a read
    ASSERT_EQ(bench.fixture("-disconnect_porta"), 0);
    ASSERT_EQ(bench.fixture("-connect_porta"), 0);
    EXPECT_EQ(errors(kRouter), 0x3au);  // kept across the re-plug
    EXPECT_EQ(errors(kRouter), 0x3fu);
    EXPECT_EQ(errors(kRouter), 0x3fu);                   // saturated
    ASSERT_EQ(runOp(t, kRouter, op::RSMG, 0x6650), 0u);  // STOP
    ASSERT_EQ(runOp(t, kRouter, op::RSMG, 0x2650), 0u);  // CLEAR
    EXPECT_EQ(errors(kRouter), 0x30u);
    ASSERT_EQ(runOp(t, kRouter, op::RSMG, 0x4510), 0u);  // START at offset 20: inside the eye
    EXPECT_EQ(errors(kRouter), 0x30u);
    // Both lanes, timing left (eyes 9 and 10), offset 10, START.
    ASSERT_EQ(runOp(t, kRouter, op::RSMG, 0x428f), 0u);
    EXPECT_EQ(errors(kRouter), 0x31u);

    // A lane that fails counts even at offset 0.
    ASSERT_EQ(runOp(t, 1, op::RSMG, 0x4001), 0u);
    EXPECT_EQ(errors(1), 0x40u);
    EXPECT_EQ(errors(1), 0x50u);

    const auto ev = bench.events("sw_margin");
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(body(ev[0]), (json{{"ev", "sw_margin"},
                                 {"device", "router"},
                                 {"lanes", json::array({0})},
                                 {"test", "voltage"},
                                 {"side", "high"},
                                 {"offset", 25},
                                 {"optional_range", false},
                                 {"counter", "START"},
                                 {"failing", json::array({0})},
                                 {"started", json::array({0})}}));
    EXPECT_EQ(ev[1]["counter"], "STOP");
    EXPECT_EQ(ev[1]["started"], json::array());
    EXPECT_EQ(ev[4]["lanes"], json({0, 1}));
    EXPECT_EQ(ev[4]["failing"], json::array({0}));
    EXPECT_EQ(ev[5]["failing"], json::array({1}));
}

}  // namespace
}  // namespace tarvex::simtest
