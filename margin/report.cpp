/*
 * Renders one scan report as JSON, CSV or a plain text table, each built in memory and returned as
 * a string. All three walk the targets and then each target's results in the order the report
 * holds them. JSON alone also takes the scan options, since it records what was asked for next to
 * what was found. Margins and largest offsets pass through number() in every format, so the same
 * result shows the same digits everywhere. No state is kept between calls.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "results_record.h"
#include "transport/reg_value.h"

namespace tarvex::margin {

namespace {

using Json = nlohmann::ordered_json;

const char* flag(bool b) { return b ? "true" : "false"; }

std::string hex16(RegValue v) {
    std::ostringstream s;
    // setw holds only for the next item written, so it has to follow the "0x" or the padding would
    // land on the prefix. 0x1234 gives "0x0000000000001234". The mask keeps the low 64 bits, which
    // is what 16 digits can show.
    s << "0x" << std::hex << std::setw(16) << std::setfill('0')
      << static_cast<unsigned long long>(v & RegValue{0xFFFFFFFFFFFFFFFFULL});
    return s.str();
}

// The value number() gives, as a JSON number: whole values stay integers
// ("64", not "64.0") and fractions keep number()'s ten digits ("0.27", not
// the sum's 0.27000000000000002).
Json jsonNumber(double v) {
    const double rounded = std::strtod(number(v).c_str(), nullptr);
    // The finite test and the 1e15 bound come before the cast because converting a double outside
    // the range of long long is undefined. 250.0 becomes 250, while 117.1875 differs from its
    // truncation 117 and stays a double.
    if (std::isfinite(rounded) && rounded == std::trunc(rounded) && std::fabs(rounded) < 1e15)
        return static_cast<long long>(rounded);
    return rounded;
}

Json orNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Each inner pair starts with a string, so the library builds an object, and ordered_json writes
// the keys in the order given here. The raw register goes out as hex text: a reader that holds
// JSON numbers as doubles would lose bits above 2^53.
Json capabilityJson(const Capability& c) {
    return {{"raw", hex16(c.raw)},
            {"hwSupported", c.hwSupported()},
            {"swSupported", c.swSupported()},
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

// What was asked for (lane, kind, side, largest offset) comes from the sweep, and what came of it
// from the result itself.
Json resultJson(const Result& r) {
    const Sweep& sw = r.sweep;
    return {{"lane", sw.lane},
            {"kind", kindName(sw.kind)},
            {"side", sideName(sw.kind, sw.side)},
            {"steps", r.steps},
            {"value", jsonNumber(r.value())},
            {"unit", sw.unit()},
            {"maxSteps", sw.maxSteps},
            {"maxValue", jsonNumber(sw.maxValue)},
            {"exceeds", r.exceeds},
            {"method", methodName(sw.method)},
            {"complete", r.complete},
            {"failedAtStep0", r.failedAtStep0},
            {"optionalRange", sw.optionalRange}};
}

}  // namespace

// %g drops trailing zeros and turns to an exponent only below 0.0001 or once the rounded value
// needs more than ten whole digits. The longest text, with sign, point and exponent, is well under
// 32 characters.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string reportJson(const ScanReport& report, const ScanOptions& o) {
    const Args& e = o.engine;
    // "dut" is entered as null at once so that it holds its place before "settings"; assigning to
    // the key later replaces the value without moving it.
    Json doc = {{"program", "tarvex-margin"},
                {"version", engineVersion()},
                {"complete", report.complete},
                {"error", orNull(report.error)},
                {"dut", nullptr}};
    // One known ID is not enough: "dut" stays null unless both are there.
    if (report.vendorId && report.deviceId)
        doc["dut"] = {{"vendorId", *report.vendorId}, {"deviceId", *report.deviceId}};
    // Made as arrays from the start, so that with nothing chosen they are written as [] and not as
    // null.
    Json kinds = Json::array(), sides = Json::array();
    if (o.voltage) kinds.push_back("voltage");
    if (o.timing) kinds.push_back("timing");
    if (o.lowLeft) sides.push_back("low");
    if (o.highRight) sides.push_back("high");
    doc["settings"] = {{"port", e.dutPort},
                       {"lanes", scannedLanes(e)},
                       {"testedLane", e.testedLane},
                       {"dutType", e.dutType},
                       {"kinds", kinds},
                       {"sides", sides},
                       {"dwellMs", o.dwellMs},
                       {"errorLimit", o.errorLimit},
                       {"optionalRange", o.optionalRange},
                       {"hw", o.hw}};
    Json targets = Json::array();
    for (const TargetReport& tr : report.targets) {
        // A fresh array for each target, so it can be moved into the document below; a target
        // without results gets [].
        Json results = Json::array();
        for (const Result& r : tr.results) results.push_back(resultJson(r));
        targets.push_back({{"name", tr.name},
                           {"capability", capabilityJson(tr.capability)},
                           {"supported", tr.supported},
                           {"note", tr.note.empty() ? Json(nullptr) : Json(tr.note)},
                           {"results", std::move(results)}});
    }
    doc["targets"] = std::move(targets);
    // Error texts and paths may carry bytes that are not UTF-8: replaced, so
    // the file always parses.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string reportCsv(const ScanReport& report) {
    std::ostringstream c;
    // The column order here must match the order of the fields streamed below. A target without
    // results adds no row, so an empty scan gives the header alone.
    c << "target,lane,kind,side,steps,value,unit,max_steps,max_value,exceeds,method,complete\n";
    for (const TargetReport& tr : report.targets)
        for (const Result& r : tr.results) {
            const Sweep& sw = r.sweep;
            c << tr.name << "," << sw.lane << "," << kindName(sw.kind) << ","
              << sideName(sw.kind, sw.side) << "," << r.steps << "," << number(r.value()) << ","
              << sw.unit() << "," << sw.maxSteps << "," << number(sw.maxValue) << ","
              << flag(r.exceeds) << "," << methodName(sw.method) << "," << flag(r.complete)
              << "\n";
        }
    return c.str();
}

std::string reportTable(const ScanReport& report) {
    std::ostringstream t;
    t << "\nMargin scan " << (report.complete ? "complete" : "INCOMPLETE") << "\n";
    char line[160];
    // Lines end where their text does: no trailing blanks.
    auto put = [&](const char* text) {
        std::string l = text;
        // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, which
        // erases the whole line.
        l.erase(l.find_last_not_of(' ') + 1);
        t << l << "\n";
    };
    // Margin and Max are 13 wide because each row fills them with a 10 wide figure, a blank and a
    // 2 wide unit. A change to one format needs the same change in the other.
    std::snprintf(line, sizeof line, "%-9s %-4s %-7s %-5s %5s %13s %13s  %-6s %s", "Target",
                  "Lane", "Kind", "Side", "Steps", "Margin", "Max", "Method", "Note");
    put(line);
    for (const TargetReport& tr : report.targets) {
        // The note is already part of this line, so the target is left here before the note would
        // be printed again after its rows.
        if (!tr.supported) {
            t << tr.name << ": not scanned (" << tr.note << ")\n";
            continue;
        }
        for (const Result& r : tr.results) {
            const Sweep& sw = r.sweep;
            // The first condition that holds wins: an incomplete margin is shown as incomplete
            // even if it also failed at step 0 or exceeds.
            const std::string note = !r.complete      ? "incomplete"
                                     : r.failedAtStep0 ? "fails at step 0"
                                     : r.exceeds       ? "exceeds"
                                                       : "";
            std::snprintf(line, sizeof line, "%-9s %-4d %-7s %-5s %5d %10s %-2s %10s %-2s  %-6s %s",
                          tr.name.c_str(), sw.lane, kindName(sw.kind), sideName(sw.kind, sw.side),
                          r.steps, number(r.value()).c_str(), sw.unit(),
                          number(sw.maxValue).c_str(), sw.unit(), methodName(sw.method),
                          note.c_str());
            put(line);
        }
        if (!tr.note.empty()) t << tr.name << ": " << tr.note << "\n";
    }
    if (report.error) t << "Error: " << *report.error << "\n";
    return t.str();
}

}  // namespace tarvex::margin
