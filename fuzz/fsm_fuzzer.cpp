// Random bytes into the receive state machine: nothing may crash it, and
// every answer it sends must be one well-formed frame with a good CRC.
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "transport/frames.h"
#include "transport/fsm.h"

namespace {

void checkAnswer(const tarvex::Bytes& f) {
    namespace sb = tarvex::sb;
    // One whole frame: doubling sound, CRC good, address and command present.
    const auto frame = tarvex::parseRegisterFrame(f);
    if (!frame) std::abort();
    // An AT or RT response.
    const auto type = sb::kStartType.get(frame->stx);
    if ((type != sb::kStartAT && type != sb::kStartRT) || sb::kStartCommand.test(frame->stx))
        std::abort();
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
