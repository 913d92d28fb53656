// Ashgrove PHY access on the scripted DUT: read-modify-write and its input
// check, and the controller reset that the error exit runs.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>

#include "device/asv.h"
#include "fakes.h"

namespace tarvex::test {
namespace {

class Asv : public DeviceFixture {
protected:
    Asv() {
        // The router's PHY: "phyr" echoes the address and its value, "phyw"
        // stores; the data register's last write carries the request.
        sb.complete = [this](const PortOp& op) {
            Completion c;
            if (op.opcode == "phyr" || op.opcode == "phyw") {
                if (phyAnswer) c.code = *phyAnswer;
                const RegValue data = lastDataWrite();
                const auto addr = static_cast<std::uint32_t>(sb::phy::kAddress.get(data));
                if (op.opcode == "phyw") {
                    phy[addr] = static_cast<std::uint32_t>(sb::phy::kValue.get(data));
                    writes.push_back({addr, phy[addr]});
                }
                if (op.opcode == "phyr" && addr == lockRegister && !lockReads.empty()) {
                    phy[addr] = lockReads.front();
                    if (lockReads.size() > 1) lockReads.pop_front();
                }
                c.data = sb::phy::kAddress.put(addr) | sb::phy::kValue.put(phy[addr]);
            }
            if (sberFailsOnLane0 && op.opcode == "SBER" && op.metadata &&
                sb::compliance::kLane.get(*op.metadata) == 0)
                c.code = sb::kErrCode;
            return c;
        };
    }

    RegValue lastDataWrite() const {
        const std::string prefix = "W AT " + std::to_string(sb::kDataReg) + " ";
        for (auto it = sb.log.rbegin(); it != sb.log.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) {
                const std::string v = it->substr(prefix.size(), it->find('/') - prefix.size());
                return RegValue(std::stoull(v, nullptr, 16));
            }
        return 0;
    }

    std::map<std::uint32_t, std::uint32_t> phy;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    std::optional<RegValue> phyAnswer;
    // Successive reads of the lock register; the last one repeats.
    std::uint32_t lockRegister = 0x13D8;
    std::deque<std::uint32_t> lockReads;
    bool sberFailsOnLane0 = false;
    Device_ASV asv{sb, engine, clock, in, out, err};
};

const char* const kInputError =
    "\n!!!!!!!!!!!!!    ASV Read Modify Write input error    !!!!!!!!!!!!!!\n";

TEST_F(Asv, ReadModifyWriteReplacesOnlyTheField) {
    struct Case {
        std::uint32_t before, value;
        unsigned hh, ll;
        std::uint32_t after;
    };
    for (const Case c : {Case{0x03190000, 0, 24, 24, 0x02190000}, Case{0, 1, 1, 1, 0x2},
                         Case{0xFFFFFFFF, 0x5, 7, 4, 0xFFFFFF5F},
                         Case{0x12345678, 0xCAFEF00D, 31, 0, 0xCAFEF00D}}) {
        phy[0x1018] = c.before;
        writes.clear();
        asv.ASVPHYMW(0x1018, c.value, c.hh, c.ll);
        EXPECT_EQ(writes, (decltype(writes){{0x1018, c.after}})) << std::hex << c.before;
    }
    EXPECT_EQ(err.str(), "");
}

// The check comes before any access; the error exit's reset then finds no
// sideband and goes straight to the plain reset.
TEST_F(Asv, ReadModifyWriteInputErrorsBeforeAnyAccess) {
    struct Case {
        std::uint32_t value;
        unsigned hh, ll;
    };
    for (const Case c : {Case{2, 24, 24}, Case{0, 23, 24}, Case{16, 3, 0}}) {
        sb.PD_CableConnect(false, true);
        sb.ops.clear();
        err.str("");
        Device_ASV run{sb, engine, clock, in, out, err};  // one error exit per driver
        EXPECT_EQ(exitStatus([&] { run.ASVPHYMW(0x18, c.value, c.hh, c.ll); }), 1);
        EXPECT_EQ(err.str(), kInputError);
        EXPECT_EQ(sb.opStrings(), std::vector<std::string>{}) << c.value;
    }
}

// "!CMD" from a router without the vendor opcodes: inside the error exit the
// PHY clean-up fails once, is reported after the original message, and the
// fixture is still reset once before the adapter is closed.
TEST_F(Asv, FailingPhyAccessInTheErrorExitStillResetsOnce) {
    phyAnswer = sb::kNoCmdCode;
    EXPECT_EQ(exitStatus([&] { asv.exit_error("\nfirst\n", Failure::Dut); }), 1);
    const std::string e = err.str();
    EXPECT_EQ(e.rfind("\nfirst\n", 0), 0u) << e;
    EXPECT_NE(e.find("UNSUPPORTED OPERATION (AT : ASV_PHY_READ)"), std::string::npos) << e;
    EXPECT_EQ(sb.opStrings(), std::vector<std::string>{"AT:phyr"});
    EXPECT_EQ(sb.count("PD_CableConnect(1"), 1);
    EXPECT_EQ(sb.count("close"), 1);
}

TEST_F(Asv, ResetClearsTheLinkFlowBitInBothLanesFirst) {
    phy[0x0018] = 0x03190000;
    phy[0x1018] = 0x01000001;
    asv.CONTROLLER_INIT(false, true);
    EXPECT_EQ(writes, (decltype(writes){{0x0018, 0x02190000}, {0x1018, 0x00000001}}));
    EXPECT_EQ(sb.count("PD_CableConnect(1"), 1);
}

// Both link-flow bits are cleared before the re-plug, and the bring-up sends
// no LSM_DISABLE even with early operation asked for.
TEST_F(Asv, LinkFlowClearsTheBitsThenBringsTheLinkUpWithoutEarlyOperation) {
    engine.earlyOperation = true;
    engine.dutPort = 3;
    phy[0x0018] = 0x01000000;
    phy[0x1018] = 0x01000000;
    EXPECT_EQ(asv.doLinkFlow(true, false), 1);
    EXPECT_EQ(writes, (decltype(writes){{0x0018, 0}, {0x1018, 0}}));
    EXPECT_EQ(sb.opStrings(), (std::vector<std::string>{"AT:phyr", "AT:phyw", "AT:phyr",
                                                        "AT:phyw"}));
    const auto firstConnect = std::find(sb.log.begin(), sb.log.end(), "PD_CableConnect(1,0)");
    const auto lastPhy = std::find(sb.log.rbegin(), sb.log.rend(), "W AT 8 0x77796870/4");
    ASSERT_NE(firstConnect, sb.log.end());
    ASSERT_NE(lastPhy, sb.log.rend());
    EXPECT_LT(lastPhy.base() - sb.log.begin(), firstConnect - sb.log.begin());
}

// The BER checker's two lock waits on lane 1: the first until the locked
// bit, the second until locked without the failed bit twice in a row; at
// either deadline (3 s, reads back to back) the exit sequence, then the
// message. The last state read decides between the two messages.
TEST_F(Asv, LockWaitsEndAsTheLockRegisterSays) {
    struct Case {
        const char* name;
        std::deque<std::uint32_t> reads;
        std::string err;  // empty: started
        int waits;        // deadlines run into
    };
    const Case cases[] = {
        {"LockedAtOnce", {0x80}, "", 0},
        {"LocksAfterAFewReads", {0x0, 0x0, 0x80}, "", 0},
        {"NeverLocks", {0x0}, "\nERROR: ASV RX Lock Timeout\n", 1},
        {"LockFails", {0x80, 0x180}, "\nERROR: ASV RX Lock Failed\n", 1},
        {"FailsOnTheConfirmingRead", {0x80, 0x80, 0x180}, "\nERROR: ASV RX Lock Failed\n", 1},
        {"LostOnTheConfirmingRead", {0x80, 0x80, 0x0}, "\nERROR: ASV RX Lock Timeout\n", 1},
        {"FailedThenLostLastReadDecides",
         {0x80, 0x180, 0x180, 0x0},
         "\nERROR: ASV RX Lock Timeout\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phy.clear();
        writes.clear();
        err.str("");
        lockReads = c.reads;
        const auto start = clock.now();
        Device_ASV run{sb, engine, clock, in, out, err};
        const int status = exitStatus([&] {
            run.START_BER_TEST({.port = 0,
                                .lane = kLane1,
                                .pattern = Pattern_Enum::PRBS31,
                                .dutType = dutType_Enum::Router,
                                .retimers = 0});
        });
        const double took = std::chrono::duration<double>(clock.now() - start).count();
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(status, c.err.empty() ? -1 : 1);
        EXPECT_GE(took, 3.0 * c.waits);
        EXPECT_LT(took, 3.0 * c.waits + 2.0);
        // The checker's start (PRBS31: code 0x6) comes first either way.
        ASSERT_GE(writes.size(), 12u);
        EXPECT_EQ(writes[3], (std::pair<std::uint32_t, std::uint32_t>{0x1350, 0x30}));
        EXPECT_EQ(writes[4], (std::pair<std::uint32_t, std::uint32_t>{0x1350, 0x36}));
        EXPECT_EQ(writes[5], (std::pair<std::uint32_t, std::uint32_t>{0x1350, 0x37}));
        if (c.err.empty()) {
            EXPECT_EQ(writes.size(), 12u + 2 + 3);
            EXPECT_EQ(writes.back(), (std::pair<std::uint32_t, std::uint32_t>{0x1340, 0xC}));
        } else {
            // Exit sequence (63 writes, first 0x1908, last 0x1340), then the
            // reset's two clean-up writes.
            ASSERT_GE(writes.size(), 12u + 63 + 2);
            const std::size_t exitAt = writes.size() - 63 - 2;
            EXPECT_EQ(writes[exitAt], (std::pair<std::uint32_t, std::uint32_t>{0x1908, 0x1}));
            EXPECT_EQ(writes[exitAt + 62], (std::pair<std::uint32_t, std::uint32_t>{0x1340, 0x20}));
            EXPECT_TRUE(exitAt == 12 || exitAt == 14) << exitAt;
        }
    }
}

// The router's counters from its PHY: 40-bit symbols counted, reported in
// 32-bit units rounded down; "-" with nothing received, "Overflow" from
// 65535 errors.
TEST_F(Asv, RouterCountersFromThePhy) {
    struct Case {
        std::uint32_t receivedLow, receivedHigh, errorsLow, errorsHigh;
        ResultSet expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {{"DWCTR", "0"}, {"ERRCTR", "0"}, {"BER", "-"}}},
        {8, 0, 1, 0, {{"DWCTR", "10"}, {"ERRCTR", "1"}, {"BER", "3.13e-03"}}},
        {3, 0, 0, 0, {{"DWCTR", "3"}, {"ERRCTR", "0"}, {"BER", "0.00e+00"}}},
        {0x10000000,
         0,
         0xFFFF,
         0,
         {{"DWCTR", "335544320"}, {"ERRCTR", "65535"}, {"BER", "Overflow"}}},
        {0, 1, 0, 1, {{"DWCTR", "5368709120"}, {"ERRCTR", "4294967296"}, {"BER", "Overflow"}}},
    };
    for (const Case& c : cases) {
        phy = {{0x3A4, c.receivedLow}, {0x3A8, c.receivedHigh}, {0x3B0, c.errorsLow},
               {0x3B4, c.errorsHigh}};
        EXPECT_EQ(asv.END_BER_TEST(
                      {.port = 0, .lane = kLane0, .dutType = dutType_Enum::Router, .retimers = 0}),
                  c.expected)
            << c.receivedLow;
    }
    EXPECT_EQ(err.str(), "");
}

// Operations that reach a DUT type they do not serve end after the link flow
// and the router's own operation.
TEST_F(Asv, UnsupportedDutTypeAfterTheRoutersOperation) {
    struct Case {
        std::function<void(Device_ASV&)> run;
        std::string routerOp;
        std::string err;
    };
    const auto tfv = dutType_Enum::TxFrequencyVariation;
    const Case cases[] = {
        {[&](Device_ASV& d) {
             d.SET_RX_COMPLIANCE({.port = 0,
                                  .lane0 = true,
                                  .lane1 = false,
                                  .lane = kLane0,
                                  .dutType = tfv,
                                  .pattern = Pattern_Enum::PRBS31});
         },
         "AT:RXCM:0x0", "SET_RX_COMPLIANCE"},
        {[&](Device_ASV& d) {
             d.ENTER_EI_TEST(
                 {.port = 0, .lane0 = true, .lane1 = false, .lane = kLane0, .dutType = tfv});
         },
         "AT:TXCM:0x0", "ENTER_EIDLE_TEST"},
    };
    for (const Case& c : cases) {
        sb.ops.clear();
        err.str("");
        Device_ASV run{sb, engine, clock, in, out, err};
        EXPECT_EQ(exitStatus([&] { c.run(run); }), 1);
        EXPECT_EQ(err.str(), "\n!!!!!!!!!!!!!    Operation " + c.err +
                                 ": unsupported dut type '3'    !!!!!!!!!!!!!!\n");
        const auto ops = sb.opStrings();
        ASSERT_GE(ops.size(), 5u);
        EXPECT_EQ(ops[4], c.routerOp);
    }
}

// No lock with lane 0 alone; with lane 1 alone (lane 0 disabled) the trial
// on lane 0 fails to count and the one on lane 1 locks: no swap. Every trial
// has a link flow of its own and counts at the device next to the tester.
TEST_F(Asv, SwapDetectionSecondPhaseEnablesLane1Alone) {
    engine.lane1 = true;
    sb.lockLanes[0] = false;
    sberFailsOnLane0 = true;
    EXPECT_EQ(asv.SET_RX_COMPLIANCE({.port = 0,
                                     .lane0 = true,
                                     .lane1 = true,
                                     .lane = kLane1,
                                     .dutType = dutType_Enum::Router,
                                     .pattern = Pattern_Enum::PRBS15,
                                     .swapDetection = SwapDetectionMode::DetectOnly}),
              1);
    EXPECT_EQ(err.str(), "");
    const std::string o = out.str();
    std::size_t at = 0;
    for (const char* line : {"Check Lane0 - No Lock\n", "Check Lane1 - No Lock\n",
                             "Check Lane0 - No Lock\n", "Check Lane1 - Locked\n",
                             "\n*** TxFFE Lanes Swap not found ***\n"}) {
        at = o.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << o;
    }
    EXPECT_EQ(sb.lastBroadcast[0], false);
    EXPECT_EQ(sb.lastBroadcast[1], true);
    EXPECT_EQ(sb.count("PD_CableConnect(1"), 4);
    std::vector<std::string> counting;
    for (const auto& op : sb.opStrings())
        if (op.find(":SBER:") != std::string::npos) counting.push_back(op);
    EXPECT_EQ(counting, (std::vector<std::string>{"RT0:SBER:0x200", "RT0:SBER:0x240"}));
    std::ifstream f(dir / "swapTxFFE");
    std::string swap;
    f >> swap;
    EXPECT_EQ(swap, "False");
}

// A retimer's counters that read all zero after its ending opcode had to be
// written twice are a lost count, as with the plain driver; zeros otherwise
// are a result.
TEST_F(Asv, RetimerCountLostToARepeatedOpcodeEndsTheRun) {
    EXPECT_EQ(asv.END_BER_TEST(
                  {.port = 0, .lane = kLane0, .dutType = dutType_Enum::Receptacle, .retimers = 1}),
              (ResultSet{{"DWCTR", "0"}, {"ERRCTR", "0"}, {"BER", "0.00e+00"}}));
    sb.opcodeWrittenAgain = [](RegValue opcode) { return opcode == sb::op::EBER; };
    Device_ASV run{sb, engine, clock, in, out, err};
    EXPECT_EQ(
        exitStatus([&] {
            run.END_BER_TEST(
                {.port = 0, .lane = kLane0, .dutType = dutType_Enum::Receptacle, .retimers = 1});
        }),
        1);
    const std::string lost = "\nERROR: RT(0) Operation END_BER_TEST: counters read back all zero";
    EXPECT_EQ(err.str().rfind(lost, 0), 0u) << err.str();
}

}  // namespace
}  // namespace tarvex::test
