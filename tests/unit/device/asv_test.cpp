// Ashgrove PHY access on the scripted DUT: read-modify-write and its input
// check, and the controller reset that the error exit runs.
#include <algorithm>
#include <cstdint>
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
                c.data = sb::phy::kAddress.put(addr) | sb::phy::kValue.put(phy[addr]);
            }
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
    EXPECT_EQ(exitStatus([&] { asv.exit_error("\nfirst\n"); }), 1);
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

}  // namespace
}  // namespace tarvex::test
