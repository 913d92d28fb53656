#pragma once
// A 128-bit unsigned integer of two 64-bit halves, for compilers without
// unsigned __int128 (MSVC). It behaves as the built-in type does where the
// program uses it: modular arithmetic, bit operations, shifts, comparisons,
// construction from any integer (negative ones wrap, as for the built-in
// type) and explicit conversion to integers (the low bits) and to floating
// point. Conversions out are explicit, so code that compiles with this type
// also compiles with the built-in one.
#include <compare>
#include <concepts>
#include <cstdint>

namespace tarvex {

namespace detail {
template <std::integral T>
constexpr bool negative(T v) {
    if constexpr (std::signed_integral<T>)
        return v < 0;
    else
        return false;
}
}  // namespace detail

class Uint128 {
public:
    constexpr Uint128() = default;
    template <std::integral T>
    constexpr Uint128(T v)  // NOLINT(google-explicit-constructor): as the built-in type
        : lo_(static_cast<std::uint64_t>(v)), hi_(detail::negative(v) ? ~std::uint64_t{0} : 0) {}

    static constexpr Uint128 fromHalves(std::uint64_t hi, std::uint64_t lo) {
        Uint128 v;
        v.hi_ = hi;
        v.lo_ = lo;
        return v;
    }
    constexpr std::uint64_t high() const { return hi_; }
    constexpr std::uint64_t low() const { return lo_; }

    template <std::integral T>
    explicit constexpr operator T() const {
        if constexpr (std::same_as<T, bool>)
            return (lo_ | hi_) != 0;
        else
            return static_cast<T>(lo_);
    }
    template <std::floating_point F>
    explicit constexpr operator F() const {
        return static_cast<F>(hi_) * static_cast<F>(18446744073709551616.0) + static_cast<F>(lo_);
    }

    friend constexpr bool operator==(const Uint128&, const Uint128&) = default;
    friend constexpr std::strong_ordering operator<=>(const Uint128& a, const Uint128& b) {
        if (a.hi_ != b.hi_) return a.hi_ <=> b.hi_;
        return a.lo_ <=> b.lo_;
    }

    friend constexpr Uint128 operator~(const Uint128& a) { return fromHalves(~a.hi_, ~a.lo_); }
    friend constexpr Uint128 operator-(const Uint128& a) { return ~a + 1; }
    friend constexpr Uint128 operator&(const Uint128& a, const Uint128& b) {
        return fromHalves(a.hi_ & b.hi_, a.lo_ & b.lo_);
    }
    friend constexpr Uint128 operator|(const Uint128& a, const Uint128& b) {
        return fromHalves(a.hi_ | b.hi_, a.lo_ | b.lo_);
    }
    friend constexpr Uint128 operator^(const Uint128& a, const Uint128& b) {
        return fromHalves(a.hi_ ^ b.hi_, a.lo_ ^ b.lo_);
    }

    // Shift counts of 128 or more are undefined for the built-in type; here they give 0.
    friend constexpr Uint128 operator<<(const Uint128& a, unsigned n) {
        if (n == 0) return a;
        if (n >= 128) return {};
        if (n >= 64) return fromHalves(a.lo_ << (n - 64), 0);
        return fromHalves((a.hi_ << n) | (a.lo_ >> (64 - n)), a.lo_ << n);
    }
    friend constexpr Uint128 operator>>(const Uint128& a, unsigned n) {
        if (n == 0) return a;
        if (n >= 128) return {};
        if (n >= 64) return fromHalves(0, a.hi_ >> (n - 64));
        return fromHalves(a.hi_ >> n, (a.lo_ >> n) | (a.hi_ << (64 - n)));
    }
    template <std::integral T>
    friend constexpr Uint128 operator<<(const Uint128& a, T n) {
        return a << static_cast<unsigned>(n);
    }
    template <std::integral T>
    friend constexpr Uint128 operator>>(const Uint128& a, T n) {
        return a >> static_cast<unsigned>(n);
    }

    friend constexpr Uint128 operator+(const Uint128& a, const Uint128& b) {
        const std::uint64_t lo = a.lo_ + b.lo_;
        return fromHalves(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
    }
    friend constexpr Uint128 operator-(const Uint128& a, const Uint128& b) {
        return fromHalves(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
    }
    friend constexpr Uint128 operator*(const Uint128& a, const Uint128& b) {
        // Low 128 bits: the full 64x64 product of the low halves plus the
        // cross products' low halves in the high word.
        const std::uint64_t a0 = a.lo_ & 0xFFFFFFFFu, a1 = a.lo_ >> 32;
        const std::uint64_t b0 = b.lo_ & 0xFFFFFFFFu, b1 = b.lo_ >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        const std::uint64_t lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
        const std::uint64_t hi =
            p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32) + a.hi_ * b.lo_ + a.lo_ * b.hi_;
        return fromHalves(hi, lo);
    }
    // Division by zero is undefined for the built-in type; here it gives 0.
    friend constexpr Uint128 operator/(const Uint128& a, const Uint128& b) {
        Uint128 q, r;
        divide(a, b, q, r);
        return q;
    }
    friend constexpr Uint128 operator%(const Uint128& a, const Uint128& b) {
        Uint128 q, r;
        divide(a, b, q, r);
        return r;
    }

    constexpr Uint128& operator&=(const Uint128& b) { return *this = *this & b; }
    constexpr Uint128& operator|=(const Uint128& b) { return *this = *this | b; }
    constexpr Uint128& operator^=(const Uint128& b) { return *this = *this ^ b; }
    constexpr Uint128& operator+=(const Uint128& b) { return *this = *this + b; }
    constexpr Uint128& operator-=(const Uint128& b) { return *this = *this - b; }
    constexpr Uint128& operator*=(const Uint128& b) { return *this = *this * b; }
    constexpr Uint128& operator/=(const Uint128& b) { return *this = *this / b; }
    constexpr Uint128& operator%=(const Uint128& b) { return *this = *this % b; }
    constexpr Uint128& operator<<=(unsigned n) { return *this = *this << n; }
    constexpr Uint128& operator>>=(unsigned n) { return *this = *this >> n; }
    constexpr Uint128& operator++() { return *this += 1; }
    constexpr Uint128& operator--() { return *this -= 1; }

private:
    // Restoring division, one bit at a time: the values here are register
    // contents and their decimal digits, never a hot path.
    static constexpr void divide(const Uint128& a, const Uint128& b, Uint128& quotient,
                                 Uint128& remainder) {
        quotient = remainder = Uint128{};
        if (b == Uint128{}) return;
        for (int bit = 127; bit >= 0; --bit) {
            remainder = (remainder << 1u) | ((a >> static_cast<unsigned>(bit)) & 1);
            if (remainder >= b) {
                remainder -= b;
                quotient |= Uint128{1} << static_cast<unsigned>(bit);
            }
        }
    }

    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

}  // namespace tarvex
