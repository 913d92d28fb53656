/*
 * Runs the one operation or test that the command line names and reports its start and finish. Two
 * tables, built on first use, join the named rows declared elsewhere with the bodies defined here;
 * dispatch() finds a row, operations before tests, and calls its body. A body builds a request
 * from the engine values in the shared RunContext and hands it to the device. The retimer count is
 * the state that links steps: receiver compliance and margining store it in the engine values,
 * later counting steps read it there, and some operations also write it to a file for later runs.
 */
#include "dispatch.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include "device/device.h"
#include "device/semaphore_files.h"
#include "engine_values.h"
#include "exits.h"
#include "partner_messages.h"

namespace tarvex {

namespace {

// Flushed at once so the text is visible before a long step begins, such as the sleep in lockWait.
void line(RunContext& c, const std::string& text) { c.out << text << '\n' << std::flush; }

// The requests of the long operations, each built from the engine values
// where a row calls its operation.
LinkRequest linkRequest(const EngineValues& e) {
    return {.port = e.dutPort,
            .lane0 = e.lane0,
            .lane1 = e.lane1,
            .lane = e.testedLane,
            .dutType = e.dutType,
            .earlyOperation = e.earlyOperation};
}

// The operation and the receiver tests share this request. Callers that need a variant change
// their own copy, so the engine values stay as they were parsed.
RxComplianceRequest rxComplianceRequest(const EngineValues& e) {
    return {.port = e.dutPort,
            .lane0 = e.lane0,
            .lane1 = e.lane1,
            .lane = e.testedLane,
            .dutType = e.dutType,
            .earlyOperation = e.earlyOperation,
            .pattern = e.pattern,
            .preset = e.preset,
            .crosstalk = e.xTalk,
            .swapDetection = e.TxFFESwapDetectionMode};
}

// The DUT type is a parameter because the TXFREQVARTRAIN test passes TxFrequencyVariation in place
// of the engine's own; the other callers pass e.dutType.
TxComplianceRequest txComplianceRequest(const EngineValues& e, dutType_Enum dutType) {
    return {.port = e.dutPort,
            .lane0 = e.lane0,
            .lane1 = e.lane1,
            .lane = e.testedLane,
            .dutType = dutType,
            .earlyOperation = e.earlyOperation,
            .pattern = e.pattern,
            .preset = e.preset,
            .modification = e.args.modification,
            .deemphasis = e.args.deemphasis,
            .preshoot = e.args.preshoot};
}

// The counting operations take the retimer count of an earlier run.
BerRequest berRequest(const EngineValues& e) {
    // Within rxBer and rxBurst the count is the one receiverCompliance stored moments earlier in
    // the same run. For a counting operation run by itself it is whatever the engine values
    // already held, and no count is sent as 0 retimers.
    return {.port = e.dutPort,
            .lane = e.testedLane,
            .pattern = e.pattern,
            .dutType = e.dutType,
            .retimers = e.retimersCtr.value_or(0)};
}

// The margining queries read every retimer the handed-over count names for
// DUT type All only.
MarginQueryRequest marginQueryRequest(const EngineValues& e) {
    // This matches marginingRun, which writes the count file only for DUT type All. For example, a
    // stored count of 2 is sent as 2 for All and as 0 for another type.
    return {.dutType = e.dutType,
            .retimers = e.dutType == dutType_Enum::All ? e.retimersCtr.value_or(0) : 0};
}

MarginingRequest marginingRequest(const EngineValues& e) {
    return {.link = linkRequest(e),
            .test = e.marginingTest,
            .side = e.margin,
            .optionalRange = e.args.optionalVoltageOffsetRangeEnable,
            .berLevel = e.args.berLevel,
            .independent = e.marginIndependent,
            .offset = e.args.voltageTimeOffset,
            .errorCounter = e.errorCounter};
}

int receiverCompliance(RunContext& c, RxComplianceRequest request) {
    const int count = c.dut.SET_RX_COMPLIANCE(request);
    // Stored before returning because berRequest reads it from here: a start or end of the count
    // that follows must address the retimers just found. This updates memory only; the file is
    // written by setRxComplianceOperation.
    c.engine.retimersCtr = count;
    return count;
}

int receiverCompliance(RunContext& c) {
    return receiverCompliance(c, rxComplianceRequest(c.engine));
}

// Receiver compliance without the BERT following the presets.
int receiverComplianceOnly(RunContext& c, RxComplianceRequest request) {
    request.bertFollowsPresets = false;
    return receiverCompliance(c, request);
}

void startBer(RunContext& c) { c.dut.START_BER_TEST(berRequest(c.engine)); }

void endBer(RunContext& c) { c.dut.END_BER_TEST(berRequest(c.engine)); }

void endBurst(RunContext& c) { c.dut.END_BURST_TEST(berRequest(c.engine)); }

void readBurst(RunContext& c) { c.dut.READ_BURST_TEST(berRequest(c.engine)); }

void controllerInit(RunContext& c) { c.dut.CONTROLLER_INIT(false); }

void transmitterCompliance(RunContext& c, dutType_Enum dutType) {
    c.dut.SET_TX_COMPLIANCE(txComplianceRequest(c.engine, dutType));
}

void electricalIdle(RunContext& c) { c.dut.ENTER_EI_TEST(linkRequest(c.engine)); }

// The timed wait of the BER and burst tests (-Wt); -Wm prompts instead.
void lockWait(RunContext& c) {
    const int s = c.engine.args.time;
    line(c, "Lock done, wait " + std::to_string(s) + " sec");
    c.clock.sleepFor(seconds(s));
}

// An operation that finds the retimer count hands it to later runs through
// the retimersCtr file; the old file goes first so a failed run leaves none.
// The adapter is open by now, so a file failure ends in the driver's error
// exit, which resets the fixture.
void forgetRetimerCount(RunContext& c) {
    const std::string path = retimersCtrPath(c.engine.args.fileSemaphorePath);
    if (const auto removed = removeFile(path, c.clock); !removed)
        c.dut.exit_error("\nERROR - " + removed.error() + ", exiting.\n", Failure::Input);
}

void handOverRetimerCount(RunContext& c, int count) {
    const std::string path = retimersCtrPath(c.engine.args.fileSemaphorePath);
    if (const auto written = writeRetimersCtr(path, count); !written)
        c.dut.exit_error("\nERROR - the retimer count file " + path + " cannot be written - " +
                             written.error() + ", exiting.\n",
                         Failure::Input);
}

// The order matters: the old file is removed before the device is touched, and the new one is
// written only after receiverCompliance has returned a count. If the device call throws, no
// outdated count is left for a later run to pick up.
void setRxComplianceOperation(RunContext& c) {
    forgetRetimerCount(c);
    handOverRetimerCount(c, receiverCompliance(c));
}

// The margining runs bring the link up themselves. With DUT type All the
// count they found is what the margining queries of later runs read.
void marginingRun(RunContext& c, const std::function<MarginingRun()>& run) {
    // The file is removed and rewritten only for DUT type All; for other types it is left as it
    // was, while the count in memory is updated in both cases.
    const bool handOver = c.engine.dutType == dutType_Enum::All;
    if (handOver) forgetRetimerCount(c);
    const int count = run().retimers;
    c.engine.retimersCtr = count;
    if (handOver) handOverRetimerCount(c, count);
}

void runHwLaneMargining(RunContext& c) {
    const MarginingRequest request = marginingRequest(c.engine);
    // Capturing the request by reference is sound because marginingRun calls the function before
    // it returns and does not keep it.
    marginingRun(c, [&] { return c.dut.RUN_HW_LANE_MARGINING(request); });
}

void runSwLaneMargining(RunContext& c) {
    const MarginingRequest request = marginingRequest(c.engine);
    marginingRun(c, [&] { return c.dut.RUN_SW_LANE_MARGINING(request); });
}

// Receiver compliance must come first, since startBer and endBer both build their request from the
// count it stores. With clockSwitch set (RXFREQVAR) the partner is told to turn on the clock
// switch before counting starts, so the switch falls inside the counted period or ahead of it, not
// during the link setup.
void rxBer(RunContext& c, bool clockSwitch) {
    receiverCompliance(c);
    if (clockSwitch) c.dut.semaphoreRead(std::string(partner::kTurnOnClockSwitch));
    startBer(c);
    if (c.engine.args.timeManual)
        c.dut.semaphoreRead(std::string(partner::kPushEnterToStop));
    else
        lockWait(c);
    endBer(c);
    controllerInit(c);
}

// Takes a copy to fold to upper case, so "end" and "End" match as "END" does. Spaces are not
// trimmed. The unsigned char parameter is needed because toupper is undefined for negative char
// values.
bool isEnd(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return answer == partner::kBurstEndAnswer;
}

// Counting starts as in rxBer but ends with END_BURST_TEST. In manual mode the operator may read
// the burst counters many times before ending; in timed mode there is one wait and no reading in
// between.
void rxBurst(RunContext& c) {
    receiverCompliance(c);
    startBer(c);
    if (c.engine.args.timeManual) {
        for (;;) {
            const auto answer = c.dut.semaphoreRead(std::string(partner::kBurstReadOrEnd));
            // Ended console input reads as END: otherwise the loop never stops.
            if (isEnd(answer) || c.dut.operatorInputClosed()) break;
            // Reached for any answer other than the end word, an empty one included, so simply
            // pressing Enter reads the counters and prompts again.
            readBurst(c);
        }
    } else {
        lockWait(c);
    }
    endBurst(c);
    controllerInit(c);
}

// Each row of `rows` with its body from `bodies`, by name.
std::vector<DispatchRow> withBodies(const std::vector<RunRow>& rows,
                                    const std::vector<std::pair<std::string_view, RowBody>>& bodies) {
    std::vector<DispatchRow> out;
    // Rows start with an empty body, and one that gets none below stays in the table. That is how
    // unavailableMessage can tell a known but unbuilt name from an unknown one.
    for (const RunRow& row : rows) out.push_back({row, {}});
    for (const auto& [name, body] : bodies) {
        const std::string_view wanted = name;  // clang 14 cannot capture a structured binding
        const auto it = std::find_if(out.begin(), out.end(),
                                     [&](const DispatchRow& r) { return r.name == wanted; });
        // Catches a misspelt or renamed entry. As the tables are built on first use, the exception
        // appears at the first lookup, not at program start.
        if (it == out.end()) throw std::logic_error("a body for no run row: " + std::string(name));
        it->run = body;
    }
    return out;
}

}  // namespace

const std::vector<OperationRow>& operationTable() {
    // Built once and never changed afterwards, so the row pointers that findOperation returns stay
    // valid until the program ends.
    static const std::vector<OperationRow> rows = withBodies(
        operationRows(),
        {
            {"SET_TX_COMPLIANCE",
             [](RunContext& c) { transmitterCompliance(c, c.engine.dutType); }},
            {"SET_RX_COMPLIANCE", setRxComplianceOperation},
            {"START_BER_TEST", startBer},
            {"END_BER_TEST", endBer},
            {"END_BURST_TEST", endBurst},
            {"READ_BURST_TEST", readBurst},
            {"ENTER_EI_TEST", electricalIdle},
            {"READ_LANE_MARGIN_CAP",
             [](RunContext& c) { c.dut.READ_LANE_MARGIN_CAP(marginQueryRequest(c.engine)); }},
            {"RUN_HW_LANE_MARGINING", runHwLaneMargining},
            {"RUN_SW_LANE_MARGINING", runSwLaneMargining},
            {"READ_SW_MARGIN_ERR",
             [](RunContext& c) { c.dut.READ_SW_MARGIN_ERR(marginQueryRequest(c.engine)); }},
            {"CONTROLLER_INIT", controllerInit},
        });
    return rows;
}

const std::vector<TestRow>& testTable() {
    static const std::vector<TestRow> rows = withBodies(
        testRows(),
        {
            {"TX", [](RunContext& c) { transmitterCompliance(c, c.engine.dutType); }},
            {"RXBER", [](RunContext& c) { rxBer(c, false); }},
            {"RXBURST", rxBurst},
            {"RXRL",
             [](RunContext& c) { receiverComplianceOnly(c, rxComplianceRequest(c.engine)); }},
            {"RXFREQVAR", [](RunContext& c) { rxBer(c, true); }},
            {"TXFFE_SWAP_DETECTION",
             [](RunContext& c) {
                 RxComplianceRequest request = rxComplianceRequest(c.engine);
                 request.swapDetection = SwapDetectionMode::DetectOnly;
                 receiverComplianceOnly(c, request);
             }},
            {"TXFREQVARTRAIN",
             [](RunContext& c) { transmitterCompliance(c, dutType_Enum::TxFrequencyVariation); }},
            {"ENTER_EI_TEST", electricalIdle},
        });
    return rows;
}

// The match is exact and case-sensitive. An empty or unknown name gives null unless a row bears
// it, and callers must check for that.
const OperationRow* findOperation(std::string_view name) {
    for (const auto& r : operationTable())
        if (r.name == name) return &r;
    return nullptr;
}

const TestRow* findTest(std::string_view name) {
    for (const auto& r : testTable())
        if (r.name == name) return &r;
    return nullptr;
}

std::optional<std::string> testedLaneRejection(const Args& args) {
    // Only a choice of both lanes can be refused here; nullopt means the choice is acceptable. The
    // operation and the test are both checked, so either row can cause the refusal.
    if (testedLaneByName(args.testedLane) != TestedLane::Both) return std::nullopt;
    const OperationRow* op = findOperation(args.operation);
    const TestRow* test = findTest(args.test);
    if ((op && !op->allowsAllLanes) || (test && !test->allowsAllLanes))
        return "\n" + args.operation +
               " operation doesn't support All lanes - only Lane0 or Lane1\n";
    return std::nullopt;
}

// An unknown name yields nullopt, just as a runnable one does; only a row without a body gives a
// message. The operation is checked first, so its message wins when both lack a body.
std::optional<std::string> unavailableMessage(const Args& args) {
    if (const OperationRow* op = findOperation(args.operation); op && !op->run)
        return "ERROR - Operation " + args.operation + " is not available in this build\n";
    if (const TestRow* test = findTest(args.test); test && !test->run)
        return "ERROR - Test " + args.test + " is not available in this build\n";
    return std::nullopt;
}

void dispatch(RunContext& ctx) {
    const Args& args = ctx.engine.args;
    // Checked before the lookup below so that the started line is not printed for a row that has
    // nothing to call.
    if (const auto unavailable = unavailableMessage(args)) directExit(*unavailable, Failure::Input);
    const OperationRow* op = findOperation(args.operation);
    // When both an operation and a test are named, the operation runs and the test is ignored.
    // With neither found, dispatch returns without printing anything.
    const TestRow* test = op ? nullptr : findTest(args.test);
    if (!op && !test) return;
    const std::string what = op ? "Operation " + args.operation : "Test " + args.test;
    line(ctx, what + " started");
    // A library failure outside the runner's own catch-all (bring-up, TxFFE,
    // files) still ends in the driver's error exit, so the fixture is reset.
    try {
        op ? op->run(ctx) : test->run(ctx);
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception are turned into a device failure; any other
        // type passes through to the caller.
        ctx.dut.exit_error(Device::failureMessage(e.what()), Failure::Dut);
    }
    line(ctx, what + " finished\n");
}

}  // namespace tarvex
