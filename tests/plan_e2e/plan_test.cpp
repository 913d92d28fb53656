// tarvex-plan against the simulated bench: limits per lane, the preset loop
// answered through the semaphore with a measure hook, a scan with limits,
// operator steps, hooks that misbehave, a signal, resume after a kill, and
// plans refused before the bench is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fake_scope.h"
#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kHeader = R"(plan = "e2e"
[defaults]
Gen3 = true
Lane0 = true
Lane1 = true
)";

// One bench and one folder per test. The constructor starts the bench before any plan is run, and
// the plan file, the hooks and the results folder all live under the world's directory.
class PlanWorld {
public:
    explicit PlanWorld(const json& scenario = json::object(),
                       const std::vector<std::string>& benchArgs = {}) {
        w.startBench(scenario, benchArgs);
    }

    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the path is returned and a runner can open the file. An existing file of that name is
    // replaced.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = w.dir() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path results() const { return w.dir() / "results"; }

    // Starts the runner against this world's bench and returns at once with its input still open.
    // The tests that send signals use it directly; run() is the same start followed by a wait.
    std::unique_ptr<Process> spawn(std::vector<std::string> args) {
        args.insert(args.begin(), TARVEX_E2E_PLAN);
        return std::make_unique<Process>(
            args, std::vector<std::string>{"TARVEX_ADAPTER=sim:" + w.benchDir().string(),
                                           "Halden_GUI_path=" + Paths::fixture()});
    }
    // Closes the runner's input first, so no run through here can be answered from standard input.
    // The output is collected after finish(), when the runner can add no more to it.
    Result run(std::vector<std::string> args, std::chrono::milliseconds timeout = 150s) {
        auto p = spawn(std::move(args));
        p->closeInput();
        Result r;
        r.status = p->finish(timeout);
        r.out = p->out();
        r.err = p->err();
        return r;
    }
    // Reads one JSON value per line. A missing file gives an empty vector, while a blank or
    // half-written line makes json::parse throw and so fails the test that called it.
    std::vector<json> steps() const {
        std::vector<json> out;
        std::ifstream in(results() / "steps.jsonl");
        for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
        return out;
    }
    // Throws when run.json is missing or is not valid JSON, so a test that gets a value back has
    // also shown the file to be whole.
    json runJson() const {
        std::ifstream in(results() / "run.json");
        return json::parse(in);
    }
    // Every adapter connection closed again: no engine left running.
    bool benchIdle(std::chrono::milliseconds timeout = 15s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Looks once before it checks the deadline, so even a zero timeout gets one reading of the
        // events.
        do {
            int open = 0;
            // The whole log is summed afresh in each round: connected adds 1 and any other state
            // takes 1 away. Connected, disconnected, connected gives 1, which is still busy. A log
            // without client events sums to 0 and counts as idle.
            for (const auto& e : w.events("client")) open += e.at("state") == "connected" ? 1 : -1;
            if (open == 0) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    World w;
};

// Indented JSON for failure messages, so a failed check prints the whole step record.
std::string text(const json& steps) { return steps.dump(1); }

// Lane 1 counts errors: the bench's first EBER (lane 0's run) reports none,
// every later one ber.errors.
TEST(PlanRun, ReceiverBerPerLaneWithLaneOneFailingItsLimit) {
    // The rule for EBER applies once (times 1) and so is used up by lane 0's step. Lane 1's step
    // then falls back to the 5 errors set under ber.
    PlanWorld pw(json{{"ber", {{"errors", 5}}},
                      {"operations", {{{"opcode", "EBER"}, {"data", "0x1000"}, {"times", 1}}}}});
    const auto plan = pw.write("p.toml", std::string(kHeader) + R"(
[[steps]]
name = "RX BER lane {lane}"
test = "RXBER"
for_each = { lane = [0, 1] }
options = { TestedLane = "{lane}", Pattern = "PRBS31", WaitTime = 1, DutType = "Router" }
limits = { ERRCTR = { max = 0 }, DWCTR = { min = 1 } }
)");
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    // The runner's exit status has three values in these tests: 0 when the steps all pass, 1 when
    // a step fails or ends in error, 2 when the plan is refused.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto steps = pw.steps();
    ASSERT_EQ(steps.size(), 2u) << r.out;
    EXPECT_EQ(steps[0]["verdict"], "pass") << text(steps[0]);
    EXPECT_EQ(steps[0]["status"], 0);
    EXPECT_EQ(steps[0]["run"], "RXBER");
    EXPECT_EQ(steps[0]["dut"]["vendorId"], "0x1234");
    EXPECT_EQ(steps[1]["verdict"], "fail") << text(steps[1]);
    // Limit results keep the order of the plan's limits table, not the alphabet: ERRCTR is at 0
    // and DWCTR at 1. Swapping them in the plan above means swapping these indices.
    EXPECT_EQ(steps[1]["limits"][0]["reason"], "5 > max 0") << text(steps[1]);
    EXPECT_EQ(steps[1]["limits"][1]["verdict"], "pass");
    // The loop value stays a number in the context, but the option was written as the quoted text
    // "{lane}" and so comes out as the string "1".
    EXPECT_EQ(steps[1]["context"]["lane"], 1);
    EXPECT_EQ(steps[1]["options"]["TestedLane"], "1");
    // Logs kept per step; the run is complete.
    EXPECT_TRUE(fs::file_size(pw.results() / steps[1]["logs"]["stdout"].get<std::string>()) > 0);
    // A step that fails its limit is still a finished step: the run gets its end time and is not
    // marked interrupted.
    const json run = pw.runJson();
    EXPECT_FALSE(run["ended"].is_null());
    EXPECT_EQ(run["interrupted"], false);
    EXPECT_EQ(run["steps"].size(), 2u);
    EXPECT_TRUE(inOrder(r.out, {"step 1/2 pass: RX BER lane 0", "step 2/2 fail: RX BER lane 1",
                                "1 passed, 1 failed"}))
        << r.out;
}

// The presets in the semaphore's preset loop: the first goes in as Preset,
// the others as replies, each measured while it is live.
TEST(PlanRun, PresetLoopAnsweredThroughTheSemaphoreWithMeasurements) {
    PlanWorld pw;
    // Each call prints two measurements. The eye is 100 plus the preset, so 103, 109 and 112
    // against a minimum of 105, and only preset 3 fails. The asserts check the environment the
    // runner hands over; a failing one ends the script with an error instead of measurements.
    const auto hook = pw.write("scope.py", R"(import json, os
p = int(os.environ["TARVEX_PRESET"])
assert os.environ["TARVEX_STEP"] == "TX presets" and os.environ["TARVEX_LANE"] == "0"
assert os.environ["TARVEX_DUT_TYPE"] == "Receptacle"
done = json.loads(os.environ["TARVEX_STEP_RESULTS"])["measurements"]
print(json.dumps({"name": "eye_height", "value": 100 + p, "unit": "mV", "min": 105}))
print(json.dumps({"name": "seen_before", "value": len(done), "unit": ""}))
)");
    const auto plan = pw.write("p.toml", std::string(kHeader) + "[hooks]\nmeasure = [\"python3\", \"" +
                                             hook.string() + R"("]
[[steps]]
name = "TX presets"
test = "TX"
presets = [3, 9, 12]
options = { TestedLane = 0, Pattern = "PRBS31", TxModificationEnable = true, DutType = "Receptacle" }
)");
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // preset 3's eye is below its minimum
    const auto steps = pw.steps();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["status"], 0) << text(steps[0]);
    EXPECT_EQ(steps[0]["verdict"], "fail");
    // Collected in the order recorded, so the comparisons below check the order of the presets as
    // well as their values.
    std::vector<int> presets, seen;
    for (const auto& m : steps[0]["measurements"]) {
        if (m["name"] == "eye_height") presets.push_back(m["preset"]);
        if (m["name"] == "seen_before") seen.push_back(m["value"]);
    }
    EXPECT_EQ(presets, (std::vector<int>{3, 9, 12})) << text(steps[0]);
    // The count of measurements the hook was shown at each call. Every call adds two, so the
    // second sees 2 and the third 4. This proves the results so far are passed on between presets
    // of the same step.
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(steps[0]["measurements"][0]["reason"], "103 < min 105");
    // At the DUT: preset 3 with the compliance mode, then 9 and 12 requested in order.
    std::vector<int> compliancePresets;
    for (const auto& e : pw.w.events("compliance")) compliancePresets.push_back(e["preset"]);
    ASSERT_FALSE(compliancePresets.empty());
    // Only the last compliance event is compared, so earlier ones with another preset do not fail
    // the test.
    EXPECT_EQ(compliancePresets.back(), 3);
    std::vector<int> requested;
    bool before = false;
    for (const auto& e : pw.w.events("tester_txffe")) {
        const auto v = hexOf(e.at("value"));
        // Bit 7 marks a request and the low four bits hold the preset. A preset is noted only when
        // the bit goes from 0 to 1, so a repeated value counts once: 0x00, 0x89, 0x89, 0x00, 0x8C
        // gives 9 and 12.
        const bool now = (v >> 7) & 1;
        if (now && !before) requested.push_back(static_cast<int>(v & 0xF));
        // One previous state serves all the events, which works because this plan tests a single
        // lane. Events of two lanes mixed together would blur the edges.
        before = now;
    }
    EXPECT_EQ(requested, (std::vector<int>{9, 12}));
    // The semaphore file must be gone once the run is over, even though the step failed its limit.
    EXPECT_FALSE(fs::exists(pw.results() / "semaphore" / "semaphore.txt"));
}

TEST(PlanRun, ScanLimitsByKindAndAnOperatorStepWithYes) {
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + R"(
[[steps]]
operator = "Connect the scope"
[[steps]]
name = "Margins"
scan = { kinds = "both", sides = "both", dwell_ms = 1 }
options = { DutType = "Router" }
limits = { voltage_mv = { min = 30 }, timing_ui = { min = 0.26 } }
)");
    // The --yes flag answers the operator step. Without it, or --events, a run with no terminal is
    // refused, as the OperatorWithoutTerminal case shows.
    const Result r = pw.run({plan.string(), "--out", pw.results().string(), "--yes"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto steps = pw.steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["operator"]["answer"], "yes");
    EXPECT_EQ(steps[0]["verdict"], "pass");
    EXPECT_EQ(steps[1]["status"], 0) << text(steps[1]);
    EXPECT_TRUE(fs::exists(pw.results() / steps[1]["scan"].get<std::string>()));
    // A set, because the order of the limit results does not matter here. Voltage keys that fail
    // would land in it too and break the comparison at the end.
    std::set<std::string> failing;
    std::size_t voltage = 0;
    for (const auto& l : steps[1]["limits"]) {
        // rfind with position 0 looks only at the start of the key, so this is a prefix test.
        if (l["key"].get<std::string>().rfind("voltage_mv Router lane ", 0) == 0) {
            ++voltage;
            EXPECT_EQ(l["verdict"], "pass") << l;
        }
        if (l["verdict"] == "fail") failing.insert(l["key"]);
    }
    // Without this count the loop would also pass when no key matched the voltage prefix.
    EXPECT_EQ(voltage, 4u) << text(steps[1]);
    // The router's timing margins: 0.225 and 0.25 UI on lane 0, 0.25 and 0.275 on lane 1.
    EXPECT_EQ(failing, (std::set<std::string>{"timing_ui Router lane 0 left",
                                              "timing_ui Router lane 0 right",
                                              "timing_ui Router lane 1 left"}))
        << text(steps[1]);
}

// One hook that goes wrong: the script, a fragment the failure reason must contain, and the hook's
// time limit.
struct HookCase {
    const char* name;
    std::string script;
    std::string reason;
    // The limit also goes into the plan as timeout_s. The Hangs case sets 2, and its expected
    // reason spells out "after 2 s", so the two have to change together.
    int timeoutS = 60;  // a loaded machine may take seconds to start python
};
// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class MeasureHook : public testing::TestWithParam<HookCase> {};

// Without presets the hook measures at "Ready for Measurement"; what goes
// wrong with it fails the measurement, not the run.
TEST_P(MeasureHook, FailsTheMeasurement) {
    PlanWorld pw;
    const auto hook = pw.write("hook.py", GetParam().script);
    const auto plan = pw.write("p.toml", std::string(kHeader) + "[hooks]\ntimeout_s = " + std::to_string(GetParam().timeoutS) + "\nmeasure = [\"python3\", \"" +
                                             hook.string() + R"("]
[[steps]]
test = "TX"
options = { TestedLane = 0, DutType = "Router" }
)");
    const auto t0 = std::chrono::steady_clock::now();
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Two cases need this bound: the script that sleeps 60 s itself, and the one whose child
    // sleeps 60 s while holding the hook's output open. Waiting for either to end by itself would
    // take the full minute.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50s);  // not the hanging hook's 60 s
    const auto steps = pw.steps();
    ASSERT_EQ(steps.size(), 1u);
    // The step's status is that of the engine run, which ended well. Only the measurement carries
    // the hook's failure, and through it the runner's exit status becomes 1.
    EXPECT_EQ(steps[0]["status"], 0) << text(steps[0]);
    // An assertion that stops the test, because back() on an empty array is undefined.
    ASSERT_FALSE(steps[0]["measurements"].empty()) << text(steps[0]);
    const json last = steps[0]["measurements"].back();
    EXPECT_EQ(last["verdict"], "fail");
    EXPECT_NE(last["reason"].get<std::string>().find(GetParam().reason), std::string::npos) << last;
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only characters GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Plan, MeasureHook,
    testing::Values(HookCase{"Hangs", "import time\ntime.sleep(60)\n", "hook timed out after 2 s", 2},
                    HookCase{"NotJson", "print('eye looks fine')\n", "not JSON"},
                    HookCase{"Fails", "import sys\nsys.exit(3)\n", "exited with status 3"},
                    // A program it leaves behind holds its output: its own
                    // end counts, and the program goes with it.
                    HookCase{"LeavesAProgramHoldingItsOutput",
                             "import subprocess, sys\nsubprocess.Popen(['sleep', '60'])\n"
                             "sys.exit(3)\n",
                             "exited with status 3"}),
    [](const testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

// The loop over n makes three steps, with indices 0 to 2, that pass on the bench's default
// scenario. The leading newline lets the text follow any other, and an empty BadRun::plan stands
// for it.
const char* const kThreeQuickSteps = R"(
[[steps]]
name = "Capability {n}"
operation = "READ_LANE_MARGIN_CAP"
for_each = { n = [1, 2, 3] }
options = { TestedLane = 0, DutType = "Router" }
limits = { MandatoryVoltageMarginSteps = { min = 32 } }
)";

// ---- Instruments ---------------------------------------------------------

// A preset sweep on both lanes measured by a scope: what the rows check
// holds against any scope speaking the simulated scope's vocabulary.
std::string scopePlan(const std::string& resource, const std::string& more = "") {
    // Makes two steps, one per lane. Each measures 3 queries at 2 presets, so 6 measurements, and
    // takes 2 screenshots. The timeout of 2000 ms reappears in the failure text of the slow scope
    // test. The extra text lands after the queries table, so it must open a table of its own.
    return std::string(kHeader) + "[instruments.scope]\nresource = \"" + resource +
           "\"\ntimeout_ms = 2000\n" + R"(
[[steps]]
name = "TX presets lane {lane}"
test = "TX"
for_each = { lane = [0, 1] }
presets = [3, 9]
options = { TestedLane = "{lane}", Pattern = "PRBS31", TxModificationEnable = true, DutType = "Receptacle" }
[steps.measure]
instrument = "scope"
setup = [":MEAS:SOUR CHAN{lane}"]
screenshot = ":DISP:DATA? PNG"
[steps.measure.queries]
eye_height = { query = ":MEAS:EYE:HEIG?", unit = "mV", min = 1 }
eye_width = { query = ":MEAS:EYE:WIDT?", unit = "UI", min = 0.01 }
jitter = { query = ":MEAS:JITT:TJ?", unit = "ps", max = 1000 }
)" + more;
}

TEST(PlanInstruments, PresetSweepOnBothLanesMeasuredByTheScope) {
    PlanWorld pw;
    test::FakeScope scope;
    const auto plan = pw.write("p.toml", scopePlan(scope.resource()));
    // With --events the runner writes one JSON object per line to its output, which the loop below
    // parses.
    const Result r = pw.run({plan.string(), "--out", pw.results().string(), "--events"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json run = pw.runJson();
    EXPECT_EQ(run["instruments"]["scope"]["resource"], scope.resource());
    EXPECT_EQ(run["instruments"]["scope"]["maker"], "Tarvex");
    EXPECT_EQ(run["instruments"]["scope"]["model"], "SIMSCOPE-4");
    // The plan does not say which measurement ranks the presets; the first query it lists is
    // reported as the one.
    EXPECT_EQ(run["steps"][1]["best"], "eye_height");
    const auto steps = pw.steps();
    ASSERT_EQ(steps.size(), 2u) << r.out << r.err;
    std::size_t events = 0;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
        events += json::parse(l, nullptr, false).value("event", "") == "measurement";
    // 2 lanes times 2 presets times 3 queries.
    EXPECT_EQ(events, 12u);
    for (int lane = 0; lane < 2; ++lane) {
        const json& st = steps[lane];
        EXPECT_EQ(st["verdict"], "pass") << text(st);
        std::vector<std::string> seen;
        for (const auto& m : st["measurements"]) {
            EXPECT_TRUE(m["value"].is_number()) << m;
            EXPECT_EQ(m["instrument"], "scope");
            EXPECT_EQ(m["lane"], lane);
            // dump() turns the preset number into text, giving entries such as eye_height@3. The
            // comparison then covers names, presets and their order at once: presets outside,
            // queries inside in the plan's order.
            seen.push_back(m["name"].get<std::string>() + "@" + m["preset"].dump());
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"eye_height@3", "eye_width@3", "jitter@3",
                                                  "eye_height@9", "eye_width@9", "jitter@9"}));
        ASSERT_EQ(st["screenshots"].size(), 2u) << text(st);
        for (const auto& shot : st["screenshots"]) {
            const fs::path f = pw.results() / shot["file"].get<std::string>();
            ASSERT_TRUE(fs::exists(f)) << f;
            // The size written in the step record must match the file, so a screenshot cut short
            // on its way to disk is noticed.
            EXPECT_EQ(fs::file_size(f), shot["bytes"].get<std::size_t>());
            std::ifstream in(f, std::ios::binary);
            char magic[4] = {};
            in.read(magic, 4);
            // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset
            // of 1. The buffer starts zeroed, so a file too short to fill it fails the comparison.
            EXPECT_EQ(std::string(magic + 1, 3), "PNG");
        }
    }
    // Each step's source set to its lane before its first query.
    const auto received = scope.received();
    std::vector<std::string> sources;
    for (const auto& l : received)
        if (l.rfind(":MEAS:SOUR", 0) == 0) sources.push_back(l);
    // Two entries per lane, because the setup commands go out again for each of the two presets.
    EXPECT_EQ(sources, (std::vector<std::string>{":MEAS:SOUR CHAN0", ":MEAS:SOUR CHAN0",
                                                 ":MEAS:SOUR CHAN1", ":MEAS:SOUR CHAN1"}));
}

// A scope that stops answering fails the step naming it and the wait; the
// plan goes on to its next step.
TEST(PlanInstruments, AScopeThatDoesNotAnswerFailsTheStepAndThePlanGoesOn) {
    PlanWorld pw;
    test::FakeScope scope;
    // Twice the plan's timeout of 2000 ms, so the answer to a query comes too late.
    scope.answerDelayMs = 4000;
    const auto plan = pw.write("p.toml", scopePlan(scope.resource(), kThreeQuickSteps));
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto steps = pw.steps();
    // Two scope steps, one per lane, and then the three quick ones, which need no scope.
    ASSERT_EQ(steps.size(), 5u) << r.out << r.err;
    const std::string want = scope.resource() + ": no answer to ':MEAS:EYE:HEIG?' (waited 2000 ms)";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(steps[i]["verdict"], "fail") << text(steps[i]);
        EXPECT_EQ(steps[i]["measurements"][0]["reason"], want) << text(steps[i]);
    }
    for (int i = 2; i < 5; ++i) EXPECT_EQ(steps[i]["verdict"], "pass") << text(steps[i]);
}

// An instrument nobody answers for refuses the plan before anything runs.
TEST(PlanInstruments, AnUnreachableScopeRefusesThePlan) {
    PlanWorld pw;
    int freePort = 0;
    {
        test::FakeScope gone;
        // The scope is destroyed at the end of this block. Its port number is kept, and nothing of
        // this test listens there any more when the runner connects.
        freePort = gone.port();
    }
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(freePort) + "::SOCKET";
    const auto plan = pw.write("p.toml", scopePlan(resource));
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("[instruments.scope]: " + resource + ": cannot connect"), std::string::npos)
        << r.err;
    // The connection is tried before the results folder is made, so a refused plan leaves no
    // folder behind that would block the next run with "exists already".
    EXPECT_FALSE(fs::exists(pw.results()));
}

// The example session against the bench's own scope: the preset sweep finds
// the presets the bench's channel model makes best (7 on lane 0, 12 on
// lane 1) and the report carries them, the screenshots and the identity.
TEST(PlanInstruments, ExampleScopeSessionFindsTheBenchModelsBestPresets) {
    PlanWorld pw(json::object(), {"--scpi", "0"});
    std::string address;
    std::getline(std::ifstream(pw.w.benchDir() / "scpi.tcp"), address);
    const std::string port = address.substr(address.rfind(':') + 1);
    // The bench logs its ready event just after it writes its endpoint files.
    auto ready = pw.w.events("ready");
    // Waits up to 100 times 50 ms, about 5 s. If the event never comes the loop ends quietly and
    // the assertion after it stops the test.
    for (int i = 0; i < 100 && ready.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = pw.w.events("ready");
    }
    ASSERT_EQ(ready.size(), 1u);
    const std::string resource = "TCPIP::127.0.0.1::" + port + "::SOCKET";
    EXPECT_EQ(ready[0]["scpi"], resource);
    std::ostringstream example;
    example << std::ifstream(TARVEX_E2E_EXAMPLES "/scope-session.toml").rdbuf();
    std::string plan = example.str();
    const std::string documented = "TCPIP::127.0.0.1::5025::SOCKET";
    const auto at = plan.find(documented);
    ASSERT_NE(at, std::string::npos) << "the example names the README's port";
    // The example names a fixed port, but this bench listens on another, so the resource is
    // swapped in the copy. The assertion above must come first, as replace() throws when the text
    // was not found.
    plan.replace(at, documented.size(), resource);
    const Result r = pw.run({pw.write("scope-session.toml", plan).string(), "--out",
                             pw.results().string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // the poorly matched presets miss their limits

    const json run = pw.runJson();
    const json& idn = run["instruments"]["scope"];
    EXPECT_EQ(idn["resource"], resource);
    EXPECT_EQ(idn["maker"], "Tarvex");
    EXPECT_EQ(idn["model"], "SIMSCOPE-4");
    EXPECT_EQ(idn["serial"], "SIM0001");
    EXPECT_FALSE(idn["firmware"].get<std::string>().empty());

    std::ifstream in(pw.results() / "report.json");
    const json report = json::parse(in);
    ASSERT_EQ(report["steps"].size(), 2u) << report.dump(1);
    // Expected best preset, indexed by lane.
    const int best[] = {7, 12};
    for (int lane = 0; lane < 2; ++lane) {
        const json& tx = report["steps"][lane]["transmitter"];
        EXPECT_EQ(tx["best_by"], "eye_height");
        // Each step tests one lane, so its report holds a single lane table; the lane number is
        // checked inside it.
        ASSERT_EQ(tx["lanes"].size(), 1u) << tx.dump(1);
        const json& table = tx["lanes"][0];
        EXPECT_EQ(table["lane"], lane);
        EXPECT_EQ(table["best_preset"], best[lane]) << table.dump(1);
        ASSERT_EQ(table["presets"].size(), 16u);
        for (const auto& row : table["presets"]) {
            // Checks both ways: the best preset's row must be marked, and each of the other 15
            // must not be.
            EXPECT_EQ(row["best"], row["preset"] == best[lane]) << row;
            // The screenshot of every preset lies in the folder, a PNG.
            const fs::path shot = pw.results() / row["screenshot"].get<std::string>();
            std::ifstream png(shot, std::ios::binary);
            char magic[4] = {};
            png.read(magic, 4);
            EXPECT_EQ(std::string(magic + 1, 3), "PNG") << shot;
        }
        // The best preset's eye is the channel's whole: every measurement passes.
        const json& bestRow = table["presets"][best[lane]];
        EXPECT_EQ(bestRow["verdict"], "pass") << bestRow;
        EXPECT_NEAR(bestRow["measurements"]["eye_height"]["value"].get<double>(),
                    lane == 0 ? 180.0 : 165.0, 0.5)
            << bestRow;
    }
}

// A moment to kill the runner, given as text to wait for in its event output.
struct KillCase {
    const char* name;
    std::string waitFor;  // an event line fragment, then SIGKILL
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class Resume : public testing::TestWithParam<KillCase> {};

// A runner killed anywhere leaves every finished step; --resume runs the
// rest once each, and the folder ends as an uninterrupted run's would.
TEST_P(Resume, AfterSigkillNoStepLostOrRunTwice) {
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + kThreeQuickSteps);
    auto runner = pw.spawn({plan.string(), "--out", pw.results().string(), "--events"});
    ASSERT_TRUE(runner->waitForOutput(GetParam().waitFor, 60s)) << runner->out() << runner->err();
    // SIGKILL cannot be caught, so the runner gets no chance to write a last record or to stop its
    // engine.
    runner->signal(SIGKILL);
    runner->finish(10s);
    // The engine outlives its runner for a while. Resuming before it has let go of the adapter
    // would put two engines on one bench.
    ASSERT_TRUE(pw.benchIdle()) << "the killed runner's engine is still running";
    // The steps already on disk at the kill, kept to show later that resuming did not rewrite
    // them.
    const auto before = pw.steps();

    // Resume gets only the folder; the plan comes from the copy kept inside it.
    const Result r = pw.run({"--resume", pw.results().string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto steps = pw.steps();
    std::vector<std::size_t> indices;
    for (const auto& s : steps) {
        indices.push_back(s["index"]);
        EXPECT_EQ(s["verdict"], "pass") << s;
    }
    // Sorted and compared in full, so a lost step and a step recorded twice both show.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2}));
    // Resuming only appends: the records from before the kill keep their place and content at the
    // front of the file.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(steps[i], before[i]);
    // Runs of the engine: one per step, plus the one the kill cut short.
    std::size_t runs = 0;
    for (const auto& e : pw.w.events("op_start")) runs += e["opcode"] == "RDCP";
    EXPECT_GE(runs, 3u);
    // Three when the kill fell between engine operations, four when it cut one short and that step
    // had to run again.
    EXPECT_LE(runs, 4u);
    const json run = pw.runJson();
    EXPECT_FALSE(run["ended"].is_null());
    EXPECT_EQ(run["interrupted"], false);
}

// The fragments are matched as plain text, so they depend on event and index standing next to each
// other, in this order and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Plan, Resume,
    testing::Values(KillCase{"DuringTheFirstStep", R"("event":"step_start","index":0)"},
                    KillCase{"AfterTheFirstStep", R"("event":"step_end","index":0)"},
                    KillCase{"DuringTheLastStep", R"("event":"step_start","index":2)"}),
    [](const testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

// SIGTERM reaches the running engine, which ends through its error exit;
// its step is written and the run marked interrupted.
TEST(PlanRun, SigtermPassedOnToTheEngine) {
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + R"(
[[steps]]
name = "Long BER"
test = "RXBER"
options = { TestedLane = 0, WaitTime = 30, DutType = "Router" }
[[steps]]
operation = "READ_LANE_MARGIN_CAP"
options = { TestedLane = 0 }
)");
    auto runner = pw.spawn({plan.string(), "--out", pw.results().string(), "--events"});
    // Waits for the engine's own message, so the signal arrives inside the 30 s measurement and
    // not during the bring-up.
    ASSERT_TRUE(runner->waitForOutput("Lock done, wait 30 sec", 60s)) << runner->out();
    runner->signal(SIGTERM);
    EXPECT_EQ(runner->finish(30s), 1) << runner->err();
    const auto steps = pw.steps();
    // The second step is never started: after the signal the runner writes the step it was in and
    // stops.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["verdict"], "error");
    EXPECT_EQ(steps[0]["status"], 1);
    EXPECT_EQ(pw.runJson()["interrupted"], true);
    EXPECT_NE(runner->out().find(R"("event":"end")"), std::string::npos);
    EXPECT_NE(runner->out().find(R"("complete":false)"), std::string::npos);
    // The engine's error exit reset the fixture: the cable out and in again
    // after the bring-up's own re-plug.
    const auto flags = pw.w.fixtureFlags();
    EXPECT_EQ(std::count(flags.begin(), flags.end(), "-disconnect_porta"), 2) << testing::PrintToString(flags);
    EXPECT_TRUE(pw.benchIdle());
}

// One plan or command line that must be refused, with a fragment of the error text expected.
struct BadRun {
    const char* name;
    std::string plan;  // steps after the header; "" for the quick steps
    std::vector<std::string> args;  // after the plan file ("{dir}" the results folder)
    std::string fragment;
    // Creates the results folder before the run, which is what the FolderExists case needs.
    bool makeFolder = false;
};
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<BadRun> {};

TEST_P(Refused, WithStatusTwoBeforeTheBenchIsTouched) {
    const auto& c = GetParam();
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + (c.plan.empty() ? kThreeQuickSteps : c.plan));
    if (c.makeFolder) fs::create_directories(pw.results());
    std::vector<std::string> args{plan.string()};
    // Takes a copy of each argument, because the placeholder is replaced in place and the case
    // itself is const.
    for (auto a : c.args) {
        if (a == "{dir}") a = pw.results().string();
        args.push_back(a);
    }
    const Result r = pw.run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    // The refusal has to come before any engine start, so the adapter must show no use at all.
    EXPECT_FALSE(pw.w.adapterOpened());
}

INSTANTIATE_TEST_SUITE_P(
    Plan, Refused,
    testing::Values(
        BadRun{"Typo", "[[steps]]\ntest = \"RXBER\"\nlimts = {}\n", {"--out", "{dir}"},
               "p.toml:8:1: step 1 \"RXBER\": unknown key 'limts'"},
        BadRun{"HookCannotStart",
               "[hooks]\nmeasure = [\"no-such-scope-program\"]\n[[steps]]\noperation = "
               "\"CONTROLLER_INIT\"\n",
               {"--out", "{dir}"}, "hooks.measure: 'no-such-scope-program' cannot be started"},
        BadRun{"FolderExists", "", {"--out", "{dir}"}, "exists already", true},
        BadRun{"OperatorWithoutTerminal",
               "[[steps]]\noperator = \"Plug the BERT\"\n[[steps]]\noperation = \"CONTROLLER_INIT\"\n",
               {"--out", "{dir}"}, "operator steps need a terminal, --yes or --events: step 1"},
        BadRun{"OnlyMatchesNothing", "", {"--out", "{dir}", "--only", "TX*"},
               "--only TX*: no step of the plan matches"}),
    [](const testing::TestParamInfo<BadRun>& i) { return std::string(i.param.name); });

TEST(PlanRun, ResumeOfAFolderFromAnotherPlanIsRefused) {
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + "[[steps]]\noperator = \"x\"\n");
    // Leaves a finished folder of plan "e2e" to resume. An operator step answered by --yes is
    // enough and needs no engine. If this run fails, the checks below would mean nothing, so the
    // test stops.
    ASSERT_EQ(pw.run({plan.string(), "--out", pw.results().string(), "--yes"}).status, 0);
    const auto other = pw.write("other.toml", "plan = \"another\"\n[[steps]]\noperator = \"y\"\n");
    const Result r = pw.run({"--resume", pw.results().string(), other.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds the plan \"e2e\", not " + other.string() + " (\"another\")"),
              std::string::npos)
        << r.err;
    // An edited copy in the folder is another plan too.
    std::ofstream(pw.results() / "plan.toml", std::ios::app) << "# edited\n";
    const Result edited = pw.run({"--resume", pw.results().string()});
    EXPECT_EQ(edited.status, 2);
    EXPECT_NE(edited.err.find("changed"), std::string::npos) << edited.err;
}

// run.json and steps.jsonl damaged while the plan runs (here by a hook):
// the plan still ends by its steps, and the folder is whole again.
TEST(PlanRun, FilesDamagedDuringTheRunDoNotRefuseAFinishedPlan) {
    PlanWorld pw;
    // Runs before every step but acts only at index 1, when the first step is already recorded. It
    // overwrites run.json and appends two bad lines to steps.jsonl: one is valid JSON with its
    // index as a string, the other is not JSON.
    const auto hook = pw.write("damage.py", "import os\nr = '" + pw.results().string() + R"('
if os.environ["TARVEX_STEP_INDEX"] == "1":
    open(r + "/run.json", "w").write("{not json")
    open(r + "/steps.jsonl", "a").write('{"index":"1","verdict":"pass"}\nnot json\n')
)");
    const auto plan =
        pw.write("p.toml", std::string(kHeader) + "[hooks]\nbefore_step = [\"python3\", \"" +
                               hook.string() + "\"]\n" + kThreeQuickSteps);
    const Result r = pw.run({plan.string(), "--out", pw.results().string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 passed, 0 failed, 0 not run"), std::string::npos) << r.out;
    // Parsing would throw if the hook's text were still there, so this also shows that run.json
    // was written anew after the damage.
    const json run = pw.runJson();
    EXPECT_EQ(run["steps"].size(), 3u);
    EXPECT_FALSE(run["ended"].is_null());
    std::ifstream in(pw.results() / "report.json");
    const json report = json::parse(in);
    EXPECT_EQ(report["counts"], (json{{"passed", 3}, {"failed", 0}, {"not_run", 0}}));
    // Both appended lines count, the one with the string index too, and neither adds to the passed
    // steps.
    EXPECT_EQ(report["malformed_lines"], 2);
}

TEST(PlanRun, DryRunPrintsTheCommandsAndTouchesNothing) {
    PlanWorld pw;
    const auto plan = pw.write("p.toml", std::string(kHeader) + kThreeQuickSteps);
    const Result r = pw.run({plan.string(), "--out", pw.results().string(), "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The middle fragment shows the header's defaults and the step's own options joined in one
    // command line. The first and last show the loop over n already expanded.
    EXPECT_TRUE(inOrder(r.out, {"1. Capability 1 [operation]", "TarvexToolCLI -Sp ",
                                "-L0 -L1 -L 0 -G3 -D Router -O READ_LANE_MARGIN_CAP",
                                "3. Capability 3"}))
        << r.out;
    // A dry run makes no results folder even though --out names one, so the same command can be
    // run for real afterwards.
    EXPECT_FALSE(fs::exists(pw.results()));
    EXPECT_FALSE(pw.w.adapterOpened());
}

}  // namespace
}  // namespace tarvex::e2e
