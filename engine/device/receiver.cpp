// Receiver compliance: crosstalk, the per-DUT-type entry into compliance
// mode, and the TxFFE lane swap detection carried between runs in swapTxFFE.
#include <string>

#include "device/device.h"
#include "device/semaphore_files.h"
#include "partner_file.h"

namespace tarvex {

namespace {

// Puts the receivers of a DUT into compliance mode and then runs two TxFFE flows, the answering
// one before the requesting one. First it settles whether TxFFE belongs on the tested lane or on
// the other one: by lock trials, from the text file an earlier run left, or by force. That
// decision comes before the real link bring-up because the trials bring the link up themselves.
// Detection and both forced modes rewrite the file for later runs.
const char* const kSwapLanes = "\n*** Skip TxFFE Lanes Swap Detection and Swap Lanes***\n";
const char* const kNoSwapLanes = "\n*** Skip TxFFE Lanes Swap Detection and Don't Swap Lanes***\n";
const char* const kSwapFound = "\n*** TxFFE Lanes Swap found ***\n";
const char* const kSwapNotFound = "\n*** TxFFE Lanes Swap not found ***\n";

std::string swapError(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "      !!!!!!!!!!!!!!\n";
}

// For " True\r\n" the first non-blank is at 1 and the last at 4, so 4 characters are taken. Text
// of blanks alone returns empty before that length is computed.
std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const auto from = s.find_first_not_of(blanks);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}

}  // namespace

std::string Device::swapTxFFEPath() const {
    return tarvex::swapTxFFEPath(engine_.args.fileSemaphorePath);
}

// applySwapMode compares against exactly these two words, case included, so both places must
// change together.
void Device::writeSwapTxFFE(bool swap) {
    if (const auto written = writeTextFileAtomically(swapTxFFEPath(), swap ? "True" : "False");
        !written)
        exit_error("\nERROR: Writing the TxFFE lane swap file failed - " + written.error() + "\n",
                   Failure::Input);
}

// Decides which lane the TxFFE flows use. Only the detecting modes fill in a retimer count; for
// the others SET_RX_COMPLIANCE takes the count from its own bring-up.
Device::SwapDecision Device::applySwapMode(const RxComplianceRequest& request) {
    switch (request.swapDetection) {
    case SwapDetectionMode::Detect:
    case SwapDetectionMode::DetectOnly:
        return runSwapDetection(request);
    case SwapDetectionMode::UseLastDetection: {
        const std::string path = swapTxFFEPath();
        if (!fileExists(path))
            exit_error(swapError("Check TxFFE Lane Swap Detection result not found"),
                       Failure::Input);
        const auto content = readTextFile(path);
        if (!content)
            exit_error(
                swapError("Check TxFFE Lane Swap Detection result unreadable - " + content.error()),
                Failure::Input);
        // A line end after the word is accepted, so "True\n" counts as True, while "true" or an
        // empty file matches neither word and ends in the error below.
        const std::string value = trimmed(*content);
        if (value == "True") {
            println(kSwapLanes);
            return {.swap = true};
        }
        if (value == "False") {
            println(kNoSwapLanes);
            return {};
        }
        exit_error(swapError("Check TxFFE Lane Swap Detection result unreadable in " + path + " (" +
                             quotedPrefix(*content) + ")"),
                   Failure::Input);
    }
    case SwapDetectionMode::ForceSwap:
        // The forced choice is stored as well, so a later run in UseLastDetection mode follows it
        // just as it would a detected one.
        writeSwapTxFFE(true);
        println(kSwapLanes);
        return {.swap = true};
    case SwapDetectionMode::ForceNoSwap:
        writeSwapTxFFE(false);
        println(kNoSwapLanes);
        return {};
    case SwapDetectionMode::None:
        break;
    }
    return {};
}

// Finds which lane locks while TxFFE runs on a known lane: the same lane means no swap, the other
// one a swap. A tested lane of Lane0 or Lane1 must also be the lane that locked; Both accepts
// either.
Device::SwapDecision Device::runSwapDetection(const RxComplianceRequest& request) {
    const TestedLane tested = request.lane;
    println("\n*** Check TxFFE Lanes Swap Detection started ***\n");
    // The old result goes first, so that a detection ending in an error leaves no earlier answer
    // for UseLastDetection to pick up.
    if (const auto removed = removeFile(swapTxFFEPath(), clock_); !removed)
        exit_error("\nERROR: Removing the TxFFE lane swap file failed - " + removed.error() + "\n",
                   Failure::Input);

    // One trial on a freshly brought-up link with the phase's lanes; the
    // retimer count of the latest bring-up is the one the caller goes on with.
    int retimers = 0;
    auto trial = [&](bool lane0, bool lane1, TestedLane operationLane, TestedLane txffeLane) {
        retimers = bringUpLink({.port = request.port,
                                .lane0 = lane0,
                                .lane1 = lane1,
                                .lane = operationLane,
                                .earlyOperation = request.earlyOperation});
        return checkTxFFEswap({.lane0 = lane0,
                               .lane1 = lane1,
                               .port = request.port,
                               .pattern = request.pattern,
                               .preset = request.preset,
                               .retimers = retimers,
                               .operationLane = operationLane,
                               .txffeLane = txffeLane});
    };
    constexpr auto L0 = TestedLane::Lane0;
    constexpr auto L1 = TestedLane::Lane1;

    bool swap = false;
    // Phase A: lane 0 only; the DUT negotiates on whichever lane it locks.
    const bool lockA0 = trial(true, false, L0, L0);
    // The short circuit skips the second bring-up once the first trial has locked, which also
    // keeps retimers at the count of the link that locked.
    const bool lockA1 = !lockA0 && trial(true, false, L1, L0);
    if (lockA0) {
        if (tested == L1)
            exit_error(
                swapError("Tested Lane not equal to locked lane (Lane0 Enabled, Lane0 Locked)"),
                Failure::Input);
        println(kSwapNotFound);
    } else if (lockA1) {
        if (tested == L0)
            exit_error(
                swapError("Tested Lane not equal to locked lane (Lane0 Enabled, Lane1 Locked)"),
                Failure::Input);
        swap = true;
        println(kSwapFound);
    } else {
        // Phase B: both lanes, negotiating on lane 1; whichever lane is tried
        // second is tried only when the first did not lock.
        bool lockB0 = false;
        bool lockB1 = false;
        // If both trials would lock, the first one wins, so the order can decide the result as
        // well as the number of bring-ups.
        if (swapPhaseBLane1First()) {
            lockB1 = trial(true, true, L1, L1);
            lockB0 = !lockB1 && trial(true, true, L0, L1);
        } else {
            lockB0 = trial(true, true, L0, L1);
            lockB1 = !lockB0 && trial(true, true, L1, L1);
        }
        if (lockB1) {
            if (tested == L0)
                exit_error(
                    swapError("Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane1 Locked)"),
                    Failure::Input);
            println(kSwapNotFound);
        } else if (lockB0) {
            if (tested == L1)
                exit_error(
                    swapError("Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane0 Locked)"),
                    Failure::Input);
            swap = true;
            println(kSwapFound);
        } else {
            // Four trials have failed by now, two per phase, so this is reported as a failure of
            // the DUT, unlike the lane mismatches above, which are Failure::Input.
            exit_error(swapError("Check TxFFE Lane Swap failed (Lane1 Enabled, No Lanes Locked)"),
                       Failure::Dut);
        }
    }
    writeSwapTxFFE(swap);
    return {.swap = swap, .retimers = retimers};
}

// Both steps are empty here. The first is called after a receiver enters compliance, the second
// between the two TxFFE flows, in trials and real runs alike.
void Device::rxComplianceEntered(Target, TestedLane) {}
void Device::betweenRxTxffeFlows() {}

// Follows the order of the real run, compliance entry, answering flow, requesting flow, and then
// takes the start of an error count as the verdict.
bool Device::checkTxFFEswap(const LockTrial& t) {
    const Target router = Target::router();
    // With retimers, the one next to the tester enters compliance and counts.
    const Target receiver = t.retimers != 0 ? Target::retimer(0) : router;

    // TxFFE on Lane1 means both lanes are up, so the router's lane outside the trial is disabled
    // first: Lane1 when operationLane is Lane0. With retimers the next line disables the trial
    // lane too.
    if (t.txffeLane == TestedLane::Lane1)
        rxcm("LSM_DISABLE", router, t.port, otherLane(t.operationLane), true);
    if (receiver != router) rxcm("LSM_DISABLE", router, t.port, t.operationLane, true);
    rxcm("SET_RX_COMPLIANCE", receiver, t.port, t.operationLane, true);
    rxComplianceEntered(receiver, laneFor(receiver, t.operationLane));

    // No lock in the answering flow settles the trial early. The verdict is printed here because
    // lockTrialCountStarts, which prints it otherwise, is not reached.
    if (!TxFFE_answer_request(lockTrialTxFlow(t))) {
        printLockVerdict(t, false);
        return false;
    }
    betweenRxTxffeFlows();
    TxFFE_do_request(lockTrialRxFlow(t));
    return lockTrialCountStarts(lockTrialBerTarget(receiver), t);
}

void Device::printLockVerdict(const LockTrial& t, bool locked) {
    println("Check Lane" + std::to_string(laneCode(t.operationLane)) +
            (locked ? " - Locked" : " - No Lock"));
}

bool Device::lockTrialCountStarts(Target counter, const LockTrial& t) {
    auto counting = metadataFor(counter, t.port, t.operationLane);
    counting.pattern = t.pattern;
    // skipErrors lets a failed start come back as success = false, which here is the answer "No
    // Lock" and not an error of the run.
    const bool locked = operation({.name = "START_BER_TEST",
                                   .target = counter,
                                   .opcode = sb::op::SBER,
                                   .metadata = counting.value(),
                                   .skipErrors = true})
                            .success;
    printLockVerdict(t, locked);
    return locked;
}

TxFlowRequest Device::lockTrialTxFlow(const LockTrial& t) {
    return {.preset = t.preset,
            .lane = t.txffeLane,
            .lane0 = t.lane0,
            .lane1 = t.lane1,
            .bertFollows = false};
}

RxFlowRequest Device::lockTrialRxFlow(const LockTrial& t) {
    return {.preset = t.preset,
            .lane = t.txffeLane,
            .lane0 = t.lane0,
            .lane1 = t.lane1,
            .lock = true,
            .newPreset = false,
            .clockSwitch = true};
}

TxFlowRequest Device::rxComplianceTxFlow(const RxComplianceRequest& r, TestedLane txffeLane) {
    return {.preset = r.preset,
            .lane = txffeLane,
            .lane0 = r.lane0,
            .lane1 = r.lane1,
            .bertFollows = r.bertFollowsPresets};
}

RxFlowRequest Device::rxComplianceRxFlow(const RxComplianceRequest& r, TestedLane txffeLane) {
    return {.preset = r.preset,
            .lane = txffeLane,
            .lane0 = r.lane0,
            .lane1 = r.lane1,
            .lock = true,
            .newPreset = false,
            .clockSwitch = true};
}

int Device::SET_RX_COMPLIANCE(const RxComplianceRequest& r) {
    println("Starting SET_RX_COMPLIANCE Port Operation @ Port" + std::to_string(r.port));
    const SwapDecision decision = applySwapMode(r);
    // DetectOnly ends with the count of the last trial's link. Detect goes on and brings the link
    // up anew, since the trials chose their own lanes instead of the requested ones.
    if (r.swapDetection == SwapDetectionMode::DetectOnly) return decision.retimers;

    const int retimers = bringUpLink(r.link());

    // The crosstalk command names both lanes whatever the tested lane is, and goes out before the
    // receivers enter compliance.
    if (r.crosstalk)
        operation(
            {.name = "TX_XTALK",
             .target = Target::router(),
             .opcode = sb::op::TXCM,
             .metadata = ComplianceMetadata{.port = r.port, .lane = TestedLane::Both}.value()});

    const auto targets = dutTargets(r.dutType, retimers);
    if (targets.empty()) unsupportedDutType("SET_RX_COMPLIANCE", r.dutType);
    for (const Target t : targets) {
        // The router's lane state machine stops before the retimer next to
        // the tester takes the link into compliance.
        if (t == Target::retimer(0)) rxcm("LSM_DISABLE", Target::router(), r.port, r.lane);
        rxcm("SET_RX_COMPLIANCE", t, r.port, r.lane);
        rxComplianceEntered(t, laneFor(t, r.lane));
    }

    // Only the TxFFE flows follow the swap: with Lane0 tested and a swap found they run on Lane1,
    // while the compliance commands above still named Lane0.
    const TestedLane txffeLane = decision.swap ? otherLane(r.lane) : r.lane;
    TxFFE_answer_request(rxComplianceTxFlow(r, txffeLane));
    betweenRxTxffeFlows();
    TxFFE_do_request(rxComplianceRxFlow(r, txffeLane));
    return retimers;
}

}  // namespace tarvex
