#pragma once
// The driver for an Ashgrove router (-asv): its test modes are entered by
// programming its PHY registers, reached through two vendor port operations;
// retimers behind it are driven as usual. What it does not replace is the
// plain driver's.
#include <cstdint>
#include <map>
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

    // The TxFFE flows that close a pattern generator's start.
    enum class ClosingFlows {
        AnswerAndRequest,  // the answering flow after the restart, then the requesting one
        None,
    };
    // What ASV_TX_COMPLIANCE loads and how it ends.
    struct PatternRequest {
        int port = 0;
        bool lane0 = false;  // the link's lanes
        bool lane1 = false;
        TestedLane lane = TestedLane::Both;  // the tested lane: its PHY block, both for Both
        Pattern_Enum pattern = Pattern_Enum::PRBS15;
        int preset = 0;
        bool modification = false;  // the closing request asks for the preset
        ClosingFlows closingFlows = ClosingFlows::AnswerAndRequest;
        bool clockSwitchTest = false;  // the sideband is not restarted
    };
    // Loads the request's pattern into the PHY pattern generator, then
    // restarts the sideband unless it is the clock switch test.
    void ASV_TX_COMPLIANCE(const PatternRequest& request);
    void ENTER_EI_TEST(const LinkRequest& request) override;

    int SET_RX_COMPLIANCE(const RxComplianceRequest& request) override;
    // No operation for the unused lane: the router's state machine stops on
    // the trial's lane, and the device next to the tester enters compliance
    // and counts, whatever the retimer count.
    bool checkTxFFEswap(const LockTrial& trial) override;

    // The router counts with its own BER checker; retimers as usual.
    void START_BER_TEST(const BerRequest& request) override;
    ResultSet END_BER_TEST(const BerRequest& request) override;
    // Leaves the BER checker configuration of `lane`'s block (already swapped).
    void ASV_END_BER_EXIT(TestedLane lane);

protected:
    // The router enters with its own word, then its pattern generator starts
    // through the PHY with its own TxFFE flows; retimers get the plain word.
    // ClockSwitchDone is reported on the enabled lanes at the end.
    TxComplianceEntry enterTxCompliance(const TxComplianceRequest& request) override;
    // Both lock trials of each phase run, each on its own link flow, and the
    // second phase enables lane 1 alone.
    SwapDecision runSwapDetection(const RxComplianceRequest& request) override;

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
