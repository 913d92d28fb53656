#pragma once
// Frames as the far end of the sideband sees them: build any AT/RT frame,
// and decode a request the engine sent.
#include <cstdint>
#include <optional>

#include "transport/reg_value.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::test {

// A register request as the engine sends it (one frame, byte doubling undone).
struct Request {
    std::uint8_t stx = 0;
    unsigned addr = 0;
    bool write = false;
    unsigned len = 0;
    RegValue data = 0;
    bool at() const { return stx == sb::kAtCommand; }
    unsigned rtIndex() const { return static_cast<unsigned>(sb::kStartIndex.get(stx)); }
};
std::optional<Request> parseRequest(const Bytes& frame);

// An AT or RT frame with any start symbol and body (CRC and doubling added).
Bytes frame(std::uint8_t stx, const Bytes& body);

}  // namespace tarvex::test
