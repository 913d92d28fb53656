// The DUT's receive side: the same frames whatever the chunking, and what it
// refuses.
#include <gtest/gtest.h>

#include "sideband_parser.h"

namespace tarvex::sim {
namespace {

std::string text(const Received& r) {
    if (auto* lt = std::get_if<LtFrame>(&r))
        return "LT lane " + std::to_string(lt->lane) + " symbol " + std::to_string(lt->symbol);
    if (auto* b = std::get_if<BadFrame>(&r)) return "bad " + b->reason + " " + std::to_string(b->raw.size());
    const auto& f = std::get<RegFrame>(r);
    return f.kind() + " index " + std::to_string(f.index) + " addr " + std::to_string(f.addr()) + " len " +
           std::to_string(f.len()) + " value " + hexValue(f.value()) + " raw " + std::to_string(f.raw.size());
}

// Feeds the stream in pieces of chunk bytes, the last one shorter when the size does not divide
// evenly. chunk must be above zero, or the loop never moves on.
std::vector<std::string> parseIn(const Bytes& stream, std::size_t chunk) {
    std::vector<std::string> out;
    // out is declared before the parser because the callback holds a reference to it; results
    // reported during feed or reset land there alike.
    SidebandParser p([&out](Received&& r) { out.push_back(text(r)); });
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        p.feed(stream.data() + i, std::min(chunk, stream.size() - i));
    p.reset();
    return out;
}

TEST(SidebandParser, SameFramesInAnyChunking) {
    // raw counts bytes as they came, framing and doubled bytes included: the AT write is 13 bytes
    // for its 4 of data. Its command byte 0x84 is the write bit 0x80 plus length 4. An LT frame's
    // third byte is the complement of its second, 0x82 and 0x7D, so a 0xFE in that place breaks
    // the LT frame and has to open the AT read that follows.
    const Bytes stream{
        0xFE, 0x82, 0x7D,                                                  // LT Resume lane 0
        0xFE, 0x05, 0x09, 0x84, 0xFE, 0xFE, 0x00, 0x00, 0x00, 0x8F, 0x6F, 0xFE, 0x40,  // AT write 0xFE (doubled)
        0xFE, 0x61, 0x09, 0x23, 0x67, 0x97, 0xFE, 0x40,                    // tester's broadcast
        0xFE, 0x47, 0x08, 0x04, 0xC7, 0xD6, 0xFE, 0x40,                    // RT command to index 3
        0xFE, 0x05, 0x28, 0x02, 0xFE, 0xFE, 0x00, 0xFE, 0x40,              // AT read 40: doubled CRC byte
        0xFE, 0x82, 0xFE, 0x05, 0x0C, 0x02, 0xE5, 0x00, 0xFE, 0x40,        // LT cut short by an AT read
        0xFE, 0x05, 0x00, 0x02, 0xE0, 0x01, 0xFE, 0x40,                    // bad CRC
        0xFE, 0xA0, 0x5F,                                                  // LT Fall lane 1
    };
    const std::vector<std::string> expected{
        "LT lane 0 symbol 2",
        "AT index 0 addr 9 len 4 value 0xfe raw 13",
        "RT Broadcast index 0 addr 9 len 35 value 0x0 raw 8",
        "RT index 3 addr 8 len 4 value 0x0 raw 8",
        "AT index 0 addr 40 len 2 value 0x0 raw 9",
        "bad broken lt 2",
        "AT index 0 addr 12 len 2 value 0x0 raw 8",
        "bad crc 8",
        "LT lane 1 symbol 0",
    };
    // Pieces of one byte split the stream inside each doubled 0xFE and each closing pair; the last
    // size hands it over in one call.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()})
        EXPECT_EQ(parseIn(stream, chunk), expected) << "chunk " << chunk;
}

TEST(SidebandParser, SeventyBytesAfterTheStartSymbolAndNoMore) {
    // Register 18, the command byte and 66 bytes of data make 68, and two CRC bytes bring that to
    // 70 after the start symbol. The raw 74 adds the two opening and two closing bytes.
    auto frameOf = [](std::size_t dataBytes) {
        Bytes body{18, static_cast<std::uint8_t>(0x80 | dataBytes)};
        body.resize(2 + dataBytes, 0x11);
        return frameRegister(0x05, body);
    };
    EXPECT_EQ(parseIn(frameOf(66), 5), (std::vector<std::string>{"AT index 0 addr 18 len 66 value 0x11111111111111111111111111111111 raw 74"}));
    const auto tooLong = parseIn(frameOf(67), 5);
    ASSERT_FALSE(tooLong.empty());
    EXPECT_EQ(tooLong[0].rfind("bad too long", 0), 0u) << tooLong[0];
    // The tail of the refused frame must not come out as a good frame either.
    for (const auto& r : tooLong) EXPECT_NE(r.rfind("bad", 0), std::string::npos) << r;
}

TEST(SidebandParser, FramesOfTheDut) {
    // Index 2 in the start symbol; a doubled byte when the CRC needs it.
    EXPECT_EQ(broadcastFrame(2, true, true, true, false), (Bytes{0xFE, 0x65, 0x09, 0x23, 0x26, 0x56, 0xFE, 0x40}));
    EXPECT_EQ(frameRegister(0x05, {0x28, 0x02}), (Bytes{0xFE, 0x05, 0x28, 0x02, 0xFE, 0xFE, 0x00, 0xFE, 0x40}));
}

}  // namespace
}  // namespace tarvex::sim
