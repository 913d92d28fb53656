// The shared sideband vocabulary against the documented values, and whole-
// frame unframing (what the bench and the tests use to read a frame back).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "transport/frames.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {
namespace {

// Each code is four ASCII characters with the first in the lowest byte: 0x4D435854 holds 54 58 43
// 4D, which reads TXCM. The case of the letters counts, as PHYR and PHYW have lower-case values,
// and kErrCode ends in a blank that opcodeText keeps.
TEST(Vocabulary, CodesAsDocumented) {
    EXPECT_EQ(sb::kErrCode, 0x20525245u);
    EXPECT_EQ(sb::kNoCmdCode, 0x444D4321u);
    EXPECT_EQ(sb::op::TXCM, 0x4D435854u);
    EXPECT_EQ(sb::op::EEIT, 0x54494545u);
    EXPECT_EQ(sb::op::RDCP, 0x50434452u);
    EXPECT_EQ(sb::op::RHMG, 0x474D4852u);
    EXPECT_EQ(sb::op::RSMG, 0x474D5352u);
    EXPECT_EQ(sb::op::RDSW, 0x57534452u);
    EXPECT_EQ(sb::op::PHYR, 0x72796870u);
    EXPECT_EQ(sb::op::PHYW, 0x77796870u);
    EXPECT_EQ(sb::opcodeText(sb::op::RXCM), "RXCM");
    EXPECT_EQ(sb::opcodeText(sb::kErrCode), "ERR ");
    EXPECT_EQ(sb::opcodeText(0x12), "0x12");  // not printable: its value
}

TEST(Vocabulary, LayoutsGiveWorkedValues) {
    // TX_XTALK's metadata: port and lane 7, nothing else.
    using namespace sb::compliance;
    // The lane field starts at bit 6, directly above the port: 7 << 6 is 0x1C0, and adding port 3
    // gives 0x1C3, which the next check takes apart again.
    EXPECT_EQ(kPort.put(3) | kLane.put(kBothLanes), RegValue{3 + 0x1C0});
    EXPECT_EQ(kLane.get(0x1C3), 7u);
    // 64 is bit 6, which already belongs to the lane field. Cutting it off keeps an oversized port
    // from changing the lanes.
    EXPECT_EQ(kPort.put(64), 0u);  // cut to the field's width
    // The link configuration reset value: bits 0, 1, 8, 9 and 12 to 17.
    EXPECT_EQ(sb::linkcfg::kReset, RegValue{0x3 | 0x300 | 0x3F000});
    // A transmitter's TxFFE half: lane 0 applied preset 5 with RequestDone,
    // both lanes transmitting.
    namespace tx = sb::txffe;
    // Preset 5 lands in bits 16 to 19, and the three flags account for bits 22, 23 and 31. The
    // lower 16 bits stay zero.
    EXPECT_EQ(tx::presetField(5, tx::kAppliedShift, 0) | tx::flag(tx::kRequestDone, 0) |
                  tx::flag(tx::kTxActive, 0) | tx::flag(tx::kTxActive, 1),
              RegValue{0x80C50000});
    // The lane argument picks the field within the word. Lane 1 holds preset 4 beside its request
    // flag, so reading the preset must mask that flag off.
    EXPECT_EQ(tx::preset(0x80808484, tx::kPresetShift, 1), 4u);
    EXPECT_TRUE(tx::test(0x80808484, tx::kNewRequest, 1));
    // A BER result: 48-bit unit count under a 16-bit error count.
    EXPECT_EQ(sb::ber::kErrors.get(sb::ber::kUnits.put(~RegValue{0}) | RegValue{7} << 48), 7u);
}

TEST(Vocabulary, StartSymbols) {
    // The index sits one bit up and the lowest bit is set for a command: 0x40 | 1 << 1 | 1 is
    // 0x43, while response 15 is 0x40 | 15 << 1, or 0x5E.
    EXPECT_EQ(sb::rtCommand(1), 0x43);
    EXPECT_EQ(sb::rtResponse(15), 0x5E);
    EXPECT_EQ(sb::broadcastStx(2), 0x65);
    // The lane goes in at bit 5: 0x80 | 1 << 5 | 2 is 0xA2, the second byte of an LT resume frame
    // for lane 1.
    EXPECT_EQ(sb::ltStart(1, sb::kLtResume), 0xA2);
    EXPECT_EQ(sb::kStartIndex.get(sb::rtCommand(9)), 9u);
    EXPECT_EQ(sb::kStartIndex.get(sb::kAtCommand), sb::kAtIndex);
    EXPECT_TRUE(sb::kStartBroadcast.test(sb::broadcastStx(3)));
    EXPECT_EQ(sb::kStartType.get(sb::ltStart(0, sb::kLtFall)), sb::kStartLT);
}

TEST(Vocabulary, BroadcastParamsRoundTrip) {
    // Packs each of the 16 flag combinations into two bytes and unpacks them again. This shows
    // that no flag is lost or disturbs another; it does not fix which bit a flag uses.
    for (int bits = 0; bits < 16; ++bits) {
        const sb::BroadcastParams p{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                    (bits & 8) != 0};
        const auto back = sb::BroadcastParams::of(p.first(), p.second());
        EXPECT_EQ(back.lane0, p.lane0) << bits;
        EXPECT_EQ(back.lane1, p.lane1) << bits;
        EXPECT_EQ(back.gen3, p.gen3) << bits;
        EXPECT_EQ(back.tbt3, p.tbt3) << bits;
    }
}

struct UnframeCase {
    std::string name;
    Bytes frame;
    std::optional<Bytes> body;  // address, command, data; nullopt: refused
};

class Unframe : public ::testing::TestWithParam<UnframeCase> {};

TEST_P(Unframe, BodyOrRefusal) {
    const auto f = parseRegisterFrame(GetParam().frame);
    // Both sides must agree on refusal before either optional is dereferenced, hence the ASSERT; a
    // case refused as expected then ends at the return.
    ASSERT_EQ(f.has_value(), GetParam().body.has_value());
    if (!f) return;
    // The start symbol is reported separately and is not part of the body, although the CRC covers
    // it.
    EXPECT_EQ(f->stx, GetParam().frame[1]);
    EXPECT_EQ(f->body, *GetParam().body);
}

// The accepted cases show doubling removed from data and from the CRC, and a body without data.
// LoneDleInBody is DataDoubled with the second 0xFE changed to 0x00, leaving a marker that is
// neither doubled nor followed by 0x40. TooShort has just two bytes between start symbol and end
// marker, which cannot hold address, command and CRC.
INSTANTIATE_TEST_SUITE_P(
    Frames, Unframe,
    ::testing::Values(
        UnframeCase{"DataDoubled",
                    {0xFE, 0x05, 0x09, 0x84, 0xFE, 0xFE, 0x00, 0x00, 0x00, 0x8F, 0x6F, 0xFE, 0x40},
                    Bytes{0x09, 0x84, 0xFE, 0x00, 0x00, 0x00}},
        UnframeCase{"CrcDoubled",
                    {0xFE, 0x05, 0x28, 0x02, 0xFE, 0xFE, 0x00, 0xFE, 0x40},
                    Bytes{0x28, 0x02}},
        UnframeCase{"ErrorAnswer", {0xFE, 0x04, 0x0A, 0x80, 0x37, 0x01, 0xFE, 0x40},
                    Bytes{0x0A, 0x80}},
        UnframeCase{"BadCrc", {0xFE, 0x05, 0x00, 0x02, 0xE0, 0x01, 0xFE, 0x40}, std::nullopt},
        UnframeCase{"LoneDleInBody",
                    {0xFE, 0x05, 0x09, 0x84, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x6F, 0xFE, 0x40},
                    std::nullopt},
        UnframeCase{"NoEndMarker", {0xFE, 0x05, 0x0A, 0x80, 0x37, 0x01, 0xFE, 0x41}, std::nullopt},
        UnframeCase{"TooShort", {0xFE, 0x05, 0x7F, 0x70, 0xFE, 0x40}, std::nullopt},
        UnframeCase{"LtFrame", {0xFE, 0x82, 0x7D}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(Unframe, UndoesWhatRegisterFrameDoes) {
    // Address 0xFE, command 0x84 for a write of four bytes, then the data. Markers in the address
    // and side by side in the data check that each pair shrinks to one byte; the data reads low
    // byte first as 0x1200FEFE.
    const Bytes body{0xFE, 0x84, 0xFE, 0xFE, 0x00, 0x12};
    const auto f = parseRegisterFrame(registerFrame(sb::rtResponse(2), body));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->body, body);
    EXPECT_TRUE(f->write());
    EXPECT_EQ(f->len(), 4u);
    EXPECT_EQ(f->value(), RegValue{0x1200FEFE});
    // A frame sent with a wrong CRC is refused.
    const auto crc = frameCrc(sb::rtResponse(2), body);
    // The optional third argument replaces the computed CRC. XOR with a nonzero constant always
    // gives a different value, so the frame is well formed apart from its CRC.
    EXPECT_FALSE(parseRegisterFrame(registerFrame(sb::rtResponse(2), body, crc ^ 0x5A5A)));
}

}  // namespace
}  // namespace tarvex
