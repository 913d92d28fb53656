/*
 * Runs a receiver margin scan: runScan brings the link up once, puts the targets into margining,
 * reads each target's capability, then runs the sweeps planned from it. sweepSw raises the offset
 * step by step until the error counter passes the limit, while sweepHw takes the whole margin from
 * one request. Both write into the Result that runScan has already placed in the report, so the
 * changed callback can save a margin still in progress. Targets, report entries and planned sweeps
 * are three lists matched by index, and Progress is shared by all sweeps.
 */
#include "scan.h"

#include <algorithm>
#include <chrono>
#include <ostream>

#include "device/device.h"
#include "device/margining_decode.h"

namespace tarvex::margin {

namespace {

MarginTest testOf(Kind k) { return k == Kind::Voltage ? MarginTest::Voltage : MarginTest::Timing; }
MarginSide sideOf(Side s) { return s == Side::High ? MarginSide::HighRight : MarginSide::LowLeft; }
TestedLane laneOf(int lane) { return lane == 0 ? TestedLane::Lane0 : TestedLane::Lane1; }

// Steps done and still planned; planned only shrinks, as sweeps end early.
class Progress {
public:
    Progress(std::ostream& out, int planned) : out_(out), planned_(planned) {}
    void step(const std::string& target, const Sweep& sw, int s) {
        ++done_;
        out_ << "PROGRESS " << done_ << "/" << planned_ << " " << target << " Lane" << sw.lane
             << " " << kindName(sw.kind) << " " << sideName(sw.kind, sw.side) << " step " << s
             << "\n"
             << std::flush;
    }
    void drop(int steps) { planned_ -= steps; }

private:
    std::ostream& out_;
    int done_ = 0;
    int planned_;
};

// A software sweep also measures offset 0, so 20 steps make 21 lines; a hardware sweep reports
// once whatever its range.
int plannedSteps(const Sweep& sw) { return sw.method == Method::Hw ? 1 : sw.maxSteps + 1; }

class Scanner {
public:
    Scanner(Device& dut, Clock& clock, const ScanOptions& options, int retimers)
        : dut_(dut),
          clock_(clock),
          options_(options),
          retimers_(retimers),
          dutType_(dut.engine().dutType) {}

    // The error counter of `lane` on `target` after one dwell at `offset`.
    unsigned swErrors(Target target, const Sweep& sw, Side side, int offset) {
        // The lane select depends on the target and the retimer count as well as the lane, so the
        // counter is read from the slot of the selected lane and not of sw.lane.
        const TestedLane select =
            dut_.marginLaneSelect(target, laneOf(sw.lane), dutType_, retimers_);
        margining::SwRequest request{.lane = select,
                                     .test = testOf(sw.kind),
                                     .side = sideOf(side),
                                     .optionalRange = sw.optionalRange,
                                     .offset = offset,
                                     .errorCounter = ErrorCounter::Clear};
        // Clear goes out with the new offset before Start, so errors counted at the previous step
        // are not charged to this one. The dwell begins only after Start; a read before it ended
        // would cover less than dwellMs.
        dut_.swMarginStep(target, request);
        request.errorCounter = ErrorCounter::Start;
        dut_.swMarginStep(target, request);
        clock_.sleepFor(std::chrono::milliseconds(options_.dwellMs));
        const RegValue counters = dut_.readSwMarginErrors(target);
        return margining::swErrorCount(counters, select == TestedLane::Lane1 ? 1 : 0);
    }

    // Back to offset 0 with the counter stopped once a sweep is over.
    void rest(Target target, const Sweep& sw) {
        // Uses the same lane select, kind and range as the sweep, so the lane that was stepped is
        // the one brought back. It runs after a failed step as well as after a full sweep.
        dut_.swMarginStep(
            target, {.lane = dut_.marginLaneSelect(target, laneOf(sw.lane), dutType_, retimers_),
                     .test = testOf(sw.kind),
                     .optionalRange = sw.optionalRange,
                     .offset = 0,
                     .errorCounter = ErrorCounter::Stop});
    }

    void sweepSw(Target target, const std::string& name, Result& r, Progress& progress,
                 const std::function<void()>& changed) {
        const Sweep& sw = r.sweep;
        const auto limit = static_cast<unsigned>(options_.errorLimit);
        int s = 0;
        for (; s <= sw.maxSteps; ++s) {
            bool pass;
            if (sw.side == Side::Both) {
                // Only the smaller side counts: both must pass.
                pass = swErrors(target, sw, Side::Low, s) <= limit &&
                       swErrors(target, sw, Side::High, s) <= limit;
            } else {
                pass = swErrors(target, sw, sw.side, s) <= limit;
            }
            // The steps this sweep no longer needs leave the plan before
            // its last line, so the last line of all reads done = planned.
            if (!pass) progress.drop(sw.maxSteps - s);
            // With 20 steps and a failure at step 7, 21 lines were planned and 13 are dropped,
            // which leaves 8: steps 0 to 7.
            progress.step(name, sw, s);
            if (!pass) break;
            // Set only after a pass, so a failure at step 7 leaves 6 here, and each passing step
            // is offered for saving at once.
            r.steps = s;
            changed();
        }
        r.failedAtStep0 = s == 0;
        r.exceeds = s > sw.maxSteps;
        rest(target, sw);
    }

    void sweepHw(Target target, const std::string& name, Result& r, Progress& progress,
                 const TargetReport& t) {
        const Sweep& sw = r.sweep;
        const TestedLane select =
            dut_.marginLaneSelect(target, laneOf(sw.lane), dutType_, retimers_);
        const int independent =
            sw.kind == Kind::Voltage ? t.capability.independentVoltage : t.capability.independentTiming;
        // sweepsFor plans Side::Both only for code 0, so the Min request and a Both sweep go
        // together.
        const RegValue v = dut_.hwMarginStep(
            target, {.lane = select,
                     .test = testOf(sw.kind),
                     .side = sideOf(sw.side),
                     .optionalRange = sw.optionalRange,
                     .independent = independent == 0   ? MarginIndependent::Min
                                    : independent == 1 ? MarginIndependent::Either
                                                       : MarginIndependent::Both});
        // The minimum of both sides (Side::Both) comes on the high/right side.
        const margining::HwLaneMargin m = margining::hwLaneMargin(
            v, select == TestedLane::Lane1 ? 1 : 0, sw.side != Side::Low);
        // Clamped to the capability's range before the comparison: a reply of 25 on a 20-step
        // sweep is stored as 20 with exceeds set. A reply of exactly 20 sets it too, as the
        // largest step then passed, which matches sweepSw.
        r.steps = std::min(static_cast<int>(m.steps), sw.maxSteps);
        r.exceeds = m.exceeds || r.steps >= sw.maxSteps;
        progress.step(name, sw, r.steps);
    }

private:
    Device& dut_;
    Clock& clock_;
    const ScanOptions& options_;
    int retimers_;
    dutType_Enum dutType_;
};

std::string targetName(Target t, int retimers) {
    if (t.isRouter()) return "Router";
    // Index 0 is the retimer next to the tester, the last one of the link;
    // without retimers the router answers it.
    const int index = t.index() == 0 ? retimers : t.index();
    // With two retimers, index 0 becomes Retimer2 and index 1 stays Retimer1.
    return index == 0 ? "Router" : "Retimer" + std::to_string(index);
}

}  // namespace

// A testedLane of "1" leaves out lane 0 and "0" leaves out lane 1; other text keeps every enabled
// lane. The saved settings list their lanes through this function too, so they agree with what was
// swept.
std::vector<int> scannedLanes(const Args& engine) {
    std::vector<int> lanes;
    if (engine.lane0 && engine.testedLane != "1") lanes.push_back(0);
    if (engine.lane1 && engine.testedLane != "0") lanes.push_back(1);
    return lanes;
}

void runScan(Device& dut, Clock& clock, const ScanOptions& options, ScanReport& report,
             std::ostream& out, const std::function<void()>& changed) {
    const EngineValues& engine = dut.engine();
    // As the connection read them at opening.
    if (const auto ids = dut.connection().dutIds()) {
        report.vendorId = ids->vendorId;
        report.deviceId = ids->deviceId;
    }
    changed();
    const int port = engine.dutPort;
    const TestedLane lane = engine.testedLane;
    const LinkRequest link{.port = port,
                           .lane0 = engine.lane0,
                           .lane1 = engine.lane1,
                           .lane = lane,
                           .dutType = engine.dutType,
                           .earlyOperation = engine.earlyOperation};
    const int retimers = dut.bringUpForMargining(link, options.hw);
    const auto targets = dut.enterMarginingTargets("MARGIN_SCAN", link, retimers);

    // Every device's capability first, so its sweeps (and the progress count)
    // are whole before the first step.
    std::vector<TargetSweeps> sweepsOf;
    int planned = 0;
    for (const Target t : targets) {
        TargetReport tr;
        tr.name = targetName(t, retimers);
        tr.capability = decodeCapability(dut.readMarginCapability(t));
        TargetSweeps sweeps = sweepsFor(tr.capability, options, scannedLanes(engine.args));
        tr.note = sweeps.note;
        tr.supported = sweeps.supported();
        for (const Sweep& sw : sweeps.sweeps) planned += plannedSteps(sw);
        report.targets.push_back(std::move(tr));
        sweepsOf.push_back(std::move(sweeps));
    }
    changed();

    Progress progress(out, planned);
    Scanner scanner(dut, clock, options, retimers);
    for (std::size_t i = 0; i < sweepsOf.size(); ++i) {
        TargetReport& tr = report.targets[i];
        for (const Sweep& sw : sweepsOf[i].sweeps) {
            // The entry goes in before the sweep runs, with complete still false, so each changed
            // call sees the partial margin. The reference r stays valid because results grows only
            // at the next turn of the loop.
            tr.results.push_back({.sweep = sw});
            Result& r = tr.results.back();
            if (sw.method == Method::Hw)
                scanner.sweepHw(targets[i], tr.name, r, progress, tr);
            else
                scanner.sweepSw(targets[i], tr.name, r, progress, changed);
            r.complete = true;
            changed();
        }
    }
    report.complete = true;
}

}  // namespace tarvex::margin
