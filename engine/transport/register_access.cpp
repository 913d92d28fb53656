// Register access to the router (AT) and to retimers (RT), link transactions
// and the broadcast. A request waits on the register image's condition
// variable through the clock, so it takes its answer the moment the receive
// thread stores it, and a fake clock lets tests time out without waiting.
#include "transport/frames.h"
#include "transport/ftdi.h"

namespace tarvex {

namespace {

std::string str(unsigned v) { return std::to_string(v); }

// The debug line of a read request.
std::string readLine(bool rt, unsigned index, unsigned addr, unsigned size) {
    return rt ? "Tx UART: RT Command Read Reg:" + str(addr) + " Index:" + str(index) +
                    " (size=" + str(size) + ")"
              : "Tx UART: AT Command Read Reg:" + str(addr) + " (size=" + str(size) + ")";
}

}  // namespace

Clock::time_point FTDI::responseDeadline() const {
    return clock_->now() + seconds(uartResponseTimeout);
}

void FTDI::sendCommandFrame(const Bytes& frame, const std::string& debugLine) {
    raiseReceiveFailure();
    // The answer's debug lines must not overtake the request's.
    std::lock_guard order(ioOrder_);
    uartTx(frame);
    if (settings_.debugprint_UartCommands) printLocked(debugLine);
}

RegValue FTDI::readRequest(bool rt, unsigned index, unsigned addr, unsigned size) {
    const std::string line = readLine(rt, index, addr, size);
    const auto match = [addr](const ResponseSlot& s) {
        return s.addr == addr && s.size > 0 && s.Status;
    };
    for (int attempt = 0; attempt < requestAttempts; ++attempt) {
        sendCommandFrame(
            rt ? RT_Packet().readCmd(index, addr, size) : AT_Packet().readCmd(addr, size), line);
        if (auto r = localSbRegs_.takeReadResponse(match, responseDeadline(), *clock_))
            return r->data;
        raiseReceiveFailure();
    }
    fail(std::string("\nERROR: Side Band ") + (rt ? "RT" : "AT") +
         " Read Request Timeout (addr:" + str(addr) + ")\n" + readTimeoutHint_);
}

void FTDI::writeRequest(bool rt, unsigned index, unsigned addr, RegValue data, unsigned size,
                        bool opcode, bool* writtenAgain) {
    const std::string line = rt ? "Tx UART: RT Command Write Reg:" + str(addr) +
                                      " Index:" + str(index) + " ,data:" + hexValue(data) +
                                      " (size=" + str(size) + ")"
                                : "Tx UART: AT Command Write Reg:" + str(addr) +
                                      " ,data:" + hexValue(data) + " (size=" + str(size) + ")";
    const auto match = [addr](const ResponseSlot& s) {
        return s.addr == addr && s.data == 0 && s.size > 0 && s.Status;
    };
    for (int attempt = 0; attempt < requestAttempts; ++attempt) {
        sendCommandFrame(rt ? RT_Packet().writeCmd(index, addr, data, size)
                            : AT_Packet().writeCmd(addr, data, size),
                         line);
        if (localSbRegs_.takeWriteResponse(match, responseDeadline(), *clock_)) return;
        raiseReceiveFailure();
        if (!opcode) continue;
        // An opcode written twice starts its operation twice (a second
        // END_BER_TEST finds the count already ended), so find out first
        // whether this write took effect.
        if (opcodeWriteTookEffect(rt, index, addr, data, match)) return;
        // Lost, or only its acknowledgement was: no way to tell. Write again,
        // and let the caller judge what the operation returns.
        *writtenAgain = true;
    }
    fail(std::string("\nERROR: Side Band ") + (rt ? "RT" : "AT") +
         " Write Request Timeout (addr:" + str(addr) + ")\n");
}

// The DUT answers in order. So once it has answered a read sent now, an
// acknowledgement of the write that was only late has arrived too; and the
// register still holding the opcode shows the operation running. The read
// asks for kOpcodeProbeLength bytes, a length no other request uses, and is
// sent once and given time: a repeated request leaves its second answer in
// the slot, and a stale answer would end the wait before the late
// acknowledgement is in.
bool FTDI::opcodeWriteTookEffect(bool rt, unsigned index, unsigned addr, RegValue opcode,
                                 const LocalSbRegs::Match& acknowledged) {
    const auto probe = [addr](const ResponseSlot& s) {
        return s.addr == addr && s.size == kOpcodeProbeLength && s.Status;
    };
    sendCommandFrame(rt ? RT_Packet().readCmd(index, addr, kOpcodeProbeLength)
                        : AT_Packet().readCmd(addr, kOpcodeProbeLength),
                     readLine(rt, index, addr, kOpcodeProbeLength));
    const auto answer = localSbRegs_.takeReadResponse(
        probe, clock_->now() + seconds(uartResponseTimeout * kOpcodeProbeWait), *clock_);
    raiseReceiveFailure();
    if (localSbRegs_.takeWriteResponse(acknowledged, clock_->now(), *clock_)) return true;
    const RegValue shown = opcode & ((RegValue(1) << (8 * kOpcodeProbeLength)) - 1);
    return answer && answer->data == shown;
}

bool FTDI::writeOpcode(bool rt, unsigned index, unsigned addr, RegValue opcode, unsigned size) {
    bool writtenAgain = false;
    writeRequest(rt, index, addr, opcode, size, true, &writtenAgain);
    return writtenAgain;
}

RegValue FTDI::read_SB_AT(unsigned addr, unsigned size) {
    return readRequest(false, 0, addr, size);
}

RegValue FTDI::read_SB_RT(unsigned index, unsigned addr, unsigned size) {
    return readRequest(true, index, addr, size);
}

void FTDI::write_SB_AT(unsigned addr, RegValue data, unsigned size) {
    writeRequest(false, 0, addr, data, size);
}

void FTDI::write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size) {
    writeRequest(true, index, addr, data, size);
}

bool FTDI::check_SB_linkUp(double checkTime) {
    using Duration = Clock::duration;
    const Duration span = seconds(checkTime);
    const Duration timeout = seconds(uartResponseTimeout);
    const auto end = clock_->now() + span;
    // Each attempt waits one response timeout, so the time allows no more
    // than this many; the count also bounds a clock that stands still.
    const Duration::rep attempts =
        span > Duration::zero() ? (span + timeout - Duration{1}) / timeout : 0;
    const auto match = [](const ResponseSlot& s) {
        return s.addr == sb::kVendorIdReg && s.size > 0 && s.Status;
    };
    for (Duration::rep attempt = 0; attempt < attempts && clock_->now() < end; ++attempt) {
        sendCommandFrame(AT_Packet().readCmd(sb::kVendorIdReg, sb::kRegisterLength),
                         "Tx UART: AT Command Read Reg:0 (size=4)");
        if (localSbRegs_.takeReadResponse(match, responseDeadline(), *clock_)) return true;
        raiseReceiveFailure();
    }
    return false;
}

void FTDI::write_SB_LT_RESUME(unsigned lane) {
    sendCommandFrame(LT_Packet().sendResume(lane),
                     "Tx UART: LT_Resume Transaction sent (USB4 Port Lane" + str(lane) +
                         " started USB4 transmission)");
}

void FTDI::write_SB_LT_FALL(unsigned lane) {
    sendCommandFrame(LT_Packet().sendFall(lane),
                     "Tx UART: LT_Fall Transaction sent (Lane" + str(lane) + " Disable event)");
}

void FTDI::write_SB_LT_LROFF() {
    sendCommandFrame(LT_Packet().sendLRoff(),
                     "Tx UART: LT_LRoff Transaction sent (disconnect or System Sleep state)");
}

void FTDI::write_SB_RT_broadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled,
                                 bool TBT3) {
    sendCommandFrame(RT_Packet().sendBroadcast(Lane0Enabled, Lane1Enabled, Gen3Enabled, TBT3),
                     "Tx UART: Broadcast sent");
}

}  // namespace tarvex
