#pragma once
// The router's vendor PHY register map behind the "phyr"/"phyw" operations:
// 32-bit registers by 32-bit address, 0 unless the scenario or a write set
// them. Lane n's block starts at n * 0x1000; its lock status (0x3D8) follows
// the scenario, its BER counters start at the scenario's values.
#include <array>
#include <cstdint>
#include <map>

#include "scenario.h"

namespace tarvex::sim {

class Phy {
public:
    explicit Phy(const Scenario& sc);

    // A lock status that is lost changes with the reads, so reading counts.
    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);

private:
    std::map<std::uint32_t, std::uint32_t> regs_;
    std::array<PhyLock, 2> lock_;
    long lostAfter_;
    std::array<long, 2> lockReads_{0, 0};
};

}  // namespace tarvex::sim
