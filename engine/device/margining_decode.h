#pragma once
// Lane margining words: the metadata the margining operations send and the
// result entries and texts of what comes back. Pure functions of their
// inputs, so every code a DUT can return is covered by table tests; a
// reserved or unknown code becomes its text, never a failure.
#include <string>

#include "device/device.h"
#include "transport/reg_value.h"
#include "types.h"

namespace tarvex::margining {

// BER level contour code: "1e-12.0 (0)", "3 x 1e-12.0 (1)", ... "1e-4.0 (16)";
// "Reserved" above 16.
std::string berContourText(int code);
// The hardware run's information line for the contour it asks for:
// "Ber Level Contour = 1e-12.0", "Ber Level Contour = 3 x 1e-5.0",
// "Ber Level Contour Reserved".
std::string berLevelLine(int code);
// The offset a capability's maximum-offset code stands for: 74 + 2 x v mV,
// 0.2 + 0.01 x v UI (in hundredths, exact, for the texts).
RegValue voltageOffsetMv(RegValue v);
RegValue timeOffsetHundredthsUi(RegValue v);
double timeOffsetUi(RegValue v);
// One lane's (0 or 1) error counter in a READ_SW_MARGIN_ERR word.
unsigned swErrorCount(RegValue counters, int lane);
// One lane's (0 or 1) margin on one side in a RUN_HW_LANE_MARGINING result;
// a minimum of both sides comes on the high/right side.
struct HwLaneMargin {
    RegValue steps = 0;
    bool exceeds = false;
};
HwLaneMargin hwLaneMargin(RegValue result, int lane, bool highRight);

// "74mV     (0)" ... "584mV     (255)".
std::string voltageOffsetText(RegValue v);
// "0.2UI     (0)", "0.21UI     (1)", "0.3UI     (10)".
std::string timeOffsetText(RegValue v);
// Lane select as a DUT echoes it: "Lane0", "Lane1", "All Lanes", "Unknown".
std::string laneSelectText(RegValue code);

// The fifteen entries of one READ_LANE_MARGIN_CAP value, keys prefixed with
// `prefix`. Bits 27-31 and 63 are not decoded.
void capabilityEntries(RegValue value, ResultSet& res, const std::string& prefix = "");

// A RUN_HW_LANE_MARGINING request as one device receives it.
struct HwRequest {
    TestedLane lane = TestedLane::Lane0;  // the lane select sent (swap applied)
    MarginTest test = MarginTest::Timing;
    MarginSide side = MarginSide::LowLeft;
    int berLevel = 0;
    bool optionalRange = false;
    MarginIndependent independent = MarginIndependent::Both;  // names the result keys only

    // The metadata word. Fields go in unmasked, as the operator gave them: a
    // BER level above 31 runs into bit 10 and beyond.
    RegValue metadata() const;
};
// The entries of one RUN_HW_LANE_MARGINING result. The header entries come
// from the result; the lane keys from the request (`independent`, and `test`
// and `side` for the words "Timing"/"Voltage", "Right"/"High", "Left"/"Low").
void hwResultEntries(RegValue result, const HwRequest& request, ResultSet& res,
                     const std::string& prefix = "");

// A RUN_SW_LANE_MARGINING request as one device receives it.
struct SwRequest {
    TestedLane lane = TestedLane::Lane0;  // the lane select sent (swap applied)
    MarginTest test = MarginTest::Timing;
    MarginSide side = MarginSide::LowLeft;
    bool optionalRange = false;
    int offset = 0;  // steps
    ErrorCounter errorCounter = ErrorCounter::Nop;

    // The metadata word, fields unmasked: an offset above 127 runs into the
    // error counter field (128 with NOP goes out as CLEAR with offset 0).
    RegValue metadata() const;
};
// The entries of one RUN_SW_LANE_MARGINING result; the offset's key is
// "TimingOffset" or "VoltageOffset" by the request's `test`.
void swResultEntries(RegValue result, MarginTest test, ResultSet& res,
                     const std::string& prefix = "");
// The entries of one READ_SW_MARGIN_ERR metadata result.
void swErrorEntries(RegValue metadata, ResultSet& res, const std::string& prefix = "");

}  // namespace tarvex::margining
