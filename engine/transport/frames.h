#pragma once
// Sideband frame builders: LT (3 bytes), AT/RT register transactions with
// byte doubling and CRC-16/MODBUS, and the RT broadcast. A builder makes one
// frame and keeps nothing that matters afterwards; it never touches an adapter.
// The free functions below frame and unframe whole AT/RT frames for those
// that build or check frames outside the builders (the bench, the tests).
#include <cstdint>
#include <optional>

#include "transport/reg_value.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

class Base_Packet {
public:
    static constexpr std::uint8_t DLE = sb::kDLE;
    static constexpr std::uint8_t ETX = sb::kETX;
    static constexpr std::uint8_t StartLT = sb::kStartLT;
    static constexpr std::size_t RT_BroadcastPacketSize = sb::kBroadcastFrameSize;

    // Feeds one byte into the running CRC; init first resets it to 0xFFFF.
    // Afterwards LCRC/HCRC hold the bytes a frame would carry.
    void crc16(std::uint8_t rxByte, bool init = false);
    static std::uint16_t crc16Of(const std::uint8_t* data, std::size_t n);

    std::uint16_t crc = 0xFFFF;
    std::uint8_t LCRC = 0xFF;
    std::uint8_t HCRC = 0xFF;
    std::uint8_t STX = 0;
    std::uint8_t LSE = 0;
};

class LT_Packet : public Base_Packet {
public:
    Bytes sendResume(unsigned LSELane);
    Bytes sendFall(unsigned LSELane);
    Bytes sendLRoff();

private:
    Bytes frame(unsigned lane, unsigned symbol);
};

class ATRT : public Base_Packet {
protected:
    Bytes read(unsigned addr, unsigned dataLength);
    Bytes write(unsigned addr, std::optional<RegValue> data, unsigned dataLength,
                bool CmdNotResp = true);
    Bytes makePacket(const Bytes& body);
};

class AT_Packet : public ATRT {
public:
    static constexpr std::uint8_t Command = sb::kAtCommand;
    static constexpr std::uint8_t Response = sb::kAtResponse;

    Bytes readCmd(unsigned addr, unsigned dataLength = 4);
    Bytes readResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
    Bytes writeCmd(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
    Bytes writeResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
};

class RT_Packet : public ATRT {
public:
    static constexpr std::uint8_t commandStx(unsigned index) { return sb::rtCommand(index); }
    static constexpr std::uint8_t responseStx(unsigned index) { return sb::rtResponse(index); }
    static constexpr std::uint8_t BroadcastStx = sb::broadcastStx(0);

    Bytes readCmd(unsigned index, unsigned addr, unsigned dataLength = 4);
    Bytes readResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                   unsigned dataLength = 4);
    Bytes writeCmd(unsigned index, unsigned addr, std::optional<RegValue> data,
                   unsigned dataLength = 4);
    Bytes writeResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                    unsigned dataLength = 4);
    Bytes sendBroadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled, bool TBT3);
};

// CRC-16/MODBUS over a start symbol and the body after it; 0 over a body
// that ends in its own CRC bytes.
std::uint16_t frameCrc(std::uint8_t stx, const Bytes& body);
// An AT/RT frame: DLE, stx, body and CRC with doubling, DLE, ETX. The second
// form carries the given CRC instead of the right one.
Bytes registerFrame(std::uint8_t stx, const Bytes& body);
Bytes registerFrame(std::uint8_t stx, const Bytes& body, std::uint16_t crc);

// One whole AT/RT frame taken apart: doubling undone, CRC checked and cut.
struct RegisterFrame {
    std::uint8_t stx = 0;
    Bytes body;  // address, command byte, data

    unsigned addr() const { return body.empty() ? 0 : body[0]; }
    bool write() const { return body.size() > 1 && sb::isWrite(body[1]); }
    unsigned len() const { return body.size() > 1 ? sb::lengthOf(body[1]) : 0; }
    // The data bytes as a number, least significant first.
    RegValue value() const {
        return body.size() > 2 ? fromLittleEndian(body.data() + 2, body.size() - 2) : 0;
    }
};
// nullopt unless `frame` is exactly one well-formed frame with a good CRC
// and at least an address and a command byte.
std::optional<RegisterFrame> parseRegisterFrame(const Bytes& frame);

}  // namespace tarvex
