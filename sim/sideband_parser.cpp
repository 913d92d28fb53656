#include "sideband_parser.h"

#include "transport/frames.h"

namespace tarvex::sim {

namespace {
constexpr std::uint8_t DLE = Base_Packet::DLE;
constexpr std::uint8_t ETX = Base_Packet::ETX;
}  // namespace

std::string RegFrame::kind() const {
    if (broadcast) return "RT Broadcast";
    if (at) return command ? "AT" : "AT Response";
    return command ? "RT" : "RT Response";
}

void SidebandParser::feed(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) byte(data[i]);
    if (state_ == State::Idle) flushJunk();
}

void SidebandParser::reset() {
    if (state_ != State::Idle) {
        junk_.insert(junk_.end(), raw_.begin(), raw_.end());
        raw_.clear();
    }
    state_ = State::Idle;
    if (!junk_.empty()) {
        sink_(BadFrame{std::move(junk_), "cut short"});
        junk_.clear();
    }
}

void SidebandParser::flushJunk() {
    if (junk_.empty()) return;
    sink_(BadFrame{std::move(junk_), "no frame"});
    junk_.clear();
}

void SidebandParser::bad(const std::string& reason) {
    flushJunk();
    sink_(BadFrame{std::move(raw_), reason});
    raw_.clear();
    state_ = State::Idle;
}

// Decodes a start symbol after a DLE; on success the new frame is begun.
bool SidebandParser::startSymbol(std::uint8_t b) {
    const unsigned type = b >> 6;
    reg_ = RegFrame{};
    if (type == Base_Packet::StartLT) {
        lse_ = b;
        state_ = State::LT;
    } else if (type == 0 && ((b >> 1) & 0xF) == 2) {
        reg_.at = true;
        reg_.command = b & 1;
        limit_ = kMaxBody;
        state_ = State::ATRT;
    } else if (type == 1 && (b & 0x20) && (b & 1)) {
        reg_.broadcast = true;
        reg_.command = true;
        reg_.index = (b >> 1) & 0xF;
        limit_ = kMaxBroadcast;
        state_ = State::ATRT;
    } else if (type == 1 && !(b & 0x20)) {
        reg_.command = b & 1;
        reg_.index = (b >> 1) & 0xF;
        limit_ = kMaxBody;
        state_ = State::ATRT;
    } else {
        return false;
    }
    reg_.stx = b;
    return true;
}

void SidebandParser::byte(std::uint8_t b) {
    switch (state_) {
    case State::Idle:
        if (b == DLE) {
            flushJunk();
            raw_ = {b};
            state_ = State::DLE1;
        } else {
            junk_.push_back(b);
        }
        return;
    case State::DLE1:
        if (b == DLE) {  // the earlier DLE started nothing
            junk_.insert(junk_.end(), raw_.begin(), raw_.end());
            raw_ = {b};
            return;
        }
        if (startSymbol(b)) {
            raw_.push_back(b);
        } else {
            raw_.push_back(b);
            junk_.insert(junk_.end(), raw_.begin(), raw_.end());
            raw_.clear();
            state_ = State::Idle;
        }
        return;
    case State::LT:
        if (b == DLE) {
            bad("broken lt");
            raw_ = {b};
            state_ = State::DLE1;
            return;
        }
        raw_.push_back(b);
        if (b == static_cast<std::uint8_t>(~lse_)) {
            LtFrame lt{(lse_ >> 5) & 1u, lse_ & 0xFu, std::move(raw_)};
            raw_.clear();
            state_ = State::Idle;
            sink_(std::move(lt));
        } else {
            bad("broken lt");
        }
        return;
    case State::ATRT:
        raw_.push_back(b);
        if (b == DLE) {
            state_ = State::DLE2;
        } else if (reg_.payload.size() <= limit_) {
            reg_.payload.push_back(b);
        } else {
            bad("too long");
        }
        return;
    case State::DLE2:
        if (b == ETX) {
            raw_.push_back(b);
            finishRegFrame();
        } else if (b == DLE) {
            raw_.push_back(b);
            if (reg_.payload.size() <= limit_) {
                reg_.payload.push_back(DLE);
                state_ = State::ATRT;
            } else {
                bad("too long");
            }
        } else {
            // The DLE closed nothing: a new frame may start right here.
            Bytes cut = std::move(raw_);
            raw_.clear();
            RegFrame saved = reg_;
            if (startSymbol(b)) {
                flushJunk();
                sink_(BadFrame{std::move(cut), "broken"});
                raw_ = {DLE, b};
            } else {
                reg_ = saved;
                raw_ = std::move(cut);
                raw_.push_back(b);
                bad("broken");
            }
        }
        return;
    }
}

void SidebandParser::finishRegFrame() {
    // reg_.payload holds the body and both CRC bytes.
    if (reg_.payload.size() < 2) {
        bad("short");
        return;
    }
    Base_Packet crc;
    crc.crc16(reg_.stx, true);
    for (auto c : reg_.payload) crc.crc16(c);
    if (crc.crc != 0) {
        bad("crc");
        return;
    }
    reg_.payload.resize(reg_.payload.size() - 2);
    reg_.raw = std::move(raw_);
    raw_.clear();
    state_ = State::Idle;
    RegFrame done = std::move(reg_);
    reg_ = RegFrame{};
    sink_(std::move(done));
}

Bytes frameRegister(std::uint8_t stx, const Bytes& body, std::uint16_t crcXor) {
    Base_Packet crc;
    crc.crc16(stx, true);
    for (auto c : body) crc.crc16(c);
    const std::uint16_t value = crc.crc ^ crcXor;
    Bytes out{DLE, stx};
    auto put = [&out](std::uint8_t c) {
        out.push_back(c);
        if (c == DLE) out.push_back(c);
    };
    for (auto c : body) put(c);
    put(static_cast<std::uint8_t>(value & 0xFF));
    put(static_cast<std::uint8_t>(value >> 8));
    out.push_back(DLE);
    out.push_back(ETX);
    return out;
}

Bytes broadcastFrame(unsigned retimers, bool lane0, bool lane1, bool gen3, bool tbt3) {
    const auto stx = static_cast<std::uint8_t>(RT_Packet::BroadcastStx + 2 * (retimers & 0xF));
    const auto p1 = static_cast<std::uint8_t>(0x09 + (tbt3 ? 16 : 0));
    const auto p2 = static_cast<std::uint8_t>(16 * (gen3 ? 2 : 1) + (lane1 ? 2 : 0) + (lane0 ? 1 : 0));
    return frameRegister(stx, {p1, p2});
}

}  // namespace tarvex::sim
