#pragma once
// What the DUT driver needs of the adapter connection: register access, link
// transactions, the fixture-controller commands, the break, close and the
// transport's error exit. FTDI implements it; driver unit tests script a fake.
// Called from the main thread only. Register reads/writes either return
// or end the run themselves (EngineExit), they never report a failure.
#include <string>

#include "transport/reg_value.h"
#include "transport/register_image.h"

namespace tarvex {

class Sideband {
public:
    virtual ~Sideband() = default;

    virtual RegValue read_SB_AT(unsigned addr, unsigned size = 4) = 0;
    virtual RegValue read_SB_RT(unsigned index, unsigned addr, unsigned size = 4) = 0;
    virtual void write_SB_AT(unsigned addr, RegValue data, unsigned size = 4) = 0;
    virtual void write_SB_RT(unsigned index, unsigned addr, RegValue data, unsigned size = 4) = 0;
    virtual bool check_SB_linkUp(double checkTime = 0.5) = 0;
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
    [[noreturn]] virtual void exit_error(const std::string& msg) = 0;

    virtual LocalSbRegs& localSbRegs() = 0;
    virtual const std::string& dutDevId() const = 0;
};

}  // namespace tarvex
