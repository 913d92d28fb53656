// run.json and steps.jsonl as written and read back: every member survives a
// round trip, a damaged file is read as far as it goes, and the verdicts are
// counted the one way the summary line and the report share.
#include "step_line.h"

#include <gtest/gtest.h>

namespace tarvex::plan {
namespace {

using json = nlohmann::json;

// Fills the members with values unlike the defaults, so that one lost in reading shows up as a
// difference.
TEST(StepLineFormat, WrittenLineReadsBackWhole) {
    StepLine l;
    l.index = 7;
    l.name = "TX presets";
    l.kind = "test";
    l.options = {{"TestedLane", "0"}};
    l.context = {{"lane", 0}};
    l.command = {"TarvexToolCLI", "-Tt", "TX"};
    l.start = "2026-12-16T08:40:00Z";
    l.end = "2026-12-16T08:40:12Z";
    l.status = 1;
    l.verdict = "fail";
    l.attempts = 2;
    l.run = "TX";
    l.dut = {{"vendorId", "0x1234"}, {"deviceId", "0x5678"}};
    l.results = json::array({{{"key", "ERRCTR"}, {"value", "3"}}});
    l.error = "Controller Execution Fail";
    l.limits = json::array({{{"key", "ERRCTR"}, {"verdict", "fail"}}});
    l.measurements = json::array({{{"name", "eye"}, {"verdict", "pass"}}});
    l.screenshots = json::array({{{"preset", 3}, {"instrument", "scope"},
                                  {"file", "007-scope-p03.png"}, {"bytes", 12}}});
    l.scan = "007-scan.json";
    l.logs = {{"stdout", "007-stdout.log"}};
    const json written = l.toJson();
    const auto back = StepLine::fromJson(written);
    ASSERT_TRUE(back);
    // Both sides pass through toJson, so a member that toJson itself forgets would not show here.
    // The member count below covers that, and it has to be raised when the format grows.
    EXPECT_EQ(back->toJson(), written);
    // Every member of the format, null where there is nothing.
    EXPECT_EQ(StepLine{}.toJson().size(), 21u);
    // A step that has no exit status must stay distinct from one that ended with 0.
    EXPECT_TRUE(StepLine{}.toJson()["status"].is_null());
}

TEST(StepLineFormat, HeaderReadsBackWithWhatItDoesNotKnow) {
    RunHeader h;
    h.plan = "p";
    h.planFile = "plan.toml";
    h.planSha256 = "ab";
    h.planDir = "/plans";
    h.toolVersion = "1.1.2";
    h.adapter = "libftdi";
    h.operatorName = "";
    h.started = "2026-12-16T08:40:00Z";
    // The second step has neither a command nor a best measurement; the missing best is written as
    // null, not left out.
    h.steps = {{0, "a", "test", {"TarvexToolCLI"}, "eye_height"}, {1, "b", "operator", {}}};
    h.instruments = {{"scope", {{"resource", "TCPIP::s::5025::SOCKET"}, {"maker", "Tarvex"}}}};
    // Holds members the header has no field of its own for, such as those a later format adds.
    h.more = {{"added_later", {1, 2}}};
    const json written = h.toJson();
    EXPECT_TRUE(written["ended"].is_null());
    EXPECT_EQ(written["steps"][0]["best"], "eye_height");
    EXPECT_TRUE(written["steps"][1]["best"].is_null());
    // A member with its own field must not land in more as well, or it would be kept in two
    // places.
    EXPECT_FALSE(RunHeader::fromJson(written)->more.contains("instruments"));
    // Two kinds of absence: ended is written as null while it is unset, but record is left out
    // entirely.
    EXPECT_FALSE(written.contains("record"));
    const auto back = RunHeader::fromJson(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), written);

    // A header made from a record has no plan folder and says where it came from.
    RunHeader r;
    r.record = "results.jsonl";
    // Zero is a set value here, not an absent one, and has to come through the round trip like any
    // other count.
    r.recordMalformedLines = 0;
    EXPECT_FALSE(r.toJson().contains("plan_dir"));
    // No instruments is written as an empty object, not as null.
    EXPECT_EQ(r.toJson()["instruments"], json::object());
    EXPECT_EQ(RunHeader::fromJson(r.toJson())->toJson(), r.toJson());
    // Anything that is not a JSON object gives no header at all, unlike the damaged members in the
    // next test.
    EXPECT_FALSE(RunHeader::fromJson(json::array()));
}

TEST(StepLineFormat, DamagedMembersReadAsMissing) {
    // Each member here has a wrong type or is missing. The object itself is sound, so a header
    // still comes back, with the defaults in place of the bad members.
    const json run = json::parse(R"({"plan": 3, "plan_dir": null, "interrupted": "yes",
        "steps": [{"name": "no index"}, 5, {"index": "2", "command": ["a", 1]}, {"index": 9}]})");
    const RunHeader h = *RunHeader::fromJson(run);
    EXPECT_EQ(h.plan, "");
    EXPECT_FALSE(h.planDir);
    EXPECT_FALSE(h.interrupted);
    // Four entries give three steps, because the bare 5 is not an object and is dropped.
    ASSERT_EQ(h.steps.size(), 3u);
    EXPECT_EQ(h.steps[0].index, 0u);  // its position
    // The index "2" is text, so the position is used instead. It is 1 and not 2 because positions
    // count the steps that were kept, without the dropped 5.
    EXPECT_EQ(h.steps[1].index, 1u);
    // The number in the command is dropped and the text beside it stays.
    EXPECT_EQ(h.steps[1].command, std::vector<std::string>{"a"});
    EXPECT_EQ(h.steps[2].index, 9u);

    // A step line is stricter than a planned step: with no usable index nothing says which step it
    // belongs to, so the line is refused instead of falling back to a position.
    for (const char* bad : {R"({"index": -1})", R"({"index": "0"})", R"({"index": 1.5})",
                            R"({"verdict": "pass"})", "[0]", "null"})
        EXPECT_FALSE(StepLine::fromJson(json::parse(bad))) << bad;
    // The status is too large for a 32-bit int. It must still count as something other than 0,
    // since the verdict is derived from it when the given one is unusable.
    const auto odd = StepLine::fromJson(json::parse(
        R"({"index": 0, "status": 99999999999, "verdict": 3, "error": 5, "results": {}})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->verdict, "fail");  // derived: a status that is not 0
    EXPECT_FALSE(odd->error);
    EXPECT_TRUE(odd->results.is_array());
}

// The counts are written as passed, failed, not run.
struct CountCase {
    const char* name;
    const char* lines;  // for planned steps 0, 1, 2
    VerdictCounts counts;
    // True when each planned step has a line, whatever its verdict; a skipped step has one, so it
    // is not the same as nothing left to run.
    bool everyStep;
    int malformed;
    int stray;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counting : public testing::TestWithParam<CountCase> {};

TEST_P(Counting, LastLinePerStepCountsOnce) {
    const CountCase& c = GetParam();
    // The planned steps fix the total: in each case below the three counts add up to 3.
    const std::vector<PlannedStep> planned{
        {0, "a", "test", {}}, {1, "b", "test", {}}, {2, "c", "operator", {}}};
    const StepLines lines = readStepLines(c.lines);
    // Two stages with a count each: reading finds the malformed lines, and matching finds the
    // well-formed ones whose index is not in the plan.
    const RunSteps r = matchLines(planned, lines);
    EXPECT_EQ(r.counts.passed, c.counts.passed);
    EXPECT_EQ(r.counts.failed, c.counts.failed);
    EXPECT_EQ(r.counts.notRun, c.counts.notRun);
    EXPECT_EQ(r.everyStepHasLine, c.everyStep);
    EXPECT_EQ(lines.malformed, c.malformed);
    EXPECT_EQ(r.strayLines, c.stray);
}

// An error counts as failed and skipped as not run. In RerunReplaces the later line for step 0
// wins, and neither a CRLF nor a missing final newline spoils a line. Derived verdicts: status 0
// passes, the unknown "great" with status 2 fails, and an operator step answered with enter
// passes. In the last case the plain text, the index given as text and the cut line make 3
// malformed, index 5 is the 1 stray, and the blank line counts as neither. Step 0 passed, so steps
// 1 and 2 are not run.
INSTANTIATE_TEST_SUITE_P(
    Plan, Counting,
    testing::Values(
        CountCase{"EachVerdict",
                  "{\"index\":0,\"verdict\":\"pass\"}\n{\"index\":1,\"verdict\":\"error\"}\n"
                  "{\"index\":2,\"verdict\":\"skipped\"}\n",
                  {1, 1, 1},
                  true,
                  0,
                  0},
        CountCase{"NoLineIsNotRun", "{\"index\":1,\"verdict\":\"fail\"}\n", {0, 1, 2}, false, 0, 0},
        CountCase{"RerunReplaces",
                  "{\"index\":0,\"verdict\":\"error\"}\r\n{\"index\":0,\"verdict\":\"pass\"}\n"
                  "{\"index\":1,\"verdict\":\"pass\"}\n{\"index\":2,\"verdict\":\"pass\"}",
                  {3, 0, 0},
                  true,
                  0,
                  0},
        // What the runner never writes: counted the way the report shows it.
        CountCase{"VerdictMissingOrUnknownIsDerived",
                  "{\"index\":0,\"status\":0}\n{\"index\":1,\"verdict\":\"great\",\"status\":2}\n"
                  "{\"index\":2,\"operator\":{\"text\":\"t\",\"answer\":\"enter\"}}\n",
                  {2, 1, 0},
                  true,
                  0,
                  0},
        CountCase{
            "GarbageAndStrangersSkipped",
            "not json\n{\"index\":\"1\",\"verdict\":\"pass\"}\n{\"index\":5,\"verdict\":\"pass\"}\n"
            "\n{\"index\":0,\"verdict\":\"pass\"}\n{\"index\":1,\"verd",
            {1, 0, 2},
            false,
            3,
            1}),
    [](const testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarvex::plan
