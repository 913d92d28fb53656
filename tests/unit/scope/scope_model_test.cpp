// The simulated scope's figures as a function of what the lane carries, and
// its eye diagram as a PNG that a reader accepts.
#include <zlib.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "scope_model.h"

namespace tarvex::sim::scope {
namespace {

// Compliance has to be set, because measure() gives nothing for a lane without it. The flags are
// positional, so a Gen2 row spells out the two before it.
LaneTx txOn(unsigned preset, bool deemphasis = false, bool preshoot = false, bool gen3 = true) {
    LaneTx tx;
    tx.compliance = true;
    tx.device = "retimer1";
    tx.preset = preset;
    tx.deemphasis = deemphasis;
    tx.preshoot = preshoot;
    tx.gen3 = gen3;
    return tx;
}

struct FigureCase {
    const char* name;
    unsigned lane;
    LaneTx tx;
    double height, width, jitter;
};

class Figures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(Figures, FromPresetLaneAndModifications) {
    const auto& c = GetParam();
    const auto eye = measure(c.lane, c.tx);
    ASSERT_TRUE(eye);
    EXPECT_NEAR(eye->heightMv, c.height, 0.05);
    EXPECT_NEAR(eye->widthUi, c.width, 0.0005);
    EXPECT_NEAR(eye->jitterPs, c.jitter, 0.05);
}

// De-emphasis and preshoot each move lane 0 off its best by the same amount, so both rows share
// their figures. The Gen2 row keeps height and width and changes only the jitter, from 20.10 to
// 37.20 ps.
INSTANTIATE_TEST_SUITE_P(
    Table, Figures,
    ::testing::Values(FigureCase{"Lane0Best", 0, txOn(7), 180.0, 0.620, 20.10},
                      FigureCase{"Lane0Preset0", 0, txOn(0), 79.68, 0.3601, 31.79},
                      FigureCase{"Lane0Preset8", 0, txOn(8), 174.26, 0.6068, 20.70},
                      FigureCase{"Lane1Best", 1, txOn(12), 165.0, 0.580, 21.90},
                      FigureCase{"Lane1Preset7", 1, txOn(7), 124.41, 0.4805, 26.38},
                      FigureCase{"Lane1Preset0", 1, txOn(0), 22.27, 0.1526, 41.13},
                      // De-emphasis adds 1.5 dB: preset 7 becomes 11's equal on lane 0.
                      FigureCase{"Lane0Preset7Deemphasis", 0, txOn(7, true), 164.51, 0.5839, 21.72},
                      FigureCase{"Lane0Preset7Preshoot", 0, txOn(7, false, true), 164.51, 0.5839, 21.72},
                      FigureCase{"Lane0BestAtGen2", 0, txOn(7, false, false, false), 180.0, 0.620, 37.20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Figures, NothingWithoutACompliancePatternOrOnNoLane) {
    LaneTx idle;
    EXPECT_FALSE(measure(0, idle));
    EXPECT_FALSE(measure(2, txOn(7)));
    EXPECT_EQ(std::string(kNoMeasurement), "9.91E37");
}

TEST(Figures, EachLaneHasOneClearlyBestPresetOnEveryMeasurement) {
    for (unsigned lane : {0u, 1u}) {
        SCOPED_TRACE(lane);
        std::vector<EyeFigures> sweep;
        // Pushed in preset order, so the index is the preset. The dereference relies on figures
        // for all 16 presets on both lanes.
        for (unsigned p = 0; p < 16; ++p) sweep.push_back(*measure(lane, txOn(p)));
        const unsigned best = bestPreset(lane);
        EXPECT_EQ(best, lane == 0 ? 7u : 12u);
        for (unsigned p = 0; p < 16; ++p) {
            if (p == best) continue;
            // Height must win by more than 5 mV, while width and jitter need only the right order.
            // Lane 0's preset 8 comes close: 174.26 against a limit of 180.0 - 5.0 = 175.0.
            EXPECT_LT(sweep[p].heightMv, sweep[best].heightMv - 5.0) << p;
            EXPECT_LT(sweep[p].widthUi, sweep[best].widthUi) << p;
            EXPECT_GT(sweep[p].jitterPs, sweep[best].jitterPs) << p;
        }
    }
}

TEST(Figures, NumbersAsTheScopeAnswersThem) {
    EXPECT_EQ(formatFigure(180.0), "1.80000E+02");
    EXPECT_EQ(formatFigure(0.62), "6.20000E-01");
}

// ---------------------------------------------------------------- PNG

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Widened before the shift, since a byte promotes to int and 0x80 or more shifted by 24 would
    // reach the sign bit. Bytes 00 00 02 80 give 2 * 256 + 128 = 640.
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Walks the chunks, checking each CRC; fails the test on anything malformed.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(png.size() >= 8 && std::memcmp(png.data(), sig, 8) == 0);
    std::size_t at = 8;
    // Length, type and CRC take 4 bytes each, so 12 is the smallest chunk, one without data.
    while (at + 12 <= png.size()) {
        const std::uint32_t len = be32(png, at);
        // A length running past the end stops the walk before the copy; `at` then falls short of
        // the size and the check after the loop reports it.
        if (at + 12 + len > png.size()) break;
        Chunk c{std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                std::vector<std::uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len))};
        // The CRC covers type and data but not the length field, hence the start at + 4 and the
        // span len + 4.
        const uLong crc = ::crc32(0L, png.data() + at + 4, static_cast<uInt>(len + 4));
        EXPECT_EQ(be32(png, at + 8 + len), static_cast<std::uint32_t>(crc)) << c.type;
        out.push_back(std::move(c));
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return out;
}

TEST(EyeDiagram, WellFormedRgbImageOfTheAskedSize) {
    const auto png = eyePng(0, measure(0, txOn(7)), 640, 400);
    const auto cs = chunks(png);
    ASSERT_GE(cs.size(), 3u);
    EXPECT_EQ(cs.front().type, "IHDR");
    EXPECT_EQ(cs.back().type, "IEND");
    EXPECT_EQ(be32(cs.front().data, 0), 640u);
    EXPECT_EQ(be32(cs.front().data, 4), 400u);
    EXPECT_EQ(cs.front().data[8], 8);  // bit depth
    EXPECT_EQ(cs.front().data[9], 2);  // RGB
    // One zlib stream may be split over several IDAT chunks, so they are joined in file order
    // before unpacking.
    std::vector<std::uint8_t> packed;
    for (const auto& c : cs)
        if (c.type == "IDAT") packed.insert(packed.end(), c.data.begin(), c.data.end());
    // A row is one filter byte and 640 * 3 colour bytes, 1921 in all, and 400 rows make 768400.
    // The spare byte lets an image one byte too long show up in rawLen.
    std::vector<std::uint8_t> raw((640 * 3 + 1) * 400 + 1);
    uLongf rawLen = static_cast<uLongf>(raw.size());
    ASSERT_EQ(::uncompress(raw.data(), &rawLen, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(rawLen, (640u * 3 + 1) * 400);
}

TEST(EyeDiagram, DrawnFromTheFiguresAndTheSameEachTime) {
    const auto best = eyePng(0, measure(0, txOn(7)));
    EXPECT_EQ(best, eyePng(0, measure(0, txOn(7))));
    EXPECT_NE(best, eyePng(0, measure(0, txOn(0))));
    EXPECT_NE(best, eyePng(0, std::nullopt));
}

TEST(EyeDiagram, PaddedToTheAskedSizeAndStillWellFormed) {
    // Without figures, so padding must work for an empty diagram too. The result may run up to 15
    // bytes over the asked 1048576, and the padding has to sit in valid chunks before IEND, since
    // chunks() checks every CRC it reaches and accepts no bytes after the last chunk.
    const auto png = eyePng(1, std::nullopt, 640, 400, 1 << 20);
    EXPECT_GE(png.size(), std::size_t{1} << 20);
    EXPECT_LT(png.size(), (std::size_t{1} << 20) + 16);
    const auto cs = chunks(png);
    ASSERT_FALSE(cs.empty());
    EXPECT_EQ(cs.back().type, "IEND");
}

}  // namespace
}  // namespace tarvex::sim::scope
