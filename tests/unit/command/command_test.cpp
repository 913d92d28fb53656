#include "command/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Holders a case may use: a text field, a whole-number field, a check box
// and a text field that feeds a flag (like Gen).
struct Form {
    std::shared_ptr<ValueHolder> port = ValueHolder::text("0");
    std::shared_ptr<ValueHolder> time = ValueHolder::number(10);
    std::shared_ptr<ValueHolder> tick = ValueHolder::flag(true);
    std::shared_ptr<ValueHolder> gen = ValueHolder::text("Gen 3");

    CommandArgument dp{"-Dp", false, port};
    CommandArgument wt{"-Wt", false, time};
    CommandArgument lane0{"-L0", true, tick};
    CommandArgument lane{"-L", false, ValueHolder::text("All")};
    CommandArgument g3{"-G3", true, gen};
};

struct BuildCase {
    const char* name;
    std::function<void(Command&, Form&)> steps;
    const char* expected;  // after the base "B"
};

class CommandBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(CommandBuild, GeneratesExactText) {
    Form form;
    Command command("B");
    GetParam().steps(command, form);
    EXPECT_EQ(command.generate_command(), std::string("B ") + GetParam().expected);
}

const BuildCase kBuildCases[] = {
    {"EmptyMapIsBaseAndBlank", [](Command&, Form&) {}, ""},
    {"ValuesAndFlagInOrder",
     [](Command& c, Form& f) {
         c.add_argument(f.dp);
         c.add_argument(f.lane0);
         c.add_argument(f.lane);
     },
     "-Dp 0 -L0  -L All"},
    {"TwoFlagsInARowAndTrailingBlank",
     [](Command& c, Form& f) {
         c.add_argument(f.lane0);
         c.add_argument(CommandArgument("-L1", true, ValueHolder::flag(true)));
     },
     "-L0  -L1 "},
    {"ResettingKeepsPlace",
     [](Command& c, Form& f) {
         c.add_argument(f.dp);
         c.add_argument(f.lane);
         c.add_argument(f.dp, std::string("5"));
     },
     "-Dp 5 -L All"},
    {"RemovedAndAddedAgainGoesLast",
     [](Command& c, Form& f) {
         c.add_argument(f.dp);
         c.add_argument(f.lane);
         c.remove_argument(f.dp);
         c.add_argument(f.dp, std::string("5"));
     },
     "-L All -Dp 5"},
    {"ValueIsSnapshotOfHolder",
     [](Command& c, Form& f) {
         c.add_argument(f.dp);
         f.port->set(std::string("7"));
     },
     "-Dp 0"},
    {"WholeNumberZero",
     [](Command& c, Form& f) {
         f.time->set(0LL);
         c.add_argument(f.wt);
     },
     "-Wt 0"},
    {"EmptyTextValue",
     [](Command& c, Form& f) {
         f.port->set(std::string());
         c.add_argument(f.dp);
         c.add_argument(f.lane);
     },
     "-Dp  -L All"},
    {"ExplicitValueWinsOverHolder",
     [](Command& c, Form& f) { c.add_argument(f.wt, 3LL); },
     "-Wt 3"},
    {"RemoveAbsentChangesNothing",
     [](Command& c, Form& f) {
         c.add_argument(f.lane);
         c.remove_argument(f.dp);
     },
     "-L All"},
    {"FlagHolderFalseWithExplicitTrueStaysOff",
     [](Command& c, Form& f) {
         f.tick->set(false);
         c.add_argument(f.lane0, true);
     },
     ""},
    {"FlagHolderFalseTakesFlagOff",
     [](Command& c, Form& f) {
         c.add_argument(f.lane0);
         c.add_argument(f.lane);
         f.tick->set(false);
         c.add_argument(f.lane0, true);
     },
     "-L All"},
    {"FlagHolderTrueIgnoresExplicitFalse",
     [](Command& c, Form& f) { c.add_argument(f.lane0, false); },
     "-L0 "},
    {"FlagAlreadyOnKeepsPlace",
     [](Command& c, Form& f) {
         c.add_argument(f.lane0);
         c.add_argument(f.lane);
         c.add_argument(f.lane0);
     },
     "-L0  -L All"},
    {"TextFlagWithoutExplicitStaysOff", [](Command& c, Form& f) { c.add_argument(f.g3); }, ""},
    {"TextFlagWithoutExplicitStaysOn",
     [](Command& c, Form& f) {
         c.add_argument(f.g3, true);
         c.add_argument(f.lane);
         f.gen->set(std::string("Gen 2"));
         c.add_argument(f.g3);
     },
     "-G3  -L All"},
    {"TextFlagExplicitTrueThenFalse",
     [](Command& c, Form& f) {
         c.add_argument(f.g3, true);
         c.add_argument(f.lane);
         c.add_argument(f.g3, false);
     },
     "-L All"},
    {"SameOptionSharesOneEntry",
     [](Command& c, Form& f) {
         c.add_argument(f.dp);
         c.add_argument(f.lane);
         c.add_argument(CommandArgument("-Dp", false, ValueHolder::text("9")));
     },
     "-Dp 9 -L All"},
    {"AddArgumentsInOrder",
     [](Command& c, Form& f) {
         c.add_arguments({{f.dp, std::nullopt}, {f.lane0, std::nullopt}, {f.g3, true}, {f.wt, std::nullopt}});
     },
     "-Dp 0 -L0  -G3  -Wt 10"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandBuild, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandArgumentTest, NeedsAHolderOrAnExplicitValue) {
    Command command("B");
    command.add_argument(CommandArgument("-O"), std::string("X"));
    EXPECT_EQ(command.generate_command(), "B -O X");
    EXPECT_THROW(command.add_argument(CommandArgument("-Tt")), std::logic_error);
    EXPECT_THROW(command.add_argument(CommandArgument("-X", true)), std::logic_error);
}

TEST(CommandArgumentTest, CopiesShareTheFieldValue) {
    auto holder = ValueHolder::text("a");
    CommandArgument argument("-Pa", false, holder);
    CommandArgument copy = argument;
    holder->set(std::string("b"));
    Command command("B");
    command.add_argument(copy);
    EXPECT_EQ(command.generate_command(), "B -Pa b");
}

// What runs is the entries as words, never the text split again: a value
// with blanks is one argument, a quoted option's value goes bare, and a flag
// or a value shown as nothing adds no value argument.
TEST(CommandArgumentList, EntriesAsTheEngineGetsThem) {
    Form f;
    Command command("C:\\Program Files\\Tarvex\\TarvexToolCLI.exe");
    command.add_argument(f.dp);
    command.add_argument(f.lane0);
    command.add_argument(CommandArgument("-Nf", false, nullptr, true), std::string("Dual RS232-HS A"));
    command.add_argument(CommandArgument("-Sp", false, ValueHolder::text("C:\\My Results\\r.txt")));
    command.add_argument(CommandArgument("-E", false, ValueHolder::text("")));
    command.add_argument(f.wt);
    EXPECT_EQ(command.options_text(),
              "-Dp 0 -L0  -Nf \"Dual RS232-HS A\" -Sp C:\\My Results\\r.txt -E  -Wt 10");
    EXPECT_EQ(command.generate_command(),
              "C:\\Program Files\\Tarvex\\TarvexToolCLI.exe " + command.options_text());
    EXPECT_EQ(command.argument_list(),
              (std::vector<std::string>{"-Dp", "0", "-L0", "-Nf", "Dual RS232-HS A", "-Sp",
                                        "C:\\My Results\\r.txt", "-E", "-Wt", "10"}));

    // An empty quoted value still reaches the engine, as an empty word.
    command.add_argument(CommandArgument("-Nf", false, nullptr, true), std::string());
    EXPECT_EQ(command.argument_list()[4], "");
}

TEST(ParseWholeNumber, ReadsAsTheFieldsMeanIt) {
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"25", 25},      {" 7 ", 7},          {"-3", -3},        {"+4", 4},        {"12.7", 12},
        {"-1.5", -1},    {"1e3", 1000},       {"", std::nullopt}, {"1x", std::nullopt},
        {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e30", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_whole_number(text), value) << '"' << text << '"';
}

TEST(ValueHolderTest, ObserversSeeChangesOnlyWhileSubscribed) {
    ValueHolder holder(std::string("x"));
    std::vector<std::string> seen;
    auto subscription = holder.subscribe([&](const ValueHolder::Value& v) { seen.push_back(to_text(v)); });
    holder.set(std::string("x"));  // same value: nobody is told
    holder.set(3LL);
    holder.set(true);
    subscription.reset();
    holder.set(std::string("gone"));
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "True"}));
}

TEST(ValueHolderTest, ObserverMayEndAnotherDuringNotification) {
    ValueHolder holder(0LL);
    ValueHolder::Subscription second;
    int first_calls = 0;
    int second_calls = 0;
    auto first = holder.subscribe([&](const ValueHolder::Value&) {
        ++first_calls;
        second.reset();
    });
    second = holder.subscribe([&](const ValueHolder::Value&) { ++second_calls; });
    holder.set(1LL);
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 0);
}

TEST(ValueHolderTest, SubscriptionMayOutliveHolder) {
    ValueHolder::Subscription subscription;
    {
        auto holder = ValueHolder::flag(false);
        subscription = holder->subscribe([](const ValueHolder::Value&) {});
    }
    subscription.reset();  // nothing left to detach from, and no crash
    SUCCEED();
}

}  // namespace
