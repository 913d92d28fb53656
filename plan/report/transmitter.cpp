/*
 * Groups a step's measurements into one table per lane with a row per preset, marks the best
 * preset, and renders such tables as HTML with plots and screenshots. transmitterTables builds the
 * JSON that transmitterHtml expects under the step's "transmitter" key, so that key has to be
 * filled before the HTML is made. Within the tables an absent value is stored as null under its
 * key, and the ranking and rendering code tests for null rather than for a lacking key. Margins
 * are computed once while grouping; ranking and rendering only read them.
 */
#include "report/transmitter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "report/model.h"
#include "report/text.h"

namespace tarvex::plan::report {

using nlohmann::json;

namespace {

// Only a JSON number counts. A null, a lacking key, a numeric text and a non-object all give
// nothing, so callers need no checks of their own.
std::optional<double> numberOf(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Returns a reference into the object, which therefore has to outlive the result. The fallback is
// static so that its reference stays valid after the call.
const json& arrayOf(const json& object, const char* key) {
    static const json empty = json::array();
    if (!object.is_object()) return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// A measurement's lane: its own, else the step's matrix value, else the
// lane the engine was told to test.
json laneOf(const json& measurement, const json& step) {
    // A null lane counts as not given at each level, so the search goes on to the next source.
    if (const auto it = measurement.find("lane"); it != measurement.end() && !it->is_null())
        return *it;
    if (const auto c = step.find("context"); c != step.end() && c->is_object())
        if (const auto it = c->find("lane"); it != c->end() && !it->is_null()) return *it;
    if (const auto o = step.find("options"); o != step.end() && o->is_object())
        if (const auto it = o->find("TestedLane"); it != o->end() && !it->is_null()) {
            // Options hold texts; a lane number reads back as a number.
            const std::string text = display(*it);
            // Lanes are grouped by comparing JSON values, in which the text "3" and the number 3
            // differ. Without the conversion one lane could end up in two tables.
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
                return std::stoi(text);
            return *it;
        }
    // A null lane is a group of its own, shown as "-".
    return nullptr;
}

// A value an instrument gave: its "no measurement" (9.91E37, as scopes
// answer for a lane without a pattern) is none.
std::optional<double> measured(const json& object) {
    const auto value = numberOf(object, "value");
    // The magnitude is compared, so a negative value of this size is dropped too, and the
    // threshold lies just under 9.91E37 so that no exact match of doubles is needed.
    if (value && std::abs(*value) >= 9.9e37) return std::nullopt;
    return value;
}

// Both keys have to exist, because operator[] on a const object does not allow a lacking key.
// transmitterTables puts them into each column, as null where there is no limit.
bool hasLimit(const json& column) {
    return !column["min"].is_null() || !column["max"].is_null();
}

// Picks and marks the lane's best preset.
void rank(json& lane, const std::string& by, bool named) {
    // A named measurement is used alone and never replaced by another; without a name the first
    // column with a limit decides. The early returns leave the best_* fields null and give the
    // reason in "note". The rows must already be sorted and have their verdicts.
    const json* column = nullptr;
    if (named) {
        for (const json& c : lane["columns"])
            if (c["name"] == by) column = &c;
        if (!column) {
            lane["note"] = by + " was not measured on this lane; no preset is marked best";
            return;
        }
        if (!hasLimit(*column)) {
            lane["note"] = by + " has no limit, so no margin ranks the presets";
            return;
        }
    } else {
        for (const json& c : lane["columns"])
            if (hasLimit(c)) {
                column = &c;
                break;
            }
        if (!column) {
            lane["note"] = "no measurement has a limit, so no margin ranks the presets";
            return;
        }
    }
    const std::string name = (*column)["name"];
    lane["best_by"] = name;
    json& presets = lane["presets"];
    // A preset without this measurement, or with a null margin, is no candidate.
    const auto candidate = [&](const json& row, bool passedOnly) -> std::optional<double> {
        if (passedOnly && row["verdict"] != "pass") return std::nullopt;
        const json& ms = row["measurements"];
        if (!ms.contains(name)) return std::nullopt;
        return numberOf(ms[name], "margin");
    };
    // The first round admits only presets that passed everything, the second admits all. If preset
    // 4 has margin 0.08 but failed another measurement, and preset 5 passed with 0.05, preset 5
    // wins; had neither passed, preset 4 would.
    for (const bool passedOnly : {true, false}) {
        std::optional<std::size_t> best;
        double bestMargin = 0;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            const auto m = candidate(presets[i], passedOnly);
            // The first candidate is taken whatever its margin, so a negative one can win. The
            // strict comparison leaves a tie with the earlier row, which is the lower preset.
            if (m && (!best || *m > bestMargin)) best = i, bestMargin = *m;
        }
        if (!best) continue;
        presets[*best]["best"] = true;
        lane["best_preset"] = presets[*best]["preset"];
        lane["best_margin"] = bestMargin;
        if (!passedOnly)
            lane["note"] = "no preset passed every measurement; ranked by " + name + " alone";
        return;
    }
    // best_by is already set at this point while best_preset is still null, so readers have to
    // test best_preset to learn whether there is a winner.
    lane["note"] = name + " has no value on any preset";
}

std::string h(std::string_view text) { return escapeHtml(text); }

std::string fixed(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Four significant digits, for display only: 0.123456 shows as 0.1235, while ranking compares the
// stored margins.
std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", value);
    return buffer;
}

std::string limitText(const json& column) {
    const std::string min = display(column["min"]), max = display(column["max"]);
    if (!min.empty() && !max.empty()) return min + " … " + max;
    if (!min.empty()) return "≥ " + min;
    if (!max.empty()) return "≤ " + max;
    return "-";
}

// Unknown or empty verdicts map to the not-run class. The result is one of three fixed strings,
// which is why callers put it into attributes without escaping.
std::string verdictClass(const std::string& verdict) {
    return verdict == "pass" || verdict == "fail" ? "v-" + verdict : "v-notrun";
}

// The name comes back unescaped; callers pass it through h() before it reaches markup.
std::string laneName(const json& lane) {
    return lane.is_null() ? std::string("-") : display(lane);
}

// KiB are rounded up, so a file of one byte shows as 1 KiB and one of 1500 bytes as 2 KiB.
std::string bytesText(std::uintmax_t bytes) {
    if (bytes < 1024 * 1024) return std::to_string((bytes + 1023) / 1024) + " KiB";
    return fixed(static_cast<double>(bytes) / (1024.0 * 1024.0)) + " MiB";
}

// Each entry gives exactly one figure. The checks go from name to existence to size to signature,
// and the first that fails replaces the image with a caption saying why.
void screenshots(std::string& s, const json& step, const std::filesystem::path& dir) {
    const json& shots = arrayOf(step, "screenshots");
    if (shots.empty()) return;
    s += "<div class=\"shots\">";
    for (const json& shot : shots) {
        const std::string file = field(shot, "file");
        // Escaped piece by piece here, because the same text goes into both the alt attribute and
        // the figcaption.
        std::string caption = "Preset " + h(field(shot, "preset"));
        if (!field(shot, "instrument").empty()) caption += ", " + h(field(shot, "instrument"));
        // Has to come before the name is joined to dir or linked: a name with a directory part
        // could otherwise read a file outside the folder.
        if (!plainFileName(file)) {
            s += "<figure class=\"shot\"><figcaption>" + caption +
                 ": the file name is not a file of this folder</figcaption></figure>";
            continue;
        }
        const std::string link = "<a href=\"" + h(file) + "\">" + h(file) + "</a>";
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(dir / file, error);
        if (error) {
            s += "<figure class=\"shot missing\"><figcaption>" + caption + ": " + h(file) +
                 " is missing</figcaption></figure>";
            continue;
        }
        // The size is tested before the file is opened, so an oversized image is never loaded into
        // memory; the reader still gets a link.
        if (size > kScreenshotInlineCap) {
            s += "<figure class=\"shot linked\"><figcaption>" + caption + ": " + link + " (" +
                 bytesText(size) + ", too large to show here)</figcaption></figure>";
            continue;
        }
        std::ifstream in(dir / file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string png = bytes.str();
        // The eight bytes are the PNG signature. A shorter or empty file compares unequal and also
        // ends up as a plain link.
        if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
            s += "<figure class=\"shot linked\"><figcaption>" + caption + ": " + link +
                 " (not a PNG image)</figcaption></figure>";
            continue;
        }
        // The image is embedded in the page and shows without the folder; only the link needs the
        // file beside the report.
        s += "<figure class=\"shot\"><img alt=\"" + caption + "\" src=\"data:image/png;base64," +
             base64(png) + "\"><figcaption>" + caption + ": " + link + "</figcaption></figure>";
    }
    s += "</div>";
}

}  // namespace

std::optional<double> measurementMargin(const json& m) {
    const auto value = measured(m);
    if (!value) return std::nullopt;
    const auto min = numberOf(m, "min"), max = numberOf(m, "max");
    double margin = 0;
    if (min && max) margin = std::min(*value - *min, *max - *value);
    else if (min) margin = *value - *min;
    else if (max) margin = *max - *value;
    else return std::nullopt;
    // 12 digits: 0.41 - 0.3 reads 0.11, not 0.10999999999999999.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.12g", margin);
    return std::strtod(buffer, nullptr);
}

// Works in two passes: the first sorts each measurement into lane, column and row, the second
// orders the rows, sets their verdicts and ranks them. The result is null when no measurement has
// an integer preset.
json transmitterTables(const json& step) {
    if (!step.is_object()) return nullptr;
    std::map<std::string, std::string> shotOf;  // preset text -> file
    for (const json& shot : arrayOf(step, "screenshots")) {
        const std::string preset = field(shot, "preset");
        // The first screenshot of a preset wins. The map belongs to the step, so rows of the same
        // preset in different lanes share one file.
        if (!preset.empty() && !shotOf.count(preset)) shotOf[preset] = field(shot, "file");
    }
    json lanes = json::array();
    for (const json& m : arrayOf(step, "measurements")) {
        if (!m.is_object()) continue;
        const auto preset = m.find("preset");
        // Presets given as text or as a fraction are skipped. Sorting and the plot's conversion to
        // long long rely on integers here.
        if (preset == m.end() || !preset->is_number_integer()) continue;
        const json lane = laneOf(m, step);
        auto table = std::find_if(lanes.begin(), lanes.end(),
                                  [&](const json& t) { return t["lane"] == lane; });
        if (table == lanes.end()) {
            lanes.push_back({{"lane", lane}, {"best_by", nullptr}, {"best_preset", nullptr},
                             {"best_margin", nullptr}, {"note", nullptr},
                             {"columns", json::array()}, {"presets", json::array()}});
            // push_back may move the elements, so the iterator is taken afresh; the same holds for
            // the row below.
            table = lanes.end() - 1;
        }
        const std::string name = field(m, "name");
        json& columns = (*table)["columns"];
        // The first measurement of a name fixes the column's unit and displayed limits, while each
        // margin is computed from the measurement's own limits.
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const json& c) { return c["name"] == name; }))
            columns.push_back({{"name", name}, {"unit", m.value("unit", json())},
                               {"min", m.value("min", json())}, {"max", m.value("max", json())}});
        json& presets = (*table)["presets"];
        auto row = std::find_if(presets.begin(), presets.end(),
                                [&](const json& r) { return r["preset"] == *preset; });
        if (row == presets.end()) {
            const auto shot = shotOf.find(display(*preset));
            // The verdict and the best flag are only starting values; the second pass and rank()
            // set the final ones.
            presets.push_back({{"preset", *preset}, {"best", false}, {"verdict", "pass"},
                               {"screenshot", shot == shotOf.end() ? json() : json(shot->second)},
                               {"measurements", json::object()}});
            row = presets.end() - 1;
        }
        // Without a margin the cell holds null and not 0, since a 0 would take part in the
        // ranking.
        const auto margin = measurementMargin(m);
        // A later measurement of the same name and preset (a retry) replaces it.
        (*row)["measurements"][name] = {{"value", m.value("value", json())},
                                        {"margin", margin ? json(*margin) : json()},
                                        {"verdict", m.value("verdict", json())},
                                        {"reason", m.value("reason", json())}};
    }
    if (lanes.empty()) return nullptr;

    const std::string named = field(step, "best");
    for (json& lane : lanes) {
        // The plot takes the first and last row as the ends of its axis, and ties in the ranking
        // go to the earlier row, so both depend on this ascending order.
        std::sort(lane["presets"].begin(), lane["presets"].end(),
                  [](const json& a, const json& b) { return a["preset"] < b["preset"]; });
        for (json& row : lane["presets"]) {
            bool passed = true;
            // Anything but "pass" fails the row, a null verdict included. A row has at least one
            // cell, because it is created together with its first measurement.
            for (const auto& [name, cell] : row["measurements"].items())
                passed = passed && cell["verdict"] == "pass";
            row["verdict"] = passed ? "pass" : "fail";
        }
        // Has to follow the sort and the verdicts, as rank() reads both.
        rank(lane, named, !named.empty());
    }
    // This best_by is the name the step asked for, or null; the one inside each lane is the
    // measurement that was really used.
    return {{"best_by", named.empty() ? json() : json(named)},
            {"rule", named.empty() ? "default" : "named"},
            {"lanes", lanes}};
}

std::string presetPlotSvg(const json& lane, const std::string& measurement) {
    // The size also stands as literal numbers in the SVG text below, so both have to change
    // together. The margins leave a plot box of 240 by 116.
    constexpr double width = 300, height = 170, left = 48, right = 12, top = 24, bottom = 30;
    const double boxW = width - left - right, boxH = height - top - bottom;
    json column;
    for (const json& c : lane["columns"])
        if (c["name"] == measurement) column = c;
    struct Point {
        long long preset;
        double value;
        bool pass;
        bool best;
    };
    std::vector<Point> points;
    std::vector<long long> presets;
    for (const json& row : lane["presets"]) {
        // Recorded even when the preset has no value for this measurement, so all plots of a lane
        // share the same horizontal axis.
        presets.push_back(row["preset"].get<long long>());
        const json& ms = row["measurements"];
        if (!ms.contains(measurement)) continue;
        // A preset without a value gets no point, and the line then joins its neighbours directly.
        // The best mark appears only in the plot of the measurement that ranked the lane.
        if (const auto v = measured(ms[measurement]))
            points.push_back({presets.back(), *v, ms[measurement]["verdict"] == "pass",
                              row["best"] == true && lane["best_by"] == measurement});
    }
    const auto min = numberOf(column, "min"), max = numberOf(column, "max");
    double lo = 0, hi = 0;
    bool any = false;
    // The first value sets both ends. Starting from 0 instead would pull zero into each range and
    // flatten curves far away from it.
    const auto take = [&](double v) {
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    };
    for (const Point& p : points) take(p.value);
    // The limits count towards the range, so their lines always fall inside the box.
    if (min) take(*min);
    if (max) take(*max);
    if (!any) lo = 0, hi = 1;
    // Adds a tenth of the range on each side: 0.3 to 0.5 becomes 0.28 to 0.52. A flat range is
    // widened by a tenth of its value, or by 1 at zero, so y() never divides by zero.
    const double pad = hi > lo ? (hi - lo) * 0.1 : (lo == 0 ? 1 : std::abs(lo) * 0.1);
    lo -= pad;
    hi += pad;
    const long long first = presets.empty() ? 0 : presets.front();
    const long long last = presets.empty() ? 0 : presets.back();
    // Places presets in proportion to their number: with presets 0 to 10, preset 5 lands at 48 +
    // 0.5 * 240 = 168. A single preset sits in the middle, which also avoids a division by zero.
    const auto x = [&](long long preset) {
        return last > first ? left + static_cast<double>(preset - first) / static_cast<double>(last - first) * boxW
                            : left + boxW / 2;
    };
    // SVG counts y downwards, so hi maps to the top edge (24) and lo to the bottom edge (140).
    const auto y = [&](double v) { return top + (hi - v) / (hi - lo) * boxH; };

    const std::string unit = display(column["unit"]);
    const std::string title = measurement + (unit.empty() ? "" : " (" + unit + ")");
    std::string s;
    s += "<svg class=\"txplot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"170\" "
         "viewBox=\"0 0 300 170\" role=\"img\" aria-label=\"" + h(title + " over the presets, lane " +
                                                                   laneName(lane["lane"])) + "\">";
    s += "<rect x=\"0\" y=\"0\" width=\"300\" height=\"170\" fill=\"#fff\"/>";
    s += "<rect x=\"" + fixed(left) + "\" y=\"" + fixed(top) + "\" width=\"" + fixed(boxW) +
         "\" height=\"" + fixed(boxH) + "\" fill=\"none\" stroke=\"#888\"/>";
    s += "<text x=\"150\" y=\"15\" text-anchor=\"middle\">" + h(title) + "</text>";
    for (const auto& [limit, name] : {std::pair{min, "min"}, std::pair{max, "max"}}) {
        if (!limit) continue;
        s += "<line class=\"limit\" x1=\"" + fixed(left) + "\" y1=\"" + fixed(y(*limit)) + "\" x2=\"" +
             fixed(left + boxW) + "\" y2=\"" + fixed(y(*limit)) +
             "\" stroke=\"#b00020\" stroke-dasharray=\"5 3\"/>";
        s += "<text x=\"" + fixed(left - 4) + "\" y=\"" + fixed(y(*limit) + 4) +
             "\" text-anchor=\"end\" fill=\"#b00020\">" + std::string(name) + " " +
             h(shortNumber(*limit)) + "</text>";
    }
    // Without limits nothing else gives the vertical scale, so the smallest and largest value are
    // written instead, with the padding taken off again.
    if (!min && !max && any) {
        s += "<text x=\"" + fixed(left - 4) + "\" y=\"" + fixed(top + 8) + "\" text-anchor=\"end\">" +
             h(shortNumber(hi - pad)) + "</text>";
        s += "<text x=\"" + fixed(left - 4) + "\" y=\"" + fixed(top + boxH) + "\" text-anchor=\"end\">" +
             h(shortNumber(lo + pad)) + "</text>";
    }
    // Preset labels: every one when they fit, else every other.
    const std::size_t step = presets.size() > 12 ? 2 : 1;
    for (std::size_t i = 0; i < presets.size(); i += step)
        s += "<text x=\"" + fixed(x(presets[i])) + "\" y=\"" + fixed(top + boxH + 13) +
             "\" text-anchor=\"middle\">" + std::to_string(presets[i]) + "</text>";
    s += "<text x=\"" + fixed(left + boxW / 2) + "\" y=\"" + fixed(height - 3) +
         "\" text-anchor=\"middle\" fill=\"#555\">preset</text>";
    if (points.size() > 1) {
        s += "<polyline fill=\"none\" stroke=\"#2a6299\" stroke-width=\"1.5\" points=\"";
        for (std::size_t i = 0; i < points.size(); ++i)
            s += (i ? " " : "") + fixed(x(points[i].preset)) + "," + fixed(y(points[i].value));
        s += "\"/>";
    }
    // SVG paints in document order, so the points come after the line to lie on top of it.
    for (const Point& p : points) {
        s += "<circle class=\"" + std::string(p.pass ? "pass" : "fail") + "\" cx=\"" +
             fixed(x(p.preset)) + "\" cy=\"" + fixed(y(p.value)) + "\" r=\"3\" fill=\"" +
             (p.pass ? "#2a6299" : "#b00020") + "\"/>";
        if (p.best)
            s += "<circle class=\"best\" cx=\"" + fixed(x(p.preset)) + "\" cy=\"" + fixed(y(p.value)) +
                 "\" r=\"7\" fill=\"none\" stroke=\"#0b6b2b\" stroke-width=\"2\"/>";
    }
    s += "</svg>";
    return s;
}

// Empty for a step without a "transmitter" object, and its screenshots are then not shown here
// either. The keys inside that object are read without checks and must have the shape
// transmitterTables gives them.
std::string transmitterHtml(const json& step, const std::filesystem::path& dir) {
    const auto tx = step.find("transmitter");
    if (tx == step.end() || !tx->is_object()) return {};
    std::string s = "<h4>Transmitter presets</h4>";
    const std::string index = field(step, "index");
    for (const json& lane : (*tx)["lanes"]) {
        const std::string laneText = laneName(lane["lane"]);
        const json& columns = lane["columns"];
        std::string caption = "Lane " + h(laneText) + ": ";
        if (!lane["best_preset"].is_null()) {
            std::string unit;
            for (const json& c : columns)
                if (c["name"] == lane["best_by"]) unit = display(c["unit"]);
            // best_margin can be read as a number because rank() sets it together with
            // best_preset.
            caption += "best preset <strong class=\"best-preset\">" + display(lane["best_preset"]) +
                       "</strong> by " + h(display(lane["best_by"])) + " (margin " +
                       h(shortNumber(lane["best_margin"].get<double>())) +
                       (unit.empty() ? "" : " " + h(unit)) + ")";
            if (!lane["note"].is_null()) caption += "; " + h(display(lane["note"]));
        } else {
            caption += "no best preset: " + h(display(lane["note"]));
        }
        // Decided once for the lane, because the header and each row must agree on whether the
        // screenshot column exists.
        bool anyShot = false;
        for (const json& row : lane["presets"]) anyShot = anyShot || !row["screenshot"].is_null();
        s += "<table class=\"tx\" id=\"tx-" + index + "-lane-" + h(laneText) + "\"><caption>" + caption +
             "</caption><thead><tr><th rowspan=\"2\">Preset</th>";
        for (const json& c : columns) {
            const std::string unit = display(c["unit"]);
            // Spans the Value, Limit and Margin cells, so both branches of the cell loop below
            // have to emit exactly three cells.
            s += "<th colspan=\"3\">" + h(display(c["name"])) + (unit.empty() ? "" : " (" + h(unit) + ")") +
                 "</th>";
        }
        s += "<th rowspan=\"2\">Verdict</th>";
        if (anyShot) s += "<th rowspan=\"2\">Screenshot</th>";
        s += "</tr><tr>";
        for (std::size_t i = 0; i < columns.size(); ++i) s += "<th>Value</th><th>Limit</th><th>Margin</th>";
        s += "</tr></thead><tbody>";
        for (const json& row : lane["presets"]) {
            const bool best = row["best"] == true;
            const std::string verdict = display(row["verdict"]);
            s += "<tr class=\"" + verdictClass(verdict) + (best ? " best" : "") + "\"><td class=\"num\">" +
                 display(row["preset"]) + (best ? " <span class=\"best-tag\">best</span>" : "") + "</td>";
            // Goes by the lane's columns and not by the row's own cells, so values stay under
            // their headings even where a preset lacks a measurement.
            for (const json& c : columns) {
                const std::string name = c["name"];
                const json& ms = row["measurements"];
                if (!ms.contains(name)) {
                    s += "<td class=\"num\">-</td><td>" + h(limitText(c)) + "</td><td class=\"num\">-</td>";
                    continue;
                }
                const json& cell = ms[name];
                const std::string cellVerdict = display(cell["verdict"]);
                std::string value = display(cell["value"]);
                // A cell without a value shows the reason in its place, or a dash when there is
                // none.
                if (value.empty()) value = display(cell["reason"]).empty() ? "-" : display(cell["reason"]);
                s += "<td class=\"num " + verdictClass(cellVerdict) + "\"><span class=\"" +
                     verdictClass(cellVerdict) + "\">" + h(value) + "</span></td><td>" + h(limitText(c)) +
                     "</td><td class=\"num\">" +
                     (cell["margin"].is_number() ? h(shortNumber(cell["margin"].get<double>())) : "-") +
                     "</td>";
            }
            s += "<td><span class=\"" + verdictClass(verdict) + "\">" + h(verdict) + "</span></td>";
            if (anyShot) {
                const std::string file = display(row["screenshot"]);
                // Follows the same rule as the figures: a name that is not a plain file of the
                // folder is shown as a dash and never linked.
                s += "<td>" + (file.empty() || !plainFileName(file)
                                   ? std::string("-")
                                   : "<a href=\"" + h(file) + "\">" + h(file) + "</a>") +
                     "</td>";
            }
            s += "</tr>";
        }
        s += "</tbody></table><div class=\"txplots\">";
        for (const json& c : columns) s += presetPlotSvg(lane, c["name"].get<std::string>());
        s += "</div>";
    }
    // Called once after all lanes, since the screenshots belong to the step and would otherwise
    // repeat under each table.
    screenshots(s, step, dir);
    return s;
}

}  // namespace tarvex::plan::report
