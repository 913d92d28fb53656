#include "report/eye.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/text.h"

namespace tarvex::plan::report {

namespace {

using nlohmann::json;

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

double numberAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string textAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// As QString::arg(double) with 'g' and the given precision.
std::string g(double value, int precision) {
    char buffer[32];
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

std::string EyeEntry::label() const { return target + " Lane " + std::to_string(lane); }

std::optional<EyeScan> eyeScan(const json& scan, std::string* why) {
    if (!scan.is_object()) {
        fail(why, "not one JSON object");
        return std::nullopt;
    }
    EyeScan out;
    out.complete = flagAt(scan, "complete");
    out.error = textAt(scan, "error");
    const auto targets = scan.find("targets");
    if (targets == scan.end() || targets->is_null()) return out;
    if (!targets->is_array()) {
        fail(why, "\"targets\" is not a list");
        return std::nullopt;
    }
    for (const json& t : *targets) {
        if (!t.is_object()) {
            fail(why, "a target is not an object");
            return std::nullopt;
        }
        const std::string name = textAt(t, "name");
        const json cap = t.contains("capability") && t["capability"].is_object() ? t["capability"]
                                                                                  : json::object();
        const auto results = t.find("results");
        if (results == t.end() || !results->is_array()) continue;
        for (const json& r : *results) {
            if (!r.is_object()) {
                fail(why, "a result is not an object");
                return std::nullopt;
            }
            const std::string kind = textAt(r, "kind"), side = textAt(r, "side");
            const auto laneIt = r.find("lane");
            const auto valueIt = r.find("value");
            if (laneIt == r.end() || !laneIt->is_number_integer() || laneIt->get<int>() < 0 ||
                (kind != "voltage" && kind != "timing") || valueIt == r.end() ||
                !valueIt->is_number()) {
                fail(why, "a result lacks its lane, kind or value");
                return std::nullopt;
            }
            const int lane = laneIt->get<int>();
            const double value = valueIt->get<double>();
            auto it = std::find_if(out.entries.begin(), out.entries.end(), [&](const EyeEntry& e) {
                return e.target == name && e.lane == lane;
            });
            if (it == out.entries.end()) {
                EyeEntry entry;
                entry.target = name;
                entry.lane = lane;
                entry.maxTimingUi = numberAt(cap, "maxTimingOffsetUi");
                entry.maxVoltageMv = numberAt(cap, "maxVoltageOffsetMv");
                out.entries.push_back(entry);
                it = out.entries.end() - 1;
            }
            EyeEntry& e = *it;
            if (kind == "voltage") {
                if (e.maxVoltageMv <= 0) e.maxVoltageMv = numberAt(r, "maxValue");
                if (side == "low" || side == "both") e.low = value;
                if (side == "high" || side == "both") e.high = value;
            } else {
                if (e.maxTimingUi <= 0) e.maxTimingUi = numberAt(r, "maxValue");
                if (side == "left" || side == "both") e.left = value;
                if (side == "right" || side == "both") e.right = value;
            }
            e.complete = e.complete && flagAt(r, "complete");
            e.exceeds = e.exceeds || flagAt(r, "exceeds");
        }
    }
    return out;
}

std::string eyeSvg(const EyeEntry& e) {
    // The window's plot at its preferred size: the same box and eye geometry.
    const double width = 520, height = 380, side = 56, top = 48, bottom = 56;
    const double boxW = width - 2 * side, boxH = height - top - bottom;
    const double cx = side + boxW / 2, cy = top + boxH / 2;
    const double maxUi = e.maxTimingUi > 0 ? e.maxTimingUi : 1;
    const double maxMv = e.maxVoltageMv > 0 ? e.maxVoltageMv : 1;
    const auto x = [&](double ui) { return cx + ui / maxUi * boxW / 2; };
    const auto y = [&](double mv) { return cy - mv / maxMv * boxH / 2; };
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
    for (const auto& [px, py] : {std::pair{x(-left), cy}, std::pair{x(right), cy},
                                 std::pair{cx, y(high)}, std::pair{cx, y(-low)}})
        s += "<circle cx=\"" + f(px) + "\" cy=\"" + f(py) + "\" r=\"3\" fill=\"" + stroke + "\"/>";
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
