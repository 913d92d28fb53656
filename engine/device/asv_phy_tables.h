#pragma once
// The Ashgrove router's PHY sequences, as data: the pattern generator's start
// sequences and words, the BER checker's codes and the writes around its
// lock, and the sequence that leaves the checker configuration. The driver
// (asv.cpp) runs them on a lane block; the counts are checked here, at
// compile time.
#include <array>
#include <cstdint>
#include <span>

namespace tarvex::asv {

// One step of a PHY sequence: `times` separate writes of `value`, or, for a
// field narrower than 32 bits, a read-modify-write of bits ll to hh. The
// register is an offset in the lane's block unless `common`. `polynomial`
// rows take the PRBS polynomial selector ORed into the value.
struct PhyStep {
    std::uint32_t reg;
    std::uint32_t value;
    int times = 1;
    bool common = false;
    unsigned hh = 31;
    unsigned ll = 0;
    bool polynomial = false;
};

// Registers of a lane block the sequences and the link flow use.
inline constexpr std::uint32_t kLinkFlowReg = 0x018;
inline constexpr unsigned kLinkFlowBit = 24;
inline constexpr std::uint32_t kPatternGenerator = 0x064;

constexpr PhyStep w(std::uint32_t reg, std::uint32_t value, int times = 1) {
    return {reg, value, times};
}
constexpr PhyStep wp(std::uint32_t reg, std::uint32_t value) {
    return {.reg = reg, .value = value, .polynomial = true};
}
constexpr PhyStep common(std::uint32_t addr, std::uint32_t value, int times = 1) {
    return {addr, value, times, true};
}
constexpr PhyStep field(std::uint32_t reg, std::uint32_t value, unsigned hh, unsigned ll) {
    return {.reg = reg, .value = value, .hh = hh, .ll = ll};
}

constexpr int writeCount(std::span<const PhyStep> steps) {
    int n = 0;
    for (const auto& s : steps) n += s.times;
    return n;
}

// The pattern generator armed (bit 23 of 0x01C, bit 24 of 0x018), then the
// start sequence of a PRBS pattern.
inline constexpr PhyStep kPrbsStart[] = {
    field(0x01C, 1, 23, 23),           field(kLinkFlowReg, 1, 24, 24),
    wp(kPatternGenerator, 0xE0010008), wp(kPatternGenerator, 0xE001000A),
    wp(kPatternGenerator, 0xE001020A), w(kPatternGenerator, 0xE0000000),
    wp(kPatternGenerator, 0xE001060A), wp(kPatternGenerator, 0xE001020A),
    wp(kPatternGenerator, 0xE001020A), w(kPatternGenerator, 0xE0000000),
    wp(kPatternGenerator, 0xE001000A), w(kPatternGenerator, 0xE0000010),
    wp(kPatternGenerator, 0xE001000A), wp(kPatternGenerator, 0xE001000A),
    w(kPatternGenerator, 0xE0000011),  wp(kPatternGenerator, 0xE001010A),
    w(kPatternGenerator, 0xE0000013),  wp(kPatternGenerator, 0xE001090A),
};
static_assert(writeCount(kPrbsStart) == 2 + 16);

// The same after the eight pattern words of a square wave.
inline constexpr PhyStep kSquareStart[] = {
    field(0x01C, 1, 23, 23),          field(kLinkFlowReg, 1, 24, 24),
    w(kPatternGenerator, 0xE0010208), w(kPatternGenerator, 0xE0000000),
    w(kPatternGenerator, 0xE0010608), w(kPatternGenerator, 0xE0010208),
    w(kPatternGenerator, 0xE0010208), w(kPatternGenerator, 0xE0000000),
    w(kPatternGenerator, 0xE0010008), w(kPatternGenerator, 0xE0000010),
    w(kPatternGenerator, 0xE001000C), w(kPatternGenerator, 0xE001000C),
    w(kPatternGenerator, 0xE0000011), w(kPatternGenerator, 0xE001010C),
    w(kPatternGenerator, 0xE0000013), w(kPatternGenerator, 0xE001090C),
};
static_assert(writeCount(kSquareStart) == 2 + 14);

// PRBS polynomial selector of the pattern generator, by pattern code 0-3.
inline constexpr std::uint32_t kPolynomial[] = {0x1000, 0x3000, 0x0000, 0x2000};
// Square-wave words w0 to w7, by pattern code 4-7.
inline constexpr std::array<std::uint16_t, 8> kSquareWords[] = {
    {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA},
    {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC},
    {0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x0000},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x0000, 0x0000},
};
// BER checker code, by pattern code 0-3.
inline constexpr std::uint32_t kCheckerCode[] = {0x6, 0xA, 0x0, 0xE};

// Between the two lock waits, and after the second.
inline constexpr PhyStep kBerLocked[] = {w(0x348, 0x3000), w(0x34C, 0x0)};
// Clears bit 1 of lane 1's 0x01C whichever lane is tested.
inline constexpr PhyStep kBerStarted[] = {
    w(kLinkFlowReg, 0x03190000),
    {.reg = 0x101C, .value = 0, .common = true, .hh = 1, .ll = 1},
    w(0x340, 0xC)};

// Leaves the BER checker configuration: 63 writes.
inline constexpr PhyStep kEndBerExit[] = {
    w(0x908, 0x1),
    w(0x064, 0x100),
    w(0x018, 0x02190000),
    w(0x01C, 0x0),
    w(0x2B8, 0x17000420),
    common(0x20E4, 0x000C3202, 2),
    common(0x20DC, 0x32123205),
    common(0x20C4, 0x12081412),
    common(0x20C8, 0x1900040A),
    w(0x1A0, 0x00829000),
    w(0x190, 0x80000000),
    w(0xDA4, 0x00800005, 4),
    w(0x320, 0x4, 2),
    w(0xDA4, 0x00800005, 2),
    w(0x1A0, 0x00829000),
    w(0x304, 0x0),
    w(0x670, 0x0),
    w(0x190, 0x80000000),
    w(0x194, 0x00100000),
    w(0xDA4, 0x00800005),
    w(0x190, 0x80000000, 2),
    w(0xDA4, 0x00800005, 3),
    w(0x064, 0x0),
    w(0x304, 0x0, 2),
    w(0x300, 0x01550000, 2),
    w(0xDA4, 0x00800005),
    w(0x1A0, 0x00829000),
    w(0x320, 0x4, 4),
    w(0xDA4, 0x00800005, 2),
    w(0x018, 0x02190000),
    w(0x01C, 0x0),
    w(0x424, 0xF),
    w(0x350, 0x30, 5),
    w(0x340, 0x20, 2),
    w(0x358, 0x0),
    w(0x1A0, 0x00829000),
    w(0x340, 0x20, 2),
    w(0x348, 0x00100000),
    w(0x34C, 0x0),
    w(0x018, 0x02190000),
    w(0x01C, 0x0),
    w(0x340, 0x20),
};
static_assert(writeCount(kEndBerExit) == 63);

// The BER checker's start for the checker code `c` (kCheckerCode).
constexpr std::array<PhyStep, 10> berStart(std::uint32_t c) {
    return {w(0x424, 0x1F), w(0x350, 0x30, 3), w(0x350, 0x30 | c), w(0x350, 0x30 | c | 1),
            w(0x340, 0x0),  w(0x340, 0x8),     w(0x358, 0x0),      w(0x1A0, 0x80829000),
            w(0x340, 0xA),  w(0x340, 0x9)};
}
static_assert(writeCount(berStart(0)) == 12);

}  // namespace tarvex::asv
