#pragma once
// Shared enumerations of the engine, with the values the wire and the
// metadata words use.
#include <string_view>

namespace tarvex {

enum class packetType_Enum { RT = 0, AT = 1, LT = 2 };
enum class readWrite_Enum { Read = 0, Write = 1 };
enum class dataType_Enum { Metadata = 0, Data = 1, Opcode = 2, LinkConfiguration = 3, TxFFE = 4 };
enum class Pattern_Enum {
    PRBS31 = 0, PRBS15 = 1, PRBS9 = 2, PRBS7 = 3, SQ2 = 4, SQ4 = 5, SQ32 = 6, SQ128 = 7, SLOS1 = 15
};
enum class dutType_Enum { Router = 0, Receptacle = 1, All = 2, TxFrequencyVariation = 3 };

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
