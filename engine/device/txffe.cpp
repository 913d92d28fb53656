// TxFFE preset negotiation through register 13 of both link partners. The
// tester's half lives in its register image (entry 13), which the DUT reads;
// the DUT's half is read from the adjacent device (RT index 0).
#include <string>

#include "device/device.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

namespace {

constexpr double kPhase = 3.0;

// Lane 0 bit positions; lane 1 fields sit kLane1 bits higher.
using sb::txffe::kAppliedShift;
using sb::txffe::kClockSwitchDone;
using sb::txffe::kNewRequest;
using sb::txffe::kPresetShift;
using sb::txffe::kRequestDone;
using sb::txffe::kRxActive;
using sb::txffe::kRxLocked;
using sb::txffe::kTxActive;
constexpr unsigned kLane1 = sb::txffe::kLaneStride;

constexpr RegValue mask(unsigned bitNo, int lane = 0) { return RegValue(1) << (bitNo + lane * kLane1); }
int bit(RegValue v, unsigned bitNo, int lane = 0) { return int((v >> (bitNo + lane * kLane1)) & 1); }
unsigned nibble(RegValue v, unsigned shift, int lane = 0) {
    return static_cast<unsigned>((v >> (shift + lane * kLane1)) & 0xF);
}
const char* flag(bool b) { return b ? "True" : "False"; }
std::string laneName(TestedLane testedLane) {
    return testedLane == TestedLane::Both ? "All" : std::to_string(laneCode(testedLane));
}

// Reads the DUT's TxFFE register: the first read at once, later ones never
// sooner than maxResponseTime after the previous read returned.
class DutTxffe {
public:
    DutTxffe(Sideband& connection, Clock& clock, double spacing)
        : connection_(connection), clock_(clock), spacing_(seconds(spacing)), next_(clock.now()) {}

    // Waits for the next read slot; false when `deadline` has passed by then.
    bool waitWithin(Clock::time_point deadline) {
        clock_.sleepUntil(next_);
        return clock_.now() < deadline;
    }
    RegValue read() {
        last_ = connection_.read_SB_RT(0, Device::txffeAddr, 4);
        next_ = clock_.now() + spacing_;
        return last_;
    }
    RegValue last() const { return last_; }

private:
    Sideband& connection_;
    Clock& clock_;
    Clock::duration spacing_;
    Clock::time_point next_;
    RegValue last_ = 0;
};

}  // namespace

bool Device::TxFFE_answer_request(int defaultPreset, TestedLane testedLane, bool lane0,
                                  bool lane1, bool state) {
    const std::string tested = laneName(testedLane);
    println("\nLane " + tested + ": TxFFE TxFlow started");
    if (state) setBertPreset(std::to_string(defaultPreset));

    auto& regs = connection_.localSbRegs();
    auto store = [&](RegValue v) { regs.setRegisterValue(txffeAddr, v); };
    const bool enabled[2] = {lane0, lane1};
    const RegValue preset = static_cast<unsigned>(defaultPreset) & 0xF;

    RegValue work = regs.reg(txffeAddr).value_or(LocalRegister{}).data;
    work &= ~(mask(kRequestDone) | mask(kTxActive) | mask(kRequestDone, 1) | mask(kTxActive, 1));
    if (lane0) work |= mask(kTxActive);
    if (lane1) work |= mask(kTxActive, 1);
    work |= preset << kAppliedShift | preset << (kAppliedShift + kLane1);
    debugln(" HOST Both Lanes: Clear RequestDone; Set TxActive&defaultPreset");
    store(work);

    DutTxffe dut(connection_, clock_, maxResponseTime);

    // Phase 1: the DUT's receivers follow our transmitters.
    auto deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!dut.waitWithin(deadline))
            exit_error(
                "\n!!!!!!!!!!!!!    DUT Rx Enable Timeout during TxFFE - exiting    !!!!!!!!!!!!!!\n");
        const RegValue d = dut.read();
        for (int lane : {0, 1}) {
            work &= ~mask(kRxActive, lane);
            if (enabled[lane] && bit(d, kTxActive, lane)) work |= mask(kRxActive, lane);
        }
        debugln(" DUT0 L0 TxActive:" + std::to_string(bit(d, kTxActive)) +
                "  RxActive:" + std::to_string(bit(d, kRxActive)));
        debugln(" DUT0 L1 TxActive:" + std::to_string(bit(d, kTxActive, 1)) +
                "  RxActive:" + std::to_string(bit(d, kRxActive, 1)));
        bool ready = true;
        for (int lane : {0, 1})
            ready = ready && bit(d, kRxActive, lane) == int(enabled[lane]) &&
                    bit(d, kTxActive, lane) == int(enabled[lane]);
        if (ready) break;
    }

    // Phase 2: answer the DUT's preset requests until it locks; each request
    // handled gives it another full phase.
    // `request` is the pass's read: lane 1's request is judged on it even
    // after the reads made while lane 0's was answered.
    auto answer = [&](int lane, RegValue request) {
        const std::string L = "L" + std::to_string(lane);
        const unsigned p = nibble(request, kPresetShift, lane);
        if (state && coversLane(testedLane, lane)) setBertPreset(std::to_string(p));
        work &= ~(RegValue(0xF) << (kAppliedShift + lane * kLane1));
        work |= RegValue(p) << (kAppliedShift + lane * kLane1) | mask(kRequestDone, lane);
        debugln(" HOST " + L + " RequestDone, Preset:" + std::to_string(p));
        store(work);
        const auto clearDeadline = clock_.now() + seconds(kPhase);
        for (;;) {
            if (!dut.waitWithin(clearDeadline))
                exit_error("\n!!!!!!!!!!!!!    DUT NewRequest Clear Timeout during TxFFE (" + L +
                           ") - exiting    !!!!!!!!!!!!!!\n");
            const RegValue d = dut.read();
            debugln(" DUT0 " + L + " Waiting for Clear NewRequest:" +
                    std::to_string(bit(d, kNewRequest, lane)));
            if (!bit(d, kNewRequest, lane)) break;
        }
        work &= ~mask(kRequestDone, lane);
        store(work);
        debugln(" HOST " + L + " Clear RequestDone");
    };
    deadline = clock_.now() + seconds(kPhase);
    while (dut.waitWithin(deadline)) {
        const RegValue d = dut.read();
        debugln(" DUT0 L0 RxLocked:" + std::to_string(bit(d, kRxLocked)));
        debugln(" DUT0 L1 RxLocked:" + std::to_string(bit(d, kRxLocked, 1)));
        if (bit(d, kRxLocked) == int(lane0) && bit(d, kRxLocked, 1) == int(lane1)) break;
        debugln(" DUT0 L0 NewRequest:" + std::to_string(bit(d, kNewRequest)) +
                ", Preset:" + std::to_string(nibble(d, kPresetShift)));
        debugln(" DUT0 L1 NewRequest:" + std::to_string(bit(d, kNewRequest, 1)) +
                ", Preset:" + std::to_string(nibble(d, kPresetShift, 1)));
        bool handled = false;
        for (int lane : {0, 1}) {
            if (!bit(d, kNewRequest, lane)) continue;
            answer(lane, d);
            handled = true;
        }
        if (handled) deadline = clock_.now() + seconds(kPhase);
    }

    const RegValue last = dut.last();
    bool locked = false;
    if (testedLane == TestedLane::Lane0)
        locked = bit(last, kRxLocked) || !lane0;
    else if (testedLane == TestedLane::Lane1)
        locked = bit(last, kRxLocked, 1) || !lane1;
    else {
        const RegValue want = (lane0 ? mask(kRxLocked) : 0) | (lane1 ? mask(kRxLocked, 1) : 0);
        locked = (last & want) == want;
    }
    println("Lane " + tested + ": TxFFE TxFlow done");
    if (state && engine_.args.fileSemaphore) semaphoreWrite("Done", "Done");
    return locked;
}

void Device::TxFFE_do_request(int preset, TestedLane testedLane, bool lane0, bool lane1,
                              bool lock, bool state, std::optional<bool> ClockSwitch) {
    rxFlow(preset, testedLane, lane0, lane1, lock, state, ClockSwitch.value_or(lock), {});
}

void Device::rxFlow(int preset, TestedLane testedLane, bool lane0, bool lane1, bool lock,
                    bool state, bool clockSwitch, const RxFlowExtras& extras) {
    const std::string tested = laneName(testedLane);
    println("\nLane " + tested + ": TxFFE RxFlow started");
    auto clockSwitchStored = [&] {
        if (clockSwitch && extras.clockSwitchStored) extras.clockSwitchStored();
    };
    const bool enabled[2] = {lane0, lane1};
    bool done[2] = {false, false};
    debugln(" lane0_done=0; lane1_done=0");

    auto& regs = connection_.localSbRegs();
    auto store = [&](RegValue v) { regs.setRegisterValue(txffeAddr, v); };
    const RegValue p = static_cast<unsigned>(preset) & 0xF;

    RegValue work = regs.reg(txffeAddr).value_or(LocalRegister{}).data;
    for (int lane : {0, 1})
        work &= ~(mask(kRxLocked, lane) | mask(kClockSwitchDone, lane) | mask(kNewRequest, lane));
    debugln(" HOST Both Lanes: Clear RxLocked & NewRequest & RxActive.   Wait for DUT TxActive");
    store(work);

    DutTxffe dut(connection_, clock_, maxResponseTime);

    // Phase 1: the DUT's transmitters must be up on every enabled lane.
    auto deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!dut.waitWithin(deadline))
            exit_error("\n!!!!!!!!!!!!!    DUT TxFFE ERROR: TxActive is False while expected True "
                       "- exiting    !!!!!!!!!!!!!!\n");
        const RegValue d = dut.read();
        debugln("        DUT0  L0: TxActive:" + std::to_string(bit(d, kTxActive)));
        debugln("        DUT0  L1: TxActive:" + std::to_string(bit(d, kTxActive, 1)));
        if ((!lane0 || bit(d, kTxActive)) && (!lane1 || bit(d, kTxActive, 1))) break;
    }

    if (state) {
        for (int lane : {0, 1})
            work &= ~(RegValue(0xF) << (kPresetShift + lane * kLane1) | mask(kRxActive, lane) |
                      mask(kNewRequest, lane));
        work |= p << kPresetShift | p << (kPresetShift + kLane1);
        for (int lane : {0, 1})
            if (enabled[lane])
                work |= mask(kNewRequest, lane) | (extras.rxActive ? mask(kRxActive, lane) : 0);
        debugln(" HOST Both Lanes: Set NewRequest & RxActive & NewPreset:" + std::to_string(preset));
        store(work);
    } else {
        for (int lane : {0, 1}) {
            if (enabled[lane] && lock) work |= mask(kRxLocked, lane);
            if (enabled[lane] && clockSwitch) work |= mask(kClockSwitchDone, lane);
            done[lane] = enabled[lane];
        }
        store(work);
        clockSwitchStored();
        const std::string what = lock && clockSwitch ? "Set RxLocked & ClockSwitchDone.  "
                                 : lock              ? "Set RxLocked.  "
                                 : clockSwitch       ? "Set ClockSwitchDone.  "
                                                     : "";
        debugln(" HOST Both Lanes: " + what + "lane0_done=" + flag(lane0) +
                " ; lane1_done=" + flag(lane1));
    }

    // Phase 2: the DUT's transmitters confirm the preset, then drop RequestDone.
    deadline = clock_.now() + seconds(kPhase);
    for (;;) {
        if (!dut.waitWithin(deadline))
            exit_error("\n!!!!!!!!!!!    DUT TxFFE issue: ReqDone is True while expected False - "
                       "exiting    !!!!!!!!!!!\n");
        const RegValue d = dut.read();
        if (done[0] != lane0 || done[1] != lane1) {
            debugln("********** DUT Waiting for TxActive=1, ReqDone=1, RequestedPreset=" +
                    std::to_string(preset) + " **********");
            for (int lane : {0, 1}) {
                const std::string L = "L" + std::to_string(lane);
                debugln(" DUT0  " + L + ": TxActive:" + std::to_string(bit(d, kTxActive, lane)) +
                        "; ReqDone:" + std::to_string(bit(d, kRequestDone, lane)) +
                        "; RequestedPreset:" + std::to_string(nibble(d, kAppliedShift, lane)));
                // A lane already done (or disabled and so done from the
                // start) is not examined again.
                if (done[lane] == enabled[lane]) continue;
                if (nibble(d, kAppliedShift, lane) == p && bit(d, kRequestDone, lane) &&
                    bit(d, kTxActive, lane)) {
                    work &= ~mask(kNewRequest, lane);
                    if (clockSwitch) work |= mask(kClockSwitchDone, lane);
                    store(work);
                    clockSwitchStored();
                    done[lane] = true;
                    debugln("        HOST " + L + ": Clear NewRequest" +
                            (clockSwitch ? "; Set ClockSwitchDone." : ".") + " lane" +
                            std::to_string(lane) + "_done=1");
                }
            }
            continue;
        }
        if (lock) {
            work = regs.reg(txffeAddr).value_or(LocalRegister{}).data;
            for (int lane : {0, 1})
                if (!bit(d, kRequestDone, lane) && bit(d, kTxActive, lane) == int(enabled[lane]))
                    work |= mask(kRxLocked, lane);
            store(work);
        }
        debugln(std::string("%%%%%%%%% DUT Waiting for ReqDone=0, TxActive=1, lane0_done=") +
                flag(lane0) + ", lane1_done=" + flag(lane1) + " %%%%%%%%%");
        for (int lane : {0, 1})
            debugln(" DUT0 L" + std::to_string(lane) + ": ReqDone:" +
                    std::to_string(bit(d, kRequestDone, lane)) +
                    "; TxActive:" + std::to_string(bit(d, kTxActive, lane)) + "; lane" +
                    std::to_string(lane) + "_done:" + flag(done[lane]));
        bool confirmed = true;
        for (int lane : {0, 1})
            confirmed = confirmed && !bit(d, kRequestDone, lane) &&
                        bit(d, kTxActive, lane) == int(enabled[lane]);
        if (confirmed) break;
    }
    println("Lane " + tested + ": TxFFE RxFlow done");
}

}  // namespace tarvex
