// Instruments in a plan: the [instruments] tables and measure tables read,
// filled and refused; a step's measure table taken through an in-test scope,
// each fault ending as a failed measurement that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_scope.h"
#include "hooks.h"
#include "instrument_measure.h"
#include "plan_file.h"

namespace tarvex::plan {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Six lines of plan text. The expected line numbers of the refusals below count on that, so a line
// added here moves all those that build on it. The second instrument gives no timeout on purpose,
// to show the default.
const char* const kInstruments = R"(plan = "p"
[instruments.scope]
resource = "TCPIP::127.0.0.1::5025::SOCKET"
timeout_ms = 800
[instruments.bert]
resource = "TCPIP::bert-3::5025::SOCKET"
)";

const char* const kTxStep = R"(
[[steps]]
name = "TX lane {lane}"
test = "TX"
for_each = { lane = [0, 1] }
presets = [2, 5]
options = { TestedLane = "{lane}", TxModificationEnable = true, DutType = "Receptacle" }
)";

// Covers both sources of a measure table: the first table brings its own, the second has none and
// falls back to the one under [hooks].
TEST(InstrumentPlan, TablesReadInFileOrderAndFilledPerStep) {
    const auto r = parsePlan(std::string(kInstruments) + kTxStep + R"(best = "jitter"
measure = { instrument = "scope", setup = [":MEAS:SOUR CHAN{lane}", ":ACQ:PRES {preset}"], queries = { width = { query = ":MEAS:EYE:WIDT?", unit = "UI", min = 0.3 }, jitter = { query = ":MEAS:JITT:TJ?", max = 40 } }, screenshot = ":DISP:DATA? PNG" }
[[steps]]
test = "TX"
options = { TestedLane = 1, Preset = 4 }
)" + R"([hooks]
measure = { instrument = "bert", queries = { ber = { query = ":BER{preset}:LANE{lane}?", max = 1e-12 } } }
)",
                             "p.toml");
    ASSERT_TRUE(r.plan) << r.error;
    const Plan& p = *r.plan;
    ASSERT_EQ(p.instruments.size(), 2u);
    EXPECT_EQ(p.instruments[0].name, "scope");
    EXPECT_EQ(p.instruments[0].timeoutMs, 800);
    EXPECT_EQ(p.instruments[1].name, "bert");
    // No timeout_ms was written for this one, so it gets 5000.
    EXPECT_EQ(p.instruments[1].timeoutMs, 5000);
    // Two steps come from the lane matrix and one from the second table, so index 1 is lane 1 of
    // the first table and index 2 is the plain step.
    ASSERT_EQ(p.steps.size(), 3u);
    const MeasureTable& m = *p.steps[1].measure;
    EXPECT_EQ(m.instrument, "scope");
    // {lane} filled, {preset} left for each preset as it is measured.
    EXPECT_EQ(m.setup, (std::vector<std::string>{":MEAS:SOUR CHAN1", ":ACQ:PRES {preset}"}));
    ASSERT_EQ(m.queries.size(), 2u);
    EXPECT_EQ(m.queries[0].name, "width");  // the file's order, not sorted
    EXPECT_EQ(m.queries[0].unit, "UI");
    EXPECT_EQ(m.queries[0].min, 0.3);
    EXPECT_EQ(m.queries[1].max, 40.0);
    // A unit that was not written stays unset instead of becoming an empty text.
    EXPECT_FALSE(m.queries[1].unit);
    EXPECT_EQ(m.screenshot, ":DISP:DATA? PNG");
    EXPECT_EQ(p.steps[1].best, "jitter");
    // A step without its own takes the plan's; the lane from TestedLane.
    EXPECT_EQ(p.steps[2].measure->instrument, "bert");
    // {preset} stays open even though this step has the single Preset = 4, so that one rule serves
    // steps with and without a preset loop.
    EXPECT_EQ(p.steps[2].measure->queries[0].command, ":BER{preset}:LANE1?");
    // The plan names no best for this step; it comes out as the name of the only query in the
    // table.
    EXPECT_EQ(p.steps[2].best, "ber");
    // Filling the preset is the second and last pass: ":BER{preset}:LANE1?" with 4 gives
    // ":BER4:LANE1?".
    EXPECT_EQ(fillPreset(p.steps[2].measure->queries[0].command, 4), ":BER4:LANE1?");
}

// The queries written as an inline table over several lines, [hooks]
// measure as a table of its own.
TEST(InstrumentPlan, MultiLineInlineQueriesAndAHooksTable) {
    // The table comes before the step here, and the step has no measure of its own, so what is
    // read back from step 0 is the hooks table.
    const auto r = parsePlan(std::string(kInstruments) + R"([hooks.measure]
instrument = "scope"
queries = { jitter     = { query = ":MEAS:JITT:TJ?",  unit = "ps", max = 40 },
            eye_height = { query = ":MEAS:EYE:HEIG?", unit = "mV", min = 100 },
            eye_width  = { query = ":MEAS:EYE:WIDT?", unit = "UI", min = 0.3 } }
)" + kTxStep,
                             "p.toml");
    ASSERT_TRUE(r.plan) << r.error;
    std::vector<std::string> names;
    for (const auto& q : r.plan->steps[0].measure->queries) names.push_back(q.name);
    // Written order again: sorting by name would put eye_height before jitter.
    EXPECT_EQ(names, (std::vector<std::string>{"jitter", "eye_height", "eye_width"}));
}

// A whole plan text that must be refused, a piece of the message it must be refused with, and the
// line, counted from 1, that the message must open with. The piece is matched anywhere in the
// message, so it can leave out the step's name where that is not the point of the case.
struct BadInstrumentPlan {
    const char* name;
    std::string text;
    std::string fragment;
    int line;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadInstrumentPlan& c, std::ostream* os) { *os << c.name; }

std::string txWith(const std::string& more) { return kInstruments + std::string(kTxStep) + more; }

class InstrumentPlanRefused : public testing::TestWithParam<BadInstrumentPlan> {};

TEST_P(InstrumentPlanRefused, NamingFileLineAndStep) {
    const auto& c = GetParam();
    const auto r = parsePlan(c.text, "p.toml");
    // Stops here if the plan was accepted, as there is then no message worth comparing.
    ASSERT_FALSE(r.plan) << "accepted";
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    EXPECT_EQ(r.error.rfind("p.toml:" + std::to_string(c.line) + ":", 0), 0u) << r.error;
}

// The step's table starts on line 8, its measure on line 14.
INSTANTIATE_TEST_SUITE_P(
    Plans, InstrumentPlanRefused,
    testing::Values(
        BadInstrumentPlan{"UnknownInstrument",
                          txWith("measure = { instrument = \"scop\", queries = { h = { query = "
                                 "\":H?\" } } }\n"),
                          "step 1 \"TX lane {lane}\": measure.instrument: the plan names no "
                          "instrument 'scop' (it names scope, bert)",
                          14},
        BadInstrumentPlan{"NoInstrumentsAtAll",
                          "plan = \"p\"\n" + std::string(kTxStep) +
                              "measure = { instrument = \"scope\", queries = { h = { query = "
                              "\":H?\" } } }\n",
                          "the plan names no instrument 'scope' (add [instruments.scope])", 9},
        BadInstrumentPlan{"QueryWithoutCommand",
                          txWith("measure = { instrument = \"scope\", queries = { h = { unit = "
                                 "\"mV\" } } }\n"),
                          "measure.queries.h: no query", 14},
        BadInstrumentPlan{"NoQueries", txWith("measure = { instrument = \"scope\" }\n"),
                          "measure: no queries", 14},
        BadInstrumentPlan{"QueryKeyTypo",
                          txWith("measure = { instrument = \"scope\", queries = { h = { qurey = "
                                 "\":H?\" } } }\n"),
                          "unknown key 'qurey' in measure.queries.h", 14},
        BadInstrumentPlan{"MinAboveMax",
                          txWith("measure = { instrument = \"scope\", queries = { h = { query = "
                                 "\":H?\", min = 5, max = 1 } } }\n"),
                          "measure.queries.h: min is above max", 14},
        BadInstrumentPlan{"PlaceholderWithoutValue",
                          txWith("measure = { instrument = \"scope\", setup = [\":CH{chan}\"], "
                                 "queries = { h = { query = \":H?\" } } }\n"),
                          "measure.setup: placeholder {chan} has no value", 14},
        BadInstrumentPlan{"BestNamesNoQuery",
                          txWith("best = \"eye\"\nmeasure = { instrument = \"scope\", queries = "
                                 "{ h = { query = \":H?\" } } }\n"),
                          "best: 'eye' is no query of the step's measure table (h)", 14},
        BadInstrumentPlan{"MeasureOnAScan",
                          std::string(kInstruments) +
                              "[[steps]]\nscan = {}\nmeasure = { instrument = \"scope\", queries "
                              "= { h = { query = \":H?\" } } }\n",
                          "measure: only a test or an operation measures", 9},
        BadInstrumentPlan{"BadResource",
                          "plan = \"p\"\n[instruments.scope]\nresource = \"scope:5025\"\n" +
                              std::string(kTxStep),
                          "instruments.scope.resource: 'scope:5025': expected "
                          "TCPIP::host::port::SOCKET",
                          3},
        BadInstrumentPlan{"BadPort",
                          "plan = \"p\"\n[instruments.scope]\nresource = "
                          "\"TCPIP::s::99999::SOCKET\"\n" + std::string(kTxStep),
                          "the port '99999' is no number 1 to 65535", 3},
        BadInstrumentPlan{"NoResource",
                          "plan = \"p\"\n[instruments.scope]\ntimeout_ms = 5\n" +
                              std::string(kTxStep),
                          "instruments.scope: no resource", 2},
        BadInstrumentPlan{"TimeoutZero",
                          "plan = \"p\"\n[instruments.scope]\nresource = "
                          "\"TCPIP::s::5025::SOCKET\"\ntimeout_ms = 0\n" + std::string(kTxStep),
                          "instruments.scope.timeout_ms: expected milliseconds 1 to 600000", 4}),
    [](const testing::TestParamInfo<BadInstrumentPlan>& i) { return std::string(i.param.name); });

// ---- A step's measure table against the in-test scope ----------------------

struct MeasureCase {
    const char* name;
    // Applied to the scope before the plan's instruments are opened, so a fault is already set
    // when the first connection is made.
    std::function<void(test::FakeScope&)> knobs;
    // Each measurement as "name verdict value|reason".
    std::vector<std::string> want;
    // A picture that could not be taken is listed in want as a measurement named "screenshot", and
    // its case sets this to 0.
    std::size_t screenshots = 1;
};
void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class MeasureTables : public testing::TestWithParam<MeasureCase> {};

// The scope's address is known only once it runs, so the expected texts carry {resource} and have
// it put in here.
std::string withResource(std::string want, const std::string& resource) {
    // 10 is the length of "{resource}". Each search starts from the front again, which ends only
    // because an address does not contain the placeholder itself.
    for (auto at = want.find("{resource}"); at != std::string::npos; at = want.find("{resource}"))
        want.replace(at, 10, resource);
    return want;
}

// Takes one preset of one step through measure() and checks the same outcome in three places: the
// measurements in the step's line, the events printed meanwhile, and the picture in the results
// folder. What the scope received is checked last.
TEST_P(MeasureTables, EachQueryOneMeasurement) {
    test::FakeScope scope;
    GetParam().knobs(scope);
    const fs::path dir = fs::path(testing::TempDir()) / ("measure-" + std::string(GetParam().name));
    // A picture left by an earlier run would satisfy the file check below, so the folder starts
    // empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The timeout of 300 ms is part of the expected messages and has to stay well below the 1500
    // ms delay of the NoAnswer case. The limits matter too: 130.5 passes the minimum of 125, and
    // 21.25 the maximum of 40.
    const auto loaded = parsePlan(std::string("plan = \"p\"\n[instruments.scope]\nresource = \"") +
                                      scope.resource() + "\"\ntimeout_ms = 300\n" + kTxStep +
                                      R"(measure = { instrument = "scope", setup = [":MEAS:SOUR CHAN{lane}"], queries = { eye_height = { query = ":MEAS:EYE:HEIG?", unit = "mV", min = 125 }, jitter = { query = ":MEAS:JITT:TJ?", unit = "ps", max = 40 } }, screenshot = ":DISP:DATA? PNG" }
)",
                                  "p.toml");
    ASSERT_TRUE(loaded.plan) << loaded.error;
    const Plan& plan = *loaded.plan;
    InstrumentSet set;
    // No value means every instrument was opened; otherwise the result is the text of the problem.
    ASSERT_EQ(set.open(plan.instruments), std::nullopt);
    EXPECT_EQ(set.identities()["scope"]["model"], "SIMSCOPE-4");
    RunSettings s;
    s.dir = dir;
    s.events = true;
    Output out(true);
    // The set goes in by address, so it has to outlive the call to measure().
    RunContext ctx{plan, s, out, &set};
    // Lane 1 and not lane 0, so that a lane left at zero would show in the checks.
    const Step& lane1 = plan.steps[1];
    StepLine line;
    std::ostringstream log;
    // Capturing starts after the instruments are opened, so the text holds just what beginStep()
    // and measure() print. It is ended before the first check, as a failure reported in between
    // would be swallowed.
    testing::internal::CaptureStdout();
    set.beginStep();
    // Preset 5 is handed in directly instead of running the step's loop over 2 and 5, so each
    // query is measured once.
    measure(ctx, lane1, 5, line, log);
    const std::string events = testing::internal::GetCapturedStdout();

    std::vector<std::string> got;
    for (const auto& m : line.measurements) {
        EXPECT_EQ(m["instrument"], "scope");
        EXPECT_EQ(m["lane"], 1);
        EXPECT_EQ(m["preset"], 5);
        // The reason is shown if there is one, otherwise the value. A good result reads
        // "eye_height pass 130.5", a bad one has its message in place of the number.
        got.push_back(m["name"].get<std::string>() + " " + m["verdict"].get<std::string>() + " " +
                      (m["reason"].is_null() ? m["value"].dump() : m["reason"].get<std::string>()));
    }
    std::vector<std::string> want;
    for (const auto& w : GetParam().want) want.push_back(withResource(w, scope.resource()));
    EXPECT_EQ(got, want) << log.str();
    // One event per measurement, as it was taken.
    std::size_t eventCount = 0;
    std::istringstream in(events);
    for (std::string l; std::getline(in, l);) {
        // Parsing throws on anything that is not JSON, so this also requires every captured line
        // to be an event.
        const json e = json::parse(l);
        if (e["event"] != "measurement") continue;
        // The running count doubles as the index, so events have to come in the same order as the
        // measurements in the step's line.
        EXPECT_EQ(e["name"], line.measurements[eventCount]["name"]);
        EXPECT_EQ(e["instrument"], "scope");
        EXPECT_EQ(e["lane"], 1);
        ++eventCount;
    }
    // The loop alone would accept missing events; the count catches them.
    EXPECT_EQ(eventCount, line.measurements.size());
    // Must stop the test on a mismatch, because the first entry is read next.
    ASSERT_EQ(line.screenshots.size(), GetParam().screenshots) << line.screenshots;
    if (GetParam().screenshots) {
        // The file name carries the instrument's name in the plan and the preset padded to two
        // digits, so 5 becomes p05.
        EXPECT_EQ(line.screenshots[0]["file"], "001-scope-p05.png");
        // The scope's picture is 2000 bytes. The LyingBlock case announces 10 fewer, which is
        // where the 1990 in its message comes from.
        EXPECT_EQ(fs::file_size(dir / "001-scope-p05.png"), 2000u);
    }
    // The source set before anything was read.
    EXPECT_EQ(scope.received().at(1), ":MEAS:SOUR CHAN1");
}

// Faults differ in how far they reach. An error in the queue spoils the one query it follows, and
// an answer that is no number fails its query while the picture is still taken. One dropped
// connection is made good by a reconnect and leaves no trace in the results. No answer, or a
// second drop, fails the rest of the step with the same reason, picture included.
INSTANTIATE_TEST_SUITE_P(
    Plans, MeasureTables,
    testing::Values(
        MeasureCase{"AllWell", [](test::FakeScope&) {},
                    {"eye_height pass 130.5", "jitter pass 21.25"}},
        MeasureCase{"ErrorInTheQueue", [](test::FakeScope& s) { s.queueErrors = 1; },
                    {"eye_height fail ':MEAS:EYE:HEIG?': {resource} reports -222,\"Data out of "
                     "range\"",
                     "jitter pass 21.25"}},
        MeasureCase{"NotANumber", [](test::FakeScope& s) { s.notANumber = true; },
                    {"eye_height fail ':MEAS:EYE:HEIG?' answered 'OVERLOAD', not a number",
                     "jitter fail ':MEAS:JITT:TJ?' answered 'OVERLOAD', not a number"}},
        MeasureCase{"MeasuredNothing", [](test::FakeScope& s) { s.measuresNothing = true; },
                    {"eye_height fail ':MEAS:EYE:HEIG?': the instrument measured nothing (9.91E37)",
                     "jitter fail ':MEAS:JITT:TJ?': the instrument measured nothing (9.91E37)"}},
        // The first query waits out the timeout; the rest of the step fails at once.
        MeasureCase{"NoAnswer", [](test::FakeScope& s) { s.answerDelayMs = 1500; },
                    {"eye_height fail {resource}: no answer to ':MEAS:EYE:HEIG?' (waited 300 ms)",
                     "jitter fail {resource}: no answer to ':MEAS:EYE:HEIG?' (waited 300 ms)",
                     "screenshot fail {resource}: no answer to ':MEAS:EYE:HEIG?' (waited 300 ms)"},
                    0},
        MeasureCase{"DroppedOnce", [](test::FakeScope& s) { s.dropConnections = 1; },
                    {"eye_height pass 130.5", "jitter pass 21.25"}},
        MeasureCase{"DroppedTwice", [](test::FakeScope& s) { s.dropConnections = 2; },
                    {"eye_height fail the instrument closed the connection (again after one "
                     "reconnect)",
                     "jitter fail the instrument closed the connection (again after one reconnect)",
                     "screenshot fail the instrument closed the connection (again after one "
                     "reconnect)"},
                    0},
        MeasureCase{"LyingBlock", [](test::FakeScope& s) { s.blockLengthLie = -10; },
                    {"eye_height pass 130.5", "jitter pass 21.25",
                     "screenshot fail {resource}: the block answering ':DISP:DATA? PNG' is longer "
                     "than its length of 1990 bytes"},
                    0}),
    [](const testing::TestParamInfo<MeasureCase>& i) { return std::string(i.param.name); });

TEST(InstrumentPlan, AnInstrumentThatCannotBeReachedRefusesThePlan) {
    int freePort = 0;
    {
        // Lives only long enough to be given a port. After the closing brace nothing should be
        // listening there, which makes a connection fail without relying on a fixed port number.
        test::FakeScope gone;
        freePort = gone.port();
    }
    InstrumentSet set;
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(freePort) + "::SOCKET";
    const auto problem = set.open({{"scope", resource, 1000}});
    ASSERT_TRUE(problem);
    // Compared up to "cannot connect: " only, since the words after it depend on the platform.
    EXPECT_EQ(problem->rfind("[instruments.scope]: " + resource + ": cannot connect: ", 0), 0u)
        << *problem;
}

}  // namespace
}  // namespace tarvex::plan
