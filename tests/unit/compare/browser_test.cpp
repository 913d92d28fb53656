// tarvex-results compare of two plan runs of the simulated bench in headless
// Chromium: run A on the default bench, run B on one whose lane 1 counts
// errors and has a narrower eye; compared from their folders and from a
// store that imported them. The page parses into its tables, B's lane 1
// error count and margins are marked worse, and it paints. Skipped where
// Chromium is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"
#include "report/chromium.h"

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

// tarvex-results with `args`; its standard output.
std::string results(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARVEX_E2E_RESULTS};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    p.closeInput();
    const int status = p.finish(60s);
    EXPECT_EQ(status, 0) << p.err();
    return p.out();
}

// One plan run of unit `unit` against a bench of `scenario` into the folder
// `keep`, stored as it ends in the SQLite file `store`.
void planRun(const json& scenario, const std::string& unit, const fs::path& keep, const fs::path& store) {
    World w;
    w.startBench(scenario);
    const fs::path plan = w.dir() / "p.toml";
    std::ofstream(plan, std::ios::binary) << kPlan;
    Process p({TARVEX_E2E_PLAN, plan.string(), "--out", keep.string(), "--unit", unit},
              {"TARVEX_ADAPTER=sim:" + w.benchDir().string(), "Halden_GUI_path=" + Paths::fixture(),
               "TARVEX_RESULTS=", "TARVEX_STORE=" + store.string()});
    p.closeInput();
    const int status = p.finish(150s);
    EXPECT_TRUE(status == 0 || status == 1) << p.out() << p.err();
}

// The DOM Chromium makes of `page`: the steps, all matched, B's lane 1
// failing and its error count and margins marked worse.
void checkPage(const fs::path& page, const fs::path& dir) {
    const std::string url = report::fileUrl(fs::absolute(page));
    ASSERT_EQ(report::runChromium({"--dump-dom", url}, dir / "dom.html"), "");
    const std::string dom = readText(dir / "dom.html");
    const std::size_t steps = dom.find("<table id=\"steps\">");
    ASSERT_NE(steps, std::string::npos) << dom.substr(0, 3000);
    EXPECT_EQ(dom.find("id=\"unmatched\""), std::string::npos);
    EXPECT_NE(dom.find("<td>RX BER lane 1</td><td><span class=\"v-pass\">pass</span></td>"
                       "<td class=\"worse\"><span class=\"v-fail\">fail</span></td>"),
              std::string::npos)
        << dom;
    // Each side's unit, from the run.
    EXPECT_NE(dom.find("A: board-B"), std::string::npos);
    EXPECT_NE(dom.find("B: board-C"), std::string::npos);
    // Lane 1's error counter: 0 against 5, B worse; lane 0 the same on both.
    const std::regex errors(R"re(<td>1</td><td>Router</td><td>ERRCTR</td><td class="num">0</td>)re"
                            R"re(<td class="num worse">5</td><td class="num delta delta-worse">\+5</td>)re");
    EXPECT_TRUE(std::regex_search(dom, errors)) << dom;
    // The margins from the scans: B's lane 1 voltage low and timing left smaller, marked.
    const std::size_t margins = dom.find("<table id=\"margins\">");
    ASSERT_NE(margins, std::string::npos);
    const std::string table = dom.substr(margins, dom.find("</table>", margins) - margins);
    const std::regex worseRow(R"re(<tr><td><a [^>]*>Margins</a></td><td>Router</td><td>1</td><td>(voltage low|timing left)</td>)re"
                              R"re(<td>(mV|UI)</td><td class="num">[0-9.]+</td><td class="num worse">[0-9.]+</td>)re");
    EXPECT_EQ(std::distance(std::sregex_iterator(table.begin(), table.end(), worseRow), std::sregex_iterator()), 2)
        << table;
}

// tarvex-results compare of the two runs' folders, and of the two units'
// latest runs in a store that imported the folders: the same page, checked
// in the browser.
TEST(CompareInBrowser, TwoPlanRunsOneWithALaneCountingErrors) {
    if (report::chromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
    const fs::path dir = fs::temp_directory_path() / "tarvex_compare_browser";
    fs::remove_all(dir);
    fs::create_directories(dir);

    const fs::path written = dir / "written.sqlite";
    planRun(json::object(), "board-B", dir / "a", written);
    // Lane 0's EBER reads no errors, every later one 5; lane 1's eye is narrower.
    const json worse = {{"ber", {{"errors", 5}}},
                        {"operations", {{{"opcode", "EBER"}, {"data", "0x1000"}, {"times", 1}}}},
                        {"margining", {{"eye", json::array({json::object(), {{"low", 6}, {"left", 4}}})}}}};
    planRun(worse, "board-C", dir / "b", written);
    // Each plan stored its own run as it ended, with its unit and folder.
    const std::string listed = results({"--store", written.string(), "list", "--plans", "--jsonl"});
    std::istringstream lines(listed);
    std::vector<std::string> units;
    for (std::string line; std::getline(lines, line);) {
        const json run = json::parse(line, nullptr, false);
        ASSERT_TRUE(run.is_object()) << listed;
        units.push_back(run.value("unit", ""));
        EXPECT_TRUE(run["bench"].is_object()) << line;
        EXPECT_TRUE(fs::exists(fs::path(run.value("folder", "")) / "run.json")) << line;
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<std::string>{"board-B", "board-C"})) << listed;

    const fs::path imported = dir / "imported.sqlite";
    EXPECT_NE(results({"--store", imported.string(), "import", (dir / "a").string(), (dir / "b").string()})
                  .find(": 2 added"),
              std::string::npos);

    const fs::path fromFolders = dir / "folders.html";
    const fs::path fromStore = dir / "store.html";
    results({"compare", (dir / "a").string(), (dir / "b").string(), "--out", fromFolders.string()});
    results({"--store", imported.string(), "compare", "unit:board-B", "unit:board-C", "--out", fromStore.string()});
    for (const auto& page : {fromFolders, fromStore}) {
        SCOPED_TRACE(page.filename().string());
        checkPage(page, dir);
    }

    const std::string url = report::fileUrl(fs::absolute(fromFolders));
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
