// TxFFE preset negotiation through register 13 of both link partners. The
// tester's half lives in its register image (entry 13), which the DUT reads;
// the DUT's half is read from the adjacent device (RT index 0).
#include <string>

#include "device/device.h"
#include "transport/sideband_vocabulary.h"
#include "partner_messages.h"

namespace tarvex {

namespace {

// Seconds a phase may take. Each waiting loop turns it into a deadline when it starts, and only
// txFlowAnswerRequests moves its own deadline forward, after a request has been answered.
constexpr double kPhase = 3.0;

using sb::txffe::flag;
using sb::txffe::kAppliedShift;
using sb::txffe::kClockSwitchDone;
using sb::txffe::kNewRequest;
using sb::txffe::kPresetMask;
using sb::txffe::kPresetShift;
using sb::txffe::kRequestDone;
using sb::txffe::kRxActive;
using sb::txffe::kRxLocked;
using sb::txffe::kTxActive;
using sb::txffe::presetField;
using sb::txffe::test;

// A lane's bit as the progress lines print it.
std::string bitText(RegValue v, unsigned bit, unsigned lane) {
    return std::to_string(int(test(v, bit, lane)));
}
std::string presetText(RegValue v, unsigned shift, unsigned lane) {
    return std::to_string(sb::txffe::preset(v, shift, lane));
}
const char* flagText(bool b) { return b ? "True" : "False"; }
std::string laneName(TestedLane testedLane) {
    return testedLane == TestedLane::Both ? "All" : std::to_string(laneCode(testedLane));
}

}  // namespace

// One flow's state: our TxFFE register as the flow builds it, stored into
// the register image whenever a step changes it, and the DUT's, read
// from the adjacent device: the first read at once, later ones never sooner
// than maxResponseTime after the previous read returned.
struct Device::TxffeExchange {
    // `work` starts as a copy of the register image, so bits that a flow does not touch keep their
    // values through its stores. Members are initialised in the order of their declaration: `regs`
    // has to stay declared before `work`, because current() reads through it.
    TxffeExchange(Sideband& connection, Clock& clock)
        : connection(connection),
          clock(clock),
          regs(connection.localSbRegs()),
          work(current()),
          next(clock.now()) {}

    // An image without this entry counts as a default LocalRegister, so a flow can start before
    // anything was stored there.
    RegValue current() const { return regs.reg(txffeAddr).value_or(LocalRegister{}).data; }
    void store() { regs.setRegisterValue(txffeAddr, work); }

    // Waits for the next read slot; false when `deadline` has passed by then.
    bool waitWithin(Clock::time_point deadline) {
        // The sleep is not cut short at the deadline: when the next slot lies beyond it, the whole
        // gap is slept and the answer is false, without another read.
        clock.sleepUntil(next);
        return clock.now() < deadline;
    }
    RegValue read() {
        // Kept besides being returned, because txFlowLocked judges the flow on the latest read
        // after the loops have ended.
        last = connection.read_SB_RT(0, txffeAddr, 4);
        next = clock.now() + seconds(maxResponseTime);
        return last;
    }

    Sideband& connection;
    Clock& clock;
    LocalSbRegs& regs;
    RegValue work;
    Clock::time_point next;
    RegValue last = 0;
    bool done[2] = {false, false};  // RxFlow: the lanes whose request is confirmed
};

// ------------------------------------------------------------- TxFlow --

bool Device::TxFFE_answer_request(const TxFlowRequest& request) {
    println("\nLane " + laneName(request.lane) + ": TxFFE TxFlow started");
    // The starting preset counts for the BERT until the DUT asks for another one on the tested
    // lane; txFlowAnswer then replaces it.
    if (request.bertFollows) setBertPreset(std::to_string(request.preset));
    TxffeExchange x(connection_, clock_);
    txFlowActivate(x, request);
    txFlowAwaitReceivers(x, request);
    txFlowAnswerRequests(x, request);
    return txFlowLocked(x, request);
}

// Our side of phase 1, put together in `work` and stored once, so the DUT sees the transmitter
// bits and the preset change together. Both lanes' TxActive bits are cleared first: a lane that is
// not enabled therefore ends at 0, even if an earlier flow left it at 1.
void Device::txFlowActivate(TxffeExchange& x, const TxFlowRequest& r) {
    const auto preset = static_cast<unsigned>(r.preset);
    x.work &=
        ~(flag(kRequestDone, 0) | flag(kTxActive, 0) | flag(kRequestDone, 1) | flag(kTxActive, 1));
    if (r.lane0) x.work |= flag(kTxActive, 0);
    if (r.lane1) x.work |= flag(kTxActive, 1);
    x.work |= presetField(preset, kAppliedShift, 0) | presetField(preset, kAppliedShift, 1);
    debugln(" HOST Both Lanes: Clear RequestDone; Set TxActive&defaultPreset");
    x.store();
}

// Phase 1: the DUT's receivers follow our transmitters.
void Device::txFlowAwaitReceivers(TxffeExchange& x, const TxFlowRequest& r) {
    const bool enabled[2] = {r.lane0, r.lane1};
    // Set once for the whole phase: reads that show only part of what is awaited do not extend it.
    const auto deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!x.waitWithin(deadline))
            exit_error(
                "\n!!!!!!!!!!!!!    DUT Rx Enable Timeout during TxFFE - exiting    "
                "!!!!!!!!!!!!!!\n",
                Failure::Dut);
        const RegValue d = x.read();
        for (unsigned lane : {0u, 1u}) {
            x.work &= ~flag(kRxActive, lane);
            if (enabled[lane] && test(d, kTxActive, lane)) x.work |= flag(kRxActive, lane);
        }
        debugln(" DUT0 L0 TxActive:" + bitText(d, kTxActive, 0) +
                "  RxActive:" + bitText(d, kRxActive, 0));
        debugln(" DUT0 L1 TxActive:" + bitText(d, kTxActive, 1) +
                "  RxActive:" + bitText(d, kRxActive, 1));
        // Both bits must equal the lane's enabled state, so a disabled lane has to be down as
        // well. With only lane 0 enabled, lane 0 must read TxActive 1 and RxActive 1, and lane 1
        // must read 0 and 0; a lane 1 still active keeps the loop waiting.
        bool ready = true;
        for (unsigned lane : {0u, 1u})
            ready = ready && test(d, kRxActive, lane) == enabled[lane] &&
                    test(d, kTxActive, lane) == enabled[lane];
        if (ready) return;
    }
}

// Phase 2: answer the DUT's preset requests until it locks; each request
// handled gives it another full phase.
void Device::txFlowAnswerRequests(TxffeExchange& x, const TxFlowRequest& r) {
    auto deadline = clock_.now() + seconds(kPhase);
    // Running out of time here is no exit, unlike in the other phases: the loop just ends and
    // txFlowLocked gives the verdict on the last read.
    while (x.waitWithin(deadline)) {
        const RegValue d = x.read();
        debugln(" DUT0 L0 RxLocked:" + bitText(d, kRxLocked, 0));
        debugln(" DUT0 L1 RxLocked:" + bitText(d, kRxLocked, 1));
        // Tested before the requests, so a DUT that shows the expected locks ends the phase even
        // if a NewRequest bit is still set in the same read.
        if (test(d, kRxLocked, 0) == r.lane0 && test(d, kRxLocked, 1) == r.lane1) return;
        debugln(" DUT0 L0 NewRequest:" + bitText(d, kNewRequest, 0) +
                ", Preset:" + presetText(d, kPresetShift, 0));
        debugln(" DUT0 L1 NewRequest:" + bitText(d, kNewRequest, 1) +
                ", Preset:" + presetText(d, kPresetShift, 1));
        bool handled = false;
        for (unsigned lane : {0u, 1u}) {
            if (!test(d, kNewRequest, lane)) continue;
            txFlowAnswer(x, r, lane, d);
            handled = true;
        }
        // Counted from after the answers: the time spent waiting for the DUT to clear NewRequest,
        // up to a phase for each lane, is not taken from the next request.
        if (handled) deadline = clock_.now() + seconds(kPhase);
    }
}

// `request` is the pass's read: lane 1's request is judged on it even after
// the reads made while lane 0's was answered.
void Device::txFlowAnswer(TxffeExchange& x, const TxFlowRequest& r, unsigned lane,
                          RegValue request) {
    const std::string L = "L" + std::to_string(lane);
    // The DUT's wish is read from its request field and goes into our applied field, which is a
    // different part of the register.
    const unsigned p = sb::txffe::preset(request, kPresetShift, lane);
    // A request on the other lane is answered too, but must not change the preset that the BERT
    // will use for the tested lane.
    if (r.bertFollows && coversLane(r.lane, static_cast<int>(lane)))
        setBertPreset(std::to_string(p));
    // The old preset has to be cleared before the new one is OR-ed in: 5 (0101) with 2 (0010) on
    // top would give 7 (0111).
    x.work &= ~presetField(0xF, kAppliedShift, lane);
    // Preset and RequestDone go out in one store, so the DUT cannot see the request confirmed
    // while the old preset still stands.
    x.work |= presetField(p, kAppliedShift, lane) | flag(kRequestDone, lane);
    debugln(" HOST " + L + " RequestDone, Preset:" + std::to_string(p));
    x.store();
    // Each answer has a full phase of its own, apart from the caller's deadline.
    const auto clearDeadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!x.waitWithin(clearDeadline))
            exit_error("\n!!!!!!!!!!!!!    DUT NewRequest Clear Timeout during TxFFE (" + L +
                           ") - exiting    !!!!!!!!!!!!!!\n",
                       Failure::Dut);
        const RegValue d = x.read();
        debugln(" DUT0 " + L + " Waiting for Clear NewRequest:" + bitText(d, kNewRequest, lane));
        if (!test(d, kNewRequest, lane)) break;
    }
    // RequestDone falls only after NewRequest has been seen at 0. Dropped earlier, the DUT could
    // miss the confirmation; left set, it would stand as the answer to the next request before
    // that one was handled.
    x.work &= ~flag(kRequestDone, lane);
    x.store();
    debugln(" HOST " + L + " Clear RequestDone");
}

// The verdict on the DUT's last read: the tested lane locked (or is not
// enabled), both enabled lanes for Both.
bool Device::txFlowLocked(const TxffeExchange& x, const TxFlowRequest& r) {
    const RegValue last = x.last;
    bool locked = false;
    // A tested lane that is not enabled has nothing to lock and passes.
    if (r.lane == TestedLane::Lane0)
        locked = test(last, kRxLocked, 0) || !r.lane0;
    else if (r.lane == TestedLane::Lane1)
        locked = test(last, kRxLocked, 1) || !r.lane1;
    else {
        // Only the enabled lanes' bits are wanted. With lane 0 alone enabled, lane 1's bit is
        // ignored; with neither enabled, `want` is 0 and the comparison holds for whatever was
        // read.
        const RegValue want =
            (r.lane0 ? flag(kRxLocked, 0) : 0) | (r.lane1 ? flag(kRxLocked, 1) : 0);
        locked = (last & want) == want;
    }
    println("Lane " + laneName(r.lane) + ": TxFFE TxFlow done");
    // Written whether or not the lanes locked; the caller learns the verdict from the return value
    // alone.
    if (r.bertFollows && engine_.args.fileSemaphore)
        semaphoreWrite(std::string(partner::kBertPresetsDone),
                       std::string(partner::kBertPresetsDone));
    return locked;
}

// ------------------------------------------------------------- RxFlow --

void Device::TxFFE_do_request(const RxFlowRequest& request) {
    println("\nLane " + laneName(request.lane) + ": TxFFE RxFlow started");
    debugln(" lane0_done=0; lane1_done=0");
    TxffeExchange x(connection_, clock_);
    rxFlowAwaitTransmitters(x, request);
    // The two branches leave different `done` flags. A preset request leaves them false, so the
    // confirmation first waits for each enabled lane's answer; a lock report sets them, so the
    // confirmation goes straight to its second half.
    if (request.newPreset)
        rxFlowRequestPreset(x, request);
    else
        rxFlowReportLock(x, request);
    rxFlowAwaitConfirmation(x, request);
    println("Lane " + laneName(request.lane) + ": TxFFE RxFlow done");
}

void Device::rxFlowClockSwitchStored(const RxFlowRequest& r) {
    // The callback is optional, and callers invoke it after x.store(), so the ClockSwitchDone bit
    // is already in the image when it runs.
    if (r.clockSwitch && r.extras.clockSwitchStored) r.extras.clockSwitchStored();
}

// Our receiver bits cleared, then phase 1: the DUT's transmitters must be up
// on every enabled lane.
void Device::rxFlowAwaitTransmitters(TxffeExchange& x, const RxFlowRequest& r) {
    for (unsigned lane : {0u, 1u})
        x.work &= ~(flag(kRxLocked, lane) | flag(kClockSwitchDone, lane) | flag(kNewRequest, lane));
    debugln(" HOST Both Lanes: Clear RxLocked & NewRequest & RxActive.   Wait for DUT TxActive");
    // Stored before the first read, so bits left over from an earlier flow are gone from the image
    // while the DUT brings its transmitters up.
    x.store();

    const auto deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!x.waitWithin(deadline))
            exit_error(
                "\n!!!!!!!!!!!!!    DUT TxFFE ERROR: TxActive is False while expected True "
                "- exiting    !!!!!!!!!!!!!!\n",
                Failure::Dut);
        const RegValue d = x.read();
        debugln("        DUT0  L0: TxActive:" + bitText(d, kTxActive, 0));
        debugln("        DUT0  L1: TxActive:" + bitText(d, kTxActive, 1));
        // A disabled lane is not looked at here, whatever it shows; rxFlowAwaitConfirmation is
        // stricter and wants its TxActive at 0.
        if ((!r.lane0 || test(d, kTxActive, 0)) && (!r.lane1 || test(d, kTxActive, 1))) return;
    }
}

// The preset requested on both lanes, NewRequest (and the vendor's
// RxActive) on the enabled ones.
void Device::rxFlowRequestPreset(TxffeExchange& x, const RxFlowRequest& r) {
    const auto preset = static_cast<unsigned>(r.preset);
    const bool enabled[2] = {r.lane0, r.lane1};
    // The fields are emptied on both lanes first, because the OR below can only add bits to what
    // an earlier request left.
    for (unsigned lane : {0u, 1u})
        x.work &= ~(presetField(0xF, kPresetShift, lane) | flag(kRxActive, lane) |
                    flag(kNewRequest, lane));
    // Both lanes carry the preset number, but without NewRequest it is no request, so a disabled
    // lane asks for nothing.
    x.work |= presetField(preset, kPresetShift, 0) | presetField(preset, kPresetShift, 1);
    for (unsigned lane : {0u, 1u})
        if (enabled[lane])
            x.work |= flag(kNewRequest, lane) | (r.extras.rxActive ? flag(kRxActive, lane) : 0);
    debugln(" HOST Both Lanes: Set NewRequest & RxActive & NewPreset:" + std::to_string(r.preset));
    x.store();
}

// No preset asked: the lock and the clock switch reported at once, and
// every enabled lane done.
void Device::rxFlowReportLock(TxffeExchange& x, const RxFlowRequest& r) {
    const bool enabled[2] = {r.lane0, r.lane1};
    for (unsigned lane : {0u, 1u}) {
        if (enabled[lane] && r.lock) x.work |= flag(kRxLocked, lane);
        if (enabled[lane] && r.clockSwitch) x.work |= flag(kClockSwitchDone, lane);
        // Matching the enabled state is what rxFlowAwaitConfirmation tests for, so it will not
        // look for a preset that was never requested.
        x.done[lane] = enabled[lane];
    }
    x.store();
    rxFlowClockSwitchStored(r);
    const std::string what = r.lock && r.clockSwitch ? "Set RxLocked & ClockSwitchDone.  "
                             : r.lock                ? "Set RxLocked.  "
                             : r.clockSwitch         ? "Set ClockSwitchDone.  "
                                                     : "";
    debugln(" HOST Both Lanes: " + what + "lane0_done=" + flagText(r.lane0) +
            " ; lane1_done=" + flagText(r.lane1));
}

// Phase 2: the DUT's transmitters confirm the preset, then drop RequestDone.
void Device::rxFlowAwaitConfirmation(TxffeExchange& x, const RxFlowRequest& r) {
    const bool enabled[2] = {r.lane0, r.lane1};
    // Reduced to the field's bits, because it is compared with a value read back from such a
    // field.
    const auto preset = static_cast<unsigned>(r.preset) & kPresetMask;
    // One phase covers both halves, the preset confirmation and the drop of RequestDone; progress
    // on one lane does not extend it.
    const auto deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!x.waitWithin(deadline))
            exit_error(
                "\n!!!!!!!!!!!    DUT TxFFE issue: ReqDone is True while expected False - "
                "exiting    !!!!!!!!!!!\n",
                Failure::Dut);
        const RegValue d = x.read();
        // First half: some enabled lane is still unconfirmed. The branch ends in `continue` even
        // when the last lane is confirmed in it, so the second half is judged on a fresh read,
        // made after NewRequest was cleared.
        if (x.done[0] != r.lane0 || x.done[1] != r.lane1) {
            debugln("********** DUT Waiting for TxActive=1, ReqDone=1, RequestedPreset=" +
                    std::to_string(r.preset) + " **********");
            for (unsigned lane : {0u, 1u}) {
                const std::string L = "L" + std::to_string(lane);
                debugln(" DUT0  " + L + ": TxActive:" + bitText(d, kTxActive, lane) +
                        "; ReqDone:" + bitText(d, kRequestDone, lane) +
                        "; RequestedPreset:" + presetText(d, kAppliedShift, lane));
                // A lane already done (or disabled and so done from the
                // start) is not examined again.
                if (x.done[lane] == enabled[lane]) continue;
                // All three have to hold in the same read: our preset applied, the request marked
                // done and the transmitter up.
                if (sb::txffe::preset(d, kAppliedShift, lane) == preset &&
                    test(d, kRequestDone, lane) && test(d, kTxActive, lane)) {
                    x.work &= ~flag(kNewRequest, lane);
                    if (r.clockSwitch) x.work |= flag(kClockSwitchDone, lane);
                    // Stored lane by lane, so a lane that answered early is released without
                    // waiting for the other.
                    x.store();
                    rxFlowClockSwitchStored(r);
                    x.done[lane] = true;
                    debugln("        HOST " + L + ": Clear NewRequest" +
                            (r.clockSwitch ? "; Set ClockSwitchDone." : ".") + " lane" +
                            std::to_string(lane) + "_done=1");
                }
            }
            continue;
        }
        if (r.lock) {
            // Taken from the image again, so that the store below keeps what the image holds by
            // now and does not put back an older copy.
            x.work = x.current();
            for (unsigned lane : {0u, 1u})
                if (!test(d, kRequestDone, lane) && test(d, kTxActive, lane) == enabled[lane])
                    x.work |= flag(kRxLocked, lane);
            x.store();
        }
        debugln(std::string("%%%%%%%%% DUT Waiting for ReqDone=0, TxActive=1, lane0_done=") +
                flagText(r.lane0) + ", lane1_done=" + flagText(r.lane1) + " %%%%%%%%%");
        for (unsigned lane : {0u, 1u})
            debugln(" DUT0 L" + std::to_string(lane) + ": ReqDone:" +
                    bitText(d, kRequestDone, lane) + "; TxActive:" + bitText(d, kTxActive, lane) +
                    "; lane" + std::to_string(lane) + "_done:" + flagText(x.done[lane]));
        // RequestDone must be down on both lanes, and TxActive must match the enabled state, so a
        // disabled lane has to read 0 here.
        bool confirmed = true;
        for (unsigned lane : {0u, 1u})
            confirmed = confirmed && !test(d, kRequestDone, lane) &&
                        test(d, kTxActive, lane) == enabled[lane];
        if (confirmed) return;
    }
}

}  // namespace tarvex
