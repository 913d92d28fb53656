/*
 * Decodes the incoming sideband stream one byte at a time and acts on each complete frame.
 * checkByte passes the byte to the handler of the current state; decodeStart recognises a start
 * symbol and resets the collection, collect gathers undoubled bytes under a running CRC, and
 * endOfFrame judges the result. LT events, broadcasts and responses are recorded in the register
 * object, while commands are carried out on it and answered through the transmit callback. What
 * decodeStart noted about the frame (transaction, index, CmdNotResp, Broadcast) holds until the
 * next start symbol and also decides the form of the answer.
 */
#include "transport/fsm.h"

#include <algorithm>
#include <iostream>

namespace tarvex {

namespace {

// Keeps the n lowest bytes: n = 2 gives the mask 0xFFFF, n = 0 gives 0. From 16 bytes on the value
// is returned whole, because the shift would reach 128 bits.
RegValue lowBytes(RegValue v, unsigned n) {
    if (n >= 16) return v;
    return v & ((RegValue{1} << (8 * n)) - 1);
}

const char* truth(bool b) { return b ? "True" : "False"; }

}  // namespace

FSM::FSM(LocalSbRegs& regs, Transmit transmit, bool debugprint_UartCommands, std::ostream& out)
    : regs_(regs),
      transmit_(std::move(transmit)),
      debugCommands_(debugprint_UartCommands),
      out_(out) {
    // Room for the start symbol plus the limit and one more byte, since the handlers still collect
    // while count equals the limit.
    dataArray.reserve(RegisterTransactionLimit + 2);
}

FSM::FSM(LocalSbRegs& regs, Transmit transmit, bool debugprint_UartCommands)
    : FSM(regs, std::move(transmit), debugprint_UartCommands, std::cout) {}

void FSM::checkByte(std::uint8_t rxByte) {
    switch (state_) {
        case State::Idle:
            Idle(rxByte);
            break;
        case State::DLE1:
            DLE1(rxByte);
            break;
        case State::LT:
            LT(rxByte);
            break;
        case State::ATRT:
            ATRT(rxByte);
            break;
        case State::DLE2:
            DLE2(rxByte);
            break;
    }
}

void FSM::Idle(std::uint8_t b) {
    if (b == DLE) state_ = State::DLE1;
}

// A byte that opens no frame ends the attempt, except another DLE, which may be the one that
// precedes the start symbol.
void FSM::DLE1(std::uint8_t b) {
    if (decodeStart(b)) return;
    state_ = (b == DLE) ? State::DLE1 : State::Idle;
}

void FSM::LT(std::uint8_t b) {
    if (b == DLE) {
        state_ = State::DLE1;  // the LT was cut short by a new frame
        return;
    }
    // An LT counts only when its last byte is the complement of its start symbol; otherwise it is
    // dropped without a message.
    if (b == static_cast<std::uint8_t>(~LSE)) recordLT();
    state_ = State::Idle;
}

// A DLE is not collected here, because only the next byte tells whether it is data, the end of the
// frame or the start of another.
void FSM::ATRT(std::uint8_t b) {
    if (b == DLE) {
        state_ = State::DLE2;
    } else if (count <= MaxTransactionSize) {
        collect(b);
    } else {
        state_ = State::Idle;  // too long: dropped
    }
}

void FSM::DLE2(std::uint8_t b) {
    if (b == ETX) {
        // Back to Idle before the frame is handled, so the decoder is ready for the next one
        // whichever way endOfFrame returns.
        state_ = State::Idle;
        endOfFrame();
    } else if (b == DLE && count <= MaxTransactionSize) {
        collect(DLE);  // a doubled 0xFE counts once
        // A single DLE followed by a start symbol abandons the unfinished frame and begins the new
        // one; anything else drops the frame.
        state_ = State::ATRT;
    } else if (!decodeStart(b)) {
        state_ = State::Idle;
    }
}

// Returns false without touching any field when the byte opens no known frame, so the caller
// decides the next state. An LT leaves the collection and the CRC alone, as it uses neither.
bool FSM::decodeStart(std::uint8_t b) {
    const auto type = static_cast<unsigned>(sb::kStartType.get(b));
    const bool bit5 = sb::kStartBroadcast.test(b);
    const bool bit0 = sb::kStartCommand.test(b);
    const auto bits4to1 = static_cast<unsigned>(sb::kStartIndex.get(b));

    if (type == StartLT) {
        state_ = State::LT;
        transaction = "LT";
        LSE = b;
        LSESymbol = static_cast<std::uint8_t>(sb::kStartSymbol.get(b));
        LSELane = sb::kStartLane.test(b);
        return true;
    }
    if (type == StartAT && bits4to1 == sb::kAtIndex) {
        CmdNotResp = bit0;
        Broadcast = false;
        transaction = CmdNotResp ? "AT" : "AT Response";
        index = 0;
        MaxTransactionSize = RegisterTransactionLimit;
    } else if (type == StartRT && bit5 && bit0) {
        CmdNotResp = true;
        Broadcast = true;
        transaction = "RT Broadcast";
        index = bits4to1;
        MaxTransactionSize = BroadcastLimit;
    } else if (type == StartRT && !bit5 && bits4to1 == 0 && bit0) {
        // An RT command is taken only with index 0; responses and broadcasts may carry any index.
        CmdNotResp = true;
        Broadcast = false;
        transaction = "RT";
        index = 0;
        MaxTransactionSize = RegisterTransactionLimit;
    } else if (type == StartRT && !bit0) {
        CmdNotResp = false;
        Broadcast = false;
        transaction = "RT Response";
        index = bits4to1;
        MaxTransactionSize = RegisterTransactionLimit;
    } else {
        return false;
    }
    state_ = State::ATRT;
    // count leaves out the start symbol, but dataArray and the CRC begin with it, because the
    // sender's CRC covers it too.
    count = 0;
    dataArray.assign(1, b);
    crc16(b, true);
    return true;
}

// Sees each doubled DLE once, matching the sender, whose CRC is also taken before doubling. The
// frame's two CRC bytes pass through here as well, which brings crc to 0 for an intact frame.
void FSM::collect(std::uint8_t b) {
    ++count;
    dataArray.push_back(b);
    crc16(b);
}

void FSM::recordLT() {
    const std::string lane = std::to_string(LSELane);
    switch (LSESymbol) {
        case sb::kLtFall:
            regs_.setLtFlag(LtEvent::Fall, LSELane);
            print("Rx UART: LT_Fall Transaction arrived (Lane" + lane + " Disable event)");
            break;
        case sb::kLtResume:
            regs_.setLtFlag(LtEvent::Resume, LSELane);
            print("Rx UART: LT_Resume Transaction arrived (USB4 Port Lane" + lane +
                  " started USB4 transmission)");
            break;
        case sb::kLtLRoff:
            regs_.setLtFlag(LtEvent::LRoff, LSELane);
            print("Rx UART: LT_LRoff Transaction arrived (disconnect or System Sleep state)");
            break;
        default:
            break;
    }
}

void FSM::endOfFrame() {
    // A damaged frame is only printed: nothing is stored and no answer goes out.
    if (crc != 0) {
        print(std::string("UART CRC ERROR: ") + transaction +
              " Transaction: " + byteNotation(dataArray) + "   CRC:" + std::to_string(crc));
        return;
    }
    // Payload: the collected bytes without the start symbol and the two CRC bytes.
    constexpr std::size_t kFraming = 1 + sb::kCrcSize;
    const std::uint8_t* payload = dataArray.data() + 1;
    // The test prevents the unsigned subtraction from wrapping. For example, a start symbol,
    // address, command byte, four data bytes and two CRC bytes make 9 collected bytes, so
    // payloadSize is 6 and dataCount 4.
    const std::size_t payloadSize = dataArray.size() >= kFraming ? dataArray.size() - kFraming : 0;
    const unsigned reg = payloadSize > 0 ? payload[0] : 0;

    if (payloadSize < 2) {
        print(std::string("Rx UART ERROR: Not enough Data Symbols; ") + transaction +
              " Transaction returns None");
        answerEmptyWrite(reg);
        return;
    }
    const unsigned len = sb::lengthOf(payload[1]);
    const bool write = sb::isWrite(payload[1]);
    const std::uint8_t* dataBytes = payload + 2;
    const std::size_t dataCount = payloadSize - 2;
    const RegValue data = fromLittleEndian(dataBytes, dataCount);
    // Judged and shown over every data byte, also those beyond RegValue's width.
    const bool dataIsZero =
        std::all_of(dataBytes, dataBytes + dataCount, [](std::uint8_t b) { return b == 0; });
    const std::string dataHex = hexOfLittleEndian(dataBytes, dataCount);
    const std::string W = write ? " Write " : " Read ";

    // A broadcast is never answered; its index is recorded as the retimer count.
    if (Broadcast) {
        regs_.setRetimersCtr(index);
        print("Rx UART: Broadcast, Retimers:" + std::to_string(index));
        return;
    }
    if (CmdNotResp) {
        if (write)
            handleWriteCommand(reg, len, data, Bytes(dataBytes, dataBytes + dataCount));
        else
            handleReadCommand(reg, len, dataCount);
        return;
    }
    if (write) {
        // A write response reports success by zero data: handleWriteCommand itself answers a good
        // write with 0 over the register's size and a refused one with size 0. The response is
        // stored in either case, with the status beside it.
        const bool status = dataIsZero && len > 0;
        print(std::string("Rx UART: ") + transaction + W + " Reg:" + std::to_string(reg) +
              " Status:" + truth(status));
        regs_.storeWriteResponse({reg, data, len, status});
    } else {
        const bool status = len > 0;
        print(std::string("Rx UART: ") + transaction + W + "Reg:" + std::to_string(reg) +
              " (size=" + std::to_string(len) + ")" + " Value:" + dataHex +
              " Status:" + truth(status));
        regs_.storeReadResponse({reg, data, len, status});
    }
}

// Unknown register, excess length and read-only are tested in this order; the first that applies
// picks the message, and the answer is the same for all three. With size 0 the builder appends no
// data, so the 1 passed along never reaches the wire.
void FSM::handleWriteCommand(unsigned reg, unsigned len, RegValue data, Bytes dataBytes) {
    const std::string REG = std::to_string(reg);
    const std::string refused =
        std::string("Tx UART: ") + transaction + " Response Write  Returns 0x1 (size=0)";
    const auto r = regs_.reg(reg);
    if (!r) {
        print("Rx UART ERROR: Undefined Register" + REG);
        print(refused);
        answerWrite(reg, 1, 0);
        return;
    }
    if (len > r->size) {
        print("Rx UART ERROR: Wrond Data Length, Register" + REG);
        print(refused);
        answerWrite(reg, 1, 0);
        return;
    }
    if (r->RO) {
        print("Rx UART ERROR: Read Only Register " + REG);
        print(refused);
        answerWrite(reg, 1, 0);
        return;
    }
    // A short write keeps the register's upper bytes: with 0x11223344 stored and 0xAABB written at
    // length 2, cleared is 0x11220000 and the new value 0x1122AABB.
    const RegValue cleared = r->data & ~lowBytes(~RegValue{0}, len);
    const RegValue value = cleared | data;
    regs_.storeRegister(reg, {r->size, value, r->RO});
    // The new value over every written byte; the stored one keeps the low
    // 16, which covers every register of the image.
    const std::string dataHex = hexOfLittleEndian(dataBytes.data(), dataBytes.size());
    // Moved only after dataHex was made from it, then padded so that each of the 16 old bytes has
    // a counterpart in the loop.
    Bytes newValue = std::move(dataBytes);
    if (newValue.size() < 16) newValue.resize(16, 0);
    Bytes old;
    appendLittleEndian(old, cleared, 16);
    for (std::size_t i = 0; i < old.size(); ++i) newValue[i] |= old[i];

    const std::string kind = answersAsAT() ? "AT" : "RT";
    const std::string where =
        REG + (answersAsAT() ? std::string() : " Index:" + std::to_string(index));
    print("Rx UART: " + kind + " Command Write Reg:" + where + " Val:" + dataHex +
          " (size=" + std::to_string(len) + ")");
    print("Tx UART: " + kind + " Response Write Reg:" + where +
          " (size=" + std::to_string(r->size) + ") Done. (new value:" +
          hexOfLittleEndian(newValue.data(), newValue.size()) + ")");
    // The answer's size is that of the register, not the length written.
    answerWrite(reg, 0, r->size);
}

void FSM::handleReadCommand(unsigned reg, unsigned len, std::size_t dataBytes) {
    const std::string REG = std::to_string(reg);
    const auto r = regs_.reg(reg);
    if (!r) {
        print("Rx UART ERROR: Undefined Register" + REG);
        print(std::string("Tx UART: ") + transaction + " Read  Responses None (size=0)");
        answerEmptyWrite(reg);
        return;
    }
    // A read command carries no data of its own; one that does gets the empty answer, not the
    // value.
    if (dataBytes > 0) {
        print("Rx UART ERROR: RESPONSE_DATA arrived, " + REG);
        print(std::string("Tx UART: ") + transaction + " Read  Responses None");
        answerEmptyWrite(reg);
        return;
    }
    // The length asked for limits the value but not the answer: reading 2 bytes of a 4-byte
    // register holding 0x11223344 gives 0x3344, sent as four bytes with the upper two zero.
    const unsigned n = std::min(len, r->size);
    const RegValue value = lowBytes(r->data, n);

    const std::string kind = answersAsAT() ? "AT" : "RT";
    const std::string where =
        REG + (answersAsAT() ? std::string() : " Index:" + std::to_string(index));
    print("Rx UART: " + kind + " Command Read Reg:" + where + " (size=" + std::to_string(n) + ")");
    print("Tx UART: " + kind + " Response Read Reg:" + where + " Returns Data:" + hexValue(value) +
          " (size=" + std::to_string(r->size) + ")");
    answerRead(reg, value, r->size);
}

bool FSM::answersAsAT() const {
    // The string_view makes the comparisons below go by content, whatever pointer transaction
    // holds.
    const std::string_view t = transaction;
    return t == "AT" || t == "AT Response";
}

void FSM::answerEmptyWrite(unsigned reg) { answerWrite(reg, std::nullopt, 0); }

// Without data the frame ends after its command byte. Only RT answers carry the index, taken from
// the command's start symbol.
void FSM::answerWrite(unsigned reg, std::optional<RegValue> data, unsigned size) {
    transmit_(answersAsAT() ? AT_Packet().writeResp(reg, data, size)
                            : RT_Packet().writeResp(index, reg, data, size));
}

void FSM::answerRead(unsigned reg, RegValue value, unsigned size) {
    transmit_(answersAsAT() ? AT_Packet().readResp(reg, value, size)
                            : RT_Packet().readResp(index, reg, value, size));
}

void FSM::print(const std::string& line) {
    if (!debugCommands_) return;
    // The line and its newline are joined first and written in one piece.
    out_ << line + '\n';
    out_.flush();
}

}  // namespace tarvex
