#include "wire.h"

#include "transport/frames.h"

namespace tarvex::test {

Bytes frame(std::uint8_t stx, const Bytes& body) {
    Base_Packet crc;
    crc.crc16(stx, true);
    for (auto b : body) crc.crc16(b);
    Bytes out{0xFE, stx};
    auto put = [&out](std::uint8_t b) {
        out.push_back(b);
        if (b == 0xFE) out.push_back(b);
    };
    for (auto b : body) put(b);
    put(crc.LCRC);
    put(crc.HCRC);
    out.push_back(0xFE);
    out.push_back(0x40);
    return out;
}

std::optional<Request> parseRequest(const Bytes& f) {
    if (f.size() < 8 || f[0] != 0xFE || f[f.size() - 2] != 0xFE || f.back() != 0x40)
        return std::nullopt;
    Bytes body;
    for (std::size_t i = 2; i + 2 < f.size(); ++i) {
        body.push_back(f[i]);
        if (f[i] == 0xFE) {
            if (i + 3 >= f.size() || f[i + 1] != 0xFE) return std::nullopt;
            ++i;
        }
    }
    if (body.size() < 4) return std::nullopt;
    Base_Packet crc;
    crc.crc16(f[1], true);
    for (auto b : body) crc.crc16(b);
    if (crc.crc != 0) return std::nullopt;
    Request r;
    r.stx = f[1];
    r.addr = body[0];
    r.write = body[1] & 0x80;
    r.len = body[1] & 0x7F;
    r.data = fromLittleEndian(body.data() + 2, body.size() - 4);
    return r;
}

}  // namespace tarvex::test
