/*
 * Turns margining requests into metadata words, and the words a DUT returns into keyed text
 * entries. Both directions use the bit fields of sb::margin, so the lane, test and side of a
 * result are read with the same fields that placed them in the request. The entry functions append
 * to the caller's ResultSet under a key prefix and keep no state between calls, which lets the
 * results of several devices share one set. The small text functions supply the values of those
 * entries.
 */
#include "device/margining_decode.h"

#include <cstdint>
#include <cstdio>

#include "transport/sideband_vocabulary.h"

namespace tarvex::margining {

namespace {

namespace m = sb::margin;

const char* flag(bool set) { return set ? "True" : "False"; }

// The exponent of a contour code, with one decimal place: "-12.0". Wide
// arithmetic: the hardware run's code comes from the command line unchecked.
std::string exponent(long long code) {
    // Two neighbouring codes share an exponent, so an odd code first drops to the even one below
    // it: 5 becomes 4, and 4 / 2 - 12 gives "-10.0".
    const long long even = code % 2 == 0 ? code : code - 1;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(even / 2) - 12.0);
    return text;
}

// "1e-12.0" or "3 x 1e-12.0": the ratio a contour code stands for.
std::string contourRatio(long long code) {
    // Even codes are whole powers of ten and odd codes three times that, so 4 reads "1e-10.0" and
    // 5 reads "3 x 1e-10.0".
    return (code % 2 == 0 ? "1e" : "3 x 1e") + exponent(code);
}

// The highest code with a ratio: 16 / 2 - 12 is -4, hence "1e-4.0". Both contour texts stop here.
constexpr int kLastContour = 16;

// One of the three texts of a 2-bit field, "Reserved" for 3.
std::string threeWay(RegValue v, const char* zero, const char* one, const char* two) {
    switch (static_cast<int>(v)) {
        case 0:
            return zero;
        case 1:
            return one;
        case 2:
            return two;
        default:
            return "Reserved";
    }
}

// A metadata field moved into place without masking, in the 32 bits of
// the word: what does not fit there never reaches the DUT.
std::uint32_t place(int value, const sb::BitField& field) {
    // The unsigned cast comes before the shift so that high bits simply drop off. A value too wide
    // for its field spills into the next one: a software offset of 128, shifted by 6, sets bit 13,
    // just above the field's bits 6-12.
    return static_cast<std::uint32_t>(value) << field.shift;
}

}  // namespace

std::string berContourText(int code) {
    if (code > kLastContour) return "Reserved";
    return contourRatio(code) + " (" + std::to_string(code) + ")";
}

std::string berLevelLine(int code) {
    if (code > kLastContour) return "Ber Level Contour Reserved";
    return "Ber Level Contour = " + contourRatio(code);
}

// The code counts 2 mV steps above a base of 74 mV, so 10 stands for 94 mV.
RegValue voltageOffsetMv(RegValue v) { return 74 + 2 * v; }

// Kept as a whole number so that timeOffsetText can split it into digits exactly; code 5 gives 25,
// which is 0.25 UI.
RegValue timeOffsetHundredthsUi(RegValue v) { return 20 + v; }

double timeOffsetUi(RegValue v) { return static_cast<double>(timeOffsetHundredthsUi(v)) / 100.0; }

// Only lane 1 is tested for, so any other number reads lane 0's counter.
unsigned swErrorCount(RegValue counters, int lane) {
    return static_cast<unsigned>((lane == 1 ? m::kSwErrorsLane1 : m::kSwErrorsLane0).get(counters));
}

// Takes the step count and its exceeds flag from the same lane and side, so the pair belongs
// together. As in swErrorCount, a lane other than 1 reads as lane 0.
HwLaneMargin hwLaneMargin(RegValue result, int lane, bool highRight) {
    const bool one = lane == 1;
    const sb::BitField margin = one ? (highRight ? m::kLane1High : m::kLane1Low)
                                    : (highRight ? m::kLane0High : m::kLane0Low);
    const sb::BitField exceeds = one ? (highRight ? m::kLane1HighExceeds : m::kLane1LowExceeds)
                                     : (highRight ? m::kLane0HighExceeds : m::kLane0LowExceeds);
    return {margin.get(result), exceeds.test(result)};
}

std::string voltageOffsetText(RegValue v) {
    return decValue(voltageOffsetMv(v)) + "mV     (" + decValue(v) + ")";
}

std::string timeOffsetText(RegValue v) {
    // In hundredths, so no binary fraction creeps in.
    const RegValue hundredths = timeOffsetHundredthsUi(v);
    std::string text = decValue(hundredths / 100);
    // Trailing zeros are left out but a zero tenths digit is kept: code 80 gives 100 and "1UI",
    // code 10 gives 30 and "0.3UI", code 85 gives 105 and "1.05UI".
    if (const RegValue fraction = hundredths % 100; fraction != 0) {
        text += '.';
        text += static_cast<char>('0' + static_cast<int>(fraction / 10));
        if (fraction % 10 != 0) text += static_cast<char>('0' + static_cast<int>(fraction % 10));
    }
    return text + "UI     (" + decValue(v) + ")";
}

std::string laneSelectText(RegValue code) {
    if (code == 0) return "Lane0";
    if (code == 1) return "Lane1";
    // Code 7 means both lanes, and hwResultEntries relies on the same number to report each of
    // them.
    if (code == 7) return "All Lanes";
    return "Unknown";
}

// Entries are appended in a fixed order and nothing is cleared first, so the caller decides
// whether res starts empty. Unsupported features still get their entries; for example, the
// optional voltage fields are listed even when their support flag is "False".
void capabilityEntries(RegValue value, ResultSet& res, const std::string& prefix) {
    auto add = [&](const char* key, std::string text) {
        res.emplace_back(prefix + key, std::move(text));
    };
    switch (static_cast<int>(m::kMode.get(value))) {
        case 1:
            add("ReceiverLaneMarginingMode", "only HW mode supported");
            break;
        case 2:
            add("ReceiverLaneMarginingMode", "only SW mode supported");
            break;
        case 3:
            add("ReceiverLaneMarginingMode", "Both HW mode and SW mode supported");
            break;
        default:
            add("ReceiverLaneMarginingMode", "Reserved");
            break;
    }
    add("TwoLaneMargining", m::kTwoLane.test(value) ? "Both Lanes can be tested simultaneously"
                                                    : "Each Lane is tested separately");
    add("IndependentHighLowVoltageMargin",
        threeWay(m::kIndependentHighLow.get(value),
                 "minimum between the high and low voltage margins",
                 "either the high voltage margin or the low voltage margin",
                 "both the high voltage margin and the low voltage margin"));
    add("TimeMargining_Supported", flag(m::kTimeMargining.test(value)));
    add("MandatoryVoltageMarginSteps", decValue(m::kVoltageSteps.get(value)));
    add("MandatoryMaximumVoltageOffset", voltageOffsetText(m::kMaxVoltageOffset.get(value)));
    add("OptionalVoltageOffsetRange_Supported", flag(m::kOptionalRange.test(value)));
    add("OptionalVoltageMarginSteps", decValue(m::kOptionalVoltageSteps.get(value)));
    add("OptionalMaximumVoltageOffset", voltageOffsetText(m::kOptionalMaxVoltageOffset.get(value)));
    add("DestructiveTimeMargining",
        m::kDestructiveTime.test(value) ? "Destructive" : "Non-Destructive");
    // Worded unlike their high/low counterparts: readers of the result lines
    // match these texts as they are.
    add("IndependentLeftRightTimingMargin",
        threeWay(m::kIndependentLeftRight.get(value),
                 "minimum between the left and right time margins",
                 "either the left margin or the right time margin",
                 "both the left margin and the right margin"));
    add("TimeMarginSteps", decValue(m::kTimeSteps.get(value)));
    add("MaximumTimeOffset", timeOffsetText(m::kMaxTimeOffset.get(value)));
    add("MinBERLevelContourSupport",
        berContourText(static_cast<int>(m::kMinBerContour.get(value))));
    add("MaxBERLevelContourSupport",
        berContourText(static_cast<int>(m::kMaxBerContour.get(value))));
}

RegValue HwRequest::metadata() const {
    // The fields are joined with OR, so bits that spill out of a wide value merge with the
    // neighbouring field instead of replacing it.
    return place(laneCode(lane), m::kLaneSelect) | place(static_cast<int>(test), m::kTimingTest) |
           place(static_cast<int>(side), m::kHighRightSide) | place(berLevel, m::kHwBerContour) |
           place(optionalRange, m::kHwOptionalRange);
}

void hwResultEntries(RegValue result, const HwRequest& request, ResultSet& res,
                     const std::string& prefix) {
    auto add = [&](const std::string& key, std::string text) {
        res.emplace_back(prefix + key, std::move(text));
    };
    const bool timingResult = m::kTimingTest.test(result);
    const bool highResult = m::kHighRightSide.test(result);
    add("MarginTest",
        std::string(timingResult ? "Timing " : "Voltage ") +
            (timingResult ? (highResult ? "Right" : "Left") : (highResult ? "High" : "Low")));
    // The lane the DUT echoes, not the one requested, decides which lanes are reported below. A
    // code other than 0, 1 or 7 leaves only the four header entries.
    const RegValue laneSelect = m::kLaneSelect.get(result);
    add("LaneSelect", laneSelectText(laneSelect));
    add("BerLevelContour", decValue(m::kHwBerContour.get(result)));
    add("EnableOptionalVoltageOffsetRange", flag(m::kHwOptionalRange.test(result)));

    // The key words are the request's, whatever the result echoes.
    const bool timing = request.test == MarginTest::Timing;
    const std::string T = timing ? "Timing" : "Voltage";
    const std::string H = timing ? "Right" : "High";
    const std::string L = timing ? "Left" : "Low";
    const std::string exceeds = "MarginExceedsMaximum" + T + "Offset";
    // Both reports the two sides, Either just the side that was requested. With Min neither flag
    // is set, and the loop handles that case on its own.
    const bool highSide =
        request.independent == MarginIndependent::Both ||
        (request.independent == MarginIndependent::Either && request.side == MarginSide::HighRight);
    const bool lowSide =
        request.independent == MarginIndependent::Both ||
        (request.independent == MarginIndependent::Either && request.side == MarginSide::LowLeft);
    for (int n : {0, 1}) {
        if (laneSelect != static_cast<RegValue>(n) && laneSelect != 7) continue;
        const HwLaneMargin high = hwLaneMargin(result, n, true);
        const HwLaneMargin low = hwLaneMargin(result, n, false);
        const std::string lane = "Lane" + std::to_string(n) + "_";
        // The minimum is held in the high/right fields, so the low ones are ignored. For a timing
        // test on lane 0 the keys are "Lane0_Minimum_between_Right_and_Left_Margins" and
        // "Lane0_Minimum_between_Right_and_Left_MarginExceedsMaximumTimingOffset".
        if (request.independent == MarginIndependent::Min) {
            const std::string minimum = lane + "Minimum_between_" + H + "_and_" + L;
            // Lane 1's key has the singular "_Margin"; callers match on it as it is.
            add(minimum + (n == 0 ? "_Margins" : "_Margin"), decValue(high.steps));
            add(minimum + "_" + exceeds, flag(high.exceeds));
            continue;
        }
        if (highSide) {
            add(lane + H + "Margin", decValue(high.steps));
            add(lane + H + exceeds, flag(high.exceeds));
        }
        if (lowSide) {
            add(lane + L + "Margin", decValue(low.steps));
            add(lane + L + exceeds, flag(low.exceeds));
        }
    }
}

// Shares the lane, test and side fields with the hardware request; the optional range has a field
// of its own here, and the offset and error counter replace the BER contour.
RegValue SwRequest::metadata() const {
    return place(laneCode(lane), m::kLaneSelect) | place(static_cast<int>(test), m::kTimingTest) |
           place(static_cast<int>(side), m::kHighRightSide) |
           place(optionalRange, m::kSwOptionalRange) | place(offset, m::kSwOffset) |
           place(static_cast<int>(errorCounter), m::kSwErrorCounter);
}

void swResultEntries(RegValue result, MarginTest test, ResultSet& res, const std::string& prefix) {
    res.emplace_back(prefix + "LaneSelect", laneSelectText(m::kLaneSelect.get(result)));
    // Given as a flag, unlike the hardware run's entry of the same name: "True" means timing and
    // "False" means voltage.
    res.emplace_back(prefix + "MarginTest", flag(m::kTimingTest.test(result)));
    res.emplace_back(prefix + "EnableMarginTests", flag(m::kSwEnabled.test(result)));
    res.emplace_back(prefix + "EnableOptionalVoltageOffsetRange",
                     flag(m::kSwOptionalRange.test(result)));
    // The key follows the requested test while the value is the offset the DUT echoes, so the key
    // stays predictable even if the echoed test bit differs.
    res.emplace_back(prefix + (test == MarginTest::Timing ? "TimingOffset" : "VoltageOffset"),
                     decValue(m::kSwOffset.get(result)));
}

// Both lanes are listed whichever one was margined, since the word carries both counters.
void swErrorEntries(RegValue metadata, ResultSet& res, const std::string& prefix) {
    res.emplace_back(prefix + "Lane0_ErrorCounter", decValue(swErrorCount(metadata, 0)));
    res.emplace_back(prefix + "Lane1_ErrorCounter", decValue(swErrorCount(metadata, 1)));
}

}  // namespace tarvex::margining
