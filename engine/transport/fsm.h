#pragma once
// The receive state machine: every byte from the adapter goes through
// checkByte() in order, on the receive thread. It records link transactions
// and the retimer count, answers the DUT's register requests from the
// register image, and stores the DUT's responses in the image's slots (which
// wakes a waiting request). Nothing received can make it fail or grow: bad
// frames are dropped as they are recognised.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "transport/frames.h"
#include "transport/register_image.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

class FSM : public Base_Packet {
public:
    enum class State { Idle, DLE1, LT, ATRT, DLE2 };
    // Sends one whole answer frame (the connection's uartTx).
    using Transmit = std::function<void(const Bytes&)>;

    static constexpr unsigned StartAT = sb::kStartAT;
    static constexpr unsigned StartRT = sb::kStartRT;
    static constexpr unsigned RegisterTransactionLimit = sb::kRegisterBodyLimit;
    static constexpr unsigned BroadcastLimit = sb::kBroadcastBodyLimit;

    // `regs` and `out` must outlive the machine. Debug lines (-U Commands) go
    // to `out`, each written whole and flushed.
    FSM(LocalSbRegs& regs, Transmit transmit, bool debugprint_UartCommands, std::ostream& out);
    FSM(LocalSbRegs& regs, Transmit transmit, bool debugprint_UartCommands = false);

    void checkByte(std::uint8_t rxByte);
    State state() const { return state_; }

private:
    void Idle(std::uint8_t b);
    void DLE1(std::uint8_t b);
    void LT(std::uint8_t b);
    void ATRT(std::uint8_t b);
    void DLE2(std::uint8_t b);

    // Starts a frame when b is a start symbol; false when none starts.
    bool decodeStart(std::uint8_t b);
    void collect(std::uint8_t b);
    void recordLT();
    void endOfFrame();
    void handleWriteCommand(unsigned reg, unsigned len, RegValue data, Bytes dataBytes);
    void handleReadCommand(unsigned reg, unsigned len, std::size_t dataBytes);

    void answerEmptyWrite(unsigned reg);
    void answerWrite(unsigned reg, std::optional<RegValue> data, unsigned size);
    void answerRead(unsigned reg, RegValue value, unsigned size);
    bool answersAsAT() const;
    void print(const std::string& line);

    LocalSbRegs& regs_;
    Transmit transmit_;
    bool debugCommands_;
    std::ostream& out_;

    State state_ = State::Idle;
    std::uint8_t LSESymbol = 0;
    unsigned LSELane = 0;
    bool CmdNotResp = false;
    bool Broadcast = false;
    const char* transaction = "";
    unsigned index = 0;
    unsigned count = 0;
    unsigned MaxTransactionSize = RegisterTransactionLimit;
    Bytes dataArray;
};

}  // namespace tarvex
