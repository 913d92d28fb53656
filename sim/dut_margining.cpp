// The simulated DUT's lane margining: hardware margins read from each
// lane's eye, and software margining with its per-lane offsets and error
// counters.
#include "dut.h"

#include <algorithm>

namespace tarvex::sim {

namespace {

// The error counter field of READ_SW_MARGIN_ERR: 4 bits a lane.
constexpr unsigned kMaxMarginErrors = 15;
const char* const kCounterCommands[] = {"NOP", "CLEAR", "START", "STOP"};
// The RSMG fields its result echoes: lane select up to the offset.
constexpr sb::BitField kSwEcho{0, sb::margin::kSwOffset.shift + sb::margin::kSwOffset.width};

// The lanes a margining lane select names: 0, 1, or both; any other value none.
std::array<bool, 2> selectedLanes(RegValue metadata) {
    switch (sb::margin::kLaneSelect.get(metadata)) {
    case 0: return {true, false};
    case 1: return {false, true};
    case sb::compliance::kBothLanes: return {true, true};
    default: return {false, false};
    }
}

const char* sideName(bool timing, bool highRight) {
    return timing ? (highRight ? "right" : "left") : (highRight ? "high" : "low");
}

// RHMG's result: the metadata echoed, then per selected lane the margin the
// eye gives, capped at the capability's step count (when it names one) with
// the bit above set when the eye reaches past it. The capability's
// independent-margin field decides the sides a lane reports: the smaller of
// both (in the high/right field), the side asked for, or both.
RegValue hardwareMargins(const Receiver& rx, RegValue md) {
    using namespace sb::margin;
    const RegValue echo = kHwMetadata.get(md);
    if (rx.hwMargins) return echo | (RegValue{*rx.hwMargins} << kLane0High.shift);
    struct Side {
        sb::BitField margin, exceeds;
    };
    static constexpr Side kSides[2][2] = {
        {{kLane0High, kLane0HighExceeds}, {kLane0Low, kLane0LowExceeds}},
        {{kLane1High, kLane1HighExceeds}, {kLane1Low, kLane1LowExceeds}}};
    const RegValue cap = rx.capabilities;
    const bool timing = kTimingTest.test(md);
    const RegValue steps = timing                      ? kTimeSteps.get(cap)
                           : kHwOptionalRange.test(md) ? kOptionalVoltageSteps.get(cap)
                                                       : kVoltageSteps.get(cap);
    const RegValue independent =
        timing ? kIndependentLeftRight.get(cap) : kIndependentHighLow.get(cap);
    auto put = [&](const Side& s, unsigned margin) {
        const bool beyond = steps != 0 && margin > steps;
        return s.margin.put(beyond ? steps : margin) | s.exceeds.put(beyond);
    };
    RegValue v = echo;
    const auto lanes = selectedLanes(md);
    for (unsigned lane = 0; lane < 2; ++lane) {
        if (!lanes[lane]) continue;
        const bool fail = rx.failLanes[lane] || rx.deadLanes[lane];
        const unsigned high = fail ? 0 : rx.eye[lane].side(timing, true);
        const unsigned low = fail ? 0 : rx.eye[lane].side(timing, false);
        if (independent == 0)
            v |= put(kSides[lane][0], std::min(high, low));
        else if (independent == 1)
            v |= kHighRightSide.test(md) ? put(kSides[lane][0], high) : put(kSides[lane][1], low);
        else
            v |= put(kSides[lane][0], high) | put(kSides[lane][1], low);
    }
    return v;
}

}  // namespace

void Dut::hardwareMargining(Device& d, RegValue md) { d.reg18 = hardwareMargins(d.rx, md); }

// Applies the offset of an RSMG to the lanes it selects and runs its error
// counter command on them. The result echoes the metadata's fields (bits
// 0-12) with bit 4 meaning that margin tests are enabled.
void Dut::softwareMargining(Device& d, RegValue md) {
    using namespace sb::margin;
    const bool timing = kTimingTest.test(md);
    const bool highRight = kHighRightSide.test(md);
    const auto offset = static_cast<unsigned>(kSwOffset.get(md));
    const auto command = static_cast<unsigned>(kSwErrorCounter.get(md));
    const auto lanes = selectedLanes(md);
    LogEvent selected = LogEvent::array(), failing = LogEvent::array(), started = LogEvent::array();
    for (unsigned lane = 0; lane < 2; ++lane) {
        auto& m = d.margin[lane];
        if (lanes[lane]) {
            m.timing = timing;
            m.highRight = highRight;
            m.offset = offset;
            if (command == 1)
                m.errors = 0;
            else if (command == 2)
                m.started = true;
            else if (command == 3)
                m.started = false;
            selected.push_back(lane);
            if (d.rx.failLanes[lane] || d.rx.deadLanes[lane] ||
                offset > d.rx.eye[lane].side(timing, highRight))
                failing.push_back(lane);
        }
        if (m.started) started.push_back(lane);
    }
    d.reg18 = kSwEcho.get(md) | kSwEnabled.put(1);
    log_.write("sw_margin", {{"device", d.name},
                             {"lanes", selected},
                             {"test", timing ? "timing" : "voltage"},
                             {"side", sideName(timing, highRight)},
                             {"offset", offset},
                             {"optional_range", kSwOptionalRange.test(md)},
                             {"counter", kCounterCommands[command]},
                             {"failing", failing},
                             {"started", started}});
}

// Every READ_SW_MARGIN_ERR first adds the errors since the previous one: a
// started lane whose offset lies beyond its eye counts the steps it lies
// beyond (a failing lane's eye ends before step 0), up to the field's maximum;
// a dead lane's counter is at that maximum at once.
void Dut::countMarginErrors(Device& d) {
    for (unsigned lane = 0; lane < 2; ++lane) {
        auto& m = d.margin[lane];
        if (!m.started) continue;
        if (d.rx.deadLanes[lane]) {
            m.errors = kMaxMarginErrors;
            continue;
        }
        const unsigned margin = d.rx.eye[lane].side(m.timing, m.highRight);
        const unsigned beyond = d.rx.failLanes[lane] ? m.offset + 1
                                : m.offset > margin  ? m.offset - margin
                                                     : 0;
        m.errors = std::min(kMaxMarginErrors, m.errors + beyond);
    }
}

}  // namespace tarvex::sim
