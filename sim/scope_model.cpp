/*
 * Turns a lane's transmitter settings into eye figures and draws those figures as a PNG. applied()
 * resolves preset and modifications to a pair of dB values, mismatch() scores that pair against
 * the lane's channel, and measure() derives height and width from the score and jitter from the
 * width. eyePng() works from the finished figures, not the settings: it counts random traces per
 * pixel, colours the counts on a Canvas, outlines the opening and passes the pixels to
 * encodePng().
 */
#include "scope_model.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>

namespace tarvex::sim::scope {

namespace {

// A lane's channel: the equalisation that opens its eye best and the eye it
// then has. Lane 1's trace is longer: it wants more of both.
struct Channel {
    Equalisation best;
    double heightMv;
    double widthUi;
};
// Both best pairs are also entries of presetTable(), 7 and 12, so those presets without
// modifications give a mismatch of 0 and the full height and width listed here.
constexpr std::array<Channel, 2> kChannels{{{{1.9, 3.5}, 180.0, 0.62}, {{2.5, 6.0}, 165.0, 0.58}}};

// How fast the eye closes away from the best equalisation: one unit of
// mismatch is 1 dB of pre-shoot or 1.5 dB of de-emphasis.
constexpr double kPreshootScaleDb = 1.0;
constexpr double kDeemphasisScaleDb = 1.5;
// Used as exp(-k * mismatch): one unit multiplies the height by about 0.914 and the width by about
// 0.942, so neither figure can go negative.
constexpr double kHeightClosing = 0.09;
constexpr double kWidthClosing = 0.06;
// Total jitter: the closed part of the unit interval plus a random floor.
constexpr double kJitterShare = 0.9;
constexpr double kJitterFloorPs = 3.0;

// Squared distance, with no root taken, so closing speeds up away from the optimum. Preset 7 on
// lane 0 with both modifications is off by 1.0 dB and 1.5 dB, giving 1 + 1 = 2.
double mismatch(const Channel& c, const Equalisation& e) {
    const double ps = (e.preshootDb - c.best.preshootDb) / kPreshootScaleDb;
    const double de = (e.deemphasisDb - c.best.deemphasisDb) / kDeemphasisScaleDb;
    return ps * ps + de * de;
}

// ---- drawing ----

struct Rgb {
    std::uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(unsigned w, unsigned h) : w_(w), h_(h), px_(std::size_t{w} * h * 3) {}
    void set(int x, int y, Rgb c) {
        // Drawing outside the canvas is dropped here, so hline() and vline() need no clipping of
        // their own.
        if (x < 0 || y < 0 || x >= static_cast<int>(w_) || y >= static_cast<int>(h_)) return;
        auto* p = &px_[(static_cast<std::size_t>(y) * w_ + static_cast<std::size_t>(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Both ends are included. Unlike vline(), the ends are not sorted: x0 > x1 draws nothing.
    void hline(int x0, int x1, int y, Rgb c) {
        for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    void vline(int x, int y0, int y1, Rgb c) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) set(x, y, c);
    }
    const std::vector<std::uint8_t>& pixels() const { return px_; }

private:
    unsigned w_, h_;
    std::vector<std::uint8_t> px_;
};

Rgb ramp(double t) {  // 0..1: blue, cyan, green, yellow, red
    static constexpr Rgb stops[] = {{0, 40, 255}, {0, 220, 255}, {0, 255, 60}, {255, 255, 0}, {255, 30, 0}};
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    // The cap at 3 keeps stops[i + 1] inside the five stops: t = 1 scales to 4.0, giving i = 3 and
    // f = 1, which is exactly the last stop.
    const int i = std::min(3, static_cast<int>(t));
    const double f = t - i;
    auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

// Most significant byte first, the order PNG requires for its integers.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts the data alone, while the CRC covers type and data. That is why start is
// taken after the length is written.
void chunk(std::vector<std::uint8_t>& out, const char type[5], const std::vector<std::uint8_t>& data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = ::crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    putU32(out, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> encodePng(unsigned w, unsigned h, const std::vector<std::uint8_t>& rgb,
                                    std::size_t minBytes) {
    std::vector<std::uint8_t> raw;
    raw.reserve((std::size_t{w} * 3 + 1) * h);
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        const auto* row = rgb.data() + std::size_t{y} * w * 3;
        raw.insert(raw.end(), row, row + std::size_t{w} * 3);
    }
    // packedLen goes in as the buffer's capacity and comes back as the bytes used, hence the
    // resize after compress2.
    uLongf packedLen = ::compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedLen);
    if (::compress2(packed.data(), &packedLen, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("eye diagram: compression failed");
    packed.resize(packedLen);

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    putU32(ihdr, w);
    putU32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter method, no interlace
    chunk(out, "IHDR", ihdr);
    const std::string software = "Software";
    std::vector<std::uint8_t> text(software.begin(), software.end());
    text.push_back(0);
    for (char c : std::string("Tarvex SIMSCOPE-4")) text.push_back(static_cast<std::uint8_t>(c));
    chunk(out, "tEXt", text);
    chunk(out, "IDAT", packed);
    constexpr std::size_t kChunkOverhead = 12;
    constexpr std::size_t kIendSize = 12;
    const std::size_t withEnd = out.size() + kIendSize;
    // The padding must go before IEND, whose 12 bytes are already counted in withEnd. With withEnd
    // = 5000 and minBytes = 6000, pad is 988 and the file ends at exactly 6000. A gap of 12 or
    // less gets an empty chunk, so the file may run up to 11 bytes over.
    if (minBytes > withEnd) {
        // Private, ancillary, safe to copy: readers skip it.
        const std::size_t pad = minBytes - withEnd > kChunkOverhead ? minBytes - withEnd - kChunkOverhead : 0;
        chunk(out, "tvPd", std::vector<std::uint8_t>(pad, 0));
    }
    chunk(out, "IEND", {});
    return out;
}

}  // namespace

const std::array<Equalisation, 16>& presetTable() {
    static const std::array<Equalisation, 16> table{{{0.0, 0.0},
                                                     {0.0, 1.9},
                                                     {0.0, 3.5},
                                                     {0.0, 5.0},
                                                     {0.0, 6.0},
                                                     {1.9, 0.0},
                                                     {2.5, 0.0},
                                                     {1.9, 3.5},
                                                     {2.5, 3.5},
                                                     {3.5, 0.0},
                                                     {0.0, 9.5},
                                                     {1.9, 5.0},
                                                     {2.5, 6.0},
                                                     {3.5, 3.5},
                                                     {3.5, 6.0},
                                                     {1.2, 2.5}}};
    return table;
}

Equalisation applied(const LaneTx& tx) {
    // The mask keeps the index inside the sixteen entries; a preset of 16 would wrap to 0.
    Equalisation e = presetTable()[tx.preset & 0xF];
    if (tx.preshoot) e.preshootDb += 1.0;
    if (tx.deemphasis) e.deemphasisDb += 1.5;
    return e;
}

unsigned bestPreset(unsigned lane) {
    // A lane above 1 is treated as lane 1 here, whereas measure() returns nothing for it.
    const auto& c = kChannels[std::min(lane, 1u)];
    unsigned best = 0;
    // The strict comparison leaves a tie with the lower preset number.
    for (unsigned p = 1; p < 16; ++p)
        if (mismatch(c, presetTable()[p]) < mismatch(c, presetTable()[best])) best = p;
    return best;
}

std::optional<EyeFigures> measure(unsigned lane, const LaneTx& tx) {
    // The lane test must come before kChannels is indexed, which has two entries.
    if (lane > 1 || !tx.compliance) return std::nullopt;
    const auto& c = kChannels[lane];
    const double m = mismatch(c, applied(tx));
    EyeFigures f;
    f.heightMv = c.heightMv * std::exp(-kHeightClosing * m);
    f.widthUi = c.widthUi * std::exp(-kWidthClosing * m);
    const double uiPs = tx.gen3 ? 50.0 : 100.0;
    // Worked out from the eye already narrowed by mismatch. Lane 0 at its best preset with gen3
    // set: 50 * (1 - 0.62) * 0.9 + 3 = 20.1 ps; without gen3, 37.2 ps.
    f.jitterPs = uiPs * (1.0 - f.widthUi) * kJitterShare + kJitterFloorPs;
    return f;
}

// 180.0 becomes "1.80000E+02".
std::string formatFigure(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5E", v);
    return buf;
}

std::vector<std::uint8_t> eyePng(unsigned lane, const std::optional<EyeFigures>& eye, unsigned width, unsigned height,
                                 std::size_t minBytes) {
    width = std::clamp(width, 64u, 4096u);
    height = std::clamp(height, 64u, 4096u);
    const int W = static_cast<int>(width), H = static_cast<int>(height);
    // Two unit intervals across (-0.5 to 1.5 UI), 500 mV top to bottom.
    constexpr double kHalfScaleMv = 250.0;
    constexpr double kOuterMv = 200.0;
    // Maps the first and last unit positions onto the outermost pixels. At 640 wide, 0 UI falls on
    // column 160 and the eye's centre, 0.5 UI, on column 320.
    auto xOf = [W](double ui) { return static_cast<int>(std::lround((ui + 0.5) / 2.0 * (W - 1))); };
    auto yOf = [H](double mv) { return static_cast<int>(std::lround((kHalfScaleMv - mv) / (2 * kHalfScaleMv) * (H - 1))); };

    std::vector<std::uint32_t> hits(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
    auto hit = [&](int x, int y0, int y1) {
        if (x < 0 || x >= W) return;
        for (int y = std::max(0, std::min(y0, y1)); y <= std::min(H - 1, std::max(y0, y1)); ++y)
            ++hits[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)];
    };
    // Seeded from the figures: the same eye always looks the same.
    std::mt19937 rng(static_cast<std::uint32_t>(lane * 7919u +
                                                (eye ? static_cast<std::uint32_t>(std::lround(eye->heightMv * 10)) : 0u)));
    // In [0, 1). The order of these draws is part of the image: adding or moving one changes each
    // later trace.
    auto uniform = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };

    if (eye) {
        // Capped at 400 mV so that h / 2 does not pass kOuterMv and turn the level range below
        // inside out.
        const double h = std::min(eye->heightMv, 2 * kOuterMv);
        const double closed = 1.0 - std::clamp(eye->widthUi, 0.0, 1.0);
        constexpr double kRiseUi = 0.4;
        auto step = [](double x) { return x <= -0.5 ? 0.0 : x >= 0.5 ? 1.0 : 0.5 + 0.5 * std::sin(std::numbers::pi * x); };
        for (int trace = 0; trace < 300; ++trace) {
            // Levels before, between and after the two crossings. For a 180 mV eye each lies 90 to
            // 200 mV from zero, which keeps the middle free.
            double v[3];
            for (double& level : v) {
                const double sign = uniform() < 0.5 ? -1.0 : 1.0;
                level = sign * (h / 2 + (kOuterMv - h / 2) * uniform());
            }
            // Crossings wander by half the closed share either way: a width of 0.62 UI shifts them
            // by up to 0.19 UI around 0 and 1.
            const double c0 = (uniform() - 0.5) * closed;
            const double c1 = 1.0 + (uniform() - 0.5) * closed;
            int lastY = -1;
            for (int x = 0; x < W; ++x) {
                const double t = static_cast<double>(x) / (W - 1) * 2.0 - 0.5;
                const double mv = v[0] + (v[1] - v[0]) * step((t - c0) / kRiseUi) + (v[2] - v[1]) * step((t - c1) / kRiseUi);
                const int y = yOf(mv);
                // Fills the column from the previous height to this one, so steep edges stay
                // connected; lastY = -1 marks the first column, which gets a single pixel.
                hit(x, lastY < 0 ? y : lastY, y);
                lastY = y;
            }
        }
    } else {
        int lastY = -1;
        for (int x = 0; x < W; ++x) {
            // Noise of at most 3 mV either side of zero.
            const int y = yOf((uniform() - 0.5) * 6.0);
            hit(x, lastY < 0 ? y : lastY, y);
            lastY = y;
        }
    }

    Canvas canvas(width, height);
    const Rgb background{14, 16, 24}, grid{58, 62, 74}, marker{255, 60, 255};
    for (int y = 0; y < H; ++y) canvas.hline(0, W - 1, y, background);
    for (int i = 1; i < 10; ++i) canvas.vline(i * (W - 1) / 10, 0, H - 1, grid);
    for (int i = 1; i < 8; ++i) canvas.hline(0, W - 1, i * (H - 1) / 8, grid);
    // At least 1, since each column is hit in both branches, so the division by log1p(most) below
    // is not by zero. The log scale keeps rare traces visible: 1 hit where the peak is 300 gives
    // about 0.12 instead of 0.003.
    const std::uint32_t most = *std::max_element(hits.begin(), hits.end());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto n = hits[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)];
            if (n) canvas.set(x, y, ramp(std::log1p(n) / std::log1p(most)));
        }
    if (eye) {
        // The measured opening: height at the eye's centre, width at 0 mV.
        const int left = xOf(0.5 - eye->widthUi / 2), right = xOf(0.5 + eye->widthUi / 2);
        // Drawn after the traces so the outline stays on top. For 180 mV at 400 pixels high, the
        // edges are rows 128 and 271.
        const int top = yOf(eye->heightMv / 2), bottom = yOf(-eye->heightMv / 2);
        canvas.hline(left, right, top, marker);
        canvas.hline(left, right, bottom, marker);
        canvas.vline(left, top, bottom, marker);
        canvas.vline(right, top, bottom, marker);
    }
    return encodePng(width, height, canvas.pixels(), minBytes);
}

}  // namespace tarvex::sim::scope
