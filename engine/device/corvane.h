#pragma once
// The driver for links with QN5 retimers (-QN5). Those retimers take vendor
// commands in their register 16 and need their compliance mode programmed
// before the link comes up; everything else is the plain driver's.
#include "device/device.h"

namespace tarvex {

class Device_Corvane : public Device {
public:
    using Device::Device;

    // The retimer count of the DUT's broadcast after a re-plug with
    // reconfiguration; ends the run when none arrives within 3 s.
    int checkRetimersCounter();
    // The RxFlow with RxActive set along with the requested presets, the
    // clock switch following `lock`, and retimer 1 told of every
    // ClockSwitchDone reported.
    void TxFFE_do_request_Tx(int preset, TestedLane testedLane, bool lane0, bool lane1, bool lock,
                             bool state = true);

    void SET_TX_COMPLIANCE(bool lane0, bool lane1, int port, TestedLane adapter,
                           Pattern_Enum pattern, int preset, bool modification, bool deemphasis,
                           bool preshoot, dutType_Enum dutType) override;
    void ENTER_EI_TEST(bool lane0, bool lane1, int port, TestedLane adapter) override;

protected:
    // Receiver compliance and its lock trial: a retimer that receives on
    // lane 1 is told so, retimer 1 is told between the two TxFFE flows, and
    // the lock trial counts at the router.
    void rxComplianceEntered(Target target, TestedLane lane) override;
    void betweenRxTxffeFlows() override;
    Target lockTrialBerTarget(Target) const override { return Target::router(); }
    bool swapPhaseBLane1First() const override { return true; }

private:
    // A vendor command to register 16 of retimer `index`, `size` bytes.
    void vendorCommand(int index, RegValue value, unsigned size);
};

}  // namespace tarvex
