#pragma once
// What a scan asks of each device: its margining capability decoded into
// numbers, the sweeps it supports, and steps turned into physical units.
#include <string>
#include <vector>

#include "scan_options.h"
#include "transport/reg_value.h"

namespace tarvex::margin {

enum class Kind { Voltage, Timing };
// Low = voltage low / timing left; High = voltage high / timing right; Both:
// a receiver that only margins the smaller of its two sides.
enum class Side { Low, High, Both };
enum class Method { Sw, Hw };

const char* kindName(Kind k);
// "low", "high", "left", "right" or "both".
const char* sideName(Kind k, Side s);
const char* methodName(Method m);

// One READ_LANE_MARGIN_CAP value as numbers.
struct Capability {
    RegValue raw = 0;
    int mode = 0;  // 1 HW only, 2 SW only, 3 both, 0 reserved
    bool twoLanes = false;
    int independentVoltage = 0;  // 0 minimum, 1 either, 2 both, 3 reserved
    bool timingSupported = false;
    int voltageSteps = 0;
    double maxVoltageOffsetMv = 0;
    bool optionalRangeSupported = false;
    int optionalVoltageSteps = 0;
    double optionalMaxVoltageOffsetMv = 0;
    int independentTiming = 0;
    int timingSteps = 0;
    double maxTimingOffsetUi = 0;

    bool hwSupported() const { return mode == 1 || mode == 3; }
    bool swSupported() const { return mode == 2 || mode == 3; }
};
Capability decodeCapability(RegValue value);

// One side of one lane stepped from 0 to maxSteps.
struct Sweep {
    int lane = 0;
    Kind kind = Kind::Voltage;
    Side side = Side::Low;
    Method method = Method::Sw;
    bool optionalRange = false;
    int maxSteps = 0;
    double maxValue = 0;  // mV or UI at maxSteps

    double valueAt(int steps) const { return maxSteps ? steps * maxValue / maxSteps : 0; }
    const char* unit() const { return kind == Kind::Voltage ? "mV" : "UI"; }
};

struct TargetSweeps {
    std::vector<Sweep> sweeps;
    // Why nothing (or a kind) is scanned on this device; empty when all is.
    std::string note;
    bool supported() const { return !sweeps.empty(); }
};

// The sweeps `options` asks for that `cap` supports, lane by lane in
// `lanes`, voltage before timing, low before high.
TargetSweeps sweepsFor(const Capability& cap, const ScanOptions& options,
                      const std::vector<int>& lanes);

}  // namespace tarvex::margin
