// The report from a results folder: how steps.jsonl's lines merge with the
// plan's steps, what reaches HTML and XML from outside, the JUnit shape, the
// parts of report.html, the eye numbers, and reports from a results record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "report/eye.h"
#include "report/model.h"
#include "report/report.h"
#include "report/text.h"
#include "scratch.h"

namespace {

using namespace plan_report_test;
using namespace tarvex::plan::report;
using nlohmann::json;

// Builds the smallest run record the tests need: steps s0, s1 and so on, whose index equals their
// position. With ended false the "ended" key is still there but holds null, which is how a run cut
// short looks to buildReport. The steps value starts as an explicit empty array, so a call with 0
// steps still gives an array and not null.
json runWithSteps(int steps, bool ended) {
    json run = {{"format", 1}, {"plan", "p"}, {"started", "2026-12-16T08:40:00Z"},
                {"ended", ended ? json("2026-12-16T08:50:00Z") : json()}, {"steps", json::array()}};
    for (int i = 0; i < steps; ++i)
        run["steps"].push_back({{"index", i}, {"name", "s" + std::to_string(i)}, {"kind", "test"},
                                {"command", {"TarvexToolCLI"}}});
    return run;
}

// Joins the merged verdicts in step order, for example "pass,not run,pass", so that one string
// comparison checks values and order together. It reads "verdict" from a const object and as a
// string, so it relies on the merge giving each step a text verdict, even a step for which no line
// was written.
std::string verdicts(const Report& r) {
    std::string out;
    for (const json& s : r.steps) out += (out.empty() ? "" : ",") + s["verdict"].get<std::string>();
    return out;
}

// ---- merging -------------------------------------------------------------

struct MergeCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores
    // only and must differ from the other names in the list.
    const char* name;
    // Whether the run record has an end time; false leaves a null there.
    bool ended;
    // The raw text of steps.jsonl, including its line ends, blank lines and torn lines.
    const char* lines;
    const char* verdicts;  // per step of a three-step plan
    // Lines that were dropped. Blank lines and lines of spaces do not count.
    int malformed;
    // True needs both an end time in the run record and a usable line for each step of the plan.
    bool complete;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MergeCase. Without it a failing case is printed as the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge : public testing::TestWithParam<MergeCase> {};

// Merges the case's lines into a plan of three steps, then checks the totals against a count made
// here from the merged verdicts, so that the totals cannot drift from the steps they sum up.
TEST_P(Merge, VerdictsCountsAndCompleteness) {
    const MergeCase& c = GetParam();
    const Report r = buildReport(runWithSteps(3, c.ended), c.lines);
    EXPECT_EQ(verdicts(r), c.verdicts);
    EXPECT_EQ(r.malformedLines, c.malformed);
    EXPECT_EQ(r.complete, c.complete);
    // An "error" counts as failed, and whatever is neither pass, fail nor error counts as not run.
    // "pass,fail,skipped" therefore gives 1 passed, 1 failed and 1 not run.
    int passed = 0, failed = 0, notRun = 0;
    for (const json& s : r.steps) {
        const std::string v = s["verdict"];
        (v == "pass" ? passed : v == "fail" || v == "error" ? failed : notRun)++;
    }
    EXPECT_EQ(r.passed, passed);
    EXPECT_EQ(r.failed, failed);
    EXPECT_EQ(r.notRun, notRun);
    // Stops the test here if a step is missing, because the next check indexes the third step.
    ASSERT_EQ(r.steps.size(), 3u);
    // The plan's fields stay where the line has none.
    EXPECT_EQ(r.steps[2]["name"], "s2");
}

// Line ends may be \r\n, and the last line needs none. The six malformed lines are plain text, an
// array, index 7 in a three-step plan, an index given as text, an object without an index, and the
// torn last line. Without a known verdict, one is derived: a failed limit or measurement gives
// fail even with status 0, status 1 gives fail, a null status gives error, and an operator's "yes"
// gives pass. When two lines share an index the later one counts, so a rerun turns step 0 from
// error to pass.
INSTANTIATE_TEST_SUITE_P(
    Report, Merge,
    testing::Values(
        MergeCase{"EveryStepEnded",
                  true,
                  "{\"index\":0,\"verdict\":\"pass\"}\n{\"index\":1,\"verdict\":\"fail\"}\n"
                  "{\"index\":2,\"verdict\":\"skipped\"}\n",
                  "pass,fail,skipped", 0, true},
        MergeCase{"StepWithoutLineIsNotRun", true,
                  "{\"index\":0,\"verdict\":\"pass\"}\r\n{\"index\":2,\"verdict\":\"pass\"}",
                  "pass,not run,pass", 0, false},
        MergeCase{"NotEndedIsIncomplete", false,
                  "{\"index\":0,\"verdict\":\"pass\"}\n{\"index\":1,\"verdict\":\"pass\"}\n"
                  "{\"index\":2,\"verdict\":\"pass\"}\n",
                  "pass,pass,pass", 0, false},
        MergeCase{"MalformedLinesSkippedAndCounted", true,
                  "not json\n{\"index\":0,\"verdict\":\"pass\"}\n[1,2]\n{\"index\":7}\n"
                  "{\"index\":\"1\"}\n{\"name\":\"no index\"}\n\n   \n"
                  "{\"index\":1,\"verdict\":\"fail\"}\n{\"index\":2,\"verd",
                  "pass,fail,not run", 6, false},
        MergeCase{"VerdictDerivedWhenMissingOrUnknown", true,
                  "{\"index\":0,\"status\":0,\"limits\":[{\"key\":\"ERRCTR\",\"verdict\":\"fail\"}]}\n"
                  "{\"index\":1,\"status\":null,\"verdict\":\"great\"}\n"
                  "{\"index\":2,\"status\":null,\"operator\":{\"text\":\"t\",\"answer\":\"yes\"}}\n",
                  "fail,error,pass", 0, true},
        MergeCase{"StatusAloneDecides", true,
                  "{\"index\":0,\"status\":0,\"measurements\":[{\"verdict\":\"pass\"}]}\n"
                  "{\"index\":1,\"status\":1}\n{\"index\":2,\"status\":0,"
                  "\"measurements\":[{\"name\":\"eye\",\"verdict\":\"fail\"}]}\n",
                  "pass,fail,fail", 0, true},
        MergeCase{"RerunLineReplacesEarlierOne", true,
                  "{\"index\":0,\"verdict\":\"error\"}\n{\"index\":1,\"verdict\":\"pass\"}\n"
                  "{\"index\":2,\"verdict\":\"pass\"}\n{\"index\":0,\"verdict\":\"pass\"}\n",
                  "pass,pass,pass", 0, true}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// The steps array holds a number, a text and an object; only the object survives. It is third in
// the array but gets index 0, its position among the steps that are kept, which is why the line
// with index 0 reaches it.
TEST(Report, RunWithoutStepsOrWithGarbageStepsStillReports) {
    json run = {{"plan", "p"}, {"steps", {1, "x", {{"name", "no index"}}}}};
    const Report r = buildReport(run, "{\"index\":0,\"verdict\":\"pass\"}\n");
    ASSERT_EQ(r.steps.size(), 1u);  // the object without an index takes its position
    EXPECT_EQ(r.steps[0]["verdict"], "pass");
    // A run record that is not even an object must still give a report, marked incomplete, and
    // must not throw.
    EXPECT_FALSE(buildReport(json::array(), "x").complete);
}

// ---- escaping ------------------------------------------------------------

struct EscapeCase {
    // Used as the test name, so letters, digits and underscores only.
    const char* name;
    // These are std::string and not const char* because one case has a NUL byte in the middle,
    // where a C string would end.
    std::string in;
    std::string html;
    // Differs from the HTML form only for control characters, which XML 1.0 does not allow even
    // when escaped.
    std::string xml;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escape : public testing::TestWithParam<EscapeCase> {};

// Runs the same input through both functions, so a change to one that should have been made to
// both shows up here.
TEST_P(Escape, HtmlAndXml) {
    EXPECT_EQ(escapeHtml(GetParam().in), GetParam().html);
    EXPECT_EQ(escapeXml(GetParam().in), GetParam().xml);
}

// A byte that is not valid UTF-8 becomes U+FFFD, written EF BF BD. In the invalid case FF gives
// one, C3 without its second byte gives one and leaves the "(" alone, and the encoded surrogate ED
// A0 80 gives three. For XML, 01, 1B and NUL are replaced too, while tab and newline stay. The
// lengths 9 and 3 are given because a NUL would otherwise cut the text short. The literal before
// "b" is split since b is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Text, Escape,
    testing::Values(
        EscapeCase{"Markup", "<script>alert('x')</script>",
                   "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
                   "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        EscapeCase{"AttributeBreakout", "\" onmouseover=\"x&y", "&quot; onmouseover=&quot;x&amp;y",
                   "&quot; onmouseover=&quot;x&amp;y"},
        EscapeCase{"Utf8Kept", "\xC2\xB5V \xE2\x89\xA4", "\xC2\xB5V \xE2\x89\xA4",
                   "\xC2\xB5V \xE2\x89\xA4"},
        EscapeCase{"InvalidUtf8Replaced", "a\xFF\xC3(\xED\xA0\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD(" "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "a\xEF\xBF\xBD\xEF\xBF\xBD(" "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"ControlCharactersOnlyMatterToXml", std::string("a\x01\tb\x1b[0m\n", 9),
                   std::string("a\x01\tb\x1b[0m\n", 9), "a\xEF\xBF\xBD\tb\xEF\xBF\xBD[0m\n"},
        EscapeCase{"NulByte", std::string("a\0b", 3), std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Plain arguments stay bare, and one with a space is put in single quotes. A single quote cannot
// be escaped inside single quotes, so it's becomes 'it'\''s': close, an escaped quote, open again.
// An empty argument must show as '' or it would vanish from the line.
TEST(Text, CommandLineQuotesWhatAShellWouldSplit) {
    EXPECT_EQ(commandLine({"TarvexToolCLI", "-Tt", "RXBER", "--json", "a b.json", "it's", ""}),
              "TarvexToolCLI -Tt RXBER --json 'a b.json' 'it'\\''s' ''");
}

// This is the rule for log names that come from steps.jsonl: a name must stay inside the results
// folder when it is appended to it.
TEST(Text, PlainFileNamesOnly) {
    // Dots within a longer name are fine, so "..log" passes; only the exact names "." and ".." are
    // special.
    for (const char* ok : {"003-stdout.log", "a b.log", "..log"}) EXPECT_TRUE(plainFileName(ok)) << ok;
    // Backslashes and drive prefixes are refused on each platform, so a folder written on one
    // system is judged alike on another.
    for (const char* bad : {"", ".", "..", "../x", "/etc/passwd", "a/b", "a\\b", "C:x"})
        EXPECT_FALSE(plainFileName(bad)) << bad;
}

// ---- a report with hostile content ---------------------------------------

class Hostile : public Scratch {};

// Puts the same markup into the text fields of the run record, of the step's line and of a log,
// then looks at all three reports.
TEST_F(Hostile, NothingFromOutsideBecomesMarkup) {
    // Holds a script tag, a tag with an event handler, both kinds of quotes and an ampersand, so
    // it tests element text and attribute values at once.
    const std::string evil = "<script>alert(1)</script><img src=x onerror=alert(2)>\"'&";
    json run = runWithSteps(1, true);
    run["plan"] = evil;
    run["operator"] = evil;
    run["steps"][0]["name"] = evil;
    run["steps"][0]["command"] = {"TarvexToolCLI", evil};
    writeText(dir_ / "run.json", run.dump());
    // The text stands in for values a tool or a device reported, and also for keys, names and
    // units, since those are printed as well. The stdout log is a real file of the folder, while
    // the stderr name climbs out of it.
    json line = {{"index", 0}, {"status", 1}, {"verdict", "fail"}, {"error", evil},
                 {"dut", {{"vendorId", evil}, {"deviceId", "0x1"}}},
                 {"results", {{{"key", evil}, {"value", evil}}, {{"key", "ERRCTR"}, {"value", evil}}}},
                 {"limits", {{{"key", evil}, {"max", 0}, {"value", evil}, {"verdict", "fail"}, {"reason", evil}}}},
                 {"measurements", {{{"name", evil}, {"value", evil}, {"unit", evil}, {"verdict", "fail"}}}},
                 {"logs", {{"stdout", "0.log"}, {"stderr", "../0.log"}}}};
    writeText(dir_ / "steps.jsonl", line.dump() + "\n");
    // The log carries tags that would close the block it is shown in, and an invalid byte.
    writeText(dir_ / "0.log", evil + "\n\xFF</pre></details>");

    // An empty string means success; otherwise the string is the reason. The test stops on failure
    // because it reads the written files next.
    ASSERT_EQ(tarvex::plan::writeReports(dir_), "");
    const std::string html = readText(dir_ / "report.html");
    for (const char* forbidden : {"<script", "<img", "</pre></details>\xFF", "onerror=alert(2)>"})
        EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
    // The escaped text has to be present; otherwise the searches above would also succeed if the
    // report simply dropped it.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Nothing is fetched: the only URL is the SVG namespace.
    const std::string noSvgNamespace =
        std::regex_replace(html, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
    EXPECT_EQ(noSvgNamespace.find("://"), std::string::npos);
    for (const char* fetches : {"<link", "<iframe", "<object", "<embed", "url("})
        EXPECT_EQ(html.find(fetches), std::string::npos) << fetches;
    // The log outside the folder is not read.
    EXPECT_NE(html.find("not a file of this folder"), std::string::npos);

    // The same text goes into attributes and elements of the XML, which has its own escaping
    // function.
    const std::string xml = readText(dir_ / "junit.xml");
    EXPECT_EQ(xml.find("<script"), std::string::npos);
    EXPECT_EQ(xml.find("<img"), std::string::npos);
    const json data = json::parse(readText(dir_ / "report.json"));
    EXPECT_EQ(data["plan"], evil);  // the data keeps the text as it was
}

// ---- JUnit ---------------------------------------------------------------

std::size_t count(const std::string& text, const std::string& what) {
    // Counts matches that do not overlap.
    std::size_t n = 0;
    // Each search resumes behind the last match, so "aa" is found twice in "aaaa". The searched
    // text must not be empty: the position would then stop advancing and the loop would not end.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Four planned steps and three lines give one case of each kind: passed, failed, error and, for
// the step without a line, skipped.
TEST(Junit, OneSuiteOneCasePerStepWithWhatFailed) {
    // The run is left unended, so the "complete" property must come out as false.
    json run = runWithSteps(4, false);
    run["tool_version"] = "1.1.2";
    run["steps"][1]["name"] = "RX BER lane 1 & <2>";
    const std::string lines =
        "{\"index\":0,\"verdict\":\"pass\",\"start\":\"2026-12-16T08:40:00Z\",\"end\":\"2026-12-16T08:40:13Z\","
        "\"dut\":{\"vendorId\":\"0x8087\",\"deviceId\":\"0x1234\"}}\n"
        "{\"index\":1,\"verdict\":\"fail\",\"status\":0,\"limits\":[{\"key\":\"ERRCTR\",\"max\":0,"
        "\"value\":\"3\",\"verdict\":\"fail\",\"reason\":\"3 > max 0\"},{\"key\":\"BER\",\"verdict\":\"pass\"}]}\n"
        "{\"index\":2,\"verdict\":\"error\",\"error\":\"Fixture controller did not answer\"}\n";
    const std::string xml = junitXml(buildReport(run, lines));

    // A search backwards from position 0 can match only at the start, so this checks the prefix.
    // An XML declaration has to be the very first thing in the file.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u);
    // The trailing space matters: without it "<testsuites " would be counted too.
    EXPECT_EQ(count(xml, "<testsuite "), 1u);
    EXPECT_EQ(count(xml, "<testcase "), 4u);
    EXPECT_NE(xml.find("tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"RX BER lane 1 &amp; &lt;2&gt;\""), std::string::npos);
    // The message is the key, the limit's reason and then the limit itself: "ERRCTR", "3 > max 0"
    // and "(max 0)", with > escaped.
    EXPECT_NE(xml.find("<failure message=\"ERRCTR: 3 &gt; max 0 (max 0)\" type=\"limit\">"),
              std::string::npos);
    EXPECT_EQ(xml.find("BER: "), std::string::npos);  // a limit that passed is no failure
    EXPECT_NE(xml.find("<error message=\"Fixture controller did not answer\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<skipped message=\"not run\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"dut\" value=\"0x8087:0x1234\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"tool_version\" value=\"1.1.2\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"complete\" value=\"false\"/>"), std::string::npos);
    // The duration is end minus start in seconds, here 08:40:13 minus 08:40:00.
    EXPECT_NE(xml.find("time=\"13\""), std::string::npos);
    // Every case is closed inside the one suite.
    EXPECT_EQ(count(xml, "</testcase>"), 4u);
    // With one suite, the last case closing before the suite closes means that no case lies
    // outside it.
    EXPECT_LT(xml.rfind("</testcase>"), xml.find("</testsuite>"));
}

// ---- the sample results folder ---------------------------------------------

class Sample : public Scratch {};

// Follows one interrupted run of seven steps through all three reports. The sample is copied
// first, because the reports are written into the results folder itself.
TEST_F(Sample, ReportsFromAnInterruptedRun) {
    const fs::path dir = sample();
    ASSERT_EQ(tarvex::plan::writeReports(dir), "");

    const json data = json::parse(readText(dir / "report.json"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The counts add up to the seven steps: 3 + 3 + 1.
    EXPECT_EQ(data["counts"], (json{{"passed", 3}, {"failed", 3}, {"not_run", 1}}));
    EXPECT_FALSE(data["complete"]);
    EXPECT_EQ(data["malformed_lines"], 1);  // the torn last line
    EXPECT_EQ(data["dut_ids"], json({"0x8087:0x1234"}));
    ASSERT_EQ(data["steps"].size(), 7u);
    // The run stopped before the last step, which stays in the report with the plan's data.
    EXPECT_EQ(data["steps"][6]["verdict"], "not run");
    EXPECT_EQ(data["steps"][1]["limits"][0]["reason"], "3 > max 0");

    const std::string html = readText(dir / "report.html");
    EXPECT_NE(html.find("<table id=\"summary\" class=\"summary\">"), std::string::npos);
    EXPECT_NE(html.find("id=\"incomplete\""), std::string::npos);
    // The failures box lists the three failed steps, in plan order, before the summary.
    const std::size_t box = html.find("id=\"failures\""), table = html.find("id=\"summary\"");
    // The box must come first, since the length taken below is an unsigned difference of the two
    // positions.
    ASSERT_LT(box, table);
    const std::string failures = html.substr(box, table - box);
    EXPECT_EQ(count(failures, "<li>"), 3u);
    EXPECT_LT(failures.find("RX BER lane 1"), failures.find("Margins"));
    EXPECT_NE(failures.find("ERRCTR: 3 &gt; max 0"), std::string::npos);
    // A scan's limit is named by quantity, target, lane and side, so the reader can tell which
    // margin fell short.
    EXPECT_NE(failures.find("voltage_mv Retimer1 lane 0 both: 25 &lt; min 30"), std::string::npos);
    EXPECT_NE(failures.find("Fixture controller did not answer within 10 s"), std::string::npos);
    // BER per lane and target: lane 0 router, lane 0 retimer, lane 1 router (failed), lane 1 retimer.
    const std::size_t ber = html.find("id=\"ber\"");
    ASSERT_NE(ber, std::string::npos);
    // Cut at the table's own end, so that rows of later tables cannot match the pattern below.
    const std::string berTable = html.substr(ber, html.find("</table>", ber) - ber);
    // Captures the verdict class, the lane and the target of each row. The raw string needs its
    // own delimiter because the pattern contains a parenthesis followed by a quote, which would
    // end a plain one.
    const std::regex row(R"re(<tr class="(v-\w+)"><td>(\d)</td><td>([^<]+)</td>)re");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(berTable.begin(), berTable.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[1].str());
    // Ordered by lane first and then by target, so that one lane's results stand together.
    EXPECT_EQ(rows, (std::vector<std::string>{"0 Router v-pass", "0 Retimer 1 v-pass",
                                              "1 Router v-fail", "1 Retimer 1 v-pass"}));
    EXPECT_NE(berTable.find("2.86e-11"), std::string::npos);
    // The scan: one eye per target and lane, and the margins table.
    EXPECT_EQ(count(html, "<svg class=\"eye\""), 3u);
    EXPECT_NE(html.find("aria-label=\"Retimer1 Lane 0\""), std::string::npos);
    EXPECT_NE(html.find("<table class=\"margins\">"), std::string::npos);
    // Measurements with their limits, the command, the logs.
    EXPECT_NE(html.find("<td>eye_width</td><td class=\"num\">0.41</td><td>UI</td><td class=\"num\">0.3</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<pre class=\"command\">TarvexToolCLI -Dp 0 -G3 -Tt RXBER -Tl 1"), std::string::npos);
    EXPECT_NE(html.find("<details class=\"log\"><summary>stdout log: 001-stdout.log"), std::string::npos);
    // The log's contents are in the page itself, next to the file's name.
    EXPECT_NE(html.find("ERRCTR:3\nBER:2.86e-11"), std::string::npos);
    EXPECT_NE(html.find("Connect the BERT to lane 1, then continue"), std::string::npos);

    const std::string xml = readText(dir / "junit.xml");
    EXPECT_EQ(count(xml, "<testcase "), 7u);
    // JUnit keeps the two kinds apart: the 3 failed steps of report.json are 2 failures and 1
    // error here.
    EXPECT_NE(xml.find("failures=\"2\" errors=\"1\" skipped=\"1\""), std::string::npos);
}

// Goes from no folder to a torn run.json to a valid one without steps. The first two give a reason
// as text; the last is a run that has not begun, for which reports are still written.
TEST_F(Sample, MissingRunJsonIsAReasonNotACrash) {
    EXPECT_NE(tarvex::plan::writeReports(dir_ / "nowhere"), "");
    writeText(dir_ / "run.json", "[1, 2");
    EXPECT_NE(tarvex::plan::writeReports(dir_).find("not a JSON object"), std::string::npos);
    writeText(dir_ / "run.json", "{\"plan\": \"only a header\"}");
    EXPECT_EQ(tarvex::plan::writeReports(dir_), "");  // no steps.jsonl yet: nothing has run
    EXPECT_TRUE(fs::exists(dir_ / "report.html"));
}

// A log of a little over 200 KiB must not swell the page. The end is what is kept, because a
// tool's last lines tell how it finished.
TEST_F(Sample, LongLogShowsItsEnd) {
    json run = runWithSteps(1, true);
    writeText(dir_ / "run.json", run.dump());
    writeText(dir_ / "steps.jsonl", "{\"index\":0,\"verdict\":\"pass\",\"logs\":{\"stdout\":\"big.log\"}}\n");
    // The markers at both ends show which part was kept, and the filler between them is twice the
    // size allowed for the whole page below.
    writeText(dir_ / "big.log", "FIRST-LINE\n" + std::string(200 * 1024, 'x') + "\nLAST-LINE\n");
    ASSERT_EQ(tarvex::plan::writeReports(dir_), "");
    const std::string html = readText(dir_ / "report.html");
    EXPECT_EQ(html.find("FIRST-LINE"), std::string::npos);
    EXPECT_NE(html.find("LAST-LINE"), std::string::npos);
    EXPECT_NE(html.find("bytes left out"), std::string::npos);
    // Bounds the whole page, so the cut has to happen before the log is embedded and not just in
    // how it is displayed.
    EXPECT_LT(html.size(), 100u * 1024);
}

// ---- the eye numbers -------------------------------------------------------

TEST(Eye, SameNumbersAsTheWindowsPlot) {
    // Reads the sample's scan and compares the figures the drawing is built from, without the
    // drawing.
    std::optional<EyeScan> eyes =
        eyeScan(readText(fs::path(TARVEX_PLAN_SAMPLE) / "004-margin.json"));
    ASSERT_TRUE(eyes);
    EXPECT_TRUE(eyes->complete);
    // A side with no result is absent, which differs from a margin of 0, so it is shown as "-".
    const auto text = [](const std::optional<double>& v) { return v ? number(*v) : std::string("-"); };
    std::vector<std::string> got;
    // Packs an entry into one line, so a mismatch shows the whole eye and not a single number.
    for (const EyeEntry& e : eyes->entries)
        got.push_back(e.label() + " box " + number(e.maxTimingUi) + "/" + number(e.maxVoltageMv) +
                      " l" + text(e.left) + " r" + text(e.right) + " lo" + text(e.low) + " hi" +
                      text(e.high) + (e.exceeds ? " exceeds" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{
                       // timing "both" sets both sides
                       "Router Lane 0 box 0.5/250 l0.5 r0.5 lo117.1875 hi109.375 exceeds",
                       "Router Lane 1 box 0.5/250 l- r- lo78.125 hi-",
                       // no capability figure: the result's own largest offset
                       "Retimer1 Lane 0 box 0/160 l- r- lo25 hi25"}));
}

// An unfinished scan is still usable and is marked as partial, while one with the wrong shape is
// refused as a whole with a reason.
TEST(Eye, PartialResultsAndBadShapes) {
    // The scan as a whole is incomplete, and so is the high side. One unfinished side is enough to
    // mark the lane's entry.
    json scan = {{"complete", false}, {"error", "interrupted"},
                 {"targets", {{{"name", "Router"}, {"capability", {{"maxVoltageOffsetMv", 200}}},
                               {"results", {{{"lane", 0}, {"kind", "voltage"}, {"side", "low"}, {"value", 50}, {"complete", true}},
                                            {{"lane", 0}, {"kind", "voltage"}, {"side", "high"}, {"value", 40}, {"complete", false}}}}}}}};
    std::optional<EyeScan> eyes = eyeScan(scan.dump());
    // Both conditions must hold before the entry is read.
    ASSERT_TRUE(eyes && eyes->entries.size() == 1);
    EXPECT_FALSE(eyes->complete);
    EXPECT_FALSE(eyes->entries[0].complete);
    EXPECT_NE(eyeSvg(eyes->entries[0]).find("Router Lane 0 (partial)"), std::string::npos);

    // In turn: not an object, targets that are no list, a target that is no object, torn text, an
    // unknown kind of result, and a negative lane. The reason is declared inside the loop, so a
    // text left from one input cannot satisfy the check for the next.
    for (const char* bad : {R"([])", R"({"targets": 3})", R"({"targets": [1]})", "{torn",
                            R"({"targets": [{"results": [{"lane": 0, "kind": "eye", "value": 1}]}]})",
                            R"({"targets": [{"results": [{"lane": -1, "kind": "timing", "value": 1}]}]})"}) {
        std::string why;
        EXPECT_FALSE(eyeScan(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(Eye, SvgGeometryMatchesThePlot) {
    // The low side is left unset on purpose, to see where a missing side is drawn.
    EyeEntry e;
    e.target = "Router";
    e.maxTimingUi = 0.5;
    e.maxVoltageMv = 250;
    e.left = 0.25;
    e.right = 0.5;
    e.high = 125;
    // 520x380 with a 56/48/56 frame: box 408x276, centre (260, 186).
    const std::string svg = eyeSvg(e);
    // The points run left, high, right, low. Half the box is 204 wide and 138 high, so left 0.25
    // of 0.5 UI lies 102 from the centre at x 158, right 0.5 reaches the edge at 464, and high 125
    // of 250 mV lies 69 up at y 117, since y grows downwards. The missing low side falls on the
    // centre.
    EXPECT_NE(svg.find("points=\"158.00,186.00 260.00,117.00 464.00,186.00 260.00,186.00\""),
              std::string::npos) << svg;
    EXPECT_NE(svg.find("left 0.25 UI   right 0.5 UI   low -   high 125 mV"), std::string::npos);
}

// ---- from a results record -------------------------------------------------

class FromRecord : public Scratch {};

// Turns a record of separate tool runs into a results folder, with a step for each usable line,
// then reads back the files that were written.
TEST_F(FromRecord, OneStepPerRunVerdictFromStatus) {
    // Three usable lines mixed with three that are not: a torn one, an array, and an object whose
    // status is text and not a number.
    writeText(dir_ / "results.jsonl",
              R"({"time":"2026-12-15T23:48:40Z","program":"TarvexToolCLI","version":"1.1.2","argv":["-Tt","RXBER"],"run":"RXBER","dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"ERRCTR","value":"0"}],"status":0,"error":null})"
              "\n{torn\n"
              R"({"time":"2026-12-15T23:49:00Z","program":"TarvexToolCLI","version":"1.1.2","argv":["-O","READ_LANE_MARGIN_CAP"],"run":null,"dut":null,"results":[],"status":1,"error":"DUT did not answer"})"
              "\n[]\n{\"status\":\"0\"}\n"
              R"({"time":"2026-12-15T23:50:00Z","program":"tarvex-margin","version":"1.1.2","argv":[],"run":"MARGIN_SCAN","dut":null,"results":[],"status":0,"error":null})"
              "\n");
    const fs::path out = dir_ / "out";
    ASSERT_EQ(tarvex::plan::reportFromRecord(dir_ / "results.jsonl", out), "");

    const json run = json::parse(readText(out / "run.json"));
    EXPECT_EQ(run["record_malformed_lines"], 3);
    // The start is the time of the first usable line.
    EXPECT_EQ(run["started"], "2026-12-15T23:48:40Z");
    EXPECT_EQ(run["tool_version"], "1.1.2");
    std::vector<std::string> kinds;
    for (const json& s : run["steps"]) kinds.push_back(s["name"].get<std::string>() + "/" + s["kind"].get<std::string>());
    // A step is named after its run, or after the program when the run is null, and such a step is
    // an operation. The margin tool's MARGIN_SCAN is a scan, and RXBER a test.
    EXPECT_EQ(kinds, (std::vector<std::string>{"RXBER/test", "TarvexToolCLI/operation", "MARGIN_SCAN/scan"}));

    std::vector<json> lines;
    std::istringstream in(readText(out / "steps.jsonl"));
    // Parsing throws on a bad line, so this also shows that each line written is valid JSON.
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    ASSERT_EQ(lines.size(), 3u);
    // The command is the program followed by its arguments.
    EXPECT_EQ(lines[0]["command"], json({"TarvexToolCLI", "-Tt", "RXBER"}));
    EXPECT_EQ(lines[0]["results"][0]["key"], "ERRCTR");
    // Status 1 gives fail, not error, even though the record also has an error text.
    EXPECT_EQ(lines[1]["verdict"], "fail");
    EXPECT_EQ(lines[1]["error"], "DUT did not answer");

    const json data = json::parse(readText(out / "report.json"));
    EXPECT_EQ(data["counts"], (json{{"passed", 2}, {"failed", 1}, {"not_run", 0}}));
    // Unreadable lines do not make the report incomplete, since no step is known for them; the
    // page states their number instead.
    EXPECT_TRUE(data["complete"]);
    EXPECT_NE(readText(out / "report.html").find("3 line(s) of the results record could not be read"),
              std::string::npos);
}

// Each refusal returns a reason: no such record, a record with just a blank line, and an output
// folder that already holds a steps.jsonl.
TEST_F(FromRecord, RefusesWhatItCannotUse) {
    EXPECT_NE(tarvex::plan::reportFromRecord(dir_ / "missing.jsonl", dir_ / "out"), "");
    writeText(dir_ / "empty.jsonl", "\n");
    EXPECT_NE(tarvex::plan::reportFromRecord(dir_ / "empty.jsonl", dir_ / "out"), "");
    // A results folder of a plan run is never written over.
    writeText(dir_ / "r.jsonl", "{\"status\":0}\n");
    fs::create_directories(dir_ / "plan-run");
    writeText(dir_ / "plan-run" / "steps.jsonl", "{\"index\":0}\n");
    // The record used here has a usable line, so the refusal can only come from the folder.
    EXPECT_NE(tarvex::plan::reportFromRecord(dir_ / "r.jsonl", dir_ / "plan-run").find("exists already"),
              std::string::npos);
    // A refusal must also leave the existing file as it was, not just report the problem.
    EXPECT_EQ(readText(dir_ / "plan-run" / "steps.jsonl"), "{\"index\":0}\n");
}

}  // namespace
