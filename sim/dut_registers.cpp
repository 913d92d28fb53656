// The simulated DUT's registers: which device a request names, the layout
// and contents of each register, and the answer to a read or write.
#include "dut.h"

#include <algorithm>

#include "transport/frames.h"

namespace tarvex::sim {

namespace {

using sb::kDataReg;
using sb::kLinkConfigReg;
using sb::kMetadataReg;
using sb::kOpcodeReg;
using sb::kTxffeReg;
using sb::kVendorReg;

// A retimer's vendor command register takes up to 8 bytes.
constexpr unsigned kVendorRegLength = 8;

// Selects the low bytes: mask(2) is 0xFFFF and mask(0) is 0. From 16 bytes on, the shift would be
// 128 bits or more, which is undefined for a 128-bit integer, so that case returns all ones
// directly.
RegValue mask(unsigned bytes) {
    return bytes >= 16 ? ~RegValue{0} : (RegValue{1} << (8 * bytes)) - 1;
}

}  // namespace

// AT requests reach the first device and index 0 means the adjacent one, so devices_[0] is
// addressed through AT and higher indices pick their element directly. A null result makes
// registerRequest stay silent instead of answering with an error.
Dut::Device* Dut::resolve(const RegFrame& f) {
    if (f.at) return &devices_.front();
    if (f.index == 0) return &adjacent();
    if (f.index < devices_.size()) return &devices_[f.index];
    return nullptr;
}

// The pair holds the register's length in bytes and whether it is read-only. No value means this
// device lacks the register, which registerRequest turns into an error answer.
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
    // The handshake value is computed from the lane states at each read, not stored. Devices other
    // than the adjacent one have the register but read as 0.
    case kTxffeReg: return &d == &adjacent() ? txffeValue() : 0;
    case kVendorReg: return d.reg16;
    case kDataReg: return d.reg18;
    default: return 0;
    }
}

// A short write replaces only the low bytes: 0x1234 with length 2 over 0xAABBCCDD leaves
// 0xAABB1234. metadataIn and dataIn keep just the written bytes, for the next op_start line.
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
    // The request is counted before this test, so silentAfter = 3 answers three requests and drops
    // the fourth and those after it. Requests to an absent index count too. The silent_ flag keeps
    // the fault from being logged again.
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
    // The error answer uses the write form with length 0, for failed reads as well. A body must
    // hold at least the register and command bytes to get past the next check.
    if (f.body.size() < 2) {
        answer(frameRegister(stx, errorAnswer));
        return;
    }
    const auto layout = registerLayout(*d, reg);
    if (f.write()) {
        // A write may be shorter than the register but not longer, and a read-only register
        // refuses it.
        if (!layout || f.len() > layout->first || layout->second) {
            answer(frameRegister(stx, errorAnswer));
            return;
        }
        writeRegister(*d, reg, f.value(), f.len(), f);
        // The answer to a write has the register's full length, whatever the write's length, and
        // is filled with zeros, not with the stored value.
        Bytes body{reg, sb::commandByte(true, layout->first)};
        body.resize(2 + layout->first, 0);
        answer(frameRegister(stx, body));
        // Comes after the answer because an operation without delay completes inside this call;
        // the write is thus acknowledged before the operation's effects and log lines.
        if (reg == kOpcodeReg) startOp(*d, f);
        return;
    }
    if (!layout || f.body.size() > 2) {
        answer(frameRegister(stx, errorAnswer));
        return;
    }
    // An overlong read is shortened, and the command byte carries the shortened length: 12 bytes
    // asked of the 8-byte vendor register give 8.
    const unsigned n = std::min(f.len(), layout->first);
    Bytes body{reg, sb::commandByte(false, n)};
    appendLittleEndian(body, readRegister(*d, reg) & mask(n), n);
    answer(frameRegister(stx, body));
}

}  // namespace tarvex::sim
