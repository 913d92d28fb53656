/*
 * Turns a scan's JSON into eyes and draws one eye as an SVG string. The margin library does the
 * parsing and the arithmetic; what is decided here is the mapping from UI and mV to pixels and the
 * look of partial results. Drawing works from fixed outer dimensions, scaled so that the scan's
 * largest offsets land on the box's edges.
 */
#include "report/eye.h"

#include <cstdio>

#include "report/text.h"

namespace tarvex::plan::report {

namespace {

// As QString::arg(double) with 'g' and the given precision.
std::string g(double value, int precision) {
    char buffer[32];
    // Significant digits, not decimals: 0.123456 at precision 4 gives 0.1235.
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    return buffer;
}

std::string figure(const std::optional<double>& value, const char* unit) {
    return value ? g(*value, 4) + " " + unit : "-";
}

std::string f(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

}  // namespace

std::optional<EyeScan> eyeScan(std::string_view scanJson, std::string* why) {
    const auto scan = margin::parseScanJson(scanJson, why);
    // The parser has already put its reason in why, when the caller passed one.
    if (!scan) return std::nullopt;
    return EyeScan{scan->complete, scan->error.value_or(""), margin::eyes(*scan)};
}

std::string eyeSvg(const EyeEntry& e) {
    // The window's plot at its preferred size: the same box and eye geometry.
    const double width = 520, height = 380, side = 56, top = 48, bottom = 56;
    // The box comes to 408 by 276 pixels, with its centre at (260, 186).
    const double boxW = width - 2 * side, boxH = height - top - bottom;
    const double cx = side + boxW / 2, cy = top + boxH / 2;
    // A scan without a largest offset is scaled by 1, which keeps the divisions below from
    // dividing by zero.
    const double maxUi = e.maxTimingUi > 0 ? e.maxTimingUi : 1;
    const double maxMv = e.maxVoltageMv > 0 ? e.maxVoltageMv : 1;
    // Half the box spans the largest offset: with a maximum of 0.5 UI, 0.25 UI lands at 260 + 0.5
    // * 204 = 362.
    const auto x = [&](double ui) { return cx + ui / maxUi * boxW / 2; };
    // SVG's y axis points down, so a positive voltage is subtracted to appear above the centre.
    const auto y = [&](double mv) { return cy - mv / maxMv * boxH / 2; };
    // All four are distances from the centre; left and low get their minus sign when they are
    // drawn.
    const double left = e.left.value_or(0), right = e.right.value_or(0);
    const double low = e.low.value_or(0), high = e.high.value_or(0);
    const char* stroke = e.complete ? "#2a6299" : "#a1691c";
    const char* fill = e.complete ? "rgba(60,140,220,0.35)" : "rgba(230,150,40,0.35)";

    std::string s;
    s.reserve(2048);
    s += "<svg class=\"eye\" xmlns=\"http://www.w3.org/2000/svg\" width=\"520\" height=\"380\" "
         "viewBox=\"0 0 520 380\" role=\"img\" aria-label=\"" +
         escapeHtml(e.label()) + "\">";
    s += "<rect x=\"0\" y=\"0\" width=\"520\" height=\"380\" fill=\"#fff\"/>";
    s += "<rect x=\"" + f(side) + "\" y=\"" + f(top) + "\" width=\"" + f(boxW) + "\" height=\"" +
         f(boxH) + "\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.5\"/>";
    s += "<line x1=\"" + f(side) + "\" y1=\"" + f(cy) + "\" x2=\"" + f(side + boxW) + "\" y2=\"" +
         f(cy) + "\" stroke=\"#a0a0a4\" stroke-dasharray=\"4 3\"/>";
    s += "<line x1=\"" + f(cx) + "\" y1=\"" + f(top) + "\" x2=\"" + f(cx) + "\" y2=\"" +
         f(top + boxH) + "\" stroke=\"#a0a0a4\" stroke-dasharray=\"4 3\"/>";
    const std::string title = e.label() + (e.complete ? "" : " (partial)");
    s += "<text x=\"260\" y=\"18\" text-anchor=\"middle\">" + escapeHtml(title) + "</text>";
    // The four labels give the ends of the axes. The range is symmetric, so the minus signs are
    // plain text before the same number.
    s += "<text x=\"" + f(side - 4) + "\" y=\"" + f(cy + 4) + "\" text-anchor=\"end\">-" +
         g(maxUi, 6) + " UI</text>";
    s += "<text x=\"" + f(side + boxW + 4) + "\" y=\"" + f(cy + 4) + "\">" + g(maxUi, 6) +
         " UI</text>";
    s += "<text x=\"" + f(cx) + "\" y=\"" + f(top - 6) + "\" text-anchor=\"middle\">+" +
         g(maxMv, 6) + " mV</text>";
    s += "<text x=\"" + f(cx) + "\" y=\"" + f(top + boxH + 14) + "\" text-anchor=\"middle\">-" +
         g(maxMv, 6) + " mV</text>";
    // The eye: a margin missing on one axis draws as the centre there.
    s += "<polygon class=\"eye-shape\" points=\"" + f(x(-left)) + "," + f(cy) + " " + f(cx) + "," +
         f(y(high)) + " " + f(x(right)) + "," + f(cy) + " " + f(cx) + "," + f(y(-low)) +
         "\" fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"2\"/>";
    // A dot on each corner of the polygon, in its stroke colour.
    for (const auto& [px, py] : {std::pair{x(-left), cy}, std::pair{x(right), cy},
                                 std::pair{cx, y(high)}, std::pair{cx, y(-low)}})
        s += "<circle cx=\"" + f(px) + "\" cy=\"" + f(py) + "\" r=\"3\" fill=\"" + stroke + "\"/>";
    // A missing margin reads "-" here, which tells it from a measured zero, since both draw at the
    // centre. The runs of spaces between the figures survive through xml:space below.
    const std::string lines = "left " + figure(e.left, "UI") + "   right " +
                              figure(e.right, "UI") + "   low " + figure(e.low, "mV") +
                              "   high " + figure(e.high, "mV") +
                              (e.exceeds ? "   (reaches the largest offset)" : "");
    s += "<text x=\"260\" y=\"" + f(top + boxH + 36) +
         "\" text-anchor=\"middle\" xml:space=\"preserve\">" + escapeHtml(lines) + "</text>";
    s += "</svg>";
    return s;
}

}  // namespace tarvex::plan::report
