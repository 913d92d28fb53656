#pragma once
// The adapter's register image (localSbRegs): the tester's own registers that
// the DUT reads, link-transaction flags, the retimer count from the DUT's
// broadcast, and the two response slots. Shared by the receive thread (which
// stores) and the main thread (which reads, takes and sets); every accessor
// locks the one mutex for the copy or store only. A waiter on a slot is woken
// through the condition variable as soon as a response is stored, and when
// the receive thread gives up (stopWaiting).
#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "clock.h"
#include "transport/reg_value.h"

namespace tarvex {

struct ResponseSlot {
    unsigned addr = 0;
    RegValue data = 0;
    unsigned size = 0;
    bool Status = false;
};

struct LocalRegister {
    unsigned size = 0;
    RegValue data = 0;
    bool RO = false;
};

enum class LtEvent { Resume, LRoff, Fall };

class LocalSbRegs {
public:
    LocalSbRegs();

    // The tester's registers 0, 1, 10, 12, 13, 15 with their start values.
    static std::map<unsigned, LocalRegister> initialRegisters();

    std::optional<LocalRegister> reg(unsigned addr) const;
    // Replaces the value of an existing register (main thread, entries 12/13).
    void setRegisterValue(unsigned addr, RegValue value);
    // Value write from the DUT's side; false when the register does not exist.
    bool storeRegister(unsigned addr, const LocalRegister& r);

    void setLtFlag(LtEvent e, unsigned lane);
    int ltFlag(LtEvent e, unsigned lane) const;
    void clearLtFlags();

    std::optional<unsigned> retimersCtr() const;
    void setRetimersCtr(std::optional<unsigned> n);

    void storeReadResponse(const ResponseSlot& s);
    void storeWriteResponse(const ResponseSlot& s);
    std::optional<ResponseSlot> readResponse() const;
    std::optional<ResponseSlot> writeResponse() const;

    // Waits, through `clock`, until the slot holds a response that `match`
    // accepts or until `deadline`; a match empties the slot and is returned.
    // Nothing once stopWaiting() has been called.
    using Match = std::function<bool(const ResponseSlot&)>;
    std::optional<ResponseSlot> takeReadResponse(const Match& match, Clock::time_point deadline,
                                                 Clock& clock);
    std::optional<ResponseSlot> takeWriteResponse(const Match& match, Clock::time_point deadline,
                                                  Clock& clock);

    // No answer can come any more (the receive thread lost the adapter):
    // wakes a waiting take and makes every later one return nothing at once.
    void stopWaiting();

private:
    std::optional<ResponseSlot> take(std::optional<ResponseSlot>& slot, const Match& match,
                                     Clock::time_point deadline, Clock& clock);

    mutable std::mutex mutex_;
    std::condition_variable stored_;
    std::map<unsigned, LocalRegister> registers_;
    std::array<std::array<int, 2>, 3> ltFlags_{};
    std::optional<unsigned> retimersCtr_;
    std::optional<ResponseSlot> responseR_;
    std::optional<ResponseSlot> responseW_;
    bool stopped_ = false;
};

}  // namespace tarvex
