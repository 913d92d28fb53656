// Option rows as people read them: placeholders, synopsis lines and the
// option list every program's help is written from.
#include "option_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tarvex {
namespace {

using K = OptionKind;

// The tests pick rows by index, so new ones belong at the end. The number after the two range
// limits is an exclusion group: --yes and --no share 4, while 0 means no group.
const std::vector<OptionSpec>& rows() {
    // clang-format off
    static const std::vector<OptionSpec> r = {
        {"", "--out", "outDir", K::Text, "The results folder.", {}, {}, {}, 0},
        {"-k", "--kinds", "kinds", K::Text, "kinds scanned", {"voltage", "timing"}, {}, {}, 0,
         "timing"},
        {"-Dp", "--PortDUT", "dutPort", K::Integer, "The port.", {}, 0, 63, 0, "0"},
        {"", "--yes", "yes", K::Flag, "Go on without asking.", {}, {}, {}, 4},
        {"", "--no", "no", K::Flag, "Stop and ask.", {}, {}, {}, 4},
        {"", "--from-record", "recordPath", K::Text,
         "Turn a results record (the lines a run collects) into a results folder and its "
         "reports, in the folder --out names.",
         {}, {}, {}, 0},
    };
    // clang-format on
    return r;
}

TEST(ValuePlaceholder, FollowsTheValueName) {
    // The placeholder comes from the value's name and not from the option: outDir gives DIR,
    // recordPath gives FILE, and other names are put in capitals with their words split, so
    // dutPort gives DUT_PORT.
    EXPECT_EQ(valuePlaceholder(rows()[0]), "DIR");
    EXPECT_EQ(valuePlaceholder(rows()[1]), "KINDS");
    EXPECT_EQ(valuePlaceholder(rows()[2]), "DUT_PORT");
    EXPECT_EQ(valuePlaceholder(rows()[5]), "FILE");
}

TEST(SynopsisLine, RowsWithTheirPlaceholdersOperandsByName) {
    // Items marked false are required and stand bare; the others get brackets. PLAN.toml matches
    // no row and is printed as it is.
    EXPECT_EQ(synopsisLine(
                  {{"--from-record", false}, {"--out", false}, {"PLAN.toml"}, {"--yes"}, {"-Dp"}},
                  rows()),
              "--from-record FILE --out DIR [PLAN.toml] [--yes] [-Dp DUT_PORT]");
}

TEST(OptionList, FormsThenHelpThenDetailsWrappedAt80) {
    const std::string text = optionList(rows(), true);
    EXPECT_EQ(text.rfind("  -h, --help\n        Print this help and exit.\n", 0), 0u);
    EXPECT_NE(text.find("  -k, --kinds KINDS\n        kinds scanned\n"
                        "        One of: voltage, timing. Default: timing.\n"),
              std::string::npos);
    // The last line is not in the row's help; it is derived from the group shared with --no.
    EXPECT_NE(
        text.find("  --yes\n        Go on without asking.\n        Not together with --no.\n"),
        std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // This is the row whose help is too long for one line, so the limit above is put to use.
    EXPECT_NE(text.find("\n        Turn a results record"), std::string::npos);
}

}  // namespace
}  // namespace tarvex
