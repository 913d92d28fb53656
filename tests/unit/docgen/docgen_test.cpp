/*
 * Checks the manual pages and bash completions generated from option tables by searching the
 * generated text for expected fragments. One parameterized suite takes five program documents and
 * looks up each option row in both outputs; the launcher and engine documents then get checks of
 * their own. The remaining tests feed small hand-made inputs to the escaping, value-kind and
 * refusal rules. Date and version are passed in as fixed strings, so the expected page header does
 * not depend on the day of the run.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "docgen.h"
#include "pages.h"

namespace tarvex::docgen {
namespace {

struct PageCase {
    std::string name;
    // A function pointer rather than a finished document, so the document is built inside the test
    // that uses it and not during static initialization.
    ProgramDoc (*doc)();
};

// googletest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class EveryPage : public ::testing::TestWithParam<PageCase> {};

// The words a completion offers when nothing has been typed yet.
std::string offeredOptions(const std::string& completion) {
    const std::string marker = "mapfile -t COMPREPLY < <(compgen -W '";
    // rfind takes the last such list in the script, so an earlier list behind the same marker is
    // passed over.
    const auto at = completion.rfind(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    // The added blanks let callers search for whole words: " -L " also matches at either end of
    // the list, while -L0 does not count as -L.
    return " " + completion.substr(start, completion.find('\'', start) - start) + " ";
}

TEST_P(EveryPage, ListsEveryOptionInThePageAndTheCompletion) {
    const ProgramDoc doc = GetParam().doc();
    const std::string page = manPage(doc, "2026-12-16", "1.1.2");
    const std::string completion = bashCompletion(doc);
    const std::string offered = offeredOptions(completion);
    // Without rows the loop below would check nothing and the test would pass.
    ASSERT_FALSE(doc.rows.empty());
    for (const auto& row : doc.rows) {
        for (const auto& form : {row.shortForm, row.longForm}) {
            // A row may have just one of the two forms; an empty one would search for a bare font
            // switch instead of an option.
            if (form.empty()) continue;
            EXPECT_NE(page.find("\\fB" + roffEscape(form) + "\\fR"), std::string::npos) << form;
            EXPECT_NE(offered.find(" " + form + " "), std::string::npos) << form;
        }
        for (const auto& choice : row.choices)
            EXPECT_NE(page.find(roffEscape(choice)), std::string::npos) << row.longForm << " " << choice;
    }
    EXPECT_NE(page.find(".SH OPTIONS\n"), std::string::npos);
    EXPECT_NE(completion.find("complete -F "), std::string::npos);
    // The newline pins the program name to the end of its line, so a longer name starting the same
    // way does not match.
    EXPECT_NE(completion.find(" " + doc.name + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryPage,
                         ::testing::Values(PageCase{"TarvexToolCLI", engineDoc},
                                           PageCase{"TarvexTool", launcherDoc},
                                           PageCase{"tarvex_margin", marginDoc},
                                           PageCase{"tarvex_plan", planDoc},
                                           PageCase{"tarvex_results", resultsDoc}),
                         [](const auto& info) { return info.param.name; });

TEST(LauncherPage, CompletesTheEngineOptionsConsoleModePassesOnButListsOnlyItsOwn) {
    const ProgramDoc doc = launcherDoc();
    const std::string offered = offeredOptions(bashCompletion(doc));
    const std::string page = manPage(doc, "2026-12-16", "1.1.2");
    // The engine's rows are looked up in the launcher's completion, so an option added to the
    // engine must also be offered here.
    for (const auto& row : engineDoc().rows)
        EXPECT_NE(offered.find(" " + row.shortForm + " "), std::string::npos) << row.shortForm;
    EXPECT_EQ(page.find("\\fB\\-\\-ftdiName\\fR"), std::string::npos);
    EXPECT_NE(offered.find(" -cli "), std::string::npos);
}

TEST(ManPage, MarksDefaultsRangesAndExclusiveOptions) {
    const std::string page = manPage(engineDoc(), "2026-12-16", "1.1.2");
    EXPECT_EQ(page.find(".TH \"TARVEXTOOLCLI\" \"1\" \"2026-12-16\" \"tarvex-tool 1.1.2\""),
              page.find(".TH"));
    EXPECT_NE(page.find("\\fB\\-Dp\\fR, \\fB\\-\\-PortDUT\\fR \\fIDUT_PORT\\fR"), std::string::npos);
    EXPECT_NE(page.find("From 0 to 63. Default: 0."), std::string::npos);
    EXPECT_NE(page.find("Not together with \\-QN5."), std::string::npos);
    EXPECT_NE(page.find("\\fB\\-Sp\\fR, \\fB\\-\\-FileSemaphorePath\\fR \\fIFILE\\fR"),
              std::string::npos);
}

struct EscapeCase {
    std::string name;
    std::string in;
    std::string out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class RoffEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RoffEscape, KeepsTheTextAsTyped) { EXPECT_EQ(roffEscape(GetParam().in), GetParam().out); }

// The strings are C++ literals, so "C:\\etemp" is C:\etemp: roff prints \e as a backslash. \& has
// no width and keeps a leading dot or quote from starting a request. \: permits a line break
// without a hyphen, and is expected after the comma in "TX,RXBER" but not after the one already
// followed by a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoffEscape,
    ::testing::Values(EscapeCase{"Hyphens", "--hw -k", "\\-\\-hw \\-k"},
                      EscapeCase{"Backslash", "C:\\temp", "C:\\etemp"},
                      EscapeCase{"LeadingDotIsNoRequest", ".TH x", "\\&.TH x"},
                      EscapeCase{"LeadingQuoteIsNoRequest", "'x'", "\\&'x'"},
                      EscapeCase{"InnerDotStays", "a.b", "a.b"},
                      EscapeCase{"CommaListMayBreak", "TX,RXBER, RXRL", "TX,\\:RXBER, RXRL"}),
    [](const auto& info) { return info.param.name; });

TEST(Completion, ValueKindsFollowTheValueNames) {
    using K = OptionKind;
    // This row and the next are both Text without choices, so the value name alone separates a
    // file from a directory.
    EXPECT_EQ(valueKind({"", "--json", "jsonPath", K::Text, "", {}, {}, {}, 0}), ValueKind::File);
    EXPECT_EQ(valueKind({"", "--out", "outDir", K::Text, "", {}, {}, {}, 0}), ValueKind::Directory);
    EXPECT_EQ(valueKind({"-L", "", "testedLane", K::Text, "", {"0", "1"}, {}, {}, 0}),
              ValueKind::Choice);
    EXPECT_EQ(valueKind({"-w", "", "dwellMs", K::Integer, "", {}, 1, 9, 0}), ValueKind::Number);
    EXPECT_EQ(valueKind({"-Nf", "", "ftdiName", K::Text, "", {}, {}, {}, 0}), ValueKind::Other);
    // A flag takes no value, so the kind is None even though the row carries a value name.
    EXPECT_EQ(valueKind({"-X", "", "xTalk", K::Flag, "", {}, {}, {}, 0}), ValueKind::None);
}

TEST(Completion, RefusesAChoiceNoCompletionWordCanCarry) {
    ProgramDoc doc;
    doc.name = "x";
    // The choices go into a blank-separated list inside single quotes: "two words" would be
    // offered as two choices, and the apostrophe in "it's" would close the quotes early.
    doc.rows = {{"-a", "", "a", OptionKind::Text, "", {"two words"}, {}, {}, 0}};
    EXPECT_THROW(bashCompletion(doc), std::invalid_argument);
    doc.rows = {{"-a", "", "a", OptionKind::Text, "", {"it's"}, {}, {}, 0}};
    EXPECT_THROW(bashCompletion(doc), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::docgen
