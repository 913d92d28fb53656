/*
 * Decodes a device's margining capability and plans its sweeps from it. decodeCapability splits
 * the register value into numbers, and sweepsFor crosses these with the user's options and the
 * lanes to give a flat, ordered list. What cannot be scanned goes into the note instead, so a
 * target without sweeps always has a reason beside it.
 */
#include "sweeps.h"

#include "device/margining_decode.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::margin {

const char* kindName(Kind k) { return k == Kind::Voltage ? "voltage" : "timing"; }

const char* sideName(Kind k, Side s) {
    if (s == Side::Both) return "both";
    if (k == Kind::Voltage) return s == Side::Low ? "low" : "high";
    return s == Side::Low ? "left" : "right";
}

const char* methodName(Method m) { return m == Method::Sw ? "sw" : "hw"; }

Capability decodeCapability(RegValue value) {
    using namespace sb::margin;
    // Every field is taken from the same register value; only the offset codes need a further
    // conversion into mV or UI.
    auto field = [&](sb::BitField f) { return static_cast<int>(f.get(value)); };
    Capability c;
    c.raw = value;
    c.mode = field(kMode);
    c.twoLanes = field(kTwoLane) != 0;
    c.independentVoltage = field(kIndependentHighLow);
    c.timingSupported = field(kTimeMargining) != 0;
    c.voltageSteps = field(kVoltageSteps);
    // Offset codes as the capability's texts give them.
    c.maxVoltageOffsetMv =
        static_cast<double>(margining::voltageOffsetMv(kMaxVoltageOffset.get(value)));
    c.optionalRangeSupported = field(kOptionalRange) != 0;
    c.optionalVoltageSteps = field(kOptionalVoltageSteps);
    c.optionalMaxVoltageOffsetMv =
        static_cast<double>(margining::voltageOffsetMv(kOptionalMaxVoltageOffset.get(value)));
    c.independentTiming = field(kIndependentLeftRight);
    c.timingSteps = field(kTimeSteps);
    c.maxTimingOffsetUi = margining::timeOffsetUi(kMaxTimeOffset.get(value));
    return c;
}

TargetSweeps sweepsFor(const Capability& cap, const ScanOptions& options,
                      const std::vector<int>& lanes) {
    TargetSweeps out;
    auto note = [&](const std::string& text) {
        out.note += (out.note.empty() ? "" : "; ") + text;
    };
    Method method;
    // --hw is a preference: a device with mode 2 still gets software sweeps. The reverse does not
    // hold, so mode 1 without --hw ends with a note and no sweeps.
    if (options.hw && cap.hwSupported())
        method = Method::Hw;
    else if (cap.swSupported())
        method = Method::Sw;
    else {
        note(cap.mode == 0 ? "margining mode reserved (0)"
                           : "only hardware margining (use --hw)");
        return out;
    }
    struct KindSweeps {
        Kind kind;
        int independent, steps;
        double maxValue;
        bool optionalRange;
    };
    // The optional range applies to voltage alone, so the fallback note is left out when only
    // timing is scanned.
    const bool optional = options.optionalRange && cap.optionalRangeSupported;
    if (options.optionalRange && !cap.optionalRangeSupported && options.voltage)
        note("no optional voltage range: the mandatory one is used");
    std::vector<KindSweeps> kinds;
    if (options.voltage) {
        kinds.push_back({Kind::Voltage, cap.independentVoltage,
                         optional ? cap.optionalVoltageSteps : cap.voltageSteps,
                         optional ? cap.optionalMaxVoltageOffsetMv : cap.maxVoltageOffsetMv,
                         optional});
    }
    if (options.timing) {
        if (!cap.timingSupported)
            note("no timing margining");
        else
            kinds.push_back({Kind::Timing, cap.independentTiming, cap.timingSteps,
                             cap.maxTimingOffsetUi, false});
    }
    for (const int lane : lanes) {
        for (const auto& k : kinds) {
            if (k.steps == 0) {
                // Noted on the first lane only, as the capability is the same for all lanes and
                // the text would repeat.
                if (lane == lanes.front()) note(std::string("no ") + kindName(k.kind) + " steps");
                continue;
            }
            std::vector<Side> sides;
            // Code 0 means one result for both sides, so a single sweep is planned whatever
            // --sides says. With two lanes and both sides asked for, this kind gives 2 sweeps
            // instead of 4.
            if (k.independent == 0)
                sides = {Side::Both};
            else {
                if (options.lowLeft) sides.push_back(Side::Low);
                if (options.highRight) sides.push_back(Side::High);
            }
            for (const Side s : sides)
                out.sweeps.push_back({.lane = lane,
                                       .kind = k.kind,
                                       .side = s,
                                       .method = method,
                                       .optionalRange = k.optionalRange,
                                       .maxSteps = k.steps,
                                       .maxValue = k.maxValue});
        }
    }
    // Covers the cases no earlier note explains, such as an empty list of lanes.
    if (out.sweeps.empty() && out.note.empty()) note("nothing to scan");
    return out;
}

}  // namespace tarvex::margin
