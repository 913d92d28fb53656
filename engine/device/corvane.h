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
    void ENTER_EI_TEST(const LinkRequest& request) override;

protected:
    // The retimer next to the tester takes its compliance mode before the
    // link comes up, the router after; preset 14 with one Tx modification
    // has retimer 1 programmed for it. The TxFFE requests that follow set
    // RxActive along with the requested presets and tell retimer 1 of every
    // ClockSwitchDone reported.
    TxComplianceEntry enterTxCompliance(const TxComplianceRequest& request) override;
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
