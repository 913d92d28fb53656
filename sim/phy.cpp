/*
 * Serves 32-bit register reads from a map filled by the scenario and by writes, except for the
 * lock status of a lane whose state is Lost, which is worked out from a count of its reads.
 */
#include "phy.h"

#include "transport/sideband_vocabulary.h"

namespace tarvex::sim {

namespace {
std::uint32_t lockValue(PhyLock l) {
    switch (l) {
    case PhyLock::Locked: return static_cast<std::uint32_t>(sb::phy::kLockState.put(1));
    case PhyLock::Failed: return static_cast<std::uint32_t>(sb::phy::kLockState.put(3));
    case PhyLock::None:
    case PhyLock::Lost: return 0;
    }
    return 0;
}
}  // namespace

Phy::Phy(const Scenario& sc) : lock_(sc.phy.lock), lostAfter_(sc.phy.lostAfter) {
    for (std::uint32_t lane = 0; lane < 2; ++lane) {
        const std::uint32_t base = lane * sb::phy::kLaneBlock;
        regs_[base + sb::phy::kLockStatus] = lockValue(sc.phy.lock[lane]);
        regs_[base + sb::phy::kReceivedLow] = 0x10000000;
    }
    // These go in last so that they override the lane defaults set above.
    for (const auto& [addr, value] : sc.phy.registers) regs_[addr] = value;
}

std::uint32_t Phy::read(std::uint32_t addr) {
    for (std::size_t lane = 0; lane < 2; ++lane) {
        if (lock_[lane] != PhyLock::Lost ||
            addr != lane * sb::phy::kLaneBlock + sb::phy::kLockStatus)
            continue;
        // The count rises before the comparison: with lostAfter_ 1 the first read gives locked and
        // the second 0. A value stored at this address is not looked at.
        return ++lockReads_[lane] <= lostAfter_
                   ? static_cast<std::uint32_t>(sb::phy::kLockState.put(1))
                   : 0;
    }
    auto it = regs_.find(addr);
    return it == regs_.end() ? 0 : it->second;
}

void Phy::write(std::uint32_t addr, std::uint32_t value) { regs_[addr] = value; }

}  // namespace tarvex::sim
