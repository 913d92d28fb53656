#pragma once
// The scan: one link bring-up, then every planned sweep on every device, and
// what it found so far (kept whole at every moment, so a failure half-way
// still leaves the finished margins to write out).
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "sweeps.h"
#include "scan_options.h"

namespace tarvex {
class Device;
}

namespace tarvex::margin {

struct Result {
    Sweep sweep;
    int steps = 0;  // the last passing step
    bool exceeds = false;        // every step up to the largest passed
    bool failedAtStep0 = false;  // not even offset 0 passed (steps stays 0)
    bool complete = false;

    double value() const { return sweep.valueAt(steps); }
};

struct TargetReport {
    std::string name;  // "Router", "Retimer<i>"
    Capability capability;
    std::string note;  // why a kind or the device is not scanned
    bool supported = false;
    std::vector<Result> results;
};

struct ScanReport {
    std::optional<std::string> vendorId;  // "0x1234", from the DUT's identifiers
    std::optional<std::string> deviceId;
    bool complete = false;
    std::optional<std::string> error;
    std::vector<TargetReport> targets;
};

// The lanes -L names among the enabled ones.
std::vector<int> scannedLanes(const Args& engine);

// Runs the whole scan on `dut` (whose engine values come from `options`).
// Prints a PROGRESS line per finished step to `out` and calls `changed`
// whenever `report` gained something worth saving. Failures end through
// the driver's error exit, leaving `report` as far as it got.
void runScan(Device& dut, Clock& clock, const ScanOptions& options, ScanReport& report,
             std::ostream& out, const std::function<void()>& changed);

}  // namespace tarvex::margin
