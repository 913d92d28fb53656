#pragma once
// Register values travel least significant byte first and may be up to
// 12 bytes wide (BER counters), so they need more than 64 bits.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/uint128.h"

namespace tarvex {

// The compiler's own 128-bit type where there is one; our two-halves type
// on Windows (MSVC has none, and mingw builds the same code as MSVC would),
// or anywhere with TARVEX_REGVALUE_TWO_HALVES (to check that type under the
// sanitizers).
#if defined(__SIZEOF_INT128__) && !defined(_WIN32) && !defined(TARVEX_REGVALUE_TWO_HALVES)
using RegValue = unsigned __int128;
#else
using RegValue = Uint128;
#endif
using Bytes = std::vector<std::uint8_t>;

// "0x" + lower-case hex digits without leading zeros ("0x0" for zero).
std::string hexValue(RegValue v);
// "0x" + lower-case hex digits zero-padded to 2*bytes digits; never truncated.
std::string hexPadded(RegValue v, unsigned bytes);
// Decimal text of a value (std::to_string has no 128-bit overload).
std::string decValue(RegValue v);
// hexValue() of a little-endian number of any width: a frame may carry more
// data bytes than a RegValue holds, and its debug lines show all of them.
std::string hexOfLittleEndian(const std::uint8_t* data, std::size_t n);
// Little-endian conversion; bytes beyond 16 read as zero / are written as zero.
RegValue fromLittleEndian(const std::uint8_t* data, std::size_t n);
void appendLittleEndian(Bytes& out, RegValue v, std::size_t n);
// Traffic notation: every byte as \xNN, lower-case, nothing between bytes.
std::string byteNotation(const std::uint8_t* data, std::size_t n);
inline std::string byteNotation(const Bytes& b) { return byteNotation(b.data(), b.size()); }

}  // namespace tarvex
