#pragma once
// Sideband frame builders: LT (3 bytes), AT/RT register transactions with
// byte doubling and CRC-16/MODBUS, and the RT broadcast. A builder makes one
// frame and keeps nothing that matters afterwards; it never touches an adapter.
#include <cstdint>
#include <optional>

#include "transport/reg_value.h"

namespace tarvex {

class Base_Packet {
public:
    static constexpr std::uint8_t DLE = 0xFE;
    static constexpr std::uint8_t ETX = 0x40;
    static constexpr std::uint8_t StartLT = 2;
    static constexpr std::size_t RT_BroadcastPacketSize = 8;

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
    static constexpr std::uint8_t Command = 0x05;
    static constexpr std::uint8_t Response = 0x04;

    Bytes readCmd(unsigned addr, unsigned dataLength = 4);
    Bytes readResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
    Bytes writeCmd(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
    Bytes writeResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength = 4);
};

class RT_Packet : public ATRT {
public:
    static constexpr std::uint8_t commandStx(unsigned index) { return 0x41 + 2 * (index & 0xF); }
    static constexpr std::uint8_t responseStx(unsigned index) { return 0x40 + 2 * (index & 0xF); }
    static constexpr std::uint8_t BroadcastStx = 0x61;

    Bytes readCmd(unsigned index, unsigned addr, unsigned dataLength = 4);
    Bytes readResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                   unsigned dataLength = 4);
    Bytes writeCmd(unsigned index, unsigned addr, std::optional<RegValue> data,
                   unsigned dataLength = 4);
    Bytes writeResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                    unsigned dataLength = 4);
    Bytes sendBroadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled, bool TBT3);
};

}  // namespace tarvex
