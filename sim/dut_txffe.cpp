// The simulated DUT's side of the TxFFE handshake with the tester: it polls
// the tester's register 13, answers preset requests, makes its own, and
// shows the result in its register 13.
#include "dut.h"

#include "transport/frames.h"

namespace tarvex::sim {

namespace {

using sb::kTxffeReg;
namespace txffe = sb::txffe;

}  // namespace

// Each tick sends one read and schedules the next. A tick from an old epoch, or one that finds the
// DUT not live, ends its chain without touching polling_, while finding both lanes down clears it.
void Dut::pollTick(unsigned epoch) {
    if (epoch != epoch_ || !live()) return;
    if (!lanes_[0].up && !lanes_[1].up) {
        polling_ = false;
        return;
    }
    sendOwn(AT_Packet().readCmd(kTxffeReg, sb::kRegisterLength), sc_.logPolls);
    host_.after(sc_.txffe.pollEveryMs, [this, epoch] { pollTick(epoch); });
}

// Only a non-empty read answer for register 13 counts, and only its low 32 bits are used.
void Dut::onPollAnswer(const RegFrame& f) {
    if (f.addr() != kTxffeReg || f.write() || f.len() == 0) return;
    onTesterTxffe(f.value() & 0xFFFFFFFF);
}

// Steps two independent state machines on each lane that is up: the receiver side, which makes the
// DUT's own requests, and the transmitter side, which answers the tester's. A receiver moves at
// most one step per poll answer, so each change can be seen in register 13 before the next.
void Dut::onTesterTxffe(RegValue t) {
    if (!testerTxffe_ || *testerTxffe_ != t) log_.write("tester_txffe", {{"value", hex(t)}});
    testerTxffe_ = t;
    const auto& requests = sc_.txffe.requests;
    bool applied = false;
    for (unsigned f = 0; f < 2; ++f) {
        auto& lane = lanes_[f];
        if (!lane.up) continue;
        const bool txActive = txffe::test(t, txffe::kTxActive, f);
        const bool requestDone = txffe::test(t, txffe::kRequestDone, f);
        const bool newRequest = txffe::test(t, txffe::kNewRequest, f);
        const unsigned preset = txffe::preset(t, txffe::kPresetShift, f);

        // Receiver: RxActive once the tester transmits, then the preset requests, then lock.
        auto nextRequest = [&] {
            // lane.request counts the finished requests. With presets 3 and 5 the lane asks for 3,
            // waits for the confirmation to come and go, asks for 5 likewise, and is then Done. An
            // empty list or a lane not in requestLanes goes straight to Done.
            if (sc_.txffe.requestLanes[f] && lane.request < requests.size()) {
                lane.requestedPreset = requests[lane.request];
                lane.rx = Lane::Rx::Requesting;
            } else {
                lane.rx = Lane::Rx::Done;
            }
        };
        if (!lane.rxActive && txActive) {
            lane.rxActive = true;
            nextRequest();
        } else if (lane.rx == Lane::Rx::Requesting && requestDone) {
            // Leaving Requesting takes NewRequest out of register 13. The next preset waits until
            // the tester clears its confirmation, as otherwise the old one would be taken as the
            // answer to the new request.
            lane.rx = Lane::Rx::WaitClear;
        } else if (lane.rx == Lane::Rx::WaitClear && !requestDone) {
            ++lane.request;
            nextRequest();
        }

        // Transmitter: apply the requested preset, confirm, and drop the
        // confirmation once the tester has taken its request back.
        if (sc_.txffe.answerRequests) {
            // requestDone makes a request count once: while the tester keeps NewRequest set, later
            // polls do not apply it again, even with another preset. The tester has to clear the
            // bit before its next request is taken.
            if (newRequest && !lane.requestDone) {
                lane.appliedPreset = preset;
                lane.requestDone = true;
                lanePreset_[f] = preset;
                applied = true;
            } else if (!newRequest && lane.requestDone) {
                lane.requestDone = false;
            }
        }
    }
    noteTxffe();
    if (applied) publishLanes();
}

// With laneSwap, field 0 follows the settings of lane 1 and field 1 those of lane 0. When
// bertLanes is set, the lane must be in it and must not conflict with the last RXCM: after one for
// lane 1, only p = 1 can lock.
bool Dut::locks(unsigned field) const {
    const unsigned p = sc_.txffe.laneSwap ? 1 - field : field;
    if (!sc_.txffe.lockLanes[p]) return false;
    if (sc_.txffe.bertLanes) {
        if (!(*sc_.txffe.bertLanes)[p]) return false;
        if ((lastRxcmLane_ == 0 || lastRxcmLane_ == 1) && static_cast<unsigned>(lastRxcmLane_) != p) return false;
    }
    return true;
}

// A lane that is down adds no bits. RxLocked needs both a finished receiver and the agreement of
// locks(), so a lane can be Done without showing a lock.
RegValue Dut::txffeValue() const {
    RegValue v = 0;
    for (unsigned f = 0; f < 2; ++f) {
        const auto& lane = lanes_[f];
        if (!lane.up) continue;
        RegValue bits = 0;
        bits |= txffe::presetField(lane.requestedPreset, txffe::kPresetShift, f);
        if (lane.rx == Lane::Rx::Done && locks(f)) bits |= txffe::flag(txffe::kRxLocked, f);
        if (lane.rxActive) bits |= txffe::flag(txffe::kRxActive, f);
        if (lane.rx == Lane::Rx::Requesting) bits |= txffe::flag(txffe::kNewRequest, f);
        bits |= txffe::presetField(lane.appliedPreset, txffe::kAppliedShift, f);
        if (lane.requestDone) bits |= txffe::flag(txffe::kRequestDone, f);
        bits |= txffe::flag(txffe::kTxActive, f);  // while the lane is up
        v |= bits;
    }
    return v;
}

// Writes a line only when the value differs from the last one logged, so it can be called after
// any step that might have changed it.
void Dut::noteTxffe() {
    const RegValue v = txffeValue();
    if (v == loggedTxffe_) return;
    loggedTxffe_ = v;
    log_.write("txffe", {{"device", adjacent().name}, {"value", hex(v)}});
}

}  // namespace tarvex::sim
