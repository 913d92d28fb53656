#pragma once
// The DUT's receive side of the sideband: turns the engine's byte stream, in
// any chunking, into frames. Accepts what a tester sends and answers: LT
// frames, AT and RT register transactions (commands to any retimer index and
// responses) and RT broadcasts. Whatever forms no valid frame is reported as
// a bad frame with its bytes and a reason; nothing stops the parser.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "transport/frames.h"
#include "transport/reg_value.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::sim {

struct LtFrame {
    unsigned lane = 0;
    unsigned symbol = 0;  // 0 Fall, 2 Resume, 3 LRoff
    Bytes raw;
};

// AT or RT register transaction, or the RT broadcast. `body` holds address,
// command byte and data (doubling undone, no CRC); a broadcast's two
// parameter bytes.
struct RegFrame : RegisterFrame {
    bool at = false;
    bool command = false;
    bool broadcast = false;
    unsigned index = 0;  // RT index; the retimer count of a broadcast
    Bytes raw;

    std::string kind() const;  // "AT", "AT Response", "RT", "RT Response", "RT Broadcast"
};

struct BadFrame {
    Bytes raw;
    std::string reason;
};

using Received = std::variant<LtFrame, RegFrame, BadFrame>;

class SidebandParser {
public:
    using Sink = std::function<void(Received&&)>;
    explicit SidebandParser(Sink sink) : sink_(std::move(sink)) {}

    void feed(const std::uint8_t* data, std::size_t n);
    // Reports whatever is left over as a bad frame and starts afresh (a client
    // that went away mid-frame).
    void reset();

private:
    enum class State { Idle, DLE1, LT, ATRT, DLE2 };

    void byte(std::uint8_t b);
    bool startSymbol(std::uint8_t b);
    void bad(const std::string& reason);
    void flushJunk();
    void finishRegFrame();

    Sink sink_;
    State state_ = State::Idle;
    Bytes raw_;   // bytes of the frame being collected, as received
    Bytes junk_;  // bytes outside any frame
    RegFrame reg_;
    std::uint8_t lse_ = 0;
    std::size_t limit_ = sb::kRegisterBodyLimit;
};

// Wire helpers for the DUT's own frames.
// AT/RT framing with byte doubling; crcXor != 0 sends a deliberately wrong CRC.
Bytes frameRegister(std::uint8_t stx, const Bytes& body, std::uint16_t crcXor = 0);
// The DUT's RT broadcast: its start symbol carries the retimer count.
Bytes broadcastFrame(unsigned retimers, bool lane0, bool lane1, bool gen3, bool tbt3);

}  // namespace tarvex::sim
