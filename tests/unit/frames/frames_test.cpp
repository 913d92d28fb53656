/*
 * Pins the frames built by the packet classes byte for byte, along with the CRC and the text
 * rendering of values. The table compares whole frames with worked bytes; the tests after it check
 * rules that span many frames, such as marker doubling, broadcast size and carried length.
 * Register frames share one layout: 0xFE and a start symbol, address, command, data, CRC with its
 * low byte first, then 0xFE 0x40. An 0xFE between start symbol and end marker is sent twice, which
 * shifts the later offsets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "transport/frames.h"

namespace tarvex {
namespace {

struct FrameCase {
    std::string name;
    // Deferred so that the packet code runs inside the test body, where a failure is reported
    // under the case's name.
    std::function<Bytes()> build;
    Bytes expected;
};

class WorkedFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WorkedFrames, BytesAsSent) { EXPECT_EQ(GetParam().build(), GetParam().expected); }

// In a register frame the command byte is the length, with 0x80 added for a write: AtWriteReg8
// sends 0x84 and then 0x1234 as 34 12 00 00. AtReadReg40CrcLowDoubled has CRC 0x00FE, sent as FE
// FE 00. AtWriteRespError and AtWriteRespEmpty give the same bytes, since length 0 leaves no data
// to send. The Lt frames have neither CRC nor end marker; their third byte is the complement of
// the second, as in 0x82 and 0x7D.
INSTANTIATE_TEST_SUITE_P(
    Frames, WorkedFrames,
    ::testing::Values(
        FrameCase{"AtReadReg0", [] { return AT_Packet().readCmd(0, 4); },
                  {0xFE, 0x05, 0x00, 0x04, 0x60, 0x02, 0xFE, 0x40}},
        FrameCase{"AtReadReg1Len2", [] { return AT_Packet().readCmd(1, 2); },
                  {0xFE, 0x05, 0x01, 0x02, 0xE1, 0x90, 0xFE, 0x40}},
        FrameCase{"AtReadReg40CrcLowDoubled", [] { return AT_Packet().readCmd(40, 2); },
                  {0xFE, 0x05, 0x28, 0x02, 0xFE, 0xFE, 0x00, 0xFE, 0x40}},
        FrameCase{"AtWriteReg8", [] { return AT_Packet().writeCmd(8, 0x1234, 4); },
                  {0xFE, 0x05, 0x08, 0x84, 0x34, 0x12, 0x00, 0x00, 0x11, 0x63, 0xFE, 0x40}},
        FrameCase{"AtWriteDataDoubled", [] { return AT_Packet().writeCmd(9, 0xFE, 4); },
                  {0xFE, 0x05, 0x09, 0x84, 0xFE, 0xFE, 0x00, 0x00, 0x00, 0x8F, 0x6F, 0xFE, 0x40}},
        FrameCase{"RtReadIndex1", [] { return RT_Packet().readCmd(1, 8, 4); },
                  {0xFE, 0x43, 0x08, 0x04, 0x86, 0x17, 0xFE, 0x40}},
        FrameCase{"AtReadResp12", [] { return AT_Packet().readResp(12, 0x03F303, 3); },
                  {0xFE, 0x04, 0x0C, 0x03, 0x03, 0xF3, 0x03, 0xE5, 0x2B, 0xFE, 0x40}},
        FrameCase{"AtWriteRespOk", [] { return AT_Packet().writeResp(10, 0, 1); },
                  {0xFE, 0x04, 0x0A, 0x81, 0x00, 0x41, 0x46, 0xFE, 0x40}},
        FrameCase{"AtWriteRespError", [] { return AT_Packet().writeResp(10, 1, 0); },
                  {0xFE, 0x04, 0x0A, 0x80, 0x37, 0x01, 0xFE, 0x40}},
        FrameCase{"AtWriteRespEmpty", [] { return AT_Packet().writeResp(10, std::nullopt, 0); },
                  {0xFE, 0x04, 0x0A, 0x80, 0x37, 0x01, 0xFE, 0x40}},
        FrameCase{"AtReadRespReg0", [] { return AT_Packet().readResp(0, 0xDEADBEEF, 4); },
                  {0xFE, 0x04, 0x00, 0x04, 0xEF, 0xBE, 0xAD, 0xDE, 0x07, 0x38, 0xFE, 0x40}},
        FrameCase{"Broadcast", [] { return RT_Packet().sendBroadcast(true, true, true, false); },
                  {0xFE, 0x61, 0x09, 0x23, 0x67, 0x97, 0xFE, 0x40}},
        FrameCase{"BroadcastTbt3Lane0Gen2",
                  [] { return RT_Packet().sendBroadcast(true, false, false, true); },
                  {0xFE, 0x61, 0x19, 0x11, 0xEB, 0x82, 0xFE, 0x40}},
        FrameCase{"LtResume0", [] { return LT_Packet().sendResume(0); }, {0xFE, 0x82, 0x7D}},
        FrameCase{"LtResume1", [] { return LT_Packet().sendResume(1); }, {0xFE, 0xA2, 0x5D}},
        FrameCase{"LtFall0", [] { return LT_Packet().sendFall(0); }, {0xFE, 0x80, 0x7F}},
        FrameCase{"LtFall1", [] { return LT_Packet().sendFall(1); }, {0xFE, 0xA0, 0x5F}},
        FrameCase{"LtLRoff", [] { return LT_Packet().sendLRoff(); }, {0xFE, 0x83, 0x7C}}),
    [](const auto& info) { return info.param.name; });

TEST(Crc, CheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(Base_Packet::crc16Of(reinterpret_cast<const std::uint8_t*>(digits.data()), 9), 0x4B37);
    // The CRC starts at the start symbol and leaves out the leading 0xFE. These are the covered
    // bytes of AtReadReg0, whose frame carries 0x0260 as 60 02.
    const std::uint8_t hdr[] = {0x05, 0x00, 0x04};
    EXPECT_EQ(Base_Packet::crc16Of(hdr, 3), 0x0260);
}

TEST(Frames, DoublingAppliesToDataAndAddressButCrcSeesOnce) {
    const Bytes w = AT_Packet().writeCmd(8, 0xFEFE, 2);
    // DLE STX addr cmd FE FE FE FE lcrc hcrc DLE ETX (CRC bytes not 0xFE here)
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(Bytes(w.begin() + 4, w.begin() + 8), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
    // The CRC input holds each 0xFE once, as it was before doubling. Running the CRC over the sent
    // bytes would give a receiver that removes the doubling first a different value.
    const std::uint8_t undoubled[] = {0x05, 0x08, 0x82, 0xFE, 0xFE};
    const auto crc = Base_Packet::crc16Of(undoubled, sizeof undoubled);
    EXPECT_EQ(w[8], crc & 0xFF);
    EXPECT_EQ(w[9], crc >> 8);

    // The address is doubled too, so it fills offsets 2 and 3 and the command byte moves to offset
    // 4.
    const Bytes r = AT_Packet().readCmd(0xFE, 4);
    EXPECT_EQ(r[2], 0xFE);
    EXPECT_EQ(r[3], 0xFE);
    const Bytes rw = RT_Packet().writeCmd(0, 0xFE, 0, 1);
    EXPECT_EQ(rw[2], 0xFE);
    EXPECT_EQ(rw[3], 0xFE);
}

TEST(Frames, AllBroadcastsAreEightBytesWithoutMarkerInside) {
    // Each bit of the counter drives one of the four flags, so all 16 combinations are built.
    for (int bits = 0; bits < 16; ++bits) {
        const Bytes b = RT_Packet().sendBroadcast(bits & 1, bits & 2, bits & 4, bits & 8);
        ASSERT_EQ(b.size(), 8u) << bits;
        // Offsets 2 to 5 are the two parameter bytes and the two CRC bytes. An 0xFE among them
        // would be doubled and make the frame nine bytes long.
        for (int i = 2; i <= 5; ++i) EXPECT_NE(b[i], 0xFE) << "combination " << bits;
    }
}

TEST(Frames, ReadResponseOfZeroCarriesItsLength) {
    const Bytes f = AT_Packet().readResp(0, 0, 4);
    // Four bytes of start, address and command, four of data, two of CRC and two of end marker.
    // The length comes from the argument, so a zero value still fills its four bytes.
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[3], 4);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), (Bytes{0, 0, 0, 0}));
}

TEST(Frames, TwelveByteValueCarriedWhole) {
    // The upper part is widened to RegValue before the shift; in 64 bits its top four bytes would
    // be lost.
    const RegValue v = (RegValue{0x0102030405060708ULL} << 32) | 0x090A0B0C;
    const Bytes f = AT_Packet().readResp(18, v, 12);
    ASSERT_EQ(f[3], 12);
    // No byte of this value is 0xFE, so the data can be read straight from offset 4 without
    // undoing any doubling.
    EXPECT_EQ(fromLittleEndian(f.data() + 4, 12), v);
}

TEST(Hex, Rendering) {
    EXPECT_EQ(hexValue(0), "0x0");
    EXPECT_EQ(hexValue(0xF303), "0xf303");
    EXPECT_EQ(hexPadded(0x41, 4), "0x00000041");
    // The length is a minimum of two digits per byte, not a limit: nine digits stay whole although
    // four bytes ask for eight.
    EXPECT_EQ(hexPadded(0x123456789ULL, 4), "0x123456789");
    EXPECT_EQ(decValue(RegValue{1} << 64), "18446744073709551616");
    const Bytes b{0xFE, 0x05, 0x00};
    EXPECT_EQ(byteNotation(b), "\\xfe\\x05\\x00");
}

}  // namespace
}  // namespace tarvex
