/*
 * Writes a scan result as JSON, CSV or record entries, reads the JSON and the record entries back,
 * and folds margins into one eye per target and lane for plotting. Each writer has to agree with
 * its reader on key names or on exact wording, so the two sides must change together. The JSON
 * reader refuses the whole text at the first broken target or margin, while the record reader
 * skips entries it does not recognise. The record text holds less than the JSON, so a scan read
 * from it has defaults in the other fields. All functions work on values passed in and share no
 * state.
 */
#include "scan_result.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace tarvex::margin {

namespace {

using Json = nlohmann::ordered_json;

// ---- writing ----------------------------------------------------------------

// The value number() gives, as a JSON number: whole values stay integers
// ("64", not "64.0") and fractions keep number()'s ten digits ("0.27", not
// the sum's 0.27000000000000002).
Json jsonNumber(double v) {
    // Going through text drops the digits past the tenth: 117.18750000001 becomes "117.1875" and
    // then 117.1875.
    const double rounded = std::strtod(number(v).c_str(), nullptr);
    if (std::isfinite(rounded) && rounded == std::trunc(rounded) && std::fabs(rounded) < 1e15)
        return static_cast<long long>(rounded);
    // Also reached by values of 1e15 and more and by infinity and NaN, which the library writes as
    // null.
    return rounded;
}

Json orNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// readCapability() looks up these same keys; one renamed only here would read back as its default
// without an error.
Json capabilityJson(const ScanCapability& c) {
    return {{"raw", c.raw},
            {"hwSupported", c.hwSupported},
            {"swSupported", c.swSupported},
            {"timingSupported", c.timingSupported},
            {"independentVoltage", c.independentVoltage},
            {"independentTiming", c.independentTiming},
            {"voltageSteps", c.voltageSteps},
            {"maxVoltageOffsetMv", jsonNumber(c.maxVoltageOffsetMv)},
            {"timingSteps", c.timingSteps},
            {"maxTimingOffsetUi", jsonNumber(c.maxTimingOffsetUi)},
            {"mode", c.mode},
            {"twoLanes", c.twoLanes},
            {"optionalRangeSupported", c.optionalRangeSupported},
            {"optionalVoltageSteps", c.optionalVoltageSteps},
            {"optionalMaxVoltageOffsetMv", jsonNumber(c.optionalMaxVoltageOffsetMv)}};
}

// readMargin() demands lane, kind and value from this set and gives the other keys defaults when
// they are missing.
Json marginJson(const ScanMargin& r) {
    return {{"lane", r.lane},
            {"kind", r.kind},
            {"side", r.side},
            {"steps", r.steps},
            {"value", jsonNumber(r.value)},
            {"unit", r.unit},
            {"maxSteps", r.maxSteps},
            {"maxValue", jsonNumber(r.maxValue)},
            {"exceeds", r.exceeds},
            {"method", r.method},
            {"complete", r.complete},
            {"failedAtStep0", r.failedAtStep0},
            {"optionalRange", r.optionalRange}};
}

Json settingsJson(const ScanSettings& s) {
    return {{"port", s.port},
            {"lanes", s.lanes},
            {"testedLane", s.testedLane},
            {"dutType", s.dutType},
            {"kinds", s.kinds},
            {"sides", s.sides},
            {"dwellMs", s.dwellMs},
            {"errorLimit", s.errorLimit},
            {"optionalRange", s.optionalRange},
            {"hw", s.hw}};
}

const char* flag(bool b) { return b ? "true" : "false"; }

// Text without a comma, quote or line end is returned as it is. Otherwise it is wrapped in quotes
// and each inner quote is doubled, so a"b becomes "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// ---- reading ----------------------------------------------------------------

using Doc = nlohmann::json;

// Returns false so that a bool reader can report and leave in one statement. A caller that wants
// no reason passes null.
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

double numberAt(const Doc& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Only numbers written as integers count: 3.0 is a fraction to the library and reads as 0.
int integerAt(const Doc& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string textAt(const Doc& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reverse of orNull(): null, a missing key and a value of another type all give nothing, while
// an empty string remains a value.
std::optional<std::string> optionalTextAt(const Doc& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flagAt(const Doc& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Items of the wrong type are dropped and the rest keep their order: as int, [0,"1",2] gives 0 and
// 2. A missing key or something other than an array gives an empty list.
template <typename T>
std::vector<T> listAt(const Doc& object, const char* key) {
    std::vector<T> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Doc& item : *it) {
        // Only the branch for T is compiled; every T other than int is read as a string.
        if constexpr (std::is_same_v<T, int>) {
            if (item.is_number_integer()) out.push_back(item.get<int>());
        } else {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
    }
    return out;
}

ScanCapability readCapability(const Doc& c) {
    ScanCapability cap;
    cap.raw = textAt(c, "raw");
    cap.hwSupported = flagAt(c, "hwSupported");
    cap.swSupported = flagAt(c, "swSupported");
    cap.timingSupported = flagAt(c, "timingSupported");
    cap.independentVoltage = integerAt(c, "independentVoltage");
    cap.independentTiming = integerAt(c, "independentTiming");
    cap.voltageSteps = integerAt(c, "voltageSteps");
    cap.maxVoltageOffsetMv = numberAt(c, "maxVoltageOffsetMv");
    cap.timingSteps = integerAt(c, "timingSteps");
    cap.maxTimingOffsetUi = numberAt(c, "maxTimingOffsetUi");
    cap.mode = integerAt(c, "mode");
    cap.twoLanes = flagAt(c, "twoLanes");
    cap.optionalRangeSupported = flagAt(c, "optionalRangeSupported");
    cap.optionalVoltageSteps = integerAt(c, "optionalVoltageSteps");
    cap.optionalMaxVoltageOffsetMv = numberAt(c, "optionalMaxVoltageOffsetMv");
    return cap;
}

ScanSettings readSettings(const Doc& s) {
    ScanSettings out;
    out.port = integerAt(s, "port");
    out.lanes = listAt<int>(s, "lanes");
    out.testedLane = textAt(s, "testedLane");
    out.dutType = textAt(s, "dutType");
    out.kinds = listAt<std::string>(s, "kinds");
    out.sides = listAt<std::string>(s, "sides");
    out.dwellMs = integerAt(s, "dwellMs");
    out.errorLimit = integerAt(s, "errorLimit");
    out.optionalRange = flagAt(s, "optionalRange");
    out.hw = flagAt(s, "hw");
    return out;
}

// Lane, kind and value have no sensible default, since 0 would look like a real lane or margin, so
// lacking one of them is an error. On failure `out` may be partly filled and must be dropped, as
// parseScanJson() does.
bool readMargin(const Doc& r, ScanMargin& out, std::string* why) {
    if (!r.is_object()) return fail(why, "a result is not an object");
    out.kind = textAt(r, "kind");
    const auto lane = r.find("lane");
    const auto value = r.find("value");
    // The type is tested before the value is taken, and the range is checked as long long before
    // narrowing to int. 2147483648 is therefore refused instead of wrapping to a negative lane.
    if (lane == r.end() || !lane->is_number_integer() || lane->get<long long>() < 0 ||
        lane->get<long long>() > std::numeric_limits<int>::max() ||
        (out.kind != "voltage" && out.kind != "timing") || value == r.end() || !value->is_number())
        return fail(why, "a result lacks its lane, kind or value");
    out.lane = lane->get<int>();
    out.value = value->get<double>();
    out.side = textAt(r, "side");
    out.steps = integerAt(r, "steps");
    out.unit = textAt(r, "unit");
    out.maxSteps = integerAt(r, "maxSteps");
    out.maxValue = numberAt(r, "maxValue");
    out.exceeds = flagAt(r, "exceeds");
    out.method = textAt(r, "method");
    out.complete = flagAt(r, "complete");
    out.failedAtStep0 = flagAt(r, "failedAtStep0");
    out.optionalRange = flagAt(r, "optionalRange");
    return true;
}

// "Lane<digits>" -> the lane.
std::optional<int> laneWord(std::string_view word) {
    // The word must be longer than the prefix, so a bare "Lane" is refused.
    if (word.size() <= 4 || word.substr(0, 4) != "Lane") return std::nullopt;
    word.remove_prefix(4);
    int lane = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), lane);
    // from_chars stops at the first character it can't use, so "Lane12x" fails on the end check
    // and a number too large for int on the error. It does accept a minus sign, which is why
    // "Lane-1" needs the separate digit check.
    if (error != std::errc() || end != word.data() + word.size() ||
        word.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return lane;
}

// Cuts the last blank-separated word off `text`.
std::optional<std::string_view> lastWord(std::string_view& text) {
    const auto blank = text.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view word = text.substr(blank + 1);
    text = text.substr(0, blank);
    return word;
}

// "<target> Lane<n> <kind> <side>"
bool readRecordKey(std::string_view key, std::string& target, ScanMargin& m) {
    // The order of these three calls is the format read backwards. "Router Lane0 voltage low"
    // gives "low", "voltage" and "Lane0", and what is left in `key` is the target. Reading from
    // the right lets a target name contain blanks.
    const auto side = lastWord(key);
    const auto kind = lastWord(key);
    const auto lane = lastWord(key);
    // An empty rest means the text began with a blank and names no target.
    if (!side || !kind || !lane || key.empty()) return false;
    if (*kind != "voltage" && *kind != "timing") return false;
    if (*side != "low" && *side != "high" && *side != "left" && *side != "right" && *side != "both")
        return false;
    const auto n = laneWord(*lane);
    if (!n) return false;
    // Outputs are set only once every word has passed, so a refused key leaves `target` and `m`
    // untouched.
    target = std::string(key);
    m.lane = *n;
    m.kind = std::string(*kind);
    m.side = std::string(*side);
    return true;
}

// "<value><unit> (<steps> steps[, exceeds][, incomplete])"
bool readRecordValue(std::string_view text, ScanMargin& m) {
    const auto open = text.find(" (");
    // The part before " (" needs at least one character of figure and the two of the unit, hence
    // 3. An empty text has no " (" and is refused before back() is called on it.
    if (open == std::string_view::npos || open < 3 || text.back() != ')') return false;
    // In "117.1875mV (30 steps)" the " (" is at 10, so the figure is the first 8 characters and
    // the unit the 2 after them.
    const std::string figure(text.substr(0, open - 2));
    const std::string_view unit = text.substr(open - 2, 2);
    if (unit != "mV" && unit != "UI") return false;
    // strtod also takes leading blanks, "inf", "nan" and hex figures; limiting the characters
    // keeps these out. The exponent and sign characters stay allowed because number() can produce
    // them.
    if (figure.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    char* figureEnd = nullptr;
    const double value = std::strtod(figure.c_str(), &figureEnd);
    // Catches what the character test lets through, such as "1-2", where strtod stops after the 1.
    if (figureEnd != figure.c_str() + figure.size()) return false;

    // Takes off the " (" in front and the ")" behind. The closing bracket comes after the " (", so
    // the size is at least open + 3 and the subtraction can't wrap; "()" leaves an empty text,
    // refused next.
    std::string_view rest = text.substr(open + 2, text.size() - open - 3);
    // from_chars would accept a negative count, so the first character has to be a digit.
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) return false;
    int steps = 0;
    const auto [stepsEnd, error] = std::from_chars(rest.data(), rest.data() + rest.size(), steps);
    if (error != std::errc()) return false;
    rest.remove_prefix(static_cast<std::size_t>(stepsEnd - rest.data()));
    if (rest.substr(0, 6) != " steps") return false;
    rest.remove_prefix(6);
    // The suffixes are taken in the order toRecordText() writes them: ", exceeds" first, then ",
    // incomplete". The other way round is refused.
    const bool exceeds = rest.substr(0, 9) == ", exceeds";
    if (exceeds) rest.remove_prefix(9);
    // Nothing left means complete; the only other ending accepted is exactly ", incomplete".
    const bool complete = rest.empty();
    if (!complete && rest != ", incomplete") return false;
    m.value = value;
    m.unit = std::string(unit);
    m.steps = steps;
    m.exceeds = exceeds;
    m.complete = complete;
    return true;
}

}  // namespace

// The JSON, CSV and record writers all use this, so a margin has the same digits in each. What
// lies past the tenth digit is lost, so a scan written and read back can differ slightly from the
// one in memory.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string toJson(const ScanResult& scan) {
    // The null holds the place of "dut" ahead of "settings", and is replaced only when both IDs
    // are known.
    Json doc = {{"program", "tarvex-margin"},
                {"version", scan.version},
                {"complete", scan.complete},
                {"error", orNull(scan.error)},
                {"dut", nullptr}};
    if (scan.vendorId && scan.deviceId)
        doc["dut"] = {{"vendorId", *scan.vendorId}, {"deviceId", *scan.deviceId}};
    // Null when the scan carries no settings; the reader then leaves them unset again.
    doc["settings"] = scan.settings ? settingsJson(*scan.settings) : Json(nullptr);
    Json targets = Json::array();
    for (const ScanTarget& t : scan.targets) {
        Json results = Json::array();
        for (const ScanMargin& r : t.results) results.push_back(marginJson(r));
        targets.push_back({{"name", t.name},
                           {"capability", capabilityJson(t.capability)},
                           {"supported", t.supported},
                           {"note", t.note.empty() ? Json(nullptr) : Json(t.note)},
                           {"results", std::move(results)}});
    }
    doc["targets"] = std::move(targets);
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<ScanResult> parseScanJson(std::string_view text, std::string* why) {
    // The false turns exceptions off: text that can't be parsed comes back as a discarded value,
    // tested next.
    const Doc doc = Doc::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        fail(why, "not JSON");
        return std::nullopt;
    }
    if (!doc.is_object()) {
        fail(why, "not one JSON object");
        return std::nullopt;
    }
    ScanResult scan;
    scan.version = textAt(doc, "version");
    scan.complete = flagAt(doc, "complete");
    scan.error = optionalTextAt(doc, "error");
    // Anything but an object, null included, leaves both IDs unset. An object with only one of
    // them keeps that one, though toJson() would not write it again.
    if (const auto dut = doc.find("dut"); dut != doc.end() && dut->is_object()) {
        scan.vendorId = optionalTextAt(*dut, "vendorId");
        scan.deviceId = optionalTextAt(*dut, "deviceId");
    }
    if (const auto settings = doc.find("settings"); settings != doc.end() && settings->is_object())
        scan.settings = readSettings(*settings);
    const auto targets = doc.find("targets");
    // No list of targets is a valid scan without targets, not an error; only a value of another
    // type is refused below.
    if (targets == doc.end() || targets->is_null()) return scan;
    if (!targets->is_array()) {
        fail(why, "\"targets\" is not a list");
        return std::nullopt;
    }
    for (const Doc& t : *targets) {
        if (!t.is_object()) {
            fail(why, "a target is not an object");
            return std::nullopt;
        }
        ScanTarget target;
        target.name = textAt(t, "name");
        if (const auto cap = t.find("capability"); cap != t.end() && cap->is_object())
            target.capability = readCapability(*cap);
        target.supported = flagAt(t, "supported");
        target.note = textAt(t, "note");
        // A target without a list of results is kept with none.
        if (const auto results = t.find("results"); results != t.end() && results->is_array()) {
            for (const Doc& r : *results) {
                ScanMargin margin;
                // One bad margin rejects the whole text, so a caller never gets a scan with
                // margins silently left out. readMargin() has already set the reason.
                if (!readMargin(r, margin, why)) return std::nullopt;
                target.results.push_back(std::move(margin));
            }
        }
        scan.targets.push_back(std::move(target));
    }
    return scan;
}

// Text fields go through csvField(), while figures and flags can't contain a comma or quote here
// and are written directly. The order of the fields must follow the header.
std::string toCsv(const ScanResult& scan) {
    std::string c =
        "target,lane,kind,side,steps,value,unit,max_steps,max_value,exceeds,method,complete\n";
    for (const ScanTarget& t : scan.targets)
        for (const ScanMargin& r : t.results)
            c += csvField(t.name) + "," + std::to_string(r.lane) + "," + csvField(r.kind) + "," +
                 csvField(r.side) + "," + std::to_string(r.steps) + "," + number(r.value) + "," +
                 csvField(r.unit) + "," + std::to_string(r.maxSteps) + "," + number(r.maxValue) +
                 "," + flag(r.exceeds) + "," + csvField(r.method) + "," + flag(r.complete) + "\n";
    return c;
}

// This wording is what readRecordKey() and readRecordValue() take apart, down to the blanks and
// the plural "steps" even for 1. A margin of 117.1875 mV at step 30 that is not complete gives
// "117.1875mV (30 steps, incomplete)".
std::vector<std::pair<std::string, std::string>> toRecordText(const ScanResult& scan) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ScanTarget& t : scan.targets)
        for (const ScanMargin& r : t.results)
            entries.emplace_back(
                t.name + " Lane" + std::to_string(r.lane) + " " + r.kind + " " + r.side,
                number(r.value) + r.unit + " (" + std::to_string(r.steps) + " steps" +
                    (r.exceeds ? ", exceeds" : "") + (r.complete ? "" : ", incomplete") + ")");
    return entries;
}

std::vector<ScanTarget> parseRecordText(
    const std::vector<std::pair<std::string, std::string>>& results) {
    std::vector<ScanTarget> targets;
    for (const auto& [key, value] : results) {
        std::string name;
        ScanMargin m;
        // The value is read only if the key fits. A half-filled margin does no harm, as name and
        // margin are made anew for each entry.
        if (!readRecordKey(key, name, m) || !readRecordValue(value, m)) continue;
        auto t = std::find_if(targets.begin(), targets.end(),
                              [&](const ScanTarget& x) { return x.name == name; });
        if (t == targets.end()) {
            ScanTarget target;
            target.name = name;
            targets.push_back(std::move(target));
            // push_back may move the vector's storage and leave the old iterator dangling, so it
            // is taken again from the end.
            t = targets.end() - 1;
        }
        t->results.push_back(std::move(m));
    }
    return targets;
}

// The blank before the number makes this a text for people; as part of a record key it would not
// be recognised, since laneWord() wants "Lane0".
std::string Eye::label() const { return target + " Lane " + std::to_string(lane); }

std::vector<Eye> eyes(const ScanResult& scan) {
    std::vector<Eye> out;
    for (const ScanTarget& t : scan.targets) {
        for (const ScanMargin& r : t.results) {
            auto it = std::find_if(out.begin(), out.end(), [&](const Eye& e) {
                return e.target == t.name && e.lane == r.lane;
            });
            if (it == out.end()) {
                Eye eye;
                eye.target = t.name;
                eye.lane = r.lane;
                // The box starts from the capability's normal offsets; those of the optional range
                // are not used.
                eye.maxTimingUi = t.capability.maxTimingOffsetUi;
                eye.maxVoltageMv = t.capability.maxVoltageOffsetMv;
                out.push_back(std::move(eye));
                // Needed after push_back, which may have moved the eyes.
                it = out.end() - 1;
            }
            Eye& e = *it;
            // A capability without a figure for a kind still gets a box the
            // margin fits in: the margin's own largest offset.
            if (r.kind == "voltage") {
                // Fills the box only while it has no size, so the first margin with a maxValue
                // above 0 settles it. Margins from parseRecordText() have a maxValue of 0 and
                // leave it at 0.
                if (e.maxVoltageMv <= 0) e.maxVoltageMv = r.maxValue;
                // With "both", this line and the next set the same value on each side. If a side
                // comes twice for one lane, the later margin replaces the earlier.
                if (r.side == "low" || r.side == "both") e.low = r.value;
                if (r.side == "high" || r.side == "both") e.high = r.value;
            } else if (r.kind == "timing") {
                if (e.maxTimingUi <= 0) e.maxTimingUi = r.maxValue;
                if (r.side == "left" || r.side == "both") e.left = r.value;
                if (r.side == "right" || r.side == "both") e.right = r.value;
            }
            // An eye starts as complete, and one incomplete margin clears that for good; exceeds
            // works the other way, and one margin is enough to set it.
            e.complete = e.complete && r.complete;
            e.exceeds = e.exceeds || r.exceeds;
        }
    }
    return out;
}

}  // namespace tarvex::margin
