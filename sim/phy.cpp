#include "phy.h"

namespace tarvex::sim {

namespace {
constexpr std::uint32_t kLockStatus = 0x3D8;
constexpr std::uint32_t kReceivedLow = 0x3A4;

std::uint32_t lockValue(PhyLock l) {
    switch (l) {
    case PhyLock::Locked: return 0x80;
    case PhyLock::Failed: return 0x180;
    case PhyLock::None: return 0;
    }
    return 0;
}
}  // namespace

Phy::Phy(const Scenario& sc) {
    for (std::uint32_t lane = 0; lane < 2; ++lane) {
        const std::uint32_t base = lane * 0x1000;
        regs_[base + kLockStatus] = lockValue(sc.phy.lock[lane]);
        regs_[base + kReceivedLow] = 0x10000000;
    }
    for (const auto& [addr, value] : sc.phy.registers) regs_[addr] = value;
}

std::uint32_t Phy::read(std::uint32_t addr) const {
    auto it = regs_.find(addr);
    return it == regs_.end() ? 0 : it->second;
}

void Phy::write(std::uint32_t addr, std::uint32_t value) { regs_[addr] = value; }

}  // namespace tarvex::sim
