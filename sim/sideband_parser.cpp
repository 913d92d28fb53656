/*
 * Runs a byte-at-a-time state machine that hands LT, register and bad frames to the sink, and
 * builds outgoing register and broadcast frames. After a DLE, startSymbol picks the frame kind and
 * next state; finishRegFrame then checks and delivers a register frame. Meanwhile raw_ keeps the
 * bytes as received, reg_.body the undoubled content and junk_ what belongs to no frame. All of
 * this survives between feed calls.
 */
#include "sideband_parser.h"

#include "transport/frames.h"

namespace tarvex::sim {

namespace {
constexpr std::uint8_t DLE = sb::kDLE;
constexpr std::uint8_t ETX = sb::kETX;
}  // namespace

std::string RegFrame::kind() const {
    // Tested first because a broadcast also has command set and at clear, so it would otherwise be
    // named "RT".
    if (broadcast) return "RT Broadcast";
    if (at) return command ? "AT" : "AT Response";
    return command ? "RT" : "RT Response";
}

void SidebandParser::feed(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) byte(data[i]);
    // Junk is reported per call, but not while a frame is open: that frame may continue in the
    // next call.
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
    // Junk still held here arrived before the broken frame, so it is reported first.
    flushJunk();
    sink_(BadFrame{std::move(raw_), reason});
    raw_.clear();
    state_ = State::Idle;
}

// Decodes a start symbol after a DLE; on success the new frame is begun.
bool SidebandParser::startSymbol(std::uint8_t b) {
    const auto type = sb::kStartType.get(b);
    const bool command = sb::kStartCommand.test(b);
    const auto index = static_cast<unsigned>(sb::kStartIndex.get(b));
    // Clears the previous frame even when b is then rejected, so a caller that still needs reg_
    // must save it.
    reg_ = RegFrame{};
    if (type == sb::kStartLT) {
        lse_ = b;
        state_ = State::LT;
    } else if (type == sb::kStartAT && index == sb::kAtIndex) {
        reg_.at = true;
        reg_.command = command;
        limit_ = sb::kRegisterBodyLimit;
        state_ = State::ATRT;
    } else if (type == sb::kStartRT && sb::kStartBroadcast.test(b) && command) {
        reg_.broadcast = true;
        reg_.command = true;
        reg_.index = index;
        limit_ = sb::kBroadcastBodyLimit;
        state_ = State::ATRT;
    } else if (type == sb::kStartRT && !sb::kStartBroadcast.test(b)) {
        reg_.command = command;
        reg_.index = index;
        limit_ = sb::kRegisterBodyLimit;
        state_ = State::ATRT;
    } else {
        // Reached by an AT symbol with another index or a broadcast without the command bit.
        // state_ is unchanged, so the caller must set it.
        return false;
    }
    reg_.stx = b;
    return true;
}

void SidebandParser::byte(std::uint8_t b) {
    switch (state_) {
    case State::Idle:
        if (b == DLE) {
            // With x, DLE, y in one call and y no start symbol, x is reported here and DLE, y
            // together at the end of feed.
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
            // The DLE is left out of the broken frame because it may open the next one.
            bad("broken lt");
            raw_ = {b};
            state_ = State::DLE1;
            return;
        }
        raw_.push_back(b);
        // The third and last byte of an LT frame must be the complement of its start symbol: 0x81
        // would need 0x7E.
        if (b == static_cast<std::uint8_t>(~lse_)) {
            LtFrame lt{static_cast<unsigned>(sb::kStartLane.get(lse_)),
                       static_cast<unsigned>(sb::kStartSymbol.get(lse_)), std::move(raw_)};
            raw_.clear();
            state_ = State::Idle;
            sink_(std::move(lt));
        } else {
            bad("broken lt");
        }
        return;
    case State::ATRT:
        // Stored before any check, so a "too long" report includes the byte that went over.
        raw_.push_back(b);
        if (b == DLE) {
            state_ = State::DLE2;
        } else if (reg_.body.size() <= limit_) {
            reg_.body.push_back(b);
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
            if (reg_.body.size() <= limit_) {
                // DLE DLE on the wire is one data byte: body and the length limit count it once,
                // raw_ keeps both.
                reg_.body.push_back(DLE);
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
                // The DLE opens the new frame's bytes and also remains the last byte of the cut
                // one.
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
    // reg_.body still ends in both CRC bytes.
    if (reg_.body.size() < sb::kCrcSize) {
        bad("short");
        return;
    }
    // Running the CRC over the content plus its own CRC bytes gives zero for an intact frame.
    if (frameCrc(reg_.stx, reg_.body) != 0) {
        bad("crc");
        return;
    }
    reg_.body.resize(reg_.body.size() - sb::kCrcSize);
    reg_.raw = std::move(raw_);
    raw_.clear();
    state_ = State::Idle;
    // The parser is idle and reg_ empty before the sink runs, so the sink gets a frame that shares
    // nothing with the next.
    RegFrame done = std::move(reg_);
    reg_ = RegFrame{};
    sink_(std::move(done));
}

Bytes frameRegister(std::uint8_t stx, const Bytes& body, std::uint16_t crcXor) {
    // A nonzero mask flips at least one CRC bit, while zero leaves the computed CRC as it is.
    return registerFrame(stx, body, frameCrc(stx, body) ^ crcXor);
}

Bytes broadcastFrame(unsigned retimers, bool lane0, bool lane1, bool gen3, bool tbt3) {
    const sb::BroadcastParams params{lane0, lane1, gen3, tbt3};
    return registerFrame(sb::broadcastStx(retimers), {params.first(), params.second()});
}

}  // namespace tarvex::sim
