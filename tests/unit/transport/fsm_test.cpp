// The receive state machine, fed byte strings: what it answers, what it does
// to the register image and which debug lines it prints.
#include "transport/fsm.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "transport/frames.h"
#include "wire.h"

namespace tarvex {
namespace {

using test::frame;

// Joins byte strings into one input stream. A braced part such as {0x00, 66} is a list of two
// bytes, not a count and a value; runs of one byte come from repeated().
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The parentheses matter: they ask for n copies of b, where braces would mean a list of two
// elements.
Bytes repeated(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

// One input stream and everything it may cause. Answers and lines are compared in full, so an
// empty value means that nothing may be sent or printed. The default check accepts any register
// image, for rows whose answers and lines say enough.
struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> answers;
    std::string lines;  // debug output with -U Commands
    std::function<void(const LocalSbRegs&)> check = [](const LocalSbRegs&) {};
};

// Asserts that a dropped or merely answered input left no trace: no stored response of either
// kind, no retimer count, and none of the six event flags, three events on two lanes. It does not
// look at the registers themselves.
void nothingStored(const LocalSbRegs& r) {
    EXPECT_FALSE(r.readResponse());
    EXPECT_FALSE(r.writeResponse());
    EXPECT_FALSE(r.retimersCtr());
    for (auto e : {LtEvent::Resume, LtEvent::Fall, LtEvent::LRoff})
        for (unsigned lane : {0u, 1u}) EXPECT_EQ(r.ltFlag(e, lane), 0);
}

// Register 10 is the one the write rows aim at. It starts at 0 in a fresh image, which is what
// WriteTooLong expects to find unchanged.
void reg10Is(const LocalSbRegs& r, RegValue v) { EXPECT_EQ(r.reg(10)->data, v); }

// Asks for two bytes of register 12, which is 0x0C on the wire.
const Bytes kReadReg12Len2{0xFE, 0x05, 0x0C, 0x02, 0xE5, 0x00, 0xFE, 0x40};
// Register 12 holds 0x03F303 and is three bytes long. Asked for two, the machine answers with all
// three but keeps only the two low bytes of the value: 0xF303, sent low byte first as 03 F3 00.
const Bytes kReg12Answer{0xFE, 0x04, 0x0C, 0x03, 0x03, 0xF3, 0x00, 0xA5, 0x2A, 0xFE, 0x40};
// Serves in both directions: as the answer expected to a refused write, and as input when the
// other side refuses one. In the length byte 0x80 the top bit marks a write and the other bits
// give a length of 0.
const Bytes kErrorWriteResp10{0xFE, 0x04, 0x0A, 0x80, 0x37, 0x01, 0xFE, 0x40};
// A read response of register 0 carrying 66 data bytes: 70 bytes after the start symbol.
const Bytes kLongestResponse = frame(0x04, cat({{0x00, 66}, repeated(66, 0x11)}));
// One data byte beyond the limit: register, length, 67 data bytes and two CRC bytes make 71 after
// the start symbol, where 70 is the most accepted.
const Bytes kTooLongResponse = frame(0x04, cat({{0x00, 67}, repeated(67, 0x11)}));

// A 12-byte value, built from two parts because it does not fit a 64-bit literal. The conversion
// to RegValue must come before the shift, as a plain int cannot be shifted by 64.
const RegValue kWide = (RegValue{0x11223344} << 64) | 0x556677889900AABBull;

// Flips the lowest bit of one byte in a copy of the frame. The index counts from the leading 0xFE:
// at 5, the response carrying 0x1234 has its 0x12 turned into 0x13, as the expected CRC error line
// shows.
Bytes corrupted(Bytes f, std::size_t at) {
    f[at] ^= 0x01;
    return f;
}

// In the LT rows the third byte is the complement of the second: 0x82 needs 0x7D.
// LtBrokenComplement fails that test, while LtUnknownSymbol passes it with a symbol that has no
// event. Further down, WriteCommandWiderThan16Bytes declares one byte but carries 18: the debug
// line prints the whole value, yet the register keeps 0x5A. WriteResponseWithDataBeyond16Bytes has
// its only nonzero byte in 17th place, so a status judged on the first 16 bytes would wrongly be a
// success.
const Case kCases[] = {
    {"LtResumeLane0",
     {0xFE, 0x82, 0x7D},
     {},
     "Rx UART: LT_Resume Transaction arrived (USB4 Port Lane0 started USB4 transmission)\n",
     [](const LocalSbRegs& r) {
         EXPECT_EQ(r.ltFlag(LtEvent::Resume, 0), 1);
         // The other lane must stay clear, which shows that the lane is taken from the symbol.
         EXPECT_EQ(r.ltFlag(LtEvent::Resume, 1), 0);
     }},
    {"LtFallLane1",
     {0xFE, 0xA0, 0x5F},
     {},
     "Rx UART: LT_Fall Transaction arrived (Lane1 Disable event)\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.ltFlag(LtEvent::Fall, 1), 1); }},
    {"LtLRoff",
     {0xFE, 0x83, 0x7C},
     {},
     "Rx UART: LT_LRoff Transaction arrived (disconnect or System Sleep state)\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.ltFlag(LtEvent::LRoff, 0), 1); }},
    {"LtBrokenComplement", {0xFE, 0x82, 0x7E}, {}, "", nothingStored},
    {"LtUnknownSymbol", {0xFE, 0x81, 0x7E}, {}, "", nothingStored},
    {"LtCutShortByReadRequest",
     cat({{0xFE, 0x82}, kReadReg12Len2}),
     {kReg12Answer},
     "Rx UART: AT Command Read Reg:12 (size=2)\n"
     "Tx UART: AT Response Read Reg:12 Returns Data:0xf303 (size=3)\n",
     nothingStored},
    {"StrayBytesAndRepeatedDleBeforeFrame",
     cat({{0x00, 0x40, 0xFE, 0xFE, 0xFE}, Bytes(kReadReg12Len2.begin() + 1, kReadReg12Len2.end())}),
     {kReg12Answer},
     "Rx UART: AT Command Read Reg:12 (size=2)\n"
     "Tx UART: AT Response Read Reg:12 Returns Data:0xf303 (size=3)\n"},
    {"ReadRegister0",
     AT_Packet().readCmd(0, 4),
     {{0xFE, 0x04, 0x00, 0x04, 0xEF, 0xBE, 0xAD, 0xDE, 0x07, 0x38, 0xFE, 0x40}},
     "Rx UART: AT Command Read Reg:0 (size=4)\n"
     "Tx UART: AT Response Read Reg:0 Returns Data:0xdeadbeef (size=4)\n"},
    {"ReadUndefinedRegister",
     AT_Packet().readCmd(77, 4),
     {{0xFE, 0x04, 0x4D, 0x80, 0x04, 0xF1, 0xFE, 0x40}},
     "Rx UART ERROR: Undefined Register77\nTx UART: AT Read  Responses None (size=0)\n"},
    {"ReadRequestCarryingData",
     frame(0x05, {0x0C, 0x02, 0xAA}),
     {AT_Packet().writeResp(12, std::nullopt, 0)},
     "Rx UART ERROR: RESPONSE_DATA arrived, 12\nTx UART: AT Read  Responses None\n"},
    {"WriteRegister10",
     AT_Packet().writeCmd(10, 0x5A, 1),
     {{0xFE, 0x04, 0x0A, 0x81, 0x00, 0x41, 0x46, 0xFE, 0x40}},
     "Rx UART: AT Command Write Reg:10 Val:0x5a (size=1)\n"
     "Tx UART: AT Response Write Reg:10 (size=1) Done. (new value:0x5a)\n",
     [](const LocalSbRegs& r) { reg10Is(r, 0x5A); }},
    {"WriteTooLong",
     AT_Packet().writeCmd(10, 0x5A, 2),
     {kErrorWriteResp10},
     "Rx UART ERROR: Wrond Data Length, Register10\nTx UART: AT Response Write  Returns 0x1 "
     "(size=0)\n",
     [](const LocalSbRegs& r) { reg10Is(r, 0); }},
    {"WriteReadOnly",
     AT_Packet().writeCmd(12, 1, 3),
     {AT_Packet().writeResp(12, 1, 0)},
     "Rx UART ERROR: Read Only Register 12\nTx UART: AT Response Write  Returns 0x1 (size=0)\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.reg(12)->data, 0x03F303u); }},
    {"WriteUndefined",
     AT_Packet().writeCmd(77, 1, 1),
     {AT_Packet().writeResp(77, 1, 0)},
     "Rx UART ERROR: Undefined Register77\nTx UART: AT Response Write  Returns 0x1 (size=0)\n"},
    {"RtReadIndex0AnsweredAsRt",
     RT_Packet().readCmd(0, 12, 3),
     {RT_Packet().readResp(0, 12, 0x03F303, 3)},
     "Rx UART: RT Command Read Reg:12 Index:0 (size=3)\n"
     "Tx UART: RT Response Read Reg:12 Index:0 Returns Data:0x3f303 (size=3)\n"},
    {"RtWriteIndex0",
     RT_Packet().writeCmd(0, 10, 7, 1),
     {RT_Packet().writeResp(0, 10, 0, 1)},
     "Rx UART: RT Command Write Reg:10 Index:0 Val:0x7 (size=1)\n"
     "Tx UART: RT Response Write Reg:10 Index:0 (size=1) Done. (new value:0x7)\n",
     [](const LocalSbRegs& r) { reg10Is(r, 7); }},
    {"RtCommandToOtherIndexIgnored", RT_Packet().readCmd(3, 12, 4), {}, "", nothingStored},
    {"Broadcast",
     {0xFE, 0x65, 0x09, 0x23, 0x26, 0x56, 0xFE, 0x40},
     {},
     "Rx UART: Broadcast, Retimers:2\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.retimersCtr(), 2u); }},
    {"ReadResponseStored",
     AT_Packet().readResp(0, 0x1234, 4),
     {},
     "Rx UART: AT Response Read Reg:0 (size=4) Value:0x1234 Status:True\n",
     [](const LocalSbRegs& r) {
         const auto s = r.readResponse();
         // Stops this check when nothing was stored, since the lines below dereference the result.
         ASSERT_TRUE(s);
         EXPECT_EQ(s->addr, 0u);
         EXPECT_EQ(s->size, 4u);
         // The data travels low byte first, so 34 12 00 00 is read back as 0x1234.
         EXPECT_EQ(s->data, 0x1234u);
         EXPECT_TRUE(s->Status);
     }},
    {"DoubledByteInResponse",
     AT_Packet().readResp(9, 0xFEFE, 2),
     {},
     "Rx UART: AT Response Read Reg:9 (size=2) Value:0xfefe Status:True\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.readResponse()->data, 0xFEFEu); }},
    {"RtResponseStoredWithoutIndex",
     RT_Packet().readResp(2, 8, kWide, 12),
     {},
     "Rx UART: RT Response Read Reg:8 (size=12) Value:0x11223344556677889900aabb Status:True\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.readResponse()->data, kWide); }},
    {"CorruptedResponseDropped",
     corrupted(AT_Packet().readResp(0, 0x1234, 4), 5),
     {},
     "UART CRC ERROR: AT Response Transaction: \\x04\\x00\\x04\\x34\\x13\\x00\\x00\\x01\\x35   "
     "CRC:49213\n",
     nothingStored},
    {"ErrorWriteResponseStored",
     kErrorWriteResp10,
     {},
     "Rx UART: AT Response Write  Reg:10 Status:False\n",
     [](const LocalSbRegs& r) {
         // A refusal is stored like any other response, with size 0 and a false Status, and not
         // dropped. The rows after it show that a write response carrying nonzero data counts as a
         // failure too.
         const auto s = r.writeResponse();
         ASSERT_TRUE(s);
         EXPECT_EQ(s->addr, 10u);
         EXPECT_EQ(s->size, 0u);
         EXPECT_FALSE(s->Status);
     }},
    {"WriteResponseWithDataIsNoSuccess",
     AT_Packet().writeResp(8, 1, 1),
     {},
     "Rx UART: AT Response Write  Reg:8 Status:False\n",
     [](const LocalSbRegs& r) { EXPECT_FALSE(r.writeResponse()->Status); }},
    {"WriteResponseWithDataBeyond16BytesIsNoSuccess",
     frame(0x04, cat({{0x08, 0x91}, repeated(16, 0x00), {0x01}})),
     {},
     "Rx UART: AT Response Write  Reg:8 Status:False\n",
     [](const LocalSbRegs& r) { EXPECT_FALSE(r.writeResponse()->Status); }},
    {"WriteCommandWiderThan16Bytes",
     frame(0x05, cat({{0x0A, 0x81, 0x5A}, repeated(16, 0x00), {0x01}})),
     {AT_Packet().writeResp(10, 0, 1)},
     "Rx UART: AT Command Write Reg:10 Val:0x1" + std::string(32, '0') + "5a (size=1)\n" +
         "Tx UART: AT Response Write Reg:10 (size=1) Done. (new value:0x1" + std::string(32, '0') +
         "5a)\n",
     [](const LocalSbRegs& r) { reg10Is(r, 0x5A); }},
    {"NoPayload",
     frame(0x05, {}),
     {AT_Packet().writeResp(0, std::nullopt, 0)},
     "Rx UART ERROR: Not enough Data Symbols; AT Transaction returns None\n"},
    {"OnePayloadByteResponse",
     frame(0x04, {0x0C}),
     {AT_Packet().writeResp(12, std::nullopt, 0)},
     "Rx UART ERROR: Not enough Data Symbols; AT Response Transaction returns None\n",
     nothingStored},
    {"LongestFrameAccepted",
     kLongestResponse,
     {},
     "Rx UART: AT Response Read Reg:0 (size=66) Value:0x" + std::string(132, '1') + " Status:True\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.readResponse()->size, 66u); }},
    {"OneByteTooLongDropped", kTooLongResponse, {}, "", nothingStored},
    {"NewFrameAfterDleRestarts",
     cat({{0xFE, 0x04, 0x00, 0x04, 0x11}, kReadReg12Len2}),
     {kReg12Answer},
     "Rx UART: AT Command Read Reg:12 (size=2)\n"
     "Tx UART: AT Response Read Reg:12 Returns Data:0xf303 (size=3)\n",
     nothingStored},
    {"TruncatedFrameThenLt",
     cat({{0xFE, 0x05, 0x0C}, {0xFE, 0xA2, 0x5D}}),
     {},
     "Rx UART: LT_Resume Transaction arrived (USB4 Port Lane1 started USB4 transmission)\n",
     [](const LocalSbRegs& r) { EXPECT_EQ(r.ltFlag(LtEvent::Resume, 1), 1); }},
    {"BackToBackFrames",
     cat({{0xFE, 0x83, 0x7C}, AT_Packet().readCmd(77, 1), {0xFE, 0x80, 0x7F}}),
     {AT_Packet().writeResp(77, std::nullopt, 0)},
     "Rx UART: LT_LRoff Transaction arrived (disconnect or System Sleep state)\n"
     "Rx UART ERROR: Undefined Register77\nTx UART: AT Read  Responses None (size=0)\n"
     "Rx UART: LT_Fall Transaction arrived (Lane0 Disable event)\n",
     [](const LocalSbRegs& r) {
         // The three frames follow each other without a gap. Both events must be recorded,
         // although the read between them is answered with an error.
         EXPECT_EQ(r.ltFlag(LtEvent::LRoff, 0), 1);
         EXPECT_EQ(r.ltFlag(LtEvent::Fall, 0), 1);
     }},
};

// gtest calls this to describe a parameter, so a failure shows the row's name and not a dump of
// its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FsmCase : public ::testing::TestWithParam<Case> {};

// Each row gets its own register image and machine, so no row depends on what another one stored.
TEST_P(FsmCase, AnswersStoresAndPrints) {
    const Case& c = GetParam();
    LocalSbRegs regs;
    std::vector<Bytes> sent;
    std::ostringstream out;
    // The callback collects each answer as a separate entry, so the comparison below also checks
    // how many were sent and in what order.
    FSM fsm(
        regs, [&](const Bytes& f) { sent.push_back(f); }, true, out);
    // Bytes go in one at a time, so the machine has to keep a partly received frame between calls.
    for (auto b : c.input) fsm.checkByte(b);
    EXPECT_EQ(sent, c.answers);
    EXPECT_EQ(out.str(), c.lines);
    // Runs last because the image is complete only once the whole input has been fed.
    c.check(regs);
}

// Row names become test names, so they must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Receive, FsmCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fsm, SilentWithoutCommandsDebug) {
    LocalSbRegs regs;
    std::ostringstream out;
    std::vector<Bytes> sent;
    FSM fsm(
        regs, [&](const Bytes& f) { sent.push_back(f); }, false, out);
    // Both frames would print with the debug flag on: the read its command and answer, the damaged
    // response its CRC error. Index 4 is the first data byte, which goes from 0x01 to 0x00.
    for (auto b : cat({AT_Packet().readCmd(0, 4), corrupted(AT_Packet().readResp(0, 1, 4), 4)}))
        fsm.checkByte(b);
    // The read is still answered without debug output; the damaged response gets no answer.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(out.str(), "");
}

TEST(Fsm, StateAfterGarbageReturnsToIdle) {
    LocalSbRegs regs;
    FSM fsm(regs, [](const Bytes&) {});
    // A long run of non-frame bytes inside a frame: dropped at the limit, and
    // the machine recovers for the next frame.
    for (auto b : cat({{0xFE, 0x05}, repeated(500, 0x33)})) fsm.checkByte(b);
    // The input holds no end of frame, so the return to Idle comes from the length limit. What
    // remains of the 500 bytes is then skipped as stray input.
    EXPECT_EQ(fsm.state(), FSM::State::Idle);
    for (auto b : AT_Packet().readResp(1, 5, 4)) fsm.checkByte(b);
    // The value 5 arrives intact, so nothing of the dropped frame has leaked into the next one.
    EXPECT_EQ(regs.readResponse()->data, 5u);
}

}  // namespace
}  // namespace tarvex
