// The simulated DUT's port operations: an opcode written to register 8 is
// matched against the scenario's rules, completes at once or after its
// delay, and does what it does to registers 9 and 18 (test modes, bit error
// counters, margining, the vendor PHY map).
#include "dut.h"

#include <algorithm>
#include <string_view>

namespace tarvex::sim {

namespace {

using namespace sb::op;

}  // namespace

// Consulted by startOp when no scenario rule matches: a supported opcode then completes with the
// done code, another with the no-command code. The PHY pair also needs a router and the scenario's
// phyOps setting.
bool Dut::supports(const Device& d, std::uint32_t opcode) const {
    static const std::uint32_t kUsb4[] = {TXCM, RXCM, SBER, EBER, BBER, RBER, EEIT, RDCP, RHMG, RSMG, RDSW};
    if (std::find(std::begin(kUsb4), std::end(kUsb4), opcode) != std::end(kUsb4)) return true;
    return (opcode == PHYR || opcode == PHYW) && d.router && sc_.dut.phyOps;
}

// Rules are tried in scenario order and the first that fits wins. The call also spends one use of
// that rule, so it must run once per operation. With times set to 2, a rule serves two matching
// operations and is then passed over for a later rule or the default. ruleUses_ is indexed in step
// with sc_.operations.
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

// Runs after the opcode write has been stored in register 8 and answered. The target text and
// index come from how the request was addressed, with index 0 for AT.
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
    // Forgetting the inputs here makes the next op_start log null unless registers 9 or 18 are
    // written again. The registers keep their contents, and those are what runOpEffects works
    // from.
    d.metadataIn.reset();
    d.dataIn.reset();

    const OpRule* rule = findRule(d, opcode);
    // A matching rule without a code gives an empty optional, which is how a scenario makes an
    // operation hang. The default code applies only when no rule matched at all.
    std::optional<std::uint32_t> code =
        rule ? rule->code : std::optional<std::uint32_t>(supports(d, opcode) ? sb::kDoneCode : sb::kNoCmdCode);
    // completeOp reads d.op, so it has to be set before the direct call below. The serial marks
    // this operation: a later opcode write to the same device raises it, and the older timer then
    // no longer matches.
    d.op = op;
    const unsigned serial = ++d.opSerial;
    if (!code) return;  // never completes: register 8 keeps the opcode
    const double delay = rule ? rule->delayMs : 0;
    if (delay <= 0) {
        completeOp(d, *code, rule);
        return;
    }
    // The timer finds the device again by index and gives up if the epoch has changed, a newer
    // operation has started or this one is already complete. The rule pointer is captured as it
    // is, so sc_.operations must stay in place while a timer of the current epoch is pending.
    const std::size_t idx = static_cast<std::size_t>(&d - devices_.data());
    const unsigned epoch = epoch_;
    host_.after(delay, [this, idx, serial, epoch, c = *code, rule] {
        if (epoch != epoch_ || devices_[idx].opSerial != serial || !devices_[idx].op) return;
        completeOp(devices_[idx], c, rule);
    });
}

// Called for the done code only, before completeOp applies the rule's own metadata and data, which
// can therefore replace a result computed here. Parameters come from the low 32 bits of register
// 9. Results go to register 18, except that RDSW puts its counters in register 9.
void Dut::runOpEffects(Device& d, std::uint32_t opcode, const OpRule* rule) {
    const auto md = static_cast<std::uint32_t>(d.reg9);
    const double ups = sc_.ber.unitsPerSecond.value_or(sc_.dut.gen3 ? 625e6 : 312.5e6);
    // Elapsed time multiplied by the unit rate: 2000 ms at 312.5e6 units per second is 625000000.
    // Without a running measurement the result is 0, and a negative product is raised to 0 before
    // the conversion to an integer.
    auto units = [&]() -> RegValue {
        if (!d.berStart) return 0;
        const double n = (host_.nowMs() - *d.berStart) / 1000.0 * ups;
        return sb::ber::kUnits.put(static_cast<RegValue>(std::max(0.0, n)));
    };
    if (opcode == RXCM) {
        // locks() reads this when the scenario sets bertLanes: lane 0 or 1 then limits the
        // receiver lock to that lane, while another value sets no limit.
        lastRxcmLane_ = static_cast<int>(sb::compliance::kLane.get(md));
        noteMode(d, "rx", md);
    } else if (opcode == TXCM) {
        noteMode(d, "tx", md);
    } else if (opcode == EEIT) {
        noteMode(d, "eidle", md);
    } else if (opcode == SBER) {
        d.berStart = host_.nowMs();
    } else if (opcode == EBER) {
        // The error count is capped, so 70000 is reported as 65535. Ending the measurement makes a
        // following read report 0 units until the next SBER.
        d.reg18 = units() | sb::ber::kErrors.put(std::min<RegValue>(sc_.ber.errors, 0xFFFF));
        d.berStart.reset();
    } else if (opcode == BBER || opcode == RBER) {
        // Both opcodes report the same fields, but only BBER ends the measurement. After RBER the
        // units go on growing from the same start time.
        d.reg18 = units() | sb::ber::kBurstResets.put(sc_.ber.burstResets) |
                  sb::ber::kBurstErrors.put(sc_.ber.errors);
        if (opcode == BBER) d.berStart.reset();
    } else if (opcode == RDCP) {
        d.reg18 = d.rx.capabilities;
    } else if (opcode == RHMG) {
        hardwareMargining(d, md);
    } else if (opcode == RSMG) {
        softwareMargining(d, md);
    } else if (opcode == RDSW) {
        countMarginErrors(d);
        d.reg9 = sb::margin::kSwErrorsLane0.put(d.margin[0].errors) |
                 sb::margin::kSwErrorsLane1.put(d.margin[1].errors);
    } else if (opcode == PHYR) {
        // Address and value share register 18. A read keeps the address field and fills in the
        // value field; PHYW takes both from the register and leaves it unchanged.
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

// Needs d.op to be set, because the log line takes its target and index from there; completeOp
// resets it only after the effects have run. The new mode replaces the device's previous one and
// is published at the end.
void Dut::noteMode(Device& d, const char* mode, RegValue md) {
    using namespace sb::compliance;
    auto field = [md](const sb::BitField& f) { return static_cast<unsigned>(f.get(md)); };
    d.mode = mode;
    d.modeMetadata = md;
    if (std::string_view(mode) == "tx") {
        // Without Tx modifications the transmitter keeps its own preset.
        const unsigned lane = field(kLane);
        // A command for one lane leaves the other lane's preset as it was.
        for (unsigned l = 0; l < 2; ++l)
            if (lane == l || lane == kBothLanes)
                lanePreset_[l] = kModification.test(md) ? field(kPreset) : sc_.txffe.txPreset;
    }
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
    publishLanes();
}

// Builds a complete snapshot first and swaps it in under the mutex, so laneTx cannot see one lane
// updated and the other not. Call it after a change to a device's mode or to lanePreset_.
void Dut::publishLanes() {
    using namespace sb::compliance;
    std::array<LaneTx, 2> lanes{};
    for (unsigned l = 0; l < 2; ++l) {
        lanes[l].gen3 = sc_.dut.gen3;
        // The device nearest the tester whose mode covers the lane decides
        // what the lane carries; devices in no test mode pass it through.
        for (auto d = devices_.rbegin(); d != devices_.rend(); ++d) {
            if (!d->mode) continue;
            const auto md = d->modeMetadata;
            const auto lane = static_cast<unsigned>(kLane.get(md));
            if (lane != l && lane != kBothLanes) continue;
            if (std::string_view(d->mode) == "tx") {
                lanes[l].compliance = true;
                lanes[l].device = d->name;
                lanes[l].pattern = static_cast<unsigned>(kPattern.get(md));
                // Taken from lanePreset_ and not from the metadata, because a preset request from
                // the tester may have changed it since the TXCM.
                lanes[l].preset = lanePreset_[l];
                lanes[l].deemphasis = kDeemphasis.test(md);
                lanes[l].preshoot = kPreshoot.test(md);
            }
            // The search stops here for receive and idle modes too. If devices_[0] is in tx mode
            // on lane 0 and the last device is in rx mode on the same lane, lane 0 is published
            // without a compliance pattern.
            break;
        }
    }
    std::lock_guard lock(publishedMutex_);
    published_ = lanes;
}

// Returns a copy made under the lock, so the caller can keep it while the lanes are published
// again. Lane numbers above 1 give lane 1.
LaneTx Dut::laneTx(unsigned lane) const {
    std::lock_guard lock(publishedMutex_);
    return published_[lane > 1 ? 1 : lane];
}

// Needs a pending operation in d.op, and copies it because the log line is written after the
// reset. A code other than done skips the effects, but the rule's metadata and data are still
// stored. Register 8 gets the code last, once registers 9 and 18 hold their results.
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
    // An operation can change the TxFFE value without a handshake step, for example when RXCM
    // names another lane and locks() then answers differently.
    noteTxffe();
}

}  // namespace tarvex::sim
