/*
 * Builds and decodes test frames through the transport's own frame functions; bytes that
 * parseRegisterFrame() does not accept give nullopt, not a half-filled Request.
 */
#include "wire.h"

#include "transport/frames.h"

namespace tarvex::test {

Bytes frame(std::uint8_t stx, const Bytes& body) { return registerFrame(stx, body); }

std::optional<Request> parseRequest(const Bytes& f) {
    const auto parsed = parseRegisterFrame(f);
    if (!parsed) return std::nullopt;
    Request r;
    r.stx = parsed->stx;
    r.addr = parsed->addr();
    r.write = parsed->write();
    r.len = parsed->len();
    r.data = parsed->value();
    return r;
}

}  // namespace tarvex::test
