// Scenario files: defaults, a full file, and the refusals with place and reason.
#include <gtest/gtest.h>

#include "scenario.h"

namespace tarvex::sim {
namespace {

TEST(Scenario, DefaultIsAHealthyBench) {
    const Scenario sc = defaultScenario();
    ASSERT_EQ(sc.adapters.size(), 2u);
    EXPECT_EQ(sc.adapters[0].description, "Dual RS232-HS A");
    EXPECT_FALSE(sc.adapters[0].sideband);
    EXPECT_TRUE(sc.adapters[1].sideband);
    EXPECT_EQ(sc.dut.retimers, 1u);
    EXPECT_EQ(sc.linkConfiguration(), RegValue{0x12303});  // both lanes, Gen3, USB4 sideband
    EXPECT_TRUE(sc.operations.empty());
    // An empty object is a complete scenario: sections that are left out keep their defaults.
    EXPECT_EQ(parseScenario("{}", "s.json").linkConfiguration(), RegValue{0x12303});
}

TEST(Scenario, EverySectionIsRead) {
    const Scenario sc = parseScenario(R"({
      "adapters": [{"description": "Only", "socket": "only.sock", "role": "sideband"}],
      "fixture": {"cable": false, "mode": "tbt3", "fail": {"-connect_porta": 3}},
      "dut": {"vendor_id": "0x4321", "retimers": 0, "lanes": [0], "tbt3": true},
      "link": {"broadcast_for_ms": 0, "answer_broadcasts": false},
      "operations": [{"opcode": "SBER", "target": "retimer2", "code": "0x12345678", "delay_ms": 50,
                      "data": "0x112233445566778899aabbcc", "times": 2},
                     {"opcode": "RXCM", "code": "never"}],
      "txffe": {"requests": [7, 9], "lock_lanes": [], "bert_lanes": [1], "lane_swap": true},
      "ber": {"errors": 12, "sw_errors": [3, 10]},
      "phy": {"registers": {"0x3d8": "0x180"}, "lock": ["none", "failed"]},
      "faults": {"drop": 0.5, "silent_after": 4, "seed": 9},
      "log": {"polls": true}})", "s.json");
    EXPECT_EQ(sc.adapters.size(), 1u);
    EXPECT_FALSE(sc.fixture.cable);
    EXPECT_TRUE(sc.fixture.tbt3Mode);
    EXPECT_EQ(sc.fixture.fail.at("-connect_porta"), 3);
    EXPECT_EQ(sc.dut.vendorId, RegValue{0x4321});
    // The terms add up to 0x32101, against 0x12303 for the default bench: one lane and TBT3
    // together clear 0x202 and set 0x20000.
    EXPECT_EQ(sc.linkConfiguration(), RegValue{0x010101 | 0x20000 | 0x2000});
    ASSERT_EQ(sc.operations.size(), 2u);
    // The four characters are packed with the first in the lowest byte: S is 0x53, B 0x42, E 0x45
    // and R 0x52, which gives 0x52454253.
    EXPECT_EQ(sc.operations[0].opcode, 0x52454253u);
    EXPECT_EQ(sc.operations[0].code, std::optional<std::uint32_t>(0x12345678));
    // The data is 12 bytes, more than a 64-bit literal holds, so the expected value is put
    // together from the top four bytes, shifted up by 64, and the lower eight.
    EXPECT_EQ(*sc.operations[0].data, (RegValue{0x11223344} << 64) | RegValue{0x5566778899aabbccULL});
    EXPECT_EQ(sc.operations[0].times, std::optional<long>(2));
    // "never" is stored as no code at all, which keeps it apart from a code of 0.
    EXPECT_FALSE(sc.operations[1].code.has_value());
    EXPECT_EQ(sc.txffe.requests, (std::vector<unsigned>{7, 9}));
    // An empty list is a value of its own and means neither lane.
    EXPECT_EQ(sc.txffe.lockLanes, (std::array<bool, 2>{false, false}));
    // JSON keys are strings, so the register address is written as hex text and looked up as a
    // number.
    EXPECT_EQ(sc.phy.registers.at(0x3d8), 0x180u);
    EXPECT_EQ(sc.faults.silentAfter, std::optional<std::uint64_t>(4));
    EXPECT_TRUE(sc.logPolls);
}

TEST(Scenario, MarginingTargetsLayerOverTheSharedReceiver) {
    // Three layers meet here: the settings shared by the devices, then "retimer" for the retimers
    // as a group, then "retimer2" for that one. A later layer replaces just the fields it names.
    const Scenario sc = parseScenario(R"({"dut": {"retimers": 2}, "margining": {
      "eye": [{"high": 30}, {}], "fail_lanes": [0], "hw_margins": "0x1",
      "targets": {"retimer": {"eye": [{}, {"left": 2}]},
                  "retimer2": {"eye": [{"low": 1}, {}], "fail_lanes": [], "hw_margins": null}}}})",
                                      "s.json");
    // The router has no entry under targets and so shows the shared layer on top of the defaults.
    const Receiver router = sc.receiverOf("router");
    EXPECT_EQ(router.capabilities, defaultScenario().margining.receiver.capabilities);
    EXPECT_EQ(router.eye[0].high, 30u);
    EXPECT_EQ(router.eye[0].low, 18u);  // the default eye where nothing is given
    EXPECT_EQ(router.eye[1].left, 10u);
    EXPECT_EQ(router.failLanes, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(router.hwMargins, std::optional<std::uint32_t>(1));
    // retimer1 has no entry of its own; its left side of 2 comes from "retimer".
    EXPECT_EQ(sc.receiverOf("retimer1").eye[1].left, 2u);
    const Receiver second = sc.receiverOf("retimer2");
    // Lane 0 mixes layers within one eye: high 30 is from the shared settings, low 1 from
    // retimer2's own entry.
    EXPECT_EQ(second.eye[0].high, 30u);
    EXPECT_EQ(second.eye[0].low, 1u);
    // retimer2 gives {} for lane 1, which leaves the 2 from "retimer" in place.
    EXPECT_EQ(second.eye[1].left, 2u);
    // The empty list replaces the shared [0] instead of adding to it.
    EXPECT_EQ(second.failLanes, (std::array<bool, 2>{false, false}));
    // null takes back the shared 0x1 and leaves no value.
    EXPECT_FALSE(second.hwMargins.has_value());
}

// Without an eye of their own the retimers' default eye is narrower than the
// router's; an eye given for every device sets theirs too.
TEST(Scenario, RetimersHaveTheirOwnDefaultEyeUntilOneIsGiven) {
    // dead_lanes reaches the retimers too but does not count as an eye, so they keep the narrower
    // default: 16 against 20 on lane 0.
    const Scenario plain = parseScenario(R"({"margining": {"dead_lanes": [1]}})", "s.json");
    EXPECT_EQ(plain.receiverOf("router").eye[0].high, 20u);
    const Receiver retimer = plain.receiverOf("retimer1");
    EXPECT_EQ(retimer.eye[0].high, 16u);
    EXPECT_EQ(retimer.eye[1].left, 5u);
    EXPECT_EQ(retimer.deadLanes, (std::array<bool, 2>{false, true}));
    const Scenario given = parseScenario(R"({"margining": {"eye": [{}, {"left": 3}]}})", "s.json");
    // Naming one side of lane 1 is enough to switch both lanes: lane 0 is given as {} and still
    // moves from the retimers' 16 to the router's 20.
    EXPECT_EQ(given.receiverOf("retimer1").eye[0].high, 20u);
    EXPECT_EQ(given.receiverOf("retimer1").eye[1].left, 3u);
}

// One refused scenario. name becomes part of the test's name, where GoogleTest takes letters,
// digits and underscores and wants no duplicates; message is compared in full, file name included.
struct BadCase {
    const char* name;
    const char* text;
    const char* message;
};

class ScenarioRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioRefused, NamesFilePlaceAndReason) {
    try {
        // The text is passed in directly; the file name serves as the label that opens the
        // expected messages.
        parseScenario(GetParam().text, "bench.json");
        // Reached when nothing was thrown, so a scenario that is wrongly accepted fails here
        // instead of passing without a check.
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioRefused,
    ::testing::Values(
        BadCase{"Syntax", "{\n  \"dut\": {,}\n}", "bench.json: line 2, column 11: syntax error while parsing object key - unexpected ','; expected string literal"},
        BadCase{"NotAnObject", "[]", "bench.json: /: expected an object"},
        BadCase{"NumberTooLarge", R"({"faults": {"late_ms": 1e999}})",
                "bench.json: number overflow parsing '1e999'"},
        BadCase{"UnknownKey", R"({"txffe": {"request": [1]}})", "bench.json: /txffe/request: unknown key"},
        BadCase{"PresetOutOfRange", R"({"txffe": {"requests": [3, 16]}})",
                "bench.json: /txffe/requests/1: expected an integer 0 to 15"},
        BadCase{"BadHex", R"({"dut": {"vendor_id": "0xZZ"}})", "bench.json: /dut/vendor_id: expected a hex string \"0x...\""},
        BadCase{"VendorTooWide", R"({"dut": {"vendor_id": "0x123456789"}})", "bench.json: /dut/vendor_id: value wider than 32 bits"},
        BadCase{"OpcodeLength", R"({"operations": [{"opcode": "RXC"}]})", "bench.json: /operations/0/opcode: expected four characters"},
        BadCase{"BadTarget", R"({"operations": [{"opcode": "RXCM", "target": "retimer16"}]})",
                "bench.json: /operations/0/target: expected \"any\", \"router\", \"retimer\" or \"retimer1\" to \"retimer15\""},
        BadCase{"BadCode", R"({"operations": [{"opcode": "RXCM", "code": "failed"}]})",
                "bench.json: /operations/0/code: expected 0, \"never\", four characters or \"0x...\""},
        BadCase{"ShareAboveOne", R"({"faults": {"drop": 1.5}})", "bench.json: /faults/drop: expected a number from 0 to 1"},
        BadCase{"TwoSidebands", R"({"adapters": [{"description": "A", "socket": "a", "role": "sideband"},
                                                  {"description": "B", "socket": "b", "role": "sideband"}]})",
                "bench.json: /adapters/1/role: only one adapter can carry the sideband"},
        BadCase{"SocketPath", R"({"adapters": [{"description": "A", "socket": "../a"}]})",
                "bench.json: /adapters/0/socket: expected a plain file name other than \"adapters\" and \"fixture.sock\""},
        BadCase{"LaneNumber", R"({"dut": {"lanes": [2]}})", "bench.json: /dut/lanes/0: expected an integer 0 to 1"},
        BadCase{"EyeWiderThanTheField", R"({"margining": {"eye": [{"high": 128}, {}]}})",
                "bench.json: /margining/eye/0/high: expected an integer 0 to 127"},
        BadCase{"EyeOfOneLane", R"({"margining": {"targets": {"router": {"eye": [{}]}}}})",
                "bench.json: /margining/targets/router/eye: expected two lanes [lane 0, lane 1]"},
        BadCase{"EyeSide", R"({"margining": {"eye": [{}, {"up": 3}]}})",
                "bench.json: /margining/eye/1/up: unknown key"},
        BadCase{"MarginingTarget", R"({"margining": {"targets": {"retimer01": {}}}})",
                "bench.json: /margining/targets/retimer01: expected \"router\", \"retimer\" or "
                "\"retimer1\" to \"retimer15\""},
        BadCase{"ScopeKnob", R"({"scope": {"delay": 5}})", "bench.json: /scope/delay: unknown key"},
        BadCase{"ScopeErrorAfterNoQuery", R"({"scope": {"error": {"after": ":MEAS:SOUR"}}})",
                "bench.json: /scope/error/after: expected a query the scope knows"},
        BadCase{"ScopeErrorQuoted", R"({"scope": {"error": {"message": "say \"no\""}}})",
                "bench.json: /scope/error/message: expected text without quotes or line breaks"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::sim
