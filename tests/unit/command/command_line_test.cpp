// The command line as a function of the option states: rows of "options as
// the form holds them -> command box text and engine arguments".
#include "form/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using form::OptionForm;
using form::OptionState;

// One option as a row writes it down. The inner braces fill the state in the order on, since,
// value, so {false, 1, "0"} is an option that is off yet still holds a value.
struct Option {
    const char* option;
    OptionForm form;
    OptionState state;
};

struct LineCase {
    const char* name;
    std::vector<Option> options;  // in row order; `since` gives the command line's
    std::string text;
    std::vector<std::string> arguments;
};

constexpr auto Value = OptionForm::Value;
constexpr auto Flag = OptionForm::Flag;
constexpr auto Quoted = OptionForm::QuotedValue;

// A flag brings its own trailing blank and the separator adds another, hence "-L0  -L All" with
// two. In the reordered case -L0 (2) and -L (3) come before -Dp (9), and -G3 (4) is off and left
// out. An empty plain value leaves "-Sp " and no word, while an empty quoted one sends "".
const LineCase kLines[] = {
    {"nothing on", {{"-Dp", Value, {false, 1, "0"}}}, "", {}},
    {"value, flag, value",
     {{"-Dp", Value, {true, 1, "0"}}, {"-L0", Flag, {true, 2, ""}}, {"-L", Value, {true, 3, "All"}}},
     "-Dp 0 -L0  -L All",
     {"-Dp", "0", "-L0", "-L", "All"}},
    {"two flags leave their blanks",
     {{"-L0", Flag, {true, 1, ""}}, {"-L1", Flag, {true, 2, ""}}},
     "-L0  -L1 ",
     {"-L0", "-L1"}},
    {"order is when each went on, not the rows'",
     {{"-Dp", Value, {true, 9, "5"}}, {"-L0", Flag, {true, 2, ""}}, {"-G3", Flag, {false, 4, ""}},
      {"-L", Value, {true, 3, "All"}}},
     "-L0  -L All -Dp 5",
     {"-L0", "-L", "All", "-Dp", "5"}},
    {"quoted value: shown in quotes, sent bare and whole",
     {{"-Nf", Quoted, {true, 1, "Dual RS232-HS A"}}, {"-S", Flag, {true, 2, ""}}},
     "-Nf \"Dual RS232-HS A\" -S ",
     {"-Nf", "Dual RS232-HS A", "-S"}},
    {"empty quoted value is still a word",
     {{"-Nf", Quoted, {true, 1, ""}}},
     "-Nf \"\"",
     {"-Nf", ""}},
    {"empty value shows nothing and sends no word",
     {{"-S", Flag, {true, 1, ""}}, {"-Sp", Value, {true, 2, ""}}},
     "-S  -Sp ",
     {"-S", "-Sp"}},
    {"value with blanks is one word",
     {{"-Sp", Value, {true, 1, "C:\\My Results\\r.txt"}}, {"-Wt", Value, {true, 2, "10"}}},
     "-Sp C:\\My Results\\r.txt -Wt 10",
     {"-Sp", "C:\\My Results\\r.txt", "-Wt", "10"}},
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, FromTheOptionStates) {
    std::vector<form::WrittenOption> written;
    // The loop variable must stay a reference: each written entry points at the state inside the
    // parameter, and a copy would be gone before the two calls below read it.
    for (const Option& o : GetParam().options) written.push_back({o.option, o.form, &o.state});
    EXPECT_EQ(form::optionsText(written), GetParam().text);
    EXPECT_EQ(form::argumentList(written), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kLines), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest takes only letters, digits and underscores here, so "value, flag, value" turns
    // into value__flag__value. Two names must still differ after this.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
