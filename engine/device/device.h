#pragma once
// The DUT driver: issues USB4 port operations over the sideband, brings the
// link up, negotiates TxFFE presets, talks to the operator and prints results.
// One driver per run, created after the connection is open and used on the
// main thread only. It does not own the connection but closes it in its
// error exit. Every operation is virtual: the vendor variants replace some,
// and calls between operations always reach the replacing version. The
// error exit is the exception: it cannot be replaced, only its reset step.
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "device/port_operation.h"
#include "device/requests.h"
#include "failure.h"
#include "options.h"
#include "transport/reg_value.h"
#include "transport/sideband.h"
#include "transport/sideband_vocabulary.h"
#include "types.h"

namespace tarvex {

namespace margining {
struct SwRequest;
struct HwRequest;
}  // namespace margining

// Ordered key/value result entries, printed as "key:value" lines.
using ResultSet = std::vector<std::pair<std::string, std::string>>;

// Where the driver's owner takes each printed result entry, in print order
// (the engine's results record, a scan's own results).
using ResultSink = std::function<void(const std::string& key, const std::string& value)>;

// What a margining run that brings the link up hands back: its result
// entries (already printed) and the retimer count its bring-up found.
struct MarginingRun {
    ResultSet results;
    int retimers = 0;
};

// What a second exit_error throws while the first one's reset runs: its
// message is out, and the first exit closes the adapter and ends the run.
struct FailureInErrorExit {};

class Device {
public:
    static constexpr unsigned opcodeAddr = sb::kOpcodeReg;
    static constexpr unsigned metadataAddr = sb::kMetadataReg;
    static constexpr unsigned linkConfigurationAddr = sb::kLinkConfigReg;
    static constexpr unsigned txffeAddr = sb::kTxffeReg;
    static constexpr unsigned dataAddr = sb::kDataReg;
    static constexpr unsigned opcodeLength = sb::kOpcodeLength;
    static constexpr double maxResponseTime = 0.1;

    // `results` (may be empty) gets every entry printResults prints.
    Device(Sideband& connection, EngineValues& engine, Clock& clock, std::istream& in,
           std::ostream& out, std::ostream& err, ResultSink results = {});
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // How a run ends once the driver exists. Every failure the driver or
    // the dispatcher detects after the fixture has been touched ends here,
    // in the driver's error exit:
    //   1. `msg` to standard error as it is;
    //   2. resetAfterError(): the operator's acknowledgement when -Ex was
    //      given, then the controller reset without link checks, so the
    //      fixture is left connected in plain USB4 mode;
    //   3. the connection closed, which releases the adapter;
    //   4. EngineExit{1, msg, failure}.
    // A failure inside step 2 (a library error, or a second exit_error from
    // the reset's own port operations) still closes the connection and ends
    // with status 1, `msg` and `failure`, the cause. `failure` names what
    // failed (exits.h): the DUT, the semaphore partner, or a value the DUT or
    // the fixture cannot take. The only other ways out are not the driver's: the
    // transport's own exit when the DUT never answers a register access
    // (it ends the run without a reset), and the start-up's refusals
    // (directExit) before the adapter is opened, which have nothing to clean.
    [[noreturn]] void exit_error(const std::string& msg, Failure failure);
    // The error exit for a run interrupted by a signal (interrupt.h): the
    // same, except that with -Ex nothing waits for an acknowledgement and the
    // fixture is left as it is.
    [[noreturn]] void exit_interrupted(int signal);

    virtual void semaphoreWrite(const std::string& text, const std::string& data);
    virtual std::string semaphoreRead(const std::string& text);
    virtual void printResults(const ResultSet& res);

    // One USB4 port operation. Without op.skipErrors it returns only on
    // success; with it, timeouts, "ERR " and unknown codes come back as
    // success == false and no result registers are read.
    virtual OperationResult operation(const PortOperation& op);

    // The TxFFE flows: answering the DUT's preset requests (true when the
    // tested lane locked), and requesting a preset or reporting the lock.
    virtual bool TxFFE_answer_request(const TxFlowRequest& request);
    virtual void TxFFE_do_request(const RxFlowRequest& request);
    virtual void setBertPreset(const std::string& preset);

    virtual void setLinkCapability(bool lane0, bool lane1);
    virtual void checkDutCapability(bool lane0, bool lane1);
    virtual void LinkUnplugPlug(bool lane0, bool lane1, bool configuration = true);
    virtual int EstablishLink(bool lane0, bool lane1, int port, TestedLane lane,
                              bool earlyOperation);
    // Re-plug with reconfiguration, then EstablishLink on `link`'s lanes.
    int bringUpLink(const LinkRequest& link);
    virtual void lsmDisable(int port, TestedLane lane);
    // LSM_DISABLE on the router's lane 0 and, with `lane1`, lane 1, each lane
    // as given (no swap).
    void lsmDisableUnswapped(int port, bool lane1);

    // Returns once the DUT is ready for measurement or, with Tx
    // modifications on a DUT other than a plain router, once the operator
    // ends the preset loop. Variants replace only enterTxCompliance.
    virtual void SET_TX_COMPLIANCE(const TxComplianceRequest& request);

    // Returns the retimer count of the link's last bring-up.
    virtual int SET_RX_COMPLIANCE(const RxComplianceRequest& request);

    // One lock trial of the TxFFE lane swap detection, run on the link that
    // has just been brought up for it.
    struct LockTrial {
        bool lane0 = false;  // the detection phase's lane enables
        bool lane1 = false;
        int port = 0;
        Pattern_Enum pattern = Pattern_Enum::PRBS15;
        int preset = 0;    // the TxFFE flows' start preset
        int retimers = 0;  // found by the trial's link bring-up
        TestedLane operationLane = TestedLane::Lane0;  // whose receiver enters compliance
        TestedLane txffeLane = TestedLane::Lane0;      // the lane the TxFFE flows run on
    };
    // True when the trial locked. Its port operations skip errors.
    virtual bool checkTxFFEswap(const LockTrial& trial);

    virtual void START_BER_TEST(const BerRequest& request);
    virtual ResultSet END_BER_TEST(const BerRequest& request);
    virtual ResultSet END_BURST_TEST(const BerRequest& request);
    virtual ResultSet READ_BURST_TEST(const BerRequest& request);

    virtual void ENTER_EI_TEST(const LinkRequest& request);

    // Lane margining. The two reading operations work on the link as it is.
    // The two runs re-plug the cable and bring the link up first.
    virtual ResultSet READ_LANE_MARGIN_CAP(const MarginQueryRequest& request);
    virtual MarginingRun RUN_HW_LANE_MARGINING(const MarginingRequest& request);
    virtual MarginingRun RUN_SW_LANE_MARGINING(const MarginingRequest& request);
    virtual ResultSet READ_SW_MARGIN_ERR(const MarginQueryRequest& request);

    // Lane margining in steps on a link that stays up: a scan of many steps
    // brings the link up once and margins one device at a time with these
    // (the two runs above are built from them).
    //
    // Re-plug, link bring-up, the crosstalk aggressor when asked (the HW
    // run's TX_XTALK) and the TxFFE exchange; returns the retimer count.
    int bringUpForMargining(const LinkRequest& link, bool crosstalk);
    // The devices `link`'s DUT type names for margining on a link with
    // `retimers` retimers; a receptacle behind retimers first has the
    // router's lane state machine stopped. Ends the run through the error
    // exit for a DUT type margining does not serve.
    std::vector<Target> enterMarginingTargets(const std::string& operationName,
                                              const LinkRequest& link, int retimers);
    // The lane select `target` gets for `lane`: the -Sw rule, except that a
    // receptacle without retimers sits where the router is and takes its.
    TestedLane marginLaneSelect(Target target, TestedLane lane, dutType_Enum dutType,
                                int retimers) const;
    // One device's READ_LANE_MARGIN_CAP value.
    RegValue readMarginCapability(Target target);
    // One RUN_SW_LANE_MARGINING (the request's lane is the select sent), no
    // result read: the counters tell what the step did.
    void swMarginStep(Target target, const margining::SwRequest& request);
    // The same with its result value read, as the software run reports it.
    RegValue swMarginStepResult(Target target, const margining::SwRequest& request);
    // One device's READ_SW_MARGIN_ERR metadata (lane 0 bits 0-3, lane 1 4-7).
    RegValue readSwMarginErrors(Target target);
    // One RUN_HW_LANE_MARGINING; returns the result value.
    RegValue hwMarginStep(Target target, const margining::HwRequest& request);

    virtual void CONTROLLER_INIT(bool checkLinkStat = true, bool skipPDexecutionCheck = false);

    Sideband& connection() { return connection_; }
    EngineValues& engine() { return engine_; }

    // The error-exit message for a library failure that escaped an operation.
    static std::string failureMessage(const std::string& what);
    // True once console input has ended: no operator answer can ever arrive.
    bool operatorInputClosed() const { return !engine_.args.fileSemaphore && in_.eof(); }

protected:
    // How a variant entered transmitter compliance, for the ending all share:
    // the closing TxFFE flows with the settling pause, the "Ready" reply and
    // the operator's preset loop.
    struct TxComplianceEntry {
        int retimers = 0;
        // The closing TxFFE flows are still to run: behind retimers, except
        // for a receptacle, the DUT's preset requests answered; then our
        // request, locking unless the preset loop follows.
        bool closingFlows = true;
        bool clockSwitch = true;     // the closing request reports ClockSwitchDone
        bool requestPreset = false;  // the closing request asks for the preset
        // The preset loop's requests report ClockSwitchDone.
        bool loopClockSwitch = false;
        // What the vendor adds to every request of the ending.
        RxFlowExtras extras{};
    };
    // The plain entry: re-plug, bring-up, and the compliance word to each
    // device of the DUT type.
    virtual TxComplianceEntry enterTxCompliance(const TxComplianceRequest& request);
    // The requesting flow of the ending for `preset`, as `entry` asks.
    RxFlowRequest txComplianceFlow(const TxComplianceRequest& request,
                                   const TxComplianceEntry& entry, int preset) const;

    // Where receiver compliance and its lock trial leave room for a vendor's
    // retimer commands: after a device has entered receiver compliance with
    // `lane` in its word, and between the answering and the requesting TxFFE
    // flow. The lock trial's BER start goes to `lockTrialBerTarget`, and the
    // swap detection's both-lanes phase tries lane 1 first when asked to.
    virtual void rxComplianceEntered(Target target, TestedLane lane);
    virtual void betweenRxTxffeFlows();
    virtual Target lockTrialBerTarget(Target receiver) const { return receiver; }
    virtual bool swapPhaseBLane1First() const { return false; }
    // The TxFFE flows of a lock trial, and of receiver compliance on
    // `txffeLane`: the answering one, then the lock reported.
    static TxFlowRequest lockTrialTxFlow(const LockTrial& trial);
    static RxFlowRequest lockTrialRxFlow(const LockTrial& trial);
    static TxFlowRequest rxComplianceTxFlow(const RxComplianceRequest& request,
                                            TestedLane txffeLane);
    static RxFlowRequest rxComplianceRxFlow(const RxComplianceRequest& request,
                                            TestedLane txffeLane);
    // The lock trial's verdict line for its operation lane.
    void printLockVerdict(const LockTrial& trial, bool locked);
    // The lock trial's last step: the BER count started on `counter` with the
    // trial's pattern, a failed start meaning no lock. Prints the verdict and
    // returns it.
    bool lockTrialCountStarts(Target counter, const LockTrial& trial);

    // The operator's preset loop of transmitter compliance: each reply that is
    // a preset 0 to 15 is echoed and handed to `request`; anything else ends it.
    void presetLoop(const std::function<void(int)>& request);

    // Step 2 of exit_error. Variants may extend it (calling this one); they
    // cannot skip the close or make the exit return.
    virtual void resetAfterError();

    // The lane field for `target` under this run's -Sw, and the compliance
    // metadata word with the port and lane fields for `target` filled in.
    TestedLane laneFor(Target target, TestedLane lane) const;
    ComplianceMetadata metadataFor(Target target, int port, TestedLane lane) const;
    // Transmitter compliance's word for `target`: `metadataFor` with the
    // pattern, preset and Tx modifications every target gets.
    ComplianceMetadata txComplianceMetadata(Target target,
                                            const TxComplianceRequest& request) const;
    // An RXCM port operation to `target` with `metadataFor`'s word: receiver
    // compliance entered, or LSM_DISABLE when sent to the router.
    OperationResult rxcm(const std::string& name, Target target, int port, TestedLane lane,
                         bool skipErrors = false);

    // Prints one whole line to the output and flushes it.
    void println(const std::string& line);
    void debugln(const std::string& line);
    // Ends the run through exit_error for a DUT type an operation cannot serve.
    [[noreturn]] void unsupportedDutType(const std::string& operationName, dutType_Enum dutType);

    std::string swapTxFFEPath() const;
    // What the -Se mode decided before receiver compliance brings the link up.
    struct SwapDecision {
        bool swap = false;  // the TxFFE flows run on the other lane
        int retimers = 0;   // found by a detection's last link bring-up
    };
    SwapDecision applySwapMode(const RxComplianceRequest& request);
    // The lock trials of -Se Detect and DetectOnly; a variant with its own
    // phases replaces it, the mode handling around it stays.
    virtual SwapDecision runSwapDetection(const RxComplianceRequest& request);
    void writeSwapTxFFE(bool swap);

    // An ending operation whose opcode had to be written a second time may
    // have ended the count twice: the second finds it stopped and reads
    // zeros. All-zero counters then are the lost measurement, not a result:
    // the message to end the run with.
    static std::optional<std::string> lostCount(const std::string& name, const Target& t,
                                                const OperationResult& result);
    // One device's starting count operation `name` (SBER) with the
    // request's pattern, then its "done" line; the retimer next to the tester
    // (index 0) is numbered with the request's retimer count.
    void startBerCounting(const std::string& name, Target t, const BerRequest& request);
    // One device's ending count operation `name` (EBER): its counters, the
    // run ended when the count was lost.
    RegValue endBerCounters(const std::string& name, Target t, int port, TestedLane lane);
    // One target's BER / burst entries, keys prefixed with `prefix`.
    static void getBerResults(RegValue dataResult, ResultSet& res, const std::string& prefix = "");
    static void getBurstResults(RegValue dataResult, ResultSet& res,
                                const std::string& prefix = "");
    // The devices a counting or margining operation addresses, in `order`;
    // ends the run for a DUT type or retimer count it cannot serve, before
    // any port operation.
    std::vector<Target> countingTargets(const std::string& operationName, dutType_Enum dutType,
                                        int retimersCtr, TargetOrder order,
                                        LoneReceptacle lone = LoneReceptacle::Router);
    // The last step of both margining runs: `step` on every device of the
    // run's DUT type on a link just brought up with `retimers` retimers,
    // with the lane select that device gets; it adds the device's entries
    // under `prefix`.
    using MarginStep = std::function<void(Target, TestedLane laneSelect, ResultSet&,
                                          const std::string& prefix)>;
    ResultSet marginEachTarget(const std::string& name, const LinkRequest& link, int retimers,
                               const MarginStep& step);
    using MarginDecode =
        std::function<void(const OperationResult&, ResultSet&, const std::string& prefix)>;
    // The two margining queries: `op` to every device the request names,
    // each answer decoded under its prefix, and the results printed.
    ResultSet queryEachTarget(PortOperation op, const MarginQueryRequest& request,
                              const MarginDecode& decode);
    ResultSet burstOperation(const std::string& name, RegValue opcode,
                             const BerRequest& request);

    Sideband& connection_;
    EngineValues& engine_;
    Clock& clock_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;

private:
    // The TxFFE flows, one function per phase (txffe.cpp); the exchange
    // carries our register as the flow builds it and the DUT's reads.
    struct TxffeExchange;
    void txFlowActivate(TxffeExchange& x, const TxFlowRequest& request);
    void txFlowAwaitReceivers(TxffeExchange& x, const TxFlowRequest& request);
    void txFlowAnswerRequests(TxffeExchange& x, const TxFlowRequest& request);
    void txFlowAnswer(TxffeExchange& x, const TxFlowRequest& request, unsigned lane,
                      RegValue dutRequest);
    bool txFlowLocked(const TxffeExchange& x, const TxFlowRequest& request);
    void rxFlowAwaitTransmitters(TxffeExchange& x, const RxFlowRequest& request);
    void rxFlowRequestPreset(TxffeExchange& x, const RxFlowRequest& request);
    void rxFlowReportLock(TxffeExchange& x, const RxFlowRequest& request);
    void rxFlowAwaitConfirmation(TxffeExchange& x, const RxFlowRequest& request);
    void rxFlowClockSwitchStored(const RxFlowRequest& request);

    std::string readOperatorLine();
    // The error exit's last step: the connection closed, EngineExit with the
    // first exit's message (also when the close fails).
    [[noreturn]] void closeKeepingCause();
    ResultSink results_;
    std::string errorCause_;  // the first error exit's message
    Failure errorFailure_ = Failure::Dut;  // and its class
    bool inErrorExit_ = false;
    bool resetRunning_ = false;  // the error exit's reset step is under way
    bool interrupted_ = false;
};

// "0.00e+00" style: two decimals, signed exponent of at least two digits;
// "-" without received units, "Overflow" once the error counter saturated.
std::string berText(RegValue errors, RegValue dwords);

}  // namespace tarvex
