/*
 * Turns a ScanReport into text, at the end of a scan or part-way through one. scanResult copies
 * the report and the settings into a ScanResult, and reportJson and reportCsv both write from that
 * copy, so the two formats start from the same data. reportTable reads the report directly and
 * shows people one line per sweep, with notes for targets that were skipped or only partly
 * scanned.
 */
#include "scan_output.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "results_record.h"
#include "transport/reg_value.h"

namespace tarvex::margin {

namespace {

// Masks to the low 64 bits, which fit in 16 digits, so values line up: 0x1A becomes
// 0x000000000000001a. setw holds only for the next output, so it has to follow the prefix.
std::string hex16(RegValue v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::setw(16) << std::setfill('0')
      << static_cast<unsigned long long>(v & RegValue{0xFFFFFFFFFFFFFFFFULL});
    return s.str();
}

// The raw value travels as text beside the numbers decoded from it, so a reader can check them or
// decode it again.
ScanCapability scanCapability(const Capability& c) {
    return {.raw = hex16(c.raw),
            .hwSupported = c.hwSupported(),
            .swSupported = c.swSupported(),
            .timingSupported = c.timingSupported,
            .independentVoltage = c.independentVoltage,
            .independentTiming = c.independentTiming,
            .voltageSteps = c.voltageSteps,
            .maxVoltageOffsetMv = c.maxVoltageOffsetMv,
            .timingSteps = c.timingSteps,
            .maxTimingOffsetUi = c.maxTimingOffsetUi,
            .mode = c.mode,
            .twoLanes = c.twoLanes,
            .optionalRangeSupported = c.optionalRangeSupported,
            .optionalVoltageSteps = c.optionalVoltageSteps,
            .optionalMaxVoltageOffsetMv = c.optionalMaxVoltageOffsetMv};
}

// value is worked out from steps at this moment, so a sweep still running gives the margin reached
// so far: 12 of 20 steps with a maxValue of 100 give 60.
ScanMargin scanMargin(const Result& r) {
    const Sweep& sw = r.sweep;
    return {.lane = sw.lane,
            .kind = kindName(sw.kind),
            .side = sideName(sw.kind, sw.side),
            .steps = r.steps,
            .value = r.value(),
            .unit = sw.unit(),
            .maxSteps = sw.maxSteps,
            .maxValue = sw.maxValue,
            .exceeds = r.exceeds,
            .method = methodName(sw.method),
            .complete = r.complete,
            .failedAtStep0 = r.failedAtStep0,
            .optionalRange = sw.optionalRange};
}

}  // namespace

ScanResult scanResult(const ScanReport& report, const ScanOptions& o) {
    const Args& e = o.engine;
    ScanResult scan;
    scan.version = engineVersion();
    scan.complete = report.complete;
    scan.error = report.error;
    scan.vendorId = report.vendorId;
    scan.deviceId = report.deviceId;
    ScanSettings settings;
    settings.port = e.dutPort;
    settings.lanes = scannedLanes(e);
    settings.testedLane = e.testedLane;
    settings.dutType = e.dutType;
    // These record what was asked for, not what a target supported. The sides are named low and
    // high even for a timing-only scan, where the margins themselves say left and right.
    if (o.voltage) settings.kinds.push_back("voltage");
    if (o.timing) settings.kinds.push_back("timing");
    if (o.lowLeft) settings.sides.push_back("low");
    if (o.highRight) settings.sides.push_back("high");
    settings.dwellMs = o.dwellMs;
    settings.errorLimit = o.errorLimit;
    settings.optionalRange = o.optionalRange;
    settings.hw = o.hw;
    scan.settings = std::move(settings);
    for (const TargetReport& tr : report.targets) {
        ScanTarget target;
        target.name = tr.name;
        target.capability = scanCapability(tr.capability);
        target.supported = tr.supported;
        target.note = tr.note;
        for (const Result& r : tr.results) target.results.push_back(scanMargin(r));
        scan.targets.push_back(std::move(target));
    }
    return scan;
}

std::string reportJson(const ScanReport& report, const ScanOptions& options) {
    return toJson(scanResult(report, options));
}

std::string reportCsv(const ScanReport& report, const ScanOptions& options) {
    return toCsv(scanResult(report, options));
}

std::string reportTable(const ScanReport& report) {
    std::ostringstream t;
    t << "\nMargin scan " << (report.complete ? "complete" : "INCOMPLETE") << "\n";
    char line[160];
    // Lines end where their text does: no trailing blanks.
    auto put = [&](const char* text) {
        std::string l = text;
        // For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole line is erased.
        l.erase(l.find_last_not_of(' ') + 1);
        t << l << "\n";
    };
    // Each 13-wide heading covers a 10-wide number, a space and a 2-wide unit in the rows below,
    // so the two formats must change together.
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
            // incomplete is tested first, so a margin cut short is not shown as a finished one.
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
