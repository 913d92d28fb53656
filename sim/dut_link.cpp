// The simulated DUT's link: the sideband coming up and going down with the
// fixture's cable, multiplexer and break, the broadcasts it sends while the
// link comes up, and its lanes as the tester's LT symbols bring them up and
// down.
#include "dut.h"

#include "transport/frames.h"

namespace tarvex::sim {

// Acts on edges only. Connecting the cable while the multiplexer is off leaves live() false, so
// nothing happens until the multiplexer is enabled too.
void Dut::applyLive(bool wasLive, const std::string& reason) {
    if (!wasLive && live()) sidebandUp(reason);
    else if (wasLive && !live()) sidebandDown(reason);
}

void Dut::resetLink() {
    // Makes every callback that carries the old epoch stale: broadcasts, polls and late answers.
    // Margin offsets and error counters are deliberately not cleared below.
    ++epoch_;
    testerLanes_.reset();
    lanes_ = {};
    lastRxcmLane_ = -1;
    polling_ = false;
    testerTxffe_.reset();
    for (auto& d : devices_) {
        d.reg8 = 0;
        d.reg9 = d.reg18 = d.reg16 = 0;
        d.metadataIn.reset();
        d.dataIn.reset();
        d.op.reset();
        d.berStart.reset();
        d.mode = nullptr;
    }
    noteTxffe();
    publishLanes();
}

void Dut::sidebandUp(const std::string& reason) {
    log_.write("sideband", {{"state", "up"}, {"reason", reason}});
    resetLink();
    // Must follow resetLink(), which changes epoch_; a tick started with the earlier value would
    // stop at once.
    if (sc_.link.broadcastForMs > 0) broadcastTick(epoch_, host_.nowMs() + sc_.link.broadcastForMs);
}

void Dut::sidebandDown(const std::string& reason) {
    log_.write("sideband", {{"state", "down"}, {"reason", reason}});
    resetLink();
}

// Sends at once, then again while the next tick still falls within the window. With 100 ms and a
// 30 ms interval, frames go out at about 0, 30, 60 and 90 ms; 120 would be past the end.
void Dut::broadcastTick(unsigned epoch, double until) {
    if (epoch != epoch_ || !live()) return;
    sendOwn(broadcastFrame(sc_.dut.retimers, sc_.dut.lanes[0], sc_.dut.lanes[1], sc_.dut.gen3, sc_.dut.tbt3));
    if (host_.nowMs() + sc_.link.broadcastEveryMs <= until)
        host_.after(sc_.link.broadcastEveryMs, [this, epoch, until] { broadcastTick(epoch, until); });
}

void Dut::onLt(const LtFrame& lt) {
    switch (lt.symbol) {
    case sb::kLtResume:  // the tester brought the lane up; answer on the lanes we bring up too
        if (laneAllowed(lt.lane)) {
            // A repeated Resume is answered again but does not restart a lane that is up, which
            // would discard its TxFFE progress.
            if (!lanes_[lt.lane].up) laneUp(lt.lane);
            sendOwn(LT_Packet().sendResume(lt.lane));
        }
        break;
    case sb::kLtFall:
    case sb::kLtLRoff:
        for (unsigned l = 0; l < 2; ++l) {
            // LRoff takes down both lanes, Fall only its own. Each lane that drops logs what
            // remains: LRoff with both up logs [1], then [].
            if ((lt.symbol == sb::kLtLRoff || l == lt.lane) && lanes_[l].up) {
                lanes_[l] = Lane{};
                LogEvent up = LogEvent::array();
                for (unsigned k = 0; k < 2; ++k)
                    if (lanes_[k].up) up.push_back(k);
                log_.write("lanes_up", {{"lanes", up}});
            }
        }
        noteTxffe();
        break;
    default:
        break;
    }
}

bool Dut::laneAllowed(unsigned lane) const {
    if (!sc_.dut.lanes[lane]) return false;
    // Until a broadcast arrives from the tester, its lanes are unknown and do not restrict ours.
    if (testerLanes_ && !(*testerLanes_)[lane]) return false;
    return !tbt3Mode_ || sc_.dut.tbt3;
}

void Dut::laneUp(unsigned lane) {
    lanes_[lane] = Lane{};
    lanes_[lane].up = true;
    lanes_[lane].appliedPreset = sc_.txffe.txPreset;
    LogEvent up = LogEvent::array();
    for (unsigned k = 0; k < 2; ++k)
        if (lanes_[k].up) up.push_back(k);
    log_.write("lanes_up", {{"lanes", up}});
    noteTxffe();
    // One poll chain serves both lanes, so the second lane must not start another. Going through
    // after(0) lets onLt() send its Resume before the first poll.
    if (!polling_) {
        polling_ = true;
        const unsigned epoch = epoch_;
        host_.after(0, [this, epoch] { pollTick(epoch); });
    }
}

void Dut::onBroadcast(const RegFrame& f) {
    if (f.body.size() != 2) return;
    const auto p = sb::BroadcastParams::of(f.body[0], f.body[1]);
    // Affects later Resume symbols only; a lane already up is not taken down when the tester stops
    // listing it.
    testerLanes_ = std::array<bool, 2>{p.lane0, p.lane1};
    if (sc_.link.answerBroadcasts)
        sendOwn(broadcastFrame(sc_.dut.retimers, sc_.dut.lanes[0], sc_.dut.lanes[1], sc_.dut.gen3, sc_.dut.tbt3));
}

}  // namespace tarvex::sim
