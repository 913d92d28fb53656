/*
 * Builds sideband frames as byte vectors and takes register frames apart again. The AT and RT
 * builders choose a start symbol, store it in STX and pass through read or write to makePacket,
 * which runs the CRC over start symbol and body and leaves the framing to registerFrame. STX must
 * therefore be set before read, write or makePacket is called. parseRegisterFrame is the reverse
 * of registerFrame and relies on the same CRC.
 */
#include "transport/frames.h"

namespace tarvex {

void Base_Packet::crc16(std::uint8_t rxByte, bool init) {
    if (init) crc = 0xFFFF;
    crc ^= rxByte;
    // One step of the bit-reversed CRC, lowest bit first, which is why the low CRC byte is sent
    // first.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    LCRC = static_cast<std::uint8_t>(crc & 0xFF);
    HCRC = static_cast<std::uint8_t>(crc >> 8);
}

// An empty input returns the initial 0xFFFF.
std::uint16_t Base_Packet::crc16Of(const std::uint8_t* data, std::size_t n) {
    Base_Packet p;
    for (std::size_t i = 0; i < n; ++i) p.crc16(data[i], i == 0);
    return p.crc;
}

Bytes LT_Packet::frame(unsigned lane, unsigned symbol) {
    LSE = sb::ltStart(lane, symbol);
    // The third byte is the complement of the second; the receiver accepts the LT only if the two
    // match.
    return {DLE, LSE, static_cast<std::uint8_t>(~LSE)};
}

Bytes LT_Packet::sendResume(unsigned LSELane) { return frame(LSELane, sb::kLtResume); }
Bytes LT_Packet::sendFall(unsigned LSELane) { return frame(LSELane, sb::kLtFall); }
Bytes LT_Packet::sendLRoff() { return frame(0, sb::kLtLRoff); }

Bytes ATRT::read(unsigned addr, unsigned dataLength) {
    return makePacket({static_cast<std::uint8_t>(addr), sb::commandByte(false, dataLength)});
}

// CmdNotResp lands in the command byte as its write mark: readResp passes false although it
// carries data, and writeResp passes true although it is a response. Without data, or with length
// 0, the body ends after the command byte.
Bytes ATRT::write(unsigned addr, std::optional<RegValue> data, unsigned dataLength,
                  bool CmdNotResp) {
    Bytes body{static_cast<std::uint8_t>(addr), sb::commandByte(CmdNotResp, dataLength)};
    // The count is read back from the command byte, so the data agrees with the length the frame
    // announces.
    if (data && dataLength > 0) appendLittleEndian(body, *data, sb::lengthOf(body[1]));
    return makePacket(body);
}

Bytes ATRT::makePacket(const Bytes& body) {
    crc16(STX, true);
    for (std::uint8_t b : body) crc16(b);
    return registerFrame(STX, body, crc);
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
    const sb::BroadcastParams params{Lane0Enabled, Lane1Enabled, Gen3Enabled, TBT3};
    // No broadcast carries a DLE in its payload or CRC, so it is always 8 bytes.
    return makePacket({params.first(), params.second()});
}

std::uint16_t frameCrc(std::uint8_t stx, const Bytes& body) {
    Base_Packet p;
    p.crc16(stx, true);
    for (std::uint8_t b : body) p.crc16(b);
    return p.crc;
}

Bytes registerFrame(std::uint8_t stx, const Bytes& body) {
    return registerFrame(stx, body, frameCrc(stx, body));
}

Bytes registerFrame(std::uint8_t stx, const Bytes& body, std::uint16_t crc) {
    Bytes out{sb::kDLE, stx};
    // Worst case: every body byte doubled, two bytes in front, four for a doubled CRC and two at
    // the end.
    out.reserve(body.size() * 2 + 8);
    // Doubling keeps a data or CRC byte equal to DLE from looking like the frame's end. The CRC
    // itself is taken over the undoubled bytes.
    auto put = [&out](std::uint8_t b) {
        out.push_back(b);
        if (b == sb::kDLE) out.push_back(b);
    };
    for (std::uint8_t b : body) put(b);
    put(static_cast<std::uint8_t>(crc & 0xFF));
    put(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(sb::kDLE);
    out.push_back(sb::kETX);
    return out;
}

std::optional<RegisterFrame> parseRegisterFrame(const Bytes& f) {
    // DLE, STX, address, command, two CRC bytes, DLE, ETX at the least.
    const std::size_t n = f.size();
    if (n < 8 || f[0] != sb::kDLE || f[n - 2] != sb::kDLE || f[n - 1] != sb::kETX)
        return std::nullopt;
    RegisterFrame out;
    out.stx = f[1];
    for (std::size_t i = 2; i + 2 < n; ++i) {
        out.body.push_back(f[i]);
        // At i = n - 3 the next byte is the closing DLE, which must not be taken for the second
        // half of a pair.
        if (f[i] == sb::kDLE) {
            // Only a doubled DLE may stand inside a frame.
            if (i + 3 >= n || f[i + 1] != sb::kDLE) return std::nullopt;
            ++i;
        }
    }
    // Undoubling can shrink an 8-byte frame to three body bytes, so the size is tested again.
    // Running the CRC over the body with its own CRC bytes gives 0 when it is intact.
    if (out.body.size() < 2 + sb::kCrcSize || frameCrc(out.stx, out.body) != 0) return std::nullopt;
    out.body.resize(out.body.size() - sb::kCrcSize);
    return out;
}

}  // namespace tarvex
