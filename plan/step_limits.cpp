/*
 * Judges values against optional minimum and maximum bounds and builds the JSON entries that the
 * step line stores. Result texts, scan margins and hook measurements each have their own entry
 * point, but share the same pattern: an entry starts as "pass" with a null reason, outside
 * compares the number, and setReason turns the entry into a failure when there is a reason.
 * Missing or unusable input becomes a failed entry instead of being dropped, so anyFailed can
 * decide the step from the entries alone.
 */
#include "step_limits.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvex::plan {

using json = nlohmann::json;

namespace {

// The whole text, apart from spaces and tabs around it, must be a number: " 12.5 " gives 12.5,
// while "12.5 mV" gives none because strtod stops before the unit. Blank text gives none as well.
std::optional<double> parseNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string t = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

json optionalNumber(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Verdict of a number against a range: the reason it fails, or none.
std::optional<std::string> outside(double v, const std::string& shown,
                                   const std::optional<double>& min,
                                   const std::optional<double>& max) {
    // Both bounds belong to the range: with min 10, a value of 10 passes and 9.5 fails as "9.5 <
    // min 10". An absent bound is not checked.
    if (min && v < *min) return shown + " < min " + numberText(*min);
    if (max && v > *max) return shown + " > max " + numberText(*max);
    return std::nullopt;
}

// Without a reason the entry keeps the "pass" it was created with.
void setReason(json& entry, const std::optional<std::string>& reason) {
    if (!reason) return;
    entry["verdict"] = "fail";
    entry["reason"] = *reason;
}

}  // namespace

// Default stream formatting keeps six significant digits, so 1234567 reads "1.23457e+06". This
// affects the wording only; comparisons use the full double.
std::string numberText(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// The entry keeps the value as its original text, even when it parses as a number, and the reason
// quotes that text unchanged.
json checkLimit(const Limit& limit, const std::optional<std::string>& value) {
    json e = {{"key", limit.key},
              {"min", optionalNumber(limit.min)},
              {"max", optionalNumber(limit.max)},
              {"value", value ? json(*value) : json(nullptr)},
              {"verdict", "pass"},
              {"reason", nullptr}};
    std::optional<std::string> reason;
    if (!value) {
        reason = "missing from the results";
    } else if (const auto v = parseNumber(*value); !v) {
        reason = "'" + *value + "' is not a number";
    } else {
        reason = outside(*v, *value, limit.min, limit.max);
    }
    setReason(e, reason);
    return e;
}

// Entries follow the order of the limits. When a key occurs more than once in the results, the
// first one is judged; results that are not an array leave each limit missing.
json checkResultLimits(const std::vector<Limit>& limits, const json& results) {
    json out = json::array();
    for (const auto& l : limits) {
        std::optional<std::string> value;
        if (results.is_array())
            for (const auto& r : results)
                if (r.is_object() && r.value("key", "") == l.key) {
                    value = r.value("value", "");
                    break;
                }
        out.push_back(checkLimit(l, value));
    }
    return out;
}

// One limit can give many entries. A "voltage_mv" limit with min 15 that meets a margin of 12 on
// lane 2 fails with "12 < min 15", and its key names the target, lane and side. Any other key is
// matched against timing margins.
json checkScanLimits(const std::vector<Limit>& limits,
                     const std::optional<margin::ScanResult>& scan) {
    json out = json::array();
    for (const auto& l : limits) {
        const std::string kind = l.key == "voltage_mv" ? "voltage" : "timing";
        bool any = false;
        if (scan)
            for (const margin::ScanTarget& t : scan->targets)
                for (const margin::ScanMargin& m : t.results) {
                    if (m.kind != kind) continue;
                    any = true;
                    json e = {{"key", l.key + " " + t.name + " lane " + std::to_string(m.lane) +
                                          " " + m.side},
                              {"min", optionalNumber(l.min)},
                              {"max", optionalNumber(l.max)},
                              {"value", m.value},
                              {"verdict", "pass"},
                              {"reason", nullptr}};
                    std::optional<std::string> reason =
                        outside(m.value, numberText(m.value), l.min, l.max);
                    // An incomplete margin fails even inside the range, but a range failure found
                    // first keeps its own reason.
                    if (!reason && !m.complete) reason = "the scan is incomplete";
                    setReason(e, reason);
                    out.push_back(std::move(e));
                }
        // A limit that matched no margin still gets one failed entry, so a scan without that kind
        // of data cannot pass it.
        if (!any)
            out.push_back({{"key", l.key},
                           {"min", optionalNumber(l.min)},
                           {"max", optionalNumber(l.max)},
                           {"value", nullptr},
                           {"verdict", "fail"},
                           {"reason", "missing from the results"}});
    }
    return out;
}

json checkScanLimits(const std::vector<Limit>& limits, const std::filesystem::path& scanFile) {
    std::ifstream in(scanFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened is passed on as no result, just like one the parser rejects.
    return checkScanLimits(limits, in ? margin::parseScanJson(text.str()) : std::nullopt);
}

json failedMeasurement(const std::string& reason, std::optional<int> preset) {
    return {{"name", "measure"}, {"value", nullptr},
            {"unit", nullptr},   {"min", nullptr},
            {"max", nullptr},    {"preset", preset ? json(*preset) : json(nullptr)},
            {"verdict", "fail"}, {"reason", reason}};
}

// Takes one JSON object per line with at least a text "name" and a "value". Blank lines are
// skipped, so a hook that printed nothing yields an empty array here, not a failure.
json measurementsFrom(const std::vector<std::string>& lines, std::optional<int> preset) {
    json out = json::array();
    bool garbage = false;
    for (const auto& text : lines) {
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        // Parsing without exceptions gives a discarded value for bad text, which the is_object
        // test below rejects before any member is read.
        const json m = json::parse(text, nullptr, false);
        if (!m.is_object() || !m.contains("name") || !m["name"].is_string() ||
            !m.contains("value")) {
            garbage = true;
            continue;
        }
        // A bound that is absent or not a number counts as no bound and is stored as null.
        auto limit = [&](const char* k) -> std::optional<double> {
            if (m.contains(k) && m[k].is_number()) return m[k].get<double>();
            return std::nullopt;
        };
        json e = {{"name", m["name"]},
                  {"value", m["value"]},
                  {"unit", m.contains("unit") ? m["unit"] : json(nullptr)},
                  {"min", optionalNumber(limit("min"))},
                  {"max", optionalNumber(limit("max"))},
                  {"preset", preset ? json(*preset) : json(nullptr)},
                  {"verdict", "pass"},
                  {"reason", nullptr}};
        std::optional<std::string> reason;
        if (!m["value"].is_number())
            reason = "the value is not a number";
        else
            reason = outside(m["value"].get<double>(), numberText(m["value"].get<double>()),
                             limit("min"), limit("max"));
        setReason(e, reason);
        out.push_back(std::move(e));
    }
    // However many lines were unusable, they add a single failed entry at the end, and the good
    // measurements are kept.
    if (garbage)
        out.push_back(failedMeasurement("hook output is not JSON (kept in the hooks log)", preset));
    return out;
}

// Entries that are not objects, or have no verdict, do not count as failures; empty lists give
// false.
bool anyFailed(const json& limits, const json& measurements) {
    for (const json* list : {&limits, &measurements})
        for (const auto& e : *list)
            if (e.is_object() && e.value("verdict", "") == "fail") return true;
    return false;
}

}  // namespace tarvex::plan
