/*
 * Holds the state shared by the thread that stores incoming data and the thread that issues
 * requests. The getters return copies, so no reference into the guarded data outlives the lock.
 * Responses pass through two one-entry slots, one for reads and one for writes: a store overwrites
 * what is there and signals, and a take removes the entry its predicate accepts. Stopping is
 * permanent, as nothing here resets the flag.
 */
#include "transport/register_image.h"

#include "transport/sideband_vocabulary.h"

namespace tarvex {

LocalSbRegs::LocalSbRegs() : registers_(initialRegisters()) {}

std::map<unsigned, LocalRegister> LocalSbRegs::initialRegisters() {
    // Each entry gives size in bytes, data, then RO. The key set is fixed here, since the setters
    // below only change entries that exist.
    return {
        {sb::kVendorIdReg, {4, 0xDEADBEEF, true}},
        {sb::kDeviceIdReg, {4, 0xDEADBEEF, true}},
        {10, {1, 0, false}},
        {sb::kLinkConfigReg, {sb::linkcfg::kTesterLength, sb::linkcfg::kReset, true}},
        {sb::kTxffeReg, {4, 0, true}},
        {15, {4, 0xDEADBEEF, true}},
    };
}

std::optional<LocalRegister> LocalSbRegs::reg(unsigned addr) const {
    std::lock_guard g(mutex_);
    auto it = registers_.find(addr);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

// Changes the data alone, keeping size and RO; an unknown address is ignored.
void LocalSbRegs::setRegisterValue(unsigned addr, RegValue value) {
    std::lock_guard g(mutex_);
    auto it = registers_.find(addr);
    if (it != registers_.end()) it->second.data = value;
}

bool LocalSbRegs::storeRegister(unsigned addr, const LocalRegister& r) {
    std::lock_guard g(mutex_);
    auto it = registers_.find(addr);
    if (it == registers_.end()) return false;
    // Size and RO are replaced along with the data, so the caller must fill in all three.
    it->second = r;
    return true;
}

void LocalSbRegs::setLtFlag(LtEvent e, unsigned lane) {
    std::lock_guard g(mutex_);
    // The enum's order picks the row, and the mask keeps the column within 0 and 1: lane 3 lands
    // in column 1.
    ltFlags_[static_cast<int>(e)][lane & 1] = 1;
}

int LocalSbRegs::ltFlag(LtEvent e, unsigned lane) const {
    std::lock_guard g(mutex_);
    return ltFlags_[static_cast<int>(e)][lane & 1];
}

void LocalSbRegs::clearLtFlags() {
    std::lock_guard g(mutex_);
    ltFlags_ = {};
}

std::optional<unsigned> LocalSbRegs::retimersCtr() const {
    std::lock_guard g(mutex_);
    return retimersCtr_;
}

void LocalSbRegs::setRetimersCtr(std::optional<unsigned> n) {
    std::lock_guard g(mutex_);
    retimersCtr_ = n;
}

void LocalSbRegs::storeReadResponse(const ResponseSlot& s) {
    {
        std::lock_guard g(mutex_);
        responseR_ = s;
    }
    // Read and write waiters share this condition variable, so all are woken and each rechecks its
    // own slot.
    stored_.notify_all();
}

void LocalSbRegs::storeWriteResponse(const ResponseSlot& s) {
    {
        std::lock_guard g(mutex_);
        responseW_ = s;
    }
    stored_.notify_all();
}

std::optional<ResponseSlot> LocalSbRegs::readResponse() const {
    std::lock_guard g(mutex_);
    return responseR_;
}

std::optional<ResponseSlot> LocalSbRegs::writeResponse() const {
    std::lock_guard g(mutex_);
    return responseW_;
}

std::optional<ResponseSlot> LocalSbRegs::takeReadResponse(const Match& match,
                                                          Clock::time_point deadline,
                                                          Clock& clock) {
    return take(responseR_, match, deadline, clock);
}

std::optional<ResponseSlot> LocalSbRegs::takeWriteResponse(const Match& match,
                                                           Clock::time_point deadline,
                                                           Clock& clock) {
    return take(responseW_, match, deadline, clock);
}

void LocalSbRegs::stopWaiting() {
    {
        std::lock_guard g(mutex_);
        stopped_ = true;
    }
    stored_.notify_all();
}

// `match` runs under the mutex, so it must not call back into this object. A response it rejects
// stays in the slot until overwritten.
std::optional<ResponseSlot> LocalSbRegs::take(std::optional<ResponseSlot>& slot, const Match& match,
                                              Clock::time_point deadline, Clock& clock) {
    std::unique_lock lk(mutex_);
    const bool ready = clock.waitUntil(
        stored_, lk, deadline, [&] { return stopped_ || (slot.has_value() && match(*slot)); });
    // A stop wins even over a matching response already stored.
    if (!ready || stopped_) return std::nullopt;
    // Copied before the reset because `slot` refers to the member itself; the lock is still held,
    // so no newer response can be erased in between.
    auto out = slot;
    slot.reset();
    return out;
}

}  // namespace tarvex
