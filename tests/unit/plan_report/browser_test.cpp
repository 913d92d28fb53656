// The sample report in a real browser (headless Chromium): the page parses
// into the summary table with a row per step, it paints, and it prints to
// PDF. Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <regex>

#include "report/chromium.h"
#include "report/report.h"
#include "scratch.h"

namespace {

using namespace plan_report_test;
namespace report = tarvex::plan::report;

class Browser : public Scratch {
protected:
    void SetUp() override {
        if (report::chromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
        Scratch::SetUp();
        dir = sample();
        ASSERT_EQ(tarvex::plan::writeReports(dir), "");
    }
    fs::path dir;
};

TEST_F(Browser, PageRendersWithTheSummaryTable) {
    const std::string url = report::fileUrl(fs::absolute(dir / "report.html"));
    ASSERT_EQ(report::runChromium({"--dump-dom", url}, dir_ / "dom.html"), "");
    const std::string dom = readText(dir_ / "dom.html");
    // The DOM as the browser built it: the table and its seven rows survived parsing.
    const std::size_t table = dom.find("<table id=\"summary\" class=\"summary\">");
    ASSERT_NE(table, std::string::npos) << dom.substr(0, 2000);
    const std::string body = dom.substr(table, dom.find("</table>", table) - table);
    const std::regex row("<tr class=\"v-");
    EXPECT_EQ(std::distance(std::sregex_iterator(body.begin(), body.end(), row), std::sregex_iterator()), 7);
    EXPECT_NE(dom.find("<svg class=\"eye\""), std::string::npos);

    const fs::path png = dir_ / "page.png";
    ASSERT_EQ(report::runChromium({"--hide-scrollbars", "--window-size=1200,1600",
                                   "--screenshot=" + png.string(), url}),
              "");
    const std::string image = readText(png);
    ASSERT_GT(image.size(), 10000u);  // a blank page of that size compresses to far less
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(Browser, PrintsToPdf) {
    ASSERT_EQ(tarvex::plan::printPdf(dir), "");
    const std::string pdf = readText(dir / "report.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
}

// The transmitter tables as the browser parsed them: a table per lane with a
// row per preset, one best row each, the plots and the inline screenshots.
TEST_F(Browser, TransmitterTablesRender) {
    const fs::path tx = dir_ / "tx";
    fs::copy(TARVEX_TX_SAMPLE, tx, fs::copy_options::recursive);
    ASSERT_EQ(tarvex::plan::writeReports(tx), "");
    ASSERT_EQ(report::runChromium({"--dump-dom", report::fileUrl(fs::absolute(tx / "report.html"))},
                                  dir_ / "tx-dom.html"),
              "");
    const std::string dom = readText(dir_ / "tx-dom.html");
    const std::regex table("<table class=\"tx\" id=\"(tx-\\d-lane-\\d)\">[\\s\\S]*?</table>");
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), table); it != std::sregex_iterator(); ++it) {
        const std::string body = it->str();
        const std::regex row("<tr class=\"v-(pass|fail)( best)?\">");
        const auto rows = std::distance(std::sregex_iterator(body.begin(), body.end(), row), std::sregex_iterator());
        const std::regex best("<tr class=\"v-pass best\">");
        const auto bests = std::distance(std::sregex_iterator(body.begin(), body.end(), best), std::sregex_iterator());
        seen.push_back((*it)[1].str() + " " + std::to_string(rows) + " rows " + std::to_string(bests) + " best");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tx-0-lane-0 4 rows 1 best", "tx-1-lane-1 4 rows 1 best",
                                              "tx-2-lane-0 3 rows 1 best"}));
    const std::regex plot("<svg class=\"txplot\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), plot), std::sregex_iterator()), 9);
    const std::regex image("<img alt=\"[^\"]*\" src=\"data:image/png;base64,");
    EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), image), std::sregex_iterator()), 2);
}

TEST(NoBrowser, PdfNeedsChromium) {
    if (!report::chromiumPath().empty()) GTEST_SKIP() << "chromium is installed";
    EXPECT_NE(tarvex::plan::printPdf(fs::temp_directory_path()).find("Chromium"), std::string::npos);
}

}  // namespace
