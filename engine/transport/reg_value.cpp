/*
 * Converts register values to hex and decimal text and to and from little-endian bytes, treating a
 * value as 16 bytes at most.
 */
#include "transport/reg_value.h"

#include <algorithm>

namespace tarvex {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

std::string hexValue(RegValue v) { return hexPadded(v, 0); }

// Pads but never truncates: 0x5 with 2 bytes gives "0x0005", 0x12345 stays "0x12345".
std::string hexPadded(RegValue v, unsigned bytes) {
    std::string digits;
    // Digits come out lowest first, hence the reverse; testing after the body gives zero its one
    // digit.
    do {
        digits.push_back(kHex[static_cast<unsigned>(v & 0xF)]);
        v >>= 4;
    } while (v != 0);
    while (digits.size() < 2u * bytes) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    return "0x" + digits;
}

// Works on the bytes directly, so n may exceed 16; {0x05, 0x01} gives "0x105", and empty or
// all-zero input "0x0".
std::string hexOfLittleEndian(const std::uint8_t* data, std::size_t n) {
    std::string digits;
    bool leading = true;
    for (std::size_t i = n; i-- > 0;) {
        for (unsigned nibble : {unsigned(data[i] >> 4), unsigned(data[i] & 0xF)}) {
            if (leading && nibble == 0) continue;
            leading = false;
            digits.push_back(kHex[nibble]);
        }
    }
    return "0x" + (digits.empty() ? std::string("0") : digits);
}

std::string decValue(RegValue v) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<unsigned>(v % 10)));
        v /= 10;
    } while (v != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

RegValue fromLittleEndian(const std::uint8_t* data, std::size_t n) {
    RegValue v = 0;
    // Starts at the most significant byte kept; bytes from index 16 up are ignored.
    for (std::size_t i = std::min<std::size_t>(n, 16); i-- > 0;) v = (v << 8) | data[i];
    return v;
}

void appendLittleEndian(Bytes& out, RegValue v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Appends exactly n bytes: a small n drops the high bytes, positions past 16 are zero.
        out.push_back(i < 16 ? static_cast<std::uint8_t>(v & 0xFF) : 0);
        if (i < 16) v >>= 8;
    }
}

std::string byteNotation(const std::uint8_t* data, std::size_t n) {
    std::string s;
    s.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        s += "\\x";
        s += kHex[data[i] >> 4];
        s += kHex[data[i] & 0xF];
    }
    return s;
}

}  // namespace tarvex
