#pragma once
// What the simulated scope measures on a lane: eye height, eye width and total
// jitter worked out from what the DUT transmits there (preset, de-emphasis and
// pre-shoot), and an eye diagram drawn from the same figures.
//
// Each preset stands for a pre-shoot and a de-emphasis in dB; each lane's
// channel is best equalised by one pair of them. The eye closes smoothly with
// the weighted distance from that pair, so a preset sweep has one best preset
// per lane: preset 7 on lane 0 and preset 12 on lane 1 (without the extra
// de-emphasis and pre-shoot of the Tx modification bits). Pure functions, no
// state: the same inputs always give the same figures and the same image.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dut.h"

namespace tarvex::sim::scope {

// A preset's equalisation, in dB.
struct Equalisation {
    double preshootDb = 0;
    double deemphasisDb = 0;
};

// The sixteen presets' equalisation.
const std::array<Equalisation, 16>& presetTable();
// The equalisation the transmitter applies: its preset's, plus 1.0 dB of
// pre-shoot and 1.5 dB of de-emphasis when those modifications are on.
Equalisation applied(const LaneTx& tx);
// The preset a lane's channel likes best (no modification bits).
unsigned bestPreset(unsigned lane);

struct EyeFigures {
    double heightMv = 0;
    double widthUi = 0;
    double jitterPs = 0;  // total jitter
};

// Nothing when the lane carries no compliance pattern (or is no lane).
std::optional<EyeFigures> measure(unsigned lane, const LaneTx& tx);

// "No measurement", as scopes answer it.
inline constexpr const char* kNoMeasurement = "9.91E37";
// A figure as the scope answers it (NR3, six significant digits).
std::string formatFigure(double v);

// An eye diagram of the lane as a PNG (RGB, width x height pixels): the
// traces' density, the eye height and width marked; a flat line when the
// lane carries no pattern. minBytes > 0 pads the file with a private
// ancillary chunk up to at least that size (large screenshots for tests).
std::vector<std::uint8_t> eyePng(unsigned lane, const std::optional<EyeFigures>& eye, unsigned width = 640,
                                 unsigned height = 400, std::size_t minBytes = 0);

}  // namespace tarvex::sim::scope
