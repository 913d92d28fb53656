#pragma once
// The sideband's vocabulary, one copy for the engine, the simulated bench and
// the tests: frame symbols and sizes, register numbers, operation and
// completion codes, and the layouts of the registers and words that travel in
// them. Only names and field arithmetic live here; what a side does with them
// (the engine's flows, the bench's DUT behaviour) stays with that side.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transport/reg_value.h"

namespace tarvex::sb {

// A field of a register value or word: `width` bits from bit `shift` upward.
struct BitField {
    unsigned shift = 0;
    unsigned width = 1;

    constexpr RegValue ones() const { return (RegValue{1} << width) - 1; }
    constexpr RegValue mask() const { return ones() << shift; }
    // The field's value in `word`.
    constexpr RegValue get(RegValue word) const { return (word >> shift) & ones(); }
    constexpr bool test(RegValue word) const { return get(word) != 0; }
    // `value` cut to the field's width and moved into place.
    constexpr RegValue put(RegValue value) const { return (value & ones()) << shift; }
};

// ---------------------------------------------------------------- frames --

inline constexpr std::uint8_t kDLE = 0xFE;  // opens every frame; doubled inside a body
inline constexpr std::uint8_t kETX = 0x40;  // after a DLE, closes an AT or RT frame

// Start symbol (the byte after the opening DLE): bits 7:6 the transaction
// type; bit 5 the LT lane or, in RT, the broadcast flag; bits 4:1 the RT
// index (always 2 in AT); bit 0 command (1) or response (0); in LT bits 3:0
// the symbol. Type 3 starts no frame.
inline constexpr unsigned kStartAT = 0;
inline constexpr unsigned kStartRT = 1;
inline constexpr unsigned kStartLT = 2;
inline constexpr BitField kStartType{6, 2};
inline constexpr BitField kStartLane{5, 1};       // LT
inline constexpr BitField kStartBroadcast{5, 1};  // RT
inline constexpr BitField kStartIndex{1, 4};      // RT index; AT: kAtIndex
inline constexpr BitField kStartCommand{0, 1};    // AT and RT
inline constexpr BitField kStartSymbol{0, 4};     // LT
inline constexpr unsigned kAtIndex = 2;

inline constexpr std::uint8_t kAtCommand = 0x05;
inline constexpr std::uint8_t kAtResponse = 0x04;
constexpr std::uint8_t rtCommand(unsigned index) {
    return static_cast<std::uint8_t>(0x41 + 2 * (index & 0xF));
}
constexpr std::uint8_t rtResponse(unsigned index) {
    return static_cast<std::uint8_t>(0x40 + 2 * (index & 0xF));
}
// The broadcast's start symbol: the DUT's carries its retimer count as the
// index, the tester's carries 0.
constexpr std::uint8_t broadcastStx(unsigned retimers) {
    return static_cast<std::uint8_t>(0x61 + 2 * (retimers & 0xF));
}

// Link transactions: DLE, LSE, ~LSE; no CRC, no end marker.
inline constexpr unsigned kLtFall = 0;
inline constexpr unsigned kLtResume = 2;
inline constexpr unsigned kLtLRoff = 3;  // sent with lane 0
inline constexpr std::size_t kLtFrameSize = 3;
constexpr std::uint8_t ltStart(unsigned lane, unsigned symbol) {
    return static_cast<std::uint8_t>((kStartLT << 6) + 32 * (lane & 1) + (symbol & 0xF));
}

// AT/RT body: address, command byte, data least significant byte first;
// then the CRC-16/MODBUS (low byte first) over the start symbol and body.
inline constexpr std::uint8_t kWriteFlag = 0x80;   // command byte bit 7
inline constexpr std::uint8_t kLengthMask = 0x7F;  // command byte bits 6:0
constexpr std::uint8_t commandByte(bool write, unsigned length) {
    return static_cast<std::uint8_t>((write ? kWriteFlag : 0) | (length & kLengthMask));
}
constexpr bool isWrite(std::uint8_t command) { return (command & kWriteFlag) != 0; }
constexpr unsigned lengthOf(std::uint8_t command) { return command & kLengthMask; }
inline constexpr std::size_t kCrcSize = 2;
// Bytes a receiver collects after the start symbol before it gives up on a
// frame (doubled bytes counted once, CRC included).
inline constexpr std::size_t kRegisterBodyLimit = 69;
inline constexpr std::size_t kBroadcastBodyLimit = 5;
inline constexpr std::size_t kBroadcastFrameSize = 8;

// The broadcast's two payload bytes. First: 0x09 + 16 x TBT3. Second:
// 16 x generation (2 = Gen3, 1 = below) + 2 x lane 1 + lane 0.
struct BroadcastParams {
    bool lane0 = false;
    bool lane1 = false;
    bool gen3 = false;
    bool tbt3 = false;

    constexpr std::uint8_t first() const {
        return static_cast<std::uint8_t>(0x09 + (tbt3 ? 16 : 0));
    }
    constexpr std::uint8_t second() const {
        return static_cast<std::uint8_t>(16 * (gen3 ? 2 : 1) + (lane1 ? 2 : 0) + (lane0 ? 1 : 0));
    }
    static constexpr BroadcastParams of(std::uint8_t first, std::uint8_t second) {
        return {(second & 1) != 0, (second & 2) != 0, ((second >> 4) & 3) == 2,
                (first & 0x10) != 0};
    }
};

// ------------------------------------------------------------- registers --

inline constexpr unsigned kVendorIdReg = 0;  // read at open; the link check reads it too
inline constexpr unsigned kDeviceIdReg = 1;  // read at open
inline constexpr unsigned kIdLength = 2;     // bytes of the ids read at open
inline constexpr unsigned kOpcodeReg = 8;    // opcode in, completion code out
inline constexpr unsigned kMetadataReg = 9;  // operation parameters in, results out
inline constexpr unsigned kLinkConfigReg = 12;
inline constexpr unsigned kTxffeReg = 13;
inline constexpr unsigned kVendorReg = 16;      // a retimer's vendor command register
inline constexpr unsigned kDataReg = 18;        // bulk parameters in, results out
inline constexpr unsigned kRegisterLength = 4;  // width of a plain register access
inline constexpr unsigned kOpcodeLength = 4;
inline constexpr unsigned kDataRegLength = 64;

// ----------------------------------------------------- operation opcodes --

// Four ASCII characters, first in the least significant byte: the opcode
// register's encoding, so the characters travel in reading order.
constexpr std::uint32_t opcodeValue(std::string_view chars) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < chars.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(chars[i])) << (8 * i);
    return v;
}
// The four characters of a code when all are printable, else its hex value.
inline std::string opcodeText(std::uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) return hexValue(code);
        s.push_back(c);
    }
    return s;
}

namespace op {
inline constexpr std::uint32_t TXCM = opcodeValue("TXCM");  // transmitter compliance
inline constexpr std::uint32_t RXCM = opcodeValue("RXCM");  // receiver compliance, LSM disable
inline constexpr std::uint32_t SBER = opcodeValue("SBER");  // start BER counting
inline constexpr std::uint32_t EBER = opcodeValue("EBER");  // end BER counting
inline constexpr std::uint32_t BBER = opcodeValue("BBER");  // end burst counting
inline constexpr std::uint32_t RBER = opcodeValue("RBER");  // read burst counters
inline constexpr std::uint32_t EEIT = opcodeValue("EEIT");  // enter electrical idle
inline constexpr std::uint32_t RDCP = opcodeValue("RDCP");  // read lane margining capabilities
inline constexpr std::uint32_t RHMG = opcodeValue("RHMG");  // hardware lane margining
inline constexpr std::uint32_t RSMG = opcodeValue("RSMG");  // software lane margining
inline constexpr std::uint32_t RDSW = opcodeValue("RDSW");  // software margining error counters
inline constexpr std::uint32_t PHYR = opcodeValue("phyr");  // vendor PHY read (router)
inline constexpr std::uint32_t PHYW = opcodeValue("phyw");  // vendor PHY write (router)
}  // namespace op

// What the DUT leaves in the opcode register when an operation ends; while
// it runs the register still holds the opcode.
inline constexpr std::uint32_t kDoneCode = 0;
inline constexpr std::uint32_t kErrCode = opcodeValue("ERR ");    // execution failed
inline constexpr std::uint32_t kNoCmdCode = opcodeValue("!CMD");  // operation not supported

// -------------------------------------------------------------- layouts --

// Link configuration register (12): single bits.
namespace linkcfg {
inline constexpr unsigned kLane0Enabled = 0;
inline constexpr unsigned kLane1Enabled = 1;
inline constexpr unsigned kLane0Requested = 8;
inline constexpr unsigned kLane1Requested = 9;
inline constexpr unsigned kGen3 = 13;
inline constexpr unsigned kUsb4Sideband = 16;
inline constexpr unsigned kTbt3 = 17;
inline constexpr RegValue kReset = 0x03F303;  // the tester's value before capabilities are set
inline constexpr unsigned kTesterLength = 3;  // width of the tester's own register 12
}  // namespace linkcfg

// TxFFE register (13), the same layout on both link partners. Bit numbers of
// lane 0; lane 1's field sits kLaneStride bits higher. The receiver half is
// written by the side that receives, the transmitter half by the other.
namespace txffe {
inline constexpr unsigned kLaneStride = 8;
inline constexpr unsigned kPresetShift = 0;  // requested preset, 4 bits (receiver)
inline constexpr unsigned kRxLocked = 4;
inline constexpr unsigned kRxActive = 5;
inline constexpr unsigned kClockSwitchDone = 6;
inline constexpr unsigned kNewRequest = 7;
inline constexpr unsigned kAppliedShift = 16;  // applied preset, 4 bits (transmitter)
inline constexpr unsigned kRequestDone = 22;
inline constexpr unsigned kTxActive = 23;
inline constexpr RegValue kPresetMask = 0xF;

constexpr unsigned bitOf(unsigned bit, unsigned lane) { return bit + lane * kLaneStride; }
constexpr RegValue flag(unsigned bit, unsigned lane) { return RegValue{1} << bitOf(bit, lane); }
constexpr bool test(RegValue v, unsigned bit, unsigned lane) {
    return ((v >> bitOf(bit, lane)) & 1) != 0;
}
// A preset field (kPresetShift or kAppliedShift) of a lane.
constexpr unsigned preset(RegValue v, unsigned shift, unsigned lane) {
    return static_cast<unsigned>((v >> bitOf(shift, lane)) & kPresetMask);
}
constexpr RegValue presetField(unsigned preset, unsigned shift, unsigned lane) {
    return (RegValue{preset} & kPresetMask) << bitOf(shift, lane);
}
}  // namespace txffe

// The compliance metadata word (TXCM, RXCM, SBER, EEIT): an operation fills
// the leading fields it needs and leaves the rest 0.
namespace compliance {
inline constexpr BitField kPort{0, 6};  // 0 when the target is a retimer
inline constexpr BitField kLane{6, 3};
inline constexpr BitField kPattern{9, 4};
inline constexpr BitField kPreset{13, 4};
inline constexpr BitField kModification{17, 1};
inline constexpr BitField kDeemphasis{18, 1};
inline constexpr BitField kPreshoot{19, 1};
inline constexpr unsigned kBothLanes = 7;  // lane field: both lanes, never swapped
}  // namespace compliance

// Data register after EBER (kUnits, kErrors) and BBER/RBER (kUnits,
// kBurstResets, kBurstErrors).
namespace ber {
inline constexpr BitField kUnits{0, 48};  // received 32-bit units
inline constexpr BitField kErrors{48, 16};
inline constexpr BitField kBurstResets{48, 16};
inline constexpr BitField kBurstErrors{64, 32};
}  // namespace ber

// Lane margining: RDCP's capability value (data register, 8 bytes), RHMG's
// result (data register, 8 bytes; bits 0-10 echo its metadata), RSMG's
// result and RDSW's error counters (metadata register).
namespace margin {
inline constexpr BitField kMode{0, 2};
inline constexpr BitField kTwoLane{2, 1};
inline constexpr BitField kIndependentHighLow{3, 2};
inline constexpr BitField kTimeMargining{5, 1};
inline constexpr BitField kVoltageSteps{6, 7};
inline constexpr BitField kMaxVoltageOffset{13, 6};
inline constexpr BitField kOptionalRange{19, 1};
inline constexpr BitField kOptionalVoltageSteps{20, 7};
inline constexpr BitField kOptionalMaxVoltageOffset{32, 8};
inline constexpr BitField kDestructiveTime{40, 1};
inline constexpr BitField kIndependentLeftRight{41, 2};
inline constexpr BitField kTimeSteps{43, 5};
inline constexpr BitField kMaxTimeOffset{48, 5};
inline constexpr BitField kMinBerContour{53, 5};
inline constexpr BitField kMaxBerContour{58, 5};

inline constexpr BitField kHwMetadata{0, 11};  // RHMG metadata as the result echoes it
// RHMG result margins, 7 bits each (bit 7 above each: beyond the maximum).
inline constexpr BitField kLane0High{32, 7};
inline constexpr BitField kLane0Low{40, 7};
inline constexpr BitField kLane1High{48, 7};
inline constexpr BitField kLane1Low{56, 7};

inline constexpr BitField kSwEnabled{4, 1};  // RSMG result: margin tests enabled
inline constexpr BitField kSwErrorsLane0{0, 4};
inline constexpr BitField kSwErrorsLane1{4, 4};

// The RHMG and RSMG metadata words, which their results echo (RSMG's with
// kSwEnabled in bit 4). Lane select 0, 1 or 7 (both lanes).
inline constexpr BitField kLaneSelect{0, 3};
inline constexpr BitField kTimingTest{3, 1};     // 1 timing, 0 voltage
inline constexpr BitField kHighRightSide{4, 1};  // 1 high/right, 0 low/left
inline constexpr BitField kHwBerContour{5, 5};
inline constexpr BitField kHwOptionalRange{10, 1};
inline constexpr BitField kSwOptionalRange{5, 1};
inline constexpr BitField kSwOffset{6, 7};
inline constexpr BitField kSwErrorCounter{13, 2};  // 0 NOP, 1 CLEAR, 2 START, 3 STOP
// RHMG result: the bit above each margin, set when the margin ran past the
// largest offset.
inline constexpr BitField kLane0HighExceeds{39, 1};
inline constexpr BitField kLane0LowExceeds{47, 1};
inline constexpr BitField kLane1HighExceeds{55, 1};
inline constexpr BitField kLane1LowExceeds{63, 1};
}  // namespace margin

// The router's vendor PHY behind "phyr"/"phyw": 32-bit registers, lane n's
// block at n x kLaneBlock. The data register carries address and value.
namespace phy {
inline constexpr BitField kAddress{0, 32};
inline constexpr BitField kValue{32, 32};
inline constexpr std::uint32_t kLaneBlock = 0x1000;
inline constexpr std::uint32_t kReceivedLow = 0x3A4;
inline constexpr std::uint32_t kReceivedHigh = 0x3A8;
inline constexpr std::uint32_t kErrorsLow = 0x3B0;
inline constexpr std::uint32_t kErrorsHigh = 0x3B4;
inline constexpr std::uint32_t kLockStatus = 0x3D8;
inline constexpr BitField kLockState{7, 2};  // 1 locked, 3 lock failed
}  // namespace phy

}  // namespace tarvex::sb
