#include "trend.h"

namespace tarvex::results {

std::string trendSvg(const TrendSeries& series) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>" + series.name + "</title></svg>";
}

std::string trendHtml(const std::string& unit, const std::vector<TrendSeries>& series) {
    std::string out = "<!DOCTYPE html><html><body><h1>" + unit + "</h1>";
    for (const auto& s : series) out += trendSvg(s);
    return out + "</body></html>\n";
}

}  // namespace tarvex::results
