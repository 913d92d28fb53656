// Register access to the router (AT) and to retimers (RT), link transactions
// and the broadcast. A request waits on the register image's condition
// variable, so it takes its answer the moment the receive thread stores it.
#include <chrono>

#include "exits.h"
#include "transport/frames.h"
#include "transport/ftdi.h"

namespace tarvex {

namespace {

std::chrono::steady_clock::time_point responseDeadline() {
    return std::chrono::steady_clock::now() + seconds(FTDI::uartResponseTimeout);
}

std::string str(unsigned v) { return std::to_string(v); }

}  // namespace

void FTDI::sendCommandFrame(const Bytes& frame, const std::string& debugLine) {
    // The answer's debug lines must not overtake the request's.
    std::lock_guard order(ioOrder_);
    uartTx(frame);
    if (settings_.debugprint_UartCommands) printLine(debugLine);
}

RegValue FTDI::readRequest(bool rt, unsigned index, unsigned addr, unsigned size) {
    const std::string line =
        rt ? "Tx UART: RT Command Read Reg:" + str(addr) + " Index:" + str(index) +
                 " (size=" + str(size) + ")"
           : "Tx UART: AT Command Read Reg:" + str(addr) + " (size=" + str(size) + ")";
    const auto match = [addr](const ResponseSlot& s) {
        return s.addr == addr && s.size > 0 && s.Status;
    };
    for (int attempt = 0; attempt < requestAttempts; ++attempt) {
        sendCommandFrame(
            rt ? RT_Packet().readCmd(index, addr, size) : AT_Packet().readCmd(addr, size), line);
        if (auto r = localSbRegs_.takeReadResponse(match, responseDeadline())) return r->data;
    }
    directExit(std::string("\nERROR: Side Band ") + (rt ? "RT" : "AT") +
               " Read Request Timeout (addr:" + str(addr) + ")\n");
}

void FTDI::writeRequest(bool rt, unsigned index, unsigned addr, RegValue data, unsigned size) {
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
        if (localSbRegs_.takeWriteResponse(match, responseDeadline())) return;
    }
    directExit(std::string("\nERROR: Side Band ") + (rt ? "RT" : "AT") +
               " Write Request Timeout (addr:" + str(addr) + ")\n");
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
    const auto end = std::chrono::steady_clock::now() + seconds(checkTime);
    const auto match = [](const ResponseSlot& s) { return s.addr == 0 && s.size > 0 && s.Status; };
    while (std::chrono::steady_clock::now() < end) {
        sendCommandFrame(AT_Packet().readCmd(0, 4), "Tx UART: AT Command Read Reg:0 (size=4)");
        if (localSbRegs_.takeReadResponse(match, responseDeadline())) return true;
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
