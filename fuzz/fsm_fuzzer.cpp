// Random bytes into the receive state machine: nothing may crash it, and
// every answer it sends must be one well-formed frame.
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "transport/frames.h"
#include "transport/fsm.h"

namespace {

void checkAnswer(const tarvex::Bytes& f) {
    // DLE, start symbol, address, command, CRC (2), DLE, ETX at least.
    if (f.size() < 8 || f[0] != 0xFE || f[f.size() - 2] != 0xFE || f.back() != 0x40) std::abort();
    if ((f[1] & 0xC1) != 0x00 && (f[1] & 0xC1) != 0x40) std::abort();  // AT or RT response
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tarvex::LocalSbRegs regs;
    std::ostream discard(nullptr);
    // The first byte decides whether the debug lines are built as well.
    tarvex::FSM fsm(regs, checkAnswer, (data[0] & 1) != 0, discard);
    for (std::size_t i = 1; i < size; ++i) fsm.checkByte(data[i]);
    return 0;
}
