// The comparison of two plan runs of the simulated bench in headless
// Chromium: run A on the default bench, run B on one whose lane 1 counts
// errors and has a narrower eye. The page parses into its tables, B's lane 1
// error count and margins are marked worse, and it paints. Skipped where
// Chromium is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "compare.h"
#include "harness.h"
#include "report/chromium.h"
#include "report/model.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;
namespace report = tarvex::plan::report;

const char* const kPlan = R"(plan = "compare"
[defaults]
Gen3 = true
Lane0 = true
Lane1 = true

[[steps]]
name = "RX BER lane {lane}"
test = "RXBER"
for_each = { lane = [0, 1] }
options = { TestedLane = "{lane}", Pattern = "PRBS31", WaitTime = 1, DutType = "Router" }
limits = { ERRCTR = { max = 0 } }

[[steps]]
name = "Margins"
scan = { kinds = "both", sides = "both", dwell_ms = 1 }
options = { DutType = "Router" }
)";

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One plan run against a bench of `scenario`, loaded as a side of the comparison.
tarvex::results::RunSide planRun(const json& scenario, const std::string& label, const fs::path& keep) {
    World w;
    w.startBench(scenario);
    const fs::path plan = w.dir() / "p.toml";
    std::ofstream(plan, std::ios::binary) << kPlan;
    Process p({TARVEX_E2E_PLAN, plan.string(), "--out", keep.string()},
              {"TARVEX_ADAPTER=sim:" + w.benchDir().string(), "Halden_GUI_path=" + Paths::fixture(),
               "TARVEX_RESULTS="});
    p.closeInput();
    const int status = p.finish(150s);
    EXPECT_TRUE(status == 0 || status == 1) << p.out() << p.err();

    tarvex::results::RunSide side;
    side.label = label;
    side.unit = label;
    EXPECT_EQ(report::loadReport(keep, side.report), "");
    for (const json& step : side.report.steps) {
        const std::string file = report::field(step, "scan");
        if (file.empty()) continue;
        side.scans[step.value("index", -1)] = json::parse(readText(keep / file), nullptr, false);
    }
    return side;
}

TEST(CompareInBrowser, TwoPlanRunsOneWithALaneCountingErrors) {
    if (report::chromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
    const fs::path dir = fs::temp_directory_path() / "tarvex_compare_browser";
    fs::remove_all(dir);
    fs::create_directories(dir);

    const auto a = planRun(json::object(), "board-B", dir / "a");
    // Lane 0's EBER reads no errors, every later one 5; lane 1's eye is narrower.
    const json worse = {{"ber", {{"errors", 5}}},
                        {"operations", {{{"opcode", "EBER"}, {"data", "0x1000"}, {"times", 1}}}},
                        {"margining", {{"eye", json::array({json::object(), {{"low", 6}, {"left", 4}}})}}}};
    const auto b = planRun(worse, "board-C", dir / "b");
    ASSERT_EQ(a.report.steps.size(), 3u);
    ASSERT_EQ(b.report.steps.size(), 3u);
    ASSERT_EQ(b.scans.size(), 1u);

    const fs::path page = dir / "compare.html";
    ASSERT_EQ(report::writeFile(page, tarvex::results::compareHtml(a, b)), "");
    const std::string url = report::fileUrl(fs::absolute(page));
    ASSERT_EQ(report::runChromium({"--dump-dom", url}, dir / "dom.html"), "");
    const std::string dom = readText(dir / "dom.html");

    // The browser's DOM: the steps, all matched, B's lane 1 failing.
    const std::size_t steps = dom.find("<table id=\"steps\">");
    ASSERT_NE(steps, std::string::npos) << dom.substr(0, 3000);
    EXPECT_EQ(dom.find("id=\"unmatched\""), std::string::npos);
    EXPECT_NE(dom.find("<td>RX BER lane 1</td><td><span class=\"v-pass\">pass</span></td>"
                       "<td class=\"worse\"><span class=\"v-fail\">fail</span></td>"),
              std::string::npos)
        << dom;
    // Lane 1's error counter: 0 against 5, B worse; lane 0 the same on both.
    const std::regex errors(R"re(<td>1</td><td>Router</td><td>ERRCTR</td><td class="num">0</td>)re"
                            R"re(<td class="num worse">5</td><td class="num delta delta-worse">\+5</td>)re");
    EXPECT_TRUE(std::regex_search(dom, errors)) << dom;
    // The margins: B's lane 1 voltage low and timing left smaller, marked.
    const std::size_t margins = dom.find("<table id=\"margins\">");
    ASSERT_NE(margins, std::string::npos);
    const std::string table = dom.substr(margins, dom.find("</table>", margins) - margins);
    const std::regex worseRow(R"re(<tr><td><a [^>]*>Margins</a></td><td>Router</td><td>1</td><td>(voltage low|timing left)</td>)re"
                              R"re(<td>(mV|UI)</td><td class="num">[0-9.]+</td><td class="num worse">[0-9.]+</td>)re");
    EXPECT_EQ(std::distance(std::sregex_iterator(table.begin(), table.end(), worseRow), std::sregex_iterator()), 2)
        << table;

    const fs::path png = dir / "page.png";
    ASSERT_EQ(report::runChromium({"--hide-scrollbars", "--window-size=1200,1600", "--screenshot=" + png.string(), url}),
              "");
    const std::string image = readText(png);
    ASSERT_GT(image.size(), 10000u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvex::e2e
