#include "transport/frames.h"

namespace tarvex {

void Base_Packet::crc16(std::uint8_t rxByte, bool init) {
    if (init) crc = 0xFFFF;
    crc ^= rxByte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    LCRC = static_cast<std::uint8_t>(crc & 0xFF);
    HCRC = static_cast<std::uint8_t>(crc >> 8);
}

std::uint16_t Base_Packet::crc16Of(const std::uint8_t* data, std::size_t n) {
    Base_Packet p;
    for (std::size_t i = 0; i < n; ++i) p.crc16(data[i], i == 0);
    return p.crc;
}

Bytes LT_Packet::frame(unsigned lane, unsigned symbol) {
    LSE = static_cast<std::uint8_t>((StartLT << 6) + 32 * (lane & 1) + (symbol & 0xF));
    return {DLE, LSE, static_cast<std::uint8_t>(~LSE)};
}

Bytes LT_Packet::sendResume(unsigned LSELane) { return frame(LSELane, 2); }
Bytes LT_Packet::sendFall(unsigned LSELane) { return frame(LSELane, 0); }
Bytes LT_Packet::sendLRoff() { return frame(0, 3); }

Bytes ATRT::read(unsigned addr, unsigned dataLength) {
    return makePacket({static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(dataLength & 0x7F)});
}

Bytes ATRT::write(unsigned addr, std::optional<RegValue> data, unsigned dataLength,
                  bool CmdNotResp) {
    Bytes body{static_cast<std::uint8_t>(addr),
               static_cast<std::uint8_t>((CmdNotResp ? 0x80 : 0) | (dataLength & 0x7F))};
    if (data && dataLength > 0) appendLittleEndian(body, *data, dataLength & 0x7F);
    return makePacket(body);
}

Bytes ATRT::makePacket(const Bytes& body) {
    Bytes out{DLE, STX};
    out.reserve(body.size() * 2 + 6);
    crc16(STX, true);
    auto put = [&out](std::uint8_t b) {
        out.push_back(b);
        if (b == DLE) out.push_back(b);
    };
    for (std::uint8_t b : body) {
        crc16(b);
        put(b);
    }
    const std::uint8_t lcrc = LCRC, hcrc = HCRC;
    put(lcrc);
    put(hcrc);
    out.push_back(DLE);
    out.push_back(ETX);
    return out;
}

Bytes AT_Packet::readCmd(unsigned addr, unsigned dataLength) {
    STX = Command;
    return read(addr, dataLength);
}
Bytes AT_Packet::readResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength) {
    STX = Response;
    return write(addr, data, dataLength, false);
}
Bytes AT_Packet::writeCmd(unsigned addr, std::optional<RegValue> data, unsigned dataLength) {
    STX = Command;
    return write(addr, data, dataLength, true);
}
Bytes AT_Packet::writeResp(unsigned addr, std::optional<RegValue> data, unsigned dataLength) {
    STX = Response;
    return write(addr, data, dataLength, true);
}

Bytes RT_Packet::readCmd(unsigned index, unsigned addr, unsigned dataLength) {
    STX = commandStx(index);
    return read(addr, dataLength);
}
Bytes RT_Packet::readResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                          unsigned dataLength) {
    STX = responseStx(index);
    return write(addr, data, dataLength, false);
}
Bytes RT_Packet::writeCmd(unsigned index, unsigned addr, std::optional<RegValue> data,
                          unsigned dataLength) {
    STX = commandStx(index);
    return write(addr, data, dataLength, true);
}
Bytes RT_Packet::writeResp(unsigned index, unsigned addr, std::optional<RegValue> data,
                           unsigned dataLength) {
    STX = responseStx(index);
    return write(addr, data, dataLength, true);
}

Bytes RT_Packet::sendBroadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled, bool TBT3) {
    STX = BroadcastStx;
    const auto p1 = static_cast<std::uint8_t>(0x09 + 16 * (TBT3 ? 1 : 0));
    const auto p2 = static_cast<std::uint8_t>(16 * (Gen3Enabled ? 2 : 1) + 2 * (Lane1Enabled ? 1 : 0) +
                                              (Lane0Enabled ? 1 : 0));
    crc16(STX, true);
    crc16(p1);
    crc16(p2);
    return {DLE, STX, p1, p2, LCRC, HCRC, DLE, ETX};
}

}  // namespace tarvex
