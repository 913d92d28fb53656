#pragma once
// Shared enumerations of the engine, with the values the wire and the
// metadata words use. Option texts become these once, at start-up
// (engine_values.h); nothing past that compares option strings.
#include <string_view>

namespace tarvex {

enum class packetType_Enum { RT = 0, AT = 1, LT = 2 };
enum class readWrite_Enum { Read = 0, Write = 1 };
enum class dataType_Enum { Metadata = 0, Data = 1, Opcode = 2, LinkConfiguration = 3, TxFFE = 4 };
enum class Pattern_Enum {
    PRBS31 = 0, PRBS15 = 1, PRBS9 = 2, PRBS7 = 3, SQ2 = 4, SQ4 = 5, SQ32 = 6, SQ128 = 7, SLOS1 = 15
};
enum class dutType_Enum { Router = 0, Receptacle = 1, All = 2, TxFrequencyVariation = 3 };

// The tested lane (-L) and the lane field of every metadata word: the
// numeric values go on the wire as they are.
enum class TestedLane { Lane0 = 0, Lane1 = 1, Both = 7 };

constexpr int laneCode(TestedLane lane) { return static_cast<int>(lane); }
// Lane 0 and lane 1 trade places; both lanes stay both lanes.
constexpr TestedLane otherLane(TestedLane lane) {
    return lane == TestedLane::Lane0   ? TestedLane::Lane1
           : lane == TestedLane::Lane1 ? TestedLane::Lane0
                                       : lane;
}
// Whether the code covers lane 0 or lane 1 (given by number).
constexpr bool coversLane(TestedLane tested, int lane) {
    return tested == TestedLane::Both || laneCode(tested) == lane;
}

// -Sw: where lanes 0 and 1 are crossed on the link.
enum class LaneSwap { None, Router, Retimer2, RouterAndRetimer2 };

// -Se, and DetectOnly set by the TXFFE_SWAP_DETECTION test: how receiver
// compliance learns whether the TxFFE negotiation runs on the other lane.
enum class SwapDetectionMode { None, Detect, DetectOnly, UseLastDetection, ForceSwap, ForceNoSwap };

// Lane margining choices, with the bit values their metadata fields take.
enum class MarginTest { Voltage = 0, Timing = 1 };                 // -Mt V/T
enum class MarginSide { LowLeft = 0, HighRight = 1 };              // -Mm L, H or R
enum class MarginIndependent { Min, Either, Both };                // -Mi
enum class ErrorCounter { Nop = 0, Clear = 1, Start = 2, Stop = 3 };  // -Me

struct port_Enum {
    int adapter;
    std::string_view name;
    int index;
    static constexpr port_Enum A() { return {1, "PORT_A", 0}; }
    static constexpr port_Enum B() { return {3, "PORT_B", 1}; }
    static constexpr port_Enum C() { return {5, "PORT_C", 2}; }
    static constexpr port_Enum D() { return {7, "PORT_D", 3}; }
};

}  // namespace tarvex
