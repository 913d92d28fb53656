// The two-halves 128-bit type: the same results as the compiler's own
// unsigned __int128 where there is one, and worked values everywhere (the
// Windows build uses it as RegValue).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/reg_value.h"
#include "transport/uint128.h"

namespace tarvex {
namespace {

std::string hex(Uint128 v) {
    return hexValue((RegValue{v.high()} << 64) | RegValue{v.low()});
}

// Worked values, checked on every platform.
TEST(Uint128, WorkedValues) {
    const Uint128 two64 = Uint128{1} << 64;
    const Uint128 max = ~Uint128{};
    EXPECT_EQ(max.high(), ~std::uint64_t{0});
    EXPECT_EQ(max.low(), ~std::uint64_t{0});
    EXPECT_EQ(Uint128(-1), max);  // a negative integer wraps, as for the built-in type
    EXPECT_EQ(Uint128(std::int64_t{-2}).high(), ~std::uint64_t{0});
    EXPECT_EQ((two64 - 1).high(), 0u);
    EXPECT_EQ((two64 - 1).low(), ~std::uint64_t{0});
    EXPECT_EQ(max + 1, Uint128{});
    EXPECT_EQ(Uint128{} - 1, max);
    EXPECT_EQ((Uint128{0xFFFFFFFFFFFFFFFFull} * 0xFFFFFFFFFFFFFFFFull).high(),
              0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ((Uint128{0xFFFFFFFFFFFFFFFFull} * 0xFFFFFFFFFFFFFFFFull).low(), 1u);
    EXPECT_EQ((max / 10).low(), 0x9999999999999999ull);
    EXPECT_EQ(max % 10, 5);
    EXPECT_EQ(Uint128{7} / 0, 0);  // undefined for the built-in type; harmless here
    EXPECT_EQ(Uint128{1} << 127 >> 127, 1);
    EXPECT_EQ(Uint128{1} << 128, 0);
    EXPECT_EQ(static_cast<std::uint8_t>(Uint128::fromHalves(1, 0x1FF)), 0xFF);
    EXPECT_TRUE(static_cast<bool>(two64));
    EXPECT_FALSE(static_cast<bool>(Uint128{}));
    EXPECT_DOUBLE_EQ(static_cast<double>(two64 * 3 + 5), 3 * 18446744073709551616.0 + 5);
    EXPECT_LT(Uint128{~std::uint64_t{0}}, two64);
    EXPECT_GT(two64, Uint128{~std::uint64_t{0}});
}

// The register-value helpers on Uint128 whatever RegValue is here.
TEST(Uint128, FormatsAsRegisterValues) {
    EXPECT_EQ(hex(Uint128{}), "0x0");
    EXPECT_EQ(hex(Uint128{1} << 95), "0x800000000000000000000000");
    EXPECT_EQ(hex(~Uint128{}), "0x" + std::string(32, 'f'));
}

constexpr Uint128 kConstant = (Uint128{0xABCD} << 80) | 0x1234;
static_assert((kConstant >> 80) == 0xABCD && (kConstant & 0xFFFF) == 0x1234);

#ifdef __SIZEOF_INT128__
using Native = unsigned __int128;

Uint128 of(Native v) {
    return Uint128::fromHalves(static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v));
}

// Every operation on a spread of operands (edges of both halves, carries,
// single bits, large and small divisors) against the compiler's own type.
TEST(Uint128, MatchesTheBuiltInType) {
    std::vector<Native> values = {0, 1, 2, 3, 5, 10, 0xFF, 0xFFFFFFFF, 0x100000000,
                                  0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull};
    const std::size_t base = values.size();
    for (std::size_t i = 0; i < base; ++i) {
        values.push_back(values[i] << 64);
        values.push_back((values[i] << 64) | values[(i + 3) % base]);
        values.push_back(~values[i]);
    }
    values.push_back(Native{0x0123456789ABCDEFull} << 64 | 0xFEDCBA9876543210ull);
    for (const Native a : values) {
        const Uint128 x = of(a);
        EXPECT_EQ(~x, of(~a));
        EXPECT_EQ(-x, of(-a));
        EXPECT_EQ(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(a));
        EXPECT_EQ(static_cast<bool>(x), static_cast<bool>(a));
        for (unsigned n : {0u, 1u, 7u, 63u, 64u, 65u, 100u, 127u}) {
            EXPECT_EQ(x << n, of(a << n)) << n;
            EXPECT_EQ(x >> n, of(a >> n)) << n;
        }
        for (const Native b : values) {
            const Uint128 y = of(b);
            EXPECT_EQ(x + y, of(a + b));
            EXPECT_EQ(x - y, of(a - b));
            EXPECT_EQ(x * y, of(a * b));
            EXPECT_EQ(x & y, of(a & b));
            EXPECT_EQ(x | y, of(a | b));
            EXPECT_EQ(x ^ y, of(a ^ b));
            EXPECT_EQ(x < y, a < b);
            EXPECT_EQ(x == y, a == b);
            if (b != 0) {
                EXPECT_EQ(x / y, of(a / b));
                EXPECT_EQ(x % y, of(a % b));
            }
        }
    }
}
#endif

}  // namespace
}  // namespace tarvex
