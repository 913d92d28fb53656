#pragma once
// What the DUT driver needs of the adapter connection: register access, link
// transactions, the fixture-controller commands, the break, close and the
// transport's error exit. FTDI implements it; driver unit tests script a fake.
// Called from the main thread only. Register reads/writes either return
// or end the run themselves (EngineExit), they never report a failure.
#include <optional>
#include <string>

#include "transport/reg_value.h"
#include "transport/register_image.h"

namespace tarvex {

// The DUT's identifiers as its router answered them ("0x1234", "0x5678").
struct DutIds {
    std::string vendorId;
    std::string deviceId;
};

class Sideband {
public:
    virtual ~Sideband() = default;

    virtual RegValue read_SB_AT(unsigned addr, unsigned size = 4) = 0;
    virtual RegValue read_SB_RT(unsigned index, unsigned addr, unsigned size = 4) = 0;
    virtual void write_SB_AT(unsigned addr, RegValue data, unsigned size = 4) = 0;
    virtual void write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size = 4) = 0;
    virtual bool check_SB_linkUp(double checkTime = 0.5) = 0;

    // Starts a port operation: writes `opcode` to the opcode register `addr`
    // of the router (rt false) or of retimer `index`. Sending the write again
    // when its acknowledgement is late or lost would start the operation a
    // second time, so an implementation that retries first finds out whether
    // the earlier write took effect (FTDI reads the register back). Returns
    // true when the opcode was written again after all: the operation may
    // then have run twice, and results it ends (counters) may be lost.
    virtual bool writeOpcode(bool rt, unsigned index, unsigned addr, RegValue opcode,
                             unsigned size = 4) {
        if (rt)
            write_SB_RT(index, addr, opcode, size);
        else
            write_SB_AT(addr, opcode, size);
        return false;
    }
    virtual void write_SB_LT_RESUME(unsigned lane) = 0;
    virtual void write_SB_LT_FALL(unsigned lane) = 0;
    virtual void write_SB_LT_LROFF() = 0;
    virtual void write_SB_RT_broadcast(bool Lane0Enabled, bool Lane1Enabled, bool Gen3Enabled,
                                       bool TBT3) = 0;

    virtual void PD_SBU_MUX_enable(bool state) = 0;
    virtual void PD_CableConnect(bool Connect, bool skipCheck = false) = 0;
    virtual void PD_Set_mode(bool tbt3Support) = 0;
    virtual void PD_reset() = 0;

    virtual void uartBreak(bool state) = 0;
    virtual void close() = 0;
    // The fixture controller program failed: the adapter closed, class fixture.
    [[noreturn]] virtual void exit_error(const std::string& msg) = 0;

    virtual LocalSbRegs& localSbRegs() = 0;
    virtual const std::string& dutDevId() const = 0;
    // The ids read when the connection opened; nothing when it opened
    // without a sideband exchange.
    virtual std::optional<DutIds> dutIds() const { return std::nullopt; }
};

}  // namespace tarvex
