// The simulated DUT's entry points: what the bench hands it (bytes, break,
// fixture flags), the dispatch of received frames, and the frames it sends
// with the scenario's faults. Register access, port operations, margining,
// the link and the TxFFE handshake are in dut_*.cpp beside it.
#include "dut.h"

#include <algorithm>

#include "transport/frames.h"

namespace tarvex::sim {

namespace {

using sb::kTxffeReg;

// Null for a symbol without a name here; describe() then logs the raw number instead.
const char* ltSymbol(unsigned s) {
    switch (s) {
    case sb::kLtFall: return "Fall";
    case sb::kLtResume: return "Resume";
    case sb::kLtLRoff: return "LRoff";
    default: return nullptr;
    }
}

// Builds the log fields for a frame in either direction: onFrame() passes what arrived, sendOwn()
// and answer() pass their own frames after decodeOwn().
LogEvent describe(const Received& r) {
    LogEvent e;
    if (auto* lt = std::get_if<LtFrame>(&r)) {
        e["frame"] = "LT";
        if (const char* s = ltSymbol(lt->symbol)) e["symbol"] = s;
        else e["symbol"] = lt->symbol;
        e["lane"] = lt->lane;
        e["bytes"] = hexBytes(lt->raw);
    } else if (auto* f = std::get_if<RegFrame>(&r)) {
        e["frame"] = f->kind();
        if (f->broadcast) {
            e["index"] = f->index;
            // Missing body bytes count as 0, so a short broadcast can still be logged, although
            // onBroadcast() ignores any body that is not two bytes long.
            const auto p = sb::BroadcastParams::of(f->body.size() > 0 ? f->body[0] : 0,
                                                   f->body.size() > 1 ? f->body[1] : 0);
            LogEvent lanes = LogEvent::array();
            if (p.lane0) lanes.push_back(0);
            if (p.lane1) lanes.push_back(1);
            e["lanes"] = lanes;
            e["gen3"] = p.gen3;
            e["tbt3"] = p.tbt3;
        } else {
            e["addr"] = f->addr();
            e["write"] = f->write();
            e["len"] = f->len();
            e["value"] = hex(f->value());
            if (!f->at) e["index"] = f->index;
        }
        e["bytes"] = hexBytes(f->raw);
    } else if (auto* b = std::get_if<BadFrame>(&r)) {
        e["frame"] = "bad";
        e["reason"] = b->reason;
        e["bytes"] = hexBytes(b->raw);
    }
    return e;
}

// Runs an outgoing frame through a throwaway parser, so that sent frames are logged in the same
// form as received ones and parser_ keeps its own state. Only the first result counts; if the
// parser delivers none, the caller gets a BadFrame with reason "empty".
Received decodeOwn(const Bytes& frame) {
    std::optional<Received> out;
    SidebandParser p([&out](Received&& r) {
        if (!out) out = std::move(r);
    });
    p.feed(frame.data(), frame.size());
    p.reset();
    return out ? std::move(*out) : Received{BadFrame{frame, "empty"}};
}

}  // namespace

Dut::Dut(const Scenario& sc, DutHost& host, EventLog& log)
    : sc_(sc),
      host_(host),
      log_(log),
      parser_([this](Received&& r) { onFrame(std::move(r)); }),
      phy_(sc),
      ruleUses_(sc.operations.size(), 0),
      cable_(sc.fixture.cable),
      mux_(sc.fixture.mux),
      tbt3Mode_(sc.fixture.tbt3Mode),
      rng_(sc.faults.seed) {
    // The order matters: adjacent() takes the last entry as the device next to the tester. With
    // two retimers the list is router, retimer1, retimer2 and retimer2 is adjacent; with none, the
    // router itself is.
    Device router;
    router.name = "router";
    router.router = true;
    devices_.push_back(router);
    for (unsigned i = 1; i <= sc.dut.retimers; ++i) {
        Device r;
        r.name = "retimer" + std::to_string(i);
        devices_.push_back(r);
    }
    for (auto& d : devices_) {
        d.rx = sc.receiverOf(d.name);
        for (unsigned lane = 0; lane < 2; ++lane) d.margin[lane].errors = sc.ber.swErrors[lane];
    }
    publishLanes();
}

// The constructor takes the cable and multiplexer state straight from the scenario without going
// through applyLive(), so a bench that begins live needs its first sideband-up from here.
void Dut::start() {
    if (live()) sidebandUp("start");
}

void Dut::onBytes(const std::uint8_t* data, std::size_t n) { parser_.feed(data, n); }

void Dut::onBreak(bool on) {
    log_.write("break", {{"on", on}});
    // Read before the flag changes, since applyLive() acts only on a difference. A repeated break
    // of the same value is logged but causes no transition.
    const bool wasLive = live();
    breakOn_ = on;
    applyLive(wasLive, "break");
}

// Bytes of an unfinished frame must not run into the next client's first frame, and a break left
// on would keep live() false for that client.
void Dut::onClientGone() {
    parser_.reset();
    if (breakOn_) onBreak(false);
}

int Dut::fixture(const std::string& flag) {
    static const char* const kFlags[] = {"-pd_sbu_mux_enable",          "-pd_sbu_mux_disable",
                                         "-connect_porta",              "-disconnect_porta",
                                         "-high_speed_config_tbt3_only", "-high_speed_config_usb4_only",
                                         "-reset_to_default"};
    const bool known = std::find(std::begin(kFlags), std::end(kFlags), flag) != std::end(kFlags);
    int status = known ? 0 : 2;
    // The scenario can make a known flag fail with a status of its own; an unknown flag stays at 2
    // whatever the scenario says. An entry of 0 acts as success.
    if (auto it = sc_.fixture.fail.find(flag); known && it != sc_.fixture.fail.end()) status = it->second;
    log_.write("fixture", {{"flag", flag}, {"status", status}});
    // A failing flag is logged but leaves the fixture state and the link untouched.
    if (status != 0) return status;

    const bool wasLive = live();
    std::string reason;
    if (flag == "-pd_sbu_mux_enable") {
        mux_ = true;
        reason = "mux";
    } else if (flag == "-pd_sbu_mux_disable") {
        mux_ = false;
        reason = "mux";
    } else if (flag == "-connect_porta") {
        cable_ = true;
        reason = "connect";
    } else if (flag == "-disconnect_porta") {
        cable_ = false;
        reason = "disconnect";
    } else if (flag == "-high_speed_config_tbt3_only") {
        // The mode is not part of live(), so applyLive() below finds no change and the empty
        // reason is never logged. Lanes already up stay up; laneAllowed() applies the new mode at
        // the next Resume.
        tbt3Mode_ = true;
    } else if (flag == "-high_speed_config_usb4_only") {
        tbt3Mode_ = false;
    } else if (flag == "-reset_to_default") {
        cable_ = sc_.fixture.cable;
        mux_ = sc_.fixture.mux;
        tbt3Mode_ = sc_.fixture.tbt3Mode;
        // A fixture reset re-plugs whatever state it leaves.
        if (wasLive && live()) {
            sidebandUp("reset");
            return 0;
        }
        reason = "reset";
    }
    applyLive(wasLive, reason);
    return 0;
}

// ---- received frames ----

void Dut::onFrame(Received&& r) {
    if (auto* b = std::get_if<BadFrame>(&r)) {
        log_.write("bad_frame", {{"bytes", hexBytes(b->raw)}, {"reason", b->reason}});
        return;
    }
    // Frames are logged even when the DUT cannot hear them, marked heard=false, but they go no
    // further than the log.
    const bool heard = live();
    if (auto* lt = std::get_if<LtFrame>(&r)) {
        auto e = describe(r);
        e["heard"] = heard;
        log_.write("rx", e);
        if (heard) onLt(*lt);
        return;
    }
    auto& f = std::get<RegFrame>(r);
    // A response to the DUT's own read of the TxFFE register. Without logPolls it is left out of
    // the log but still handled below.
    const bool pollAnswer = f.at && !f.command && f.addr() == kTxffeReg;
    if (!pollAnswer || sc_.logPolls) {
        auto e = describe(r);
        e["heard"] = heard;
        log_.write("rx", e);
    }
    if (heard) onRegister(f);
}

void Dut::onRegister(const RegFrame& f) {
    // The order decides: a broadcast is taken out first, then every command, so what reaches
    // onPollAnswer() is an AT response.
    if (f.broadcast) onBroadcast(f);
    else if (f.command) registerRequest(f);
    else if (f.at) onPollAnswer(f);
    // RT responses: the DUT sends no RT requests, so there is nothing to match.
}

// ---- output ----

void Dut::sendOwn(const Bytes& frame, bool logIt) {
    if (silent_ || !live()) return;
    // Logged only when the host took the frame, so the log shows no tx entry for a frame lost with
    // no engine connected.
    if (host_.send(frame) && logIt) log_.write("tx", describe(decodeOwn(frame)));
}

// Faults apply in the order drop, corrupt, late, and the last two can combine. A rate of 0 draws
// no random number, so enabling one fault shifts the draws of the others for the same seed. Draws
// lie in [0, 1): with drop at 0.25, a draw of 0.1 loses the answer and 0.25 keeps it; a rate of 1
// always hits.
void Dut::answer(const Bytes& frame) {
    Bytes out = frame;
    auto& f = sc_.faults;
    std::uniform_real_distribution<double> share(0.0, 1.0);
    if (f.drop > 0 && share(rng_) < f.drop) {
        log_.write("fault", {{"kind", "drop"}});
        return;
    }
    bool corrupted = false;
    if (f.corrupt > 0 && share(rng_) < f.corrupt) {
        // Same frame with a CRC that does not check.
        auto r = decodeOwn(frame);
        if (auto* reg = std::get_if<RegFrame>(&r)) {
            out = frameRegister(reg->stx, reg->body, 0x5A5A);
            corrupted = true;
            log_.write("fault", {{"kind", "corrupt"}});
        }
    }
    // Captures the frame by value because it may run after answer() has returned. Whether the DUT
    // is silent or unplugged is judged at delivery, not at the request.
    auto deliver = [this, out, corrupted] {
        if (silent_ || !live() || !host_.send(out)) return;
        if (corrupted) {
            log_.write("tx", {{"frame", "corrupted"}, {"bytes", hexBytes(out)}});
        } else {
            log_.write("tx", describe(decodeOwn(out)));
        }
    };
    if (f.lateMs > 0) {
        log_.write("fault", {{"kind", "late"}});
        // The live() check alone would miss an unplug and re-plug within the delay. With lateMs at
        // 50 and a re-plug after 20 ms, epoch_ has moved on and the old answer is discarded.
        const unsigned epoch = epoch_;
        host_.after(f.lateMs, [this, epoch, deliver] {
            if (epoch == epoch_) deliver();
        });
        return;
    }
    deliver();
}

}  // namespace tarvex::sim
