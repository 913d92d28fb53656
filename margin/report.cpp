#include "report.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "results_record.h"
#include "transport/reg_value.h"

namespace tarvex::margin {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

const char* flag(bool b) { return b ? "true" : "false"; }

std::string hex16(RegValue v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::setw(16) << std::setfill('0')
      << static_cast<unsigned long long>(v & RegValue{0xFFFFFFFFFFFFFFFFULL});
    return s.str();
}

std::string capabilityJson(const Capability& c) {
    std::ostringstream j;
    j << "{\"raw\": " << quoted(hex16(c.raw)) << ", \"hwSupported\": " << flag(c.hwSupported())
      << ", \"swSupported\": " << flag(c.swSupported())
      << ", \"timingSupported\": " << flag(c.timingSupported)
      << ", \"independentVoltage\": " << c.independentVoltage
      << ", \"independentTiming\": " << c.independentTiming
      << ", \"voltageSteps\": " << c.voltageSteps
      << ", \"maxVoltageOffsetMv\": " << number(c.maxVoltageOffsetMv)
      << ", \"timingSteps\": " << c.timingSteps
      << ", \"maxTimingOffsetUi\": " << number(c.maxTimingOffsetUi)
      << ", \"mode\": " << c.mode << ", \"twoLanes\": " << flag(c.twoLanes)
      << ", \"optionalRangeSupported\": " << flag(c.optionalRangeSupported)
      << ", \"optionalVoltageSteps\": " << c.optionalVoltageSteps
      << ", \"optionalMaxVoltageOffsetMv\": " << number(c.optionalMaxVoltageOffsetMv) << "}";
    return j.str();
}

std::string resultJson(const Result& r) {
    const Sweep& sw = r.sweep;
    std::ostringstream j;
    j << "{\"lane\": " << sw.lane << ", \"kind\": " << quoted(kindName(sw.kind))
      << ", \"side\": " << quoted(sideName(sw.kind, sw.side)) << ", \"steps\": " << r.steps
      << ", \"value\": " << number(r.value()) << ", \"unit\": " << quoted(sw.unit())
      << ", \"maxSteps\": " << sw.maxSteps << ", \"maxValue\": " << number(sw.maxValue)
      << ", \"exceeds\": " << flag(r.exceeds) << ", \"method\": " << quoted(methodName(sw.method))
      << ", \"complete\": " << flag(r.complete)
      << ", \"failedAtStep0\": " << flag(r.failedAtStep0)
      << ", \"optionalRange\": " << flag(sw.optionalRange) << "}";
    return j.str();
}

}  // namespace

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string reportJson(const ScanReport& report, const ScanOptions& o) {
    const Args& e = o.engine;
    std::ostringstream j;
    j << "{\n  \"program\": \"tarvex-margin\",\n  \"version\": " << quoted(engineVersion())
      << ",\n  \"complete\": " << flag(report.complete)
      << ",\n  \"error\": " << (report.error ? quoted(*report.error) : "null");
    j << ",\n  \"dut\": ";
    if (report.vendorId && report.deviceId)
        j << "{\"vendorId\": " << quoted(*report.vendorId)
          << ", \"deviceId\": " << quoted(*report.deviceId) << "}";
    else
        j << "null";
    std::string lanes, kinds, sides;
    for (const int l : scannedLanes(e)) lanes += (lanes.empty() ? "" : ",") + std::to_string(l);
    if (o.voltage) kinds += "\"voltage\"";
    if (o.timing) kinds += std::string(kinds.empty() ? "" : ",") + "\"timing\"";
    if (o.lowLeft) sides += "\"low\"";
    if (o.highRight) sides += std::string(sides.empty() ? "" : ",") + "\"high\"";
    j << ",\n  \"settings\": {\"port\": " << e.dutPort << ", \"lanes\": [" << lanes
      << "], \"testedLane\": " << quoted(e.testedLane) << ", \"dutType\": " << quoted(e.dutType)
      << ", \"kinds\": [" << kinds << "], \"sides\": [" << sides << "], \"dwellMs\": "
      << o.dwellMs << ", \"errorLimit\": " << o.errorLimit
      << ", \"optionalRange\": " << flag(o.optionalRange) << ", \"hw\": " << flag(o.hw) << "}";
    j << ",\n  \"targets\": [";
    for (std::size_t t = 0; t < report.targets.size(); ++t) {
        const TargetReport& tr = report.targets[t];
        j << (t ? ",\n" : "\n") << "    {\"name\": " << quoted(tr.name)
          << ",\n     \"capability\": " << capabilityJson(tr.capability)
          << ",\n     \"supported\": " << flag(tr.supported)
          << ", \"note\": " << (tr.note.empty() ? "null" : quoted(tr.note))
          << ",\n     \"results\": [";
        for (std::size_t i = 0; i < tr.results.size(); ++i)
            j << (i ? ",\n       " : "\n       ") << resultJson(tr.results[i]);
        j << (tr.results.empty() ? "]}" : "\n     ]}");
    }
    j << (report.targets.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return j.str();
}

std::string reportCsv(const ScanReport& report) {
    std::ostringstream c;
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
        l.erase(l.find_last_not_of(' ') + 1);
        t << l << "\n";
    };
    std::snprintf(line, sizeof line, "%-9s %-4s %-7s %-5s %5s %13s %13s  %-6s %s", "Target",
                  "Lane", "Kind", "Side", "Steps", "Margin", "Max", "Method", "Note");
    put(line);
    for (const TargetReport& tr : report.targets) {
        if (!tr.supported) {
            t << tr.name << ": not scanned (" << tr.note << ")\n";
            continue;
        }
        for (const Result& r : tr.results) {
            const Sweep& sw = r.sweep;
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
