// The trend page: an inline SVG plot per series, every text escaped.
#include "trend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "page_style.h"
#include "report/text.h"

namespace tarvex::results {

namespace {

std::string h(std::string_view text) { return plan::report::escapeHtml(text); }

// Formats SVG coordinates with two decimals. snprintf cuts off what does not fit, so the buffer
// cannot overflow.
std::string f(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Tick labels get four significant digits: 12.3456 becomes 12.35 and 0.00001234 becomes 1.234e-05.
std::string g(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", value);
    return buffer;
}

// "2026-12-16T08:40:00Z" as "2026-12-16 08:40" for the axis.
std::string shortTime(const std::string& time) {
    // Sixteen characters reach just past the minutes, so both substr calls stay in range. Text of
    // another form is shown as it is.
    if (time.size() >= 16 && time[10] == 'T') return time.substr(0, 10) + " " + time.substr(11, 5);
    return time;
}

}  // namespace

std::string trendSvg(const TrendSeries& series) {
    // The plot area comes to 630 by 228. The svg element and its background below repeat 720, 320
    // and the centre 360 as literals, so a new size must be changed there too.
    constexpr double width = 720, height = 320, left = 70, right = 20, top = 36, bottom = 56;
    constexpr double plotW = width - left - right, plotH = height - top - bottom;
    std::string s;
    s.reserve(1024 + series.points.size() * 160);
    s += "<svg class=\"trend\" xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"320\" "
         "viewBox=\"0 0 720 320\" role=\"img\" aria-label=\"" + h(series.name) + "\">";
    s += "<title>" + h(series.name) + "</title>";
    s += "<rect x=\"0\" y=\"0\" width=\"720\" height=\"320\" fill=\"#fff\"/>";
    s += "<text x=\"360\" y=\"20\" text-anchor=\"middle\" font-weight=\"600\">" + h(series.name) +
         (series.unit.empty() ? "" : " (" + h(series.unit) + ")") + "</text>";
    s += "<rect x=\"" + f(left) + "\" y=\"" + f(top) + "\" width=\"" + f(plotW) + "\" height=\"" + f(plotH) +
         "\" fill=\"none\" stroke=\"#000\"/>";
    // Returns before the code that needs a point: the minimum and maximum are dereferenced below,
    // and size() - 1 would wrap around at zero.
    if (series.points.empty()) {
        s += "<text x=\"360\" y=\"" + f(top + plotH / 2) + "\" text-anchor=\"middle\">no runs</text></svg>";
        return s;
    }

    // Time along x: the points' UTC times when every one is a time, else
    // their order, evenly spaced.
    std::vector<double> xs;
    bool timed = true;
    for (const TrendPoint& p : series.points) {
        const auto t = plan::report::parseUtc(p.time);
        if (!t) {
            timed = false;
            break;
        }
        xs.push_back(static_cast<double>(t->time_since_epoch().count()));
    }
    // One unreadable time moves the whole series to even spacing. xs may already hold the times
    // read before it, so it is emptied first; it must end with one entry per point.
    if (!timed) {
        xs.clear();
        for (std::size_t i = 0; i < series.points.size(); ++i) xs.push_back(static_cast<double>(i));
    }
    const auto [xMinIt, xMaxIt] = std::minmax_element(xs.begin(), xs.end());
    const double xMin = *xMinIt, xMax = *xMaxIt;
    // Starting from opposite infinities lets the first finite value replace both. If none is
    // found, yMin stays above yMax, which the check after the loop detects.
    double yMin = INFINITY, yMax = -INFINITY;
    for (const TrendPoint& p : series.points) {
        if (!std::isfinite(p.value)) continue;
        yMin = std::min(yMin, p.value);
        yMax = std::max(yMax, p.value);
    }
    if (yMin > yMax) yMin = 0, yMax = 1;  // no finite value
    // A flat series sits mid-height; otherwise a little room above and below.
    const double pad = yMax > yMin ? (yMax - yMin) * 0.08 : (std::abs(yMax) > 0 ? std::abs(yMax) * 0.1 : 1);
    // Values from 10 to 20 get a pad of 0.8 and an axis from 9.2 to 20.8; a flat 50 gets 45 to 55,
    // and a flat 0 gets -1 to 1. The pad also keeps y() from dividing by zero on a flat series.
    yMin -= pad;
    yMax += pad;
    // With one run, or all runs at the same time, there is no span to divide by, so the points go
    // to the middle, at 385.
    const auto x = [&](double v) { return xMax > xMin ? left + (v - xMin) / (xMax - xMin) * plotW : left + plotW / 2; };
    // SVG's y grows downward, so the scaled value is subtracted from the bottom edge: yMin lands
    // at 264 and yMax at 36.
    const auto y = [&](double v) { return top + plotH - (v - yMin) / (yMax - yMin) * plotH; };

    // Value axis: five ticks with grid lines.
    for (int i = 0; i <= 4; ++i) {
        const double v = yMin + (yMax - yMin) * i / 4;
        s += "<line x1=\"" + f(left) + "\" y1=\"" + f(y(v)) + "\" x2=\"" + f(left + plotW) + "\" y2=\"" + f(y(v)) +
             "\" stroke=\"#e0e0e0\"/><text x=\"" + f(left - 6) + "\" y=\"" + f(y(v) + 4) +
             "\" text-anchor=\"end\" class=\"tick-y\">" + g(v) + "</text>";
    }
    s += "<text x=\"14\" y=\"" + f(top + plotH / 2) + "\" transform=\"rotate(-90 14 " + f(top + plotH / 2) +
         ")\" text-anchor=\"middle\" class=\"axis-unit\">" + h(series.unit) + "</text>";
    // Time axis: the first and last run's times (and the middle one's).
    const std::size_t last = series.points.size() - 1;
    // One run gives tick 0, two give 0 and 1, five give 0, 2 and 4. The conditions keep an index
    // from appearing twice.
    std::vector<std::size_t> ticks{0};
    if (last >= 2) ticks.push_back(last / 2);
    if (last >= 1) ticks.push_back(last);
    for (std::size_t i : ticks) {
        // The outer labels are anchored at their outer ends so that they extend inward from the
        // plot's edges.
        const char* anchor = last == 0 ? "middle" : i == 0 ? "start" : i == last ? "end" : "middle";
        s += "<text x=\"" + f(x(xs[i])) + "\" y=\"" + f(top + plotH + 18) + "\" text-anchor=\"" + anchor +
             "\" class=\"tick-x\">" + h(shortTime(series.points[i].time)) + "</text>";
    }
    s += "<text x=\"" + f(left + plotW / 2) + "\" y=\"" + f(height - 8) + "\" text-anchor=\"middle\">" +
         (timed ? "time (UTC)" : "run") + "</text>";

    std::string line;
    for (std::size_t i = 0; i < series.points.size(); ++i)
        if (std::isfinite(series.points[i].value))
            line += (line.empty() ? "" : " ") + f(x(xs[i])) + "," + f(y(series.points[i].value));
    // Points that are not finite were left out, so the line joins their neighbours directly. A
    // single point makes no visible line; its circle below still shows it.
    s += "<polyline class=\"trend-line\" points=\"" + line + "\" fill=\"none\" stroke=\"#2a6299\" stroke-width=\"2\"/>";
    for (std::size_t i = 0; i < series.points.size(); ++i) {
        const TrendPoint& p = series.points[i];
        if (!std::isfinite(p.value)) continue;
        s += "<circle class=\"point\" cx=\"" + f(x(xs[i])) + "\" cy=\"" + f(y(p.value)) +
             "\" r=\"4\" fill=\"#2a6299\"><title>" + h(p.run.empty() ? p.time : p.run + ", " + p.time) + ": " +
             h(plan::report::number(p.value)) + (series.unit.empty() ? "" : " " + h(series.unit)) +
             "</title></circle>";
    }
    s += "</svg>";
    return s;
}

std::string trendHtml(const std::string& unit, const std::vector<TrendSeries>& series) {
    std::string s;
    const std::string title = unit.empty() ? std::string("Trend") : "Trend of " + unit;
    // The policy blocks scripts and outside loads. Inline styles have to stay allowed, or the
    // style element that follows would be ignored.
    s += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; img-src data:\">"
         "<title>" + h(title) + "</title><style>";
    s += kPageStyle;
    s += "</style></head><body><h1>" + h(title) + "</h1>";
    if (series.empty()) s += "<p class=\"note\">No measurement or margin of this unit was found.</p>";
    for (const TrendSeries& one : series) {
        std::size_t points = one.points.size();
        s += "<section class=\"series\"><h2>" + h(one.name) + "</h2>" + trendSvg(one) + "<p class=\"note\">" +
             std::to_string(points) + (points == 1 ? " run" : " runs");
        // front() and back() need at least one point, and they give the right range only when the
        // points are ordered oldest first.
        if (points) s += ", " + h(one.points.front().time) + " to " + h(one.points.back().time);
        s += "</p></section>";
    }
    s += "</body></html>\n";
    return s;
}

}  // namespace tarvex::results
