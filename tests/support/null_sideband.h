#pragma once
// A sideband with no DUT behind it: reads give 0, writes and fixture
// commands do nothing, the transport's error exit ends the run with status 1.
// For code paths that must not depend on what a DUT answers (dispatch rows,
// the semaphore replies, the error exit's controller reset).
#include <string>

#include "exits.h"
#include "transport/sideband.h"

namespace tarvex::test {

class NullSideband final : public Sideband {
public:
    RegValue read_SB_AT(unsigned, unsigned) override { return 0; }
    RegValue read_SB_RT(unsigned, unsigned, unsigned) override { return 0; }
    void write_SB_AT(unsigned, RegValue, unsigned) override {}
    void write_SB_RT(unsigned, unsigned, RegValue, unsigned) override {}
    bool check_SB_linkUp(double) override { return true; }
    void write_SB_LT_RESUME(unsigned) override {}
    void write_SB_LT_FALL(unsigned) override {}
    void write_SB_LT_LROFF() override {}
    void write_SB_RT_broadcast(bool, bool, bool, bool) override {}
    void PD_SBU_MUX_enable(bool) override {}
    void PD_CableConnect(bool, bool) override {}
    void PD_Set_mode(bool) override {}
    void PD_reset() override {}
    void uartBreak(bool) override {}
    void close() override {}
    [[noreturn]] void exit_error(const std::string&) override { throw EngineExit{1}; }
    LocalSbRegs& localSbRegs() override { return regs_; }
    const std::string& dutDevId() const override { return id_; }

private:
    LocalSbRegs regs_;
    std::string id_;
};

}  // namespace tarvex::test
