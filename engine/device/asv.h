#pragma once
// The driver for an Ashgrove router (-asv): its test modes are entered by
// programming its PHY registers, reached through two vendor port operations;
// retimers behind it are driven as usual. What it does not replace is the
// plain driver's.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "device/device.h"

namespace tarvex {

namespace asv {
struct PhyStep;
}

class Device_ASV : public Device {
public:
    using Device::Device;

    // Re-plug and bring-up of every Ashgrove test operation: bit 24 of
    // register 0x018 cleared in both lane blocks first, then port 0, lane 0
    // and no early operation whatever the options say. Returns the retimer
    // count.
    int doLinkFlow(bool lane0, bool lane1);
    // The plain reset, preceded by the PHY clean-up of the link flow when the
    // router answers on the sideband. Inside the error exit a failing PHY
    // access is reported and the plain reset still runs.
    void CONTROLLER_INIT(bool checkLinkStat = true, bool skipPDexecutionCheck = false) override;

    // "ADDRESS" and "VALUE" of the register, as decimal texts.
    std::map<std::string, std::string> ASVPHYR(std::uint32_t addr);
    void ASVPHYW(std::uint32_t addr, std::uint32_t value);
    // Replaces bits ll to hh (inclusive) with `value`; a value that does not
    // fit, or hh below ll, ends the run before any access.
    void ASVPHYMW(std::uint32_t addr, std::uint32_t value, unsigned hh, unsigned ll);

    // Loads `pattern` into the PHY pattern generator of the tested lane (both
    // for Both), then restarts the sideband unless `clockSwitchTest`.
    // `doTxffeUnswer`: true runs both closing TxFFE flows, false only the
    // receiving one, nullopt neither.
    void ASV_TX_COMPLIANCE(int port, TestedLane adapter, Pattern_Enum pattern, bool modification,
                           std::optional<bool> doTxffeUnswer = true, bool clockSwitchTest = false);
    void SET_TX_COMPLIANCE(bool lane0, bool lane1, int port, TestedLane adapter,
                           Pattern_Enum pattern, int preset, bool modification, bool deemphasis,
                           bool preshoot, dutType_Enum dutType) override;
    void ENTER_EI_TEST(bool lane0, bool lane1, int port, TestedLane adapter) override;

    int SET_RX_COMPLIANCE(bool lane0, bool lane1, int port, TestedLane lane, dutType_Enum dutType,
                          Pattern_Enum pattern, bool doTxffeAnswerRequest = true) override;
    // No operation for the unused lane: the router's state machine stops on
    // the trial's lane, and the device next to the tester enters compliance
    // and counts, whatever the retimer count.
    bool checkTxFFEswap(const LockTrial& trial) override;

    // The router counts with its own BER checker; retimers as usual.
    void START_BER_TEST(int port, TestedLane lane, Pattern_Enum pattern, dutType_Enum dutType,
                        int retimersCtr) override;
    ResultSet END_BER_TEST(int port, TestedLane lane, dutType_Enum dutType,
                           int retimersCtr) override;
    // Leaves the BER checker configuration of `lane`'s block (already swapped).
    void ASV_END_BER_EXIT(TestedLane lane);

protected:
    // Both lock trials of each phase run, each on its own link flow, and the
    // second phase enables lane 1 alone.
    SwapDecision runSwapDetection(int port, Pattern_Enum pattern, TestedLane lane) override;

private:
    struct RouterCounters {
        RegValue received = 0;
        RegValue errors = 0;
        std::string ber;
    };
    void ASV_START_BER(TestedLane lane, Pattern_Enum pattern);
    RouterCounters ASV_END_BER(TestedLane lane);

    // The PHYR reply's data (address and value fields); the hot paths take
    // the value from it without going through ASVPHYR's texts.
    RegValue phyRead(std::uint32_t addr);
    std::uint32_t phyValue(std::uint32_t addr);
    // Runs `steps` on the lane block at `base`; `polynomial` is ORed into the
    // rows that take it.
    void runSteps(std::span<const asv::PhyStep> steps, std::uint32_t base,
                  std::uint32_t polynomial = 0);
    void clearLinkFlowBits();
    // The router's PHY lane under -Sw (Router and Router+Retimer#2 swap).
    TestedLane phyLane(TestedLane lane) const;
    // The lane of the router's compliance word here: swapped for Retimer#2
    // and Router+Retimer#2, not for Router.
    TestedLane routerWordLane(TestedLane lane) const;
    void routerElectricalIdle(TestedLane tested);
};

}  // namespace tarvex
