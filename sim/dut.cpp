#include "dut.h"

#include <algorithm>

#include "transport/frames.h"

namespace tarvex::sim {

namespace {

using namespace sb::op;
using sb::kDataReg;
using sb::kLinkConfigReg;
using sb::kMetadataReg;
using sb::kOpcodeReg;
using sb::kTxffeReg;
using sb::kVendorReg;
namespace txffe = sb::txffe;

// A retimer's vendor command register takes up to 8 bytes.
constexpr unsigned kVendorRegLength = 8;

RegValue mask(unsigned bytes) {
    return bytes >= 16 ? ~RegValue{0} : (RegValue{1} << (8 * bytes)) - 1;
}

// The error counter field of READ_SW_MARGIN_ERR: 4 bits a lane.
constexpr unsigned kMaxMarginErrors = 15;
const char* const kCounterCommands[] = {"NOP", "CLEAR", "START", "STOP"};
// The RSMG fields its result echoes: lane select up to the offset.
constexpr sb::BitField kSwEcho{0, sb::margin::kSwOffset.shift + sb::margin::kSwOffset.width};

// The lanes a margining lane select names: 0, 1, or both; any other value none.
std::array<bool, 2> selectedLanes(RegValue metadata) {
    switch (sb::margin::kLaneSelect.get(metadata)) {
    case 0: return {true, false};
    case 1: return {false, true};
    case sb::compliance::kBothLanes: return {true, true};
    default: return {false, false};
    }
}

const char* sideName(bool timing, bool highRight) {
    return timing ? (highRight ? "right" : "left") : (highRight ? "high" : "low");
}

// RHMG's result: the metadata echoed, then per selected lane the margin the
// eye gives, capped at the capability's step count (when it names one) with
// the bit above set when the eye reaches past it. The capability's
// independent-margin field decides the sides a lane reports: the smaller of
// both (in the high/right field), the side asked for, or both.
RegValue hardwareMargins(const Receiver& rx, RegValue md) {
    using namespace sb::margin;
    const RegValue echo = kHwMetadata.get(md);
    if (rx.hwMargins) return echo | (RegValue{*rx.hwMargins} << kLane0High.shift);
    struct Side {
        sb::BitField margin, exceeds;
    };
    static constexpr Side kSides[2][2] = {
        {{kLane0High, kLane0HighExceeds}, {kLane0Low, kLane0LowExceeds}},
        {{kLane1High, kLane1HighExceeds}, {kLane1Low, kLane1LowExceeds}}};
    const RegValue cap = rx.capabilities;
    const bool timing = kTimingTest.test(md);
    const RegValue steps = timing                      ? kTimeSteps.get(cap)
                           : kHwOptionalRange.test(md) ? kOptionalVoltageSteps.get(cap)
                                                       : kVoltageSteps.get(cap);
    const RegValue independent =
        timing ? kIndependentLeftRight.get(cap) : kIndependentHighLow.get(cap);
    auto put = [&](const Side& s, unsigned margin) {
        const bool beyond = steps != 0 && margin > steps;
        return s.margin.put(beyond ? steps : margin) | s.exceeds.put(beyond);
    };
    RegValue v = echo;
    const auto lanes = selectedLanes(md);
    for (unsigned lane = 0; lane < 2; ++lane) {
        if (!lanes[lane]) continue;
        const bool fail = rx.failLanes[lane] || rx.deadLanes[lane];
        const unsigned high = fail ? 0 : rx.eye[lane].side(timing, true);
        const unsigned low = fail ? 0 : rx.eye[lane].side(timing, false);
        if (independent == 0)
            v |= put(kSides[lane][0], std::min(high, low));
        else if (independent == 1)
            v |= kHighRightSide.test(md) ? put(kSides[lane][0], high) : put(kSides[lane][1], low);
        else
            v |= put(kSides[lane][0], high) | put(kSides[lane][1], low);
    }
    return v;
}

const char* ltSymbol(unsigned s) {
    switch (s) {
    case sb::kLtFall: return "Fall";
    case sb::kLtResume: return "Resume";
    case sb::kLtLRoff: return "LRoff";
    default: return nullptr;
    }
}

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
}

void Dut::start() {
    if (live()) sidebandUp("start");
}

void Dut::onBytes(const std::uint8_t* data, std::size_t n) { parser_.feed(data, n); }

void Dut::onBreak(bool on) {
    log_.write("break", {{"on", on}});
    const bool wasLive = live();
    breakOn_ = on;
    applyLive(wasLive, "break");
}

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
    if (auto it = sc_.fixture.fail.find(flag); known && it != sc_.fixture.fail.end()) status = it->second;
    log_.write("fixture", {{"flag", flag}, {"status", status}});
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

void Dut::applyLive(bool wasLive, const std::string& reason) {
    if (!wasLive && live()) sidebandUp(reason);
    else if (wasLive && !live()) sidebandDown(reason);
}

void Dut::resetLink() {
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
    }
    noteTxffe();
}

void Dut::sidebandUp(const std::string& reason) {
    log_.write("sideband", {{"state", "up"}, {"reason", reason}});
    resetLink();
    if (sc_.link.broadcastForMs > 0) broadcastTick(epoch_, host_.nowMs() + sc_.link.broadcastForMs);
}

void Dut::sidebandDown(const std::string& reason) {
    log_.write("sideband", {{"state", "down"}, {"reason", reason}});
    resetLink();
}

void Dut::broadcastTick(unsigned epoch, double until) {
    if (epoch != epoch_ || !live()) return;
    sendOwn(broadcastFrame(sc_.dut.retimers, sc_.dut.lanes[0], sc_.dut.lanes[1], sc_.dut.gen3, sc_.dut.tbt3));
    if (host_.nowMs() + sc_.link.broadcastEveryMs <= until)
        host_.after(sc_.link.broadcastEveryMs, [this, epoch, until] { broadcastTick(epoch, until); });
}

// ---- received frames ----

void Dut::onFrame(Received&& r) {
    if (auto* b = std::get_if<BadFrame>(&r)) {
        log_.write("bad_frame", {{"bytes", hexBytes(b->raw)}, {"reason", b->reason}});
        return;
    }
    const bool heard = live();
    if (auto* lt = std::get_if<LtFrame>(&r)) {
        auto e = describe(r);
        e["heard"] = heard;
        log_.write("rx", e);
        if (heard) onLt(*lt);
        return;
    }
    auto& f = std::get<RegFrame>(r);
    const bool pollAnswer = f.at && !f.command && f.addr() == kTxffeReg;
    if (!pollAnswer || sc_.logPolls) {
        auto e = describe(r);
        e["heard"] = heard;
        log_.write("rx", e);
    }
    if (heard) onRegister(f);
}

void Dut::onLt(const LtFrame& lt) {
    switch (lt.symbol) {
    case sb::kLtResume:  // the tester brought the lane up; answer on the lanes we bring up too
        if (laneAllowed(lt.lane)) {
            if (!lanes_[lt.lane].up) laneUp(lt.lane);
            sendOwn(LT_Packet().sendResume(lt.lane));
        }
        break;
    case sb::kLtFall:
    case sb::kLtLRoff:
        for (unsigned l = 0; l < 2; ++l) {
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
    if (!polling_) {
        polling_ = true;
        const unsigned epoch = epoch_;
        host_.after(0, [this, epoch] { pollTick(epoch); });
    }
}

void Dut::onRegister(const RegFrame& f) {
    if (f.broadcast) onBroadcast(f);
    else if (f.command) registerRequest(f);
    else if (f.at) onPollAnswer(f);
    // RT responses: the DUT sends no RT requests, so there is nothing to match.
}

void Dut::onBroadcast(const RegFrame& f) {
    if (f.body.size() != 2) return;
    const auto p = sb::BroadcastParams::of(f.body[0], f.body[1]);
    testerLanes_ = std::array<bool, 2>{p.lane0, p.lane1};
    if (sc_.link.answerBroadcasts)
        sendOwn(broadcastFrame(sc_.dut.retimers, sc_.dut.lanes[0], sc_.dut.lanes[1], sc_.dut.gen3, sc_.dut.tbt3));
}

// ---- register access ----

Dut::Device* Dut::resolve(const RegFrame& f) {
    if (f.at) return &devices_.front();
    if (f.index == 0) return &adjacent();
    if (f.index < devices_.size()) return &devices_[f.index];
    return nullptr;
}

std::optional<std::pair<unsigned, bool>> Dut::registerLayout(const Device& d, unsigned addr) const {
    switch (addr) {
    case sb::kVendorIdReg:
    case sb::kDeviceIdReg:
    case kLinkConfigReg:
        if (d.router) return std::pair{sb::kRegisterLength, true};
        return std::nullopt;
    case kOpcodeReg:
    case kMetadataReg:
        return std::pair{sb::kRegisterLength, false};
    case kTxffeReg:
        return std::pair{sb::kRegisterLength, true};
    case kVendorReg:
        if (!d.router) return std::pair{kVendorRegLength, false};
        return std::nullopt;
    case kDataReg:
        return std::pair{sb::kDataRegLength, false};
    default:
        return std::nullopt;
    }
}

RegValue Dut::readRegister(const Device& d, unsigned addr) const {
    switch (addr) {
    case sb::kVendorIdReg: return sc_.dut.vendorId;
    case sb::kDeviceIdReg: return sc_.dut.deviceId;
    case kLinkConfigReg: return sc_.linkConfiguration();
    case kOpcodeReg: return d.reg8;
    case kMetadataReg: return d.reg9;
    case kTxffeReg: return &d == &adjacent() ? txffeValue() : 0;
    case kVendorReg: return d.reg16;
    case kDataReg: return d.reg18;
    default: return 0;
    }
}

void Dut::writeRegister(Device& d, unsigned addr, RegValue value, unsigned len, const RegFrame& f) {
    value &= mask(len);
    auto merge = [&](RegValue old) { return (old & ~mask(len)) | value; };
    switch (addr) {
    case kOpcodeReg:
        d.reg8 = static_cast<std::uint32_t>(merge(d.reg8));
        break;
    case kMetadataReg:
        d.reg9 = merge(d.reg9);
        d.metadataIn = value;
        break;
    case kDataReg:
        d.reg18 = merge(d.reg18);
        d.dataIn = value;
        break;
    case kVendorReg:
        d.reg16 = merge(d.reg16);
        log_.write("reg16", {{"index", f.index}, {"device", d.name}, {"value", hex(value)}, {"len", len}});
        break;
    default:
        break;
    }
}

void Dut::registerRequest(const RegFrame& f) {
    ++requests_;
    if (sc_.faults.silentAfter && requests_ > *sc_.faults.silentAfter && !silent_) {
        silent_ = true;
        log_.write("fault", {{"kind", "silent"}});
    }
    if (silent_) return;
    Device* d = resolve(f);
    if (!d) return;  // no device at that index: nobody answers

    const std::uint8_t stx = f.at ? sb::kAtResponse : sb::rtResponse(f.index);
    const auto reg = static_cast<std::uint8_t>(f.addr());
    const Bytes errorAnswer{reg, sb::commandByte(true, 0)};
    if (f.body.size() < 2) {
        answer(frameRegister(stx, errorAnswer));
        return;
    }
    const auto layout = registerLayout(*d, reg);
    if (f.write()) {
        if (!layout || f.len() > layout->first || layout->second) {
            answer(frameRegister(stx, errorAnswer));
            return;
        }
        writeRegister(*d, reg, f.value(), f.len(), f);
        Bytes body{reg, sb::commandByte(true, layout->first)};
        body.resize(2 + layout->first, 0);
        answer(frameRegister(stx, body));
        if (reg == kOpcodeReg) startOp(*d, f);
        return;
    }
    if (!layout || f.body.size() > 2) {
        answer(frameRegister(stx, errorAnswer));
        return;
    }
    const unsigned n = std::min(f.len(), layout->first);
    Bytes body{reg, sb::commandByte(false, n)};
    appendLittleEndian(body, readRegister(*d, reg) & mask(n), n);
    answer(frameRegister(stx, body));
}

// ---- port operations ----

bool Dut::supports(const Device& d, std::uint32_t opcode) const {
    static const std::uint32_t kUsb4[] = {TXCM, RXCM, SBER, EBER, BBER, RBER, EEIT, RDCP, RHMG, RSMG, RDSW};
    if (std::find(std::begin(kUsb4), std::end(kUsb4), opcode) != std::end(kUsb4)) return true;
    return (opcode == PHYR || opcode == PHYW) && d.router && sc_.dut.phyOps;
}

const OpRule* Dut::findRule(const Device& d, std::uint32_t opcode) {
    for (std::size_t i = 0; i < sc_.operations.size(); ++i) {
        const auto& r = sc_.operations[i];
        if (r.opcode != opcode) continue;
        const bool target = r.target == "any" || (r.target == "router" && d.router) ||
                            (r.target == "retimer" && !d.router) || r.target == d.name;
        if (!target) continue;
        if (r.times && ruleUses_[i] >= *r.times) continue;
        ++ruleUses_[i];
        return &r;
    }
    return nullptr;
}

void Dut::startOp(Device& d, const RegFrame& f) {
    const std::uint32_t opcode = d.reg8;
    PendingOp op{opcode, f.at ? "AT" : "RT", f.at ? 0u : f.index};
    LogEvent e;
    e["opcode"] = sb::opcodeText(opcode);
    e["target"] = op.target;
    e["index"] = op.index;
    e["device"] = d.name;
    e["metadata"] = d.metadataIn ? LogEvent(hex(*d.metadataIn)) : LogEvent(nullptr);
    e["data"] = d.dataIn ? LogEvent(hex(*d.dataIn)) : LogEvent(nullptr);
    log_.write("op_start", e);
    d.metadataIn.reset();
    d.dataIn.reset();

    const OpRule* rule = findRule(d, opcode);
    std::optional<std::uint32_t> code =
        rule ? rule->code : std::optional<std::uint32_t>(supports(d, opcode) ? sb::kDoneCode : sb::kNoCmdCode);
    d.op = op;
    const unsigned serial = ++d.opSerial;
    if (!code) return;  // never completes: register 8 keeps the opcode
    const double delay = rule ? rule->delayMs : 0;
    if (delay <= 0) {
        completeOp(d, *code, rule);
        return;
    }
    const std::size_t idx = static_cast<std::size_t>(&d - devices_.data());
    const unsigned epoch = epoch_;
    host_.after(delay, [this, idx, serial, epoch, c = *code, rule] {
        if (epoch != epoch_ || devices_[idx].opSerial != serial || !devices_[idx].op) return;
        completeOp(devices_[idx], c, rule);
    });
}

void Dut::runOpEffects(Device& d, std::uint32_t opcode, const OpRule* rule) {
    const auto md = static_cast<std::uint32_t>(d.reg9);
    const double ups = sc_.ber.unitsPerSecond.value_or(sc_.dut.gen3 ? 625e6 : 312.5e6);
    auto units = [&]() -> RegValue {
        if (!d.berStart) return 0;
        const double n = (host_.nowMs() - *d.berStart) / 1000.0 * ups;
        return sb::ber::kUnits.put(static_cast<RegValue>(std::max(0.0, n)));
    };
    if (opcode == RXCM) {
        lastRxcmLane_ = static_cast<int>(sb::compliance::kLane.get(md));
        noteMode(d, "rx", md);
    } else if (opcode == TXCM) {
        noteMode(d, "tx", md);
    } else if (opcode == EEIT) {
        noteMode(d, "eidle", md);
    } else if (opcode == SBER) {
        d.berStart = host_.nowMs();
    } else if (opcode == EBER) {
        d.reg18 = units() | sb::ber::kErrors.put(std::min<RegValue>(sc_.ber.errors, 0xFFFF));
        d.berStart.reset();
    } else if (opcode == BBER || opcode == RBER) {
        d.reg18 = units() | sb::ber::kBurstResets.put(sc_.ber.burstResets) |
                  sb::ber::kBurstErrors.put(sc_.ber.errors);
        if (opcode == BBER) d.berStart.reset();
    } else if (opcode == RDCP) {
        d.reg18 = d.rx.capabilities;
    } else if (opcode == RHMG) {
        d.reg18 = hardwareMargins(d.rx, md);
    } else if (opcode == RSMG) {
        softwareMargining(d, md);
    } else if (opcode == RDSW) {
        countMarginErrors(d);
        d.reg9 = sb::margin::kSwErrorsLane0.put(d.margin[0].errors) |
                 sb::margin::kSwErrorsLane1.put(d.margin[1].errors);
    } else if (opcode == PHYR) {
        const auto addr = static_cast<std::uint32_t>(sb::phy::kAddress.get(d.reg18));
        const std::uint32_t value = phy_.read(addr);
        d.reg18 = sb::phy::kAddress.put(addr) | sb::phy::kValue.put(value);
        log_.write("phy_read", {{"addr", hex(addr)}, {"value", hex(value)}});
    } else if (opcode == PHYW) {
        const auto addr = static_cast<std::uint32_t>(sb::phy::kAddress.get(d.reg18));
        const auto value = static_cast<std::uint32_t>(sb::phy::kValue.get(d.reg18));
        phy_.write(addr, value);
        log_.write("phy_write", {{"addr", hex(addr)}, {"value", hex(value)}});
    }
    (void)rule;
}

void Dut::noteMode(const Device& d, const char* mode, RegValue md) {
    using namespace sb::compliance;
    auto field = [md](const sb::BitField& f) { return static_cast<unsigned>(f.get(md)); };
    LogEvent e;
    e["device"] = d.name;
    e["target"] = d.op->target;
    e["index"] = d.op->index;
    e["mode"] = mode;
    e["metadata"] = hex(md);
    e["port"] = field(kPort);
    e["lane"] = field(kLane);
    e["pattern"] = field(kPattern);
    e["preset"] = field(kPreset);
    e["modification"] = kModification.test(md);
    e["deemphasis"] = kDeemphasis.test(md);
    e["preshoot"] = kPreshoot.test(md);
    log_.write("compliance", e);
}

// Applies the offset of an RSMG to the lanes it selects and runs its error
// counter command on them. The result echoes the metadata's fields (bits
// 0-12) with bit 4 meaning that margin tests are enabled.
void Dut::softwareMargining(Device& d, RegValue md) {
    using namespace sb::margin;
    const bool timing = kTimingTest.test(md);
    const bool highRight = kHighRightSide.test(md);
    const auto offset = static_cast<unsigned>(kSwOffset.get(md));
    const auto command = static_cast<unsigned>(kSwErrorCounter.get(md));
    const auto lanes = selectedLanes(md);
    LogEvent selected = LogEvent::array(), failing = LogEvent::array(), started = LogEvent::array();
    for (unsigned lane = 0; lane < 2; ++lane) {
        auto& m = d.margin[lane];
        if (lanes[lane]) {
            m.timing = timing;
            m.highRight = highRight;
            m.offset = offset;
            if (command == 1)
                m.errors = 0;
            else if (command == 2)
                m.started = true;
            else if (command == 3)
                m.started = false;
            selected.push_back(lane);
            if (d.rx.failLanes[lane] || d.rx.deadLanes[lane] ||
                offset > d.rx.eye[lane].side(timing, highRight))
                failing.push_back(lane);
        }
        if (m.started) started.push_back(lane);
    }
    d.reg18 = kSwEcho.get(md) | kSwEnabled.put(1);
    log_.write("sw_margin", {{"device", d.name},
                             {"lanes", selected},
                             {"test", timing ? "timing" : "voltage"},
                             {"side", sideName(timing, highRight)},
                             {"offset", offset},
                             {"optional_range", kSwOptionalRange.test(md)},
                             {"counter", kCounterCommands[command]},
                             {"failing", failing},
                             {"started", started}});
}

// Every READ_SW_MARGIN_ERR first adds the errors since the previous one: a
// started lane whose offset lies beyond its eye counts the steps it lies
// beyond (a failing lane's eye ends before step 0), up to the field's maximum;
// a dead lane's counter is at that maximum at once.
void Dut::countMarginErrors(Device& d) {
    for (unsigned lane = 0; lane < 2; ++lane) {
        auto& m = d.margin[lane];
        if (!m.started) continue;
        if (d.rx.deadLanes[lane]) {
            m.errors = kMaxMarginErrors;
            continue;
        }
        const unsigned margin = d.rx.eye[lane].side(m.timing, m.highRight);
        const unsigned beyond = d.rx.failLanes[lane] ? m.offset + 1
                                : m.offset > margin  ? m.offset - margin
                                                     : 0;
        m.errors = std::min(kMaxMarginErrors, m.errors + beyond);
    }
}

void Dut::completeOp(Device& d, std::uint32_t code, const OpRule* rule) {
    const PendingOp op = *d.op;
    if (code == sb::kDoneCode) runOpEffects(d, op.opcode, rule);
    if (rule && rule->metadata) d.reg9 = *rule->metadata;
    if (rule && rule->data) d.reg18 = *rule->data;
    d.reg8 = code;
    d.op.reset();
    LogEvent e;
    e["opcode"] = sb::opcodeText(op.opcode);
    e["target"] = op.target;
    e["index"] = op.index;
    e["device"] = d.name;
    e["code"] = hex(code);
    e["completion"] = code == sb::kDoneCode ? std::string("0") : sb::opcodeText(code);
    e["metadata"] = hex(d.reg9);
    e["data"] = hex(d.reg18);
    log_.write("op_done", e);
    noteTxffe();
}

// ---- output ----

void Dut::sendOwn(const Bytes& frame, bool logIt) {
    if (silent_ || !live()) return;
    if (host_.send(frame) && logIt) log_.write("tx", describe(decodeOwn(frame)));
}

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
        const unsigned epoch = epoch_;
        host_.after(f.lateMs, [this, epoch, deliver] {
            if (epoch == epoch_) deliver();
        });
        return;
    }
    deliver();
}

// ---- TxFFE ----

void Dut::pollTick(unsigned epoch) {
    if (epoch != epoch_ || !live()) return;
    if (!lanes_[0].up && !lanes_[1].up) {
        polling_ = false;
        return;
    }
    sendOwn(AT_Packet().readCmd(kTxffeReg, sb::kRegisterLength), sc_.logPolls);
    host_.after(sc_.txffe.pollEveryMs, [this, epoch] { pollTick(epoch); });
}

void Dut::onPollAnswer(const RegFrame& f) {
    if (f.addr() != kTxffeReg || f.write() || f.len() == 0) return;
    onTesterTxffe(f.value() & 0xFFFFFFFF);
}

void Dut::onTesterTxffe(RegValue t) {
    if (!testerTxffe_ || *testerTxffe_ != t) log_.write("tester_txffe", {{"value", hex(t)}});
    testerTxffe_ = t;
    const auto& requests = sc_.txffe.requests;
    for (unsigned f = 0; f < 2; ++f) {
        auto& lane = lanes_[f];
        if (!lane.up) continue;
        const bool txActive = txffe::test(t, txffe::kTxActive, f);
        const bool requestDone = txffe::test(t, txffe::kRequestDone, f);
        const bool newRequest = txffe::test(t, txffe::kNewRequest, f);
        const unsigned preset = txffe::preset(t, txffe::kPresetShift, f);

        // Receiver: RxActive once the tester transmits, then the preset requests, then lock.
        auto nextRequest = [&] {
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
            lane.rx = Lane::Rx::WaitClear;
        } else if (lane.rx == Lane::Rx::WaitClear && !requestDone) {
            ++lane.request;
            nextRequest();
        }

        // Transmitter: apply the requested preset, confirm, and drop the
        // confirmation once the tester has taken its request back.
        if (sc_.txffe.answerRequests) {
            if (newRequest && !lane.requestDone) {
                lane.appliedPreset = preset;
                lane.requestDone = true;
            } else if (!newRequest && lane.requestDone) {
                lane.requestDone = false;
            }
        }
    }
    noteTxffe();
}

bool Dut::locks(unsigned field) const {
    const unsigned p = sc_.txffe.laneSwap ? 1 - field : field;
    if (!sc_.txffe.lockLanes[p]) return false;
    if (sc_.txffe.bertLanes) {
        if (!(*sc_.txffe.bertLanes)[p]) return false;
        if ((lastRxcmLane_ == 0 || lastRxcmLane_ == 1) && static_cast<unsigned>(lastRxcmLane_) != p) return false;
    }
    return true;
}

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

void Dut::noteTxffe() {
    const RegValue v = txffeValue();
    if (v == loggedTxffe_) return;
    loggedTxffe_ = v;
    log_.write("txffe", {{"device", adjacent().name}, {"value", hex(v)}});
}

}  // namespace tarvex::sim
