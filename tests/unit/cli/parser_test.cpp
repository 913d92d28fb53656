// The engine's command line: accepted lines and the values they give,
// refused lines (status 2, usage and an error line naming the option), help.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "cli.h"
#include "exits.h"

namespace tarvex {
namespace {

// Keeps -1 apart from 0, because help also leaves through an EngineExit, with status 0. When the
// status is not -1, args still holds the defaults and says nothing about the command line.
struct Outcome {
    int status = -1;  // -1: parsed
    Args args;
    std::string out;
    std::string err;
};

Outcome parse(const std::vector<std::string>& argv) {
    Outcome o;
    std::ostringstream out, err;
    try {
        o.args = parseCommandLine(argv, out, err);
    } catch (const EngineExit& e) {
        o.status = e.status;
    }
    // Read after the try block, so text printed before the parser threw is kept. Exceptions other
    // than EngineExit are not caught and fail the test.
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The check looks at the fields that matter to its case. The name becomes part of the test's name,
// so it has to be unique and made of letters and digits.
struct GoodCase {
    const char* name;
    std::vector<std::string> argv;
    std::function<void(const Args&)> check;
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public testing::TestWithParam<GoodCase> {};

TEST_P(Accepted, GivesTheValues) {
    const auto o = parse(GetParam().argv);
    // Must stop the test, as the check would otherwise compare the defaults of a refused line and
    // hide the parser's own message. An accepted line also has to print nothing on either stream.
    ASSERT_EQ(o.status, -1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    GetParam().check(o.args);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Accepted,
    testing::Values(
        GoodCase{"NothingGivesDefaults",
                 {},
                 [](const Args& a) {
                     EXPECT_FALSE(a.ftdiName);
                     // Compared with the function and not with a literal, because the path depends
                     // on the platform.
                     EXPECT_EQ(a.fileSemaphorePath, defaultSemaphorePath());
                     EXPECT_EQ(a.sbDebugMode, "Disabled");
                     EXPECT_EQ(a.testedLane, "All");
                     EXPECT_EQ(a.dutType, "Router");
                     EXPECT_EQ(a.pattern, "PRBS15");
                     // In seconds; a timed test without -Wt waits this long.
                     EXPECT_EQ(a.time, 3);
                     EXPECT_EQ(a.operation, "");
                     EXPECT_EQ(a.test, "");
                     EXPECT_EQ(a.TxFFESwapDetectionMode, "None");
                     EXPECT_EQ(a.marginingTest, "T");
                     EXPECT_EQ(a.marginIndependent, "Both");
                     EXPECT_EQ(a.margin, "L");
                     EXPECT_EQ(a.errorCounter, "NOP");
                     EXPECT_FALSE(a.lane0 || a.lane1 || a.fileSemaphore || a.timeManual);
                 }},
        // What the window emits for "Receiver BER" (blanks doubled there are separate words here).
        GoodCase{
            "WindowRxBerLine",
            {"-Dp", "0",     "-L0", "-L1", "-L",  "0",  "-G3", "-U",   "Disabled", "-Pa", "PRBS31",
             "-Tt", "RXBER", "-D",  "All", "-Wt", "10", "-Se", "None", "-Pr",      "0",   "-X"},
            [](const Args& a) {
                EXPECT_TRUE(a.lane0);
                EXPECT_TRUE(a.lane1);
                // The line has -L0, -L1 and "-L 0" side by side: the two flags must not be read as
                // values of -L, nor the other way round.
                EXPECT_EQ(a.testedLane, "0");
                EXPECT_TRUE(a.gen3_support);
                EXPECT_EQ(a.sbDebugMode, "Disabled");
                EXPECT_EQ(a.pattern, "PRBS31");
                EXPECT_EQ(a.test, "RXBER");
                EXPECT_EQ(a.dutType, "All");
                EXPECT_EQ(a.time, 10);
                EXPECT_TRUE(a.xTalk);
            }},
        GoodCase{
            "LongForms",
            {"--ftdiName", "Dual RS232-HS B", "--PortDUT", "63", "--TestedLane", "1", "--Operation",
             "END_BER_TEST", "--Preset", "15", "--WaitManual", "--MarginBerLevel", "-4",
             "--voltageTimeOffset", "-7", "--FileSemaphorePath", "/x/y.txt"},
            [](const Args& a) {
                EXPECT_EQ(a.ftdiName, "Dual RS232-HS B");
                // 63 and the preset 15 below are the upper ends of their ranges; the refused cases
                // try 64 and 16.
                EXPECT_EQ(a.dutPort, 63);
                EXPECT_EQ(a.testedLane, "1");
                EXPECT_EQ(a.operation, "END_BER_TEST");
                EXPECT_EQ(a.preset, 15);
                EXPECT_TRUE(a.timeManual);
                // A negative number after an integer option is its value, although it begins with
                // a dash. By contrast "-Nf -P" is refused, because -P is an option itself.
                EXPECT_EQ(a.berLevel, -4);
                EXPECT_EQ(a.voltageTimeOffset, -7);
                EXPECT_EQ(a.fileSemaphorePath, "/x/y.txt");
            }},
        // "-L0" is the lane-0 flag; "-L 0" chooses the tested lane.
        GoodCase{"LaneFlagAgainstTestedLane",
                 {"-L0"},
                 [](const Args& a) {
                     EXPECT_TRUE(a.lane0);
                     EXPECT_EQ(a.testedLane, "All");
                 }},
        GoodCase{"TestedLaneNotTheFlag",
                 {"-L", "1"},
                 [](const Args& a) {
                     EXPECT_FALSE(a.lane1);
                     EXPECT_EQ(a.testedLane, "1");
                 }},
        GoodCase{"AttachedValues",
                 {"-Nf=Dual A", "--Pattern=SQ4", "-LAll", "-OCONTROLLER_INIT"},
                 [](const Args& a) {
                     // A value can be attached to either form with "=", which does not become part
                     // of it, or directly to a short form. "-LAll" is split that way because it is
                     // no option as a whole, whereas "-L0" is one and stays a flag.
                     EXPECT_EQ(a.ftdiName, "Dual A");
                     EXPECT_EQ(a.pattern, "SQ4");
                     EXPECT_EQ(a.testedLane, "All");
                     EXPECT_EQ(a.operation, "CONTROLLER_INIT");
                 }},
        // Integers are decimal: a leading zero does not make octal.
        GoodCase{"DecimalWithLeadingZero",
                 {"-Dp", "010", "-Pr", "+7"},
                 [](const Args& a) {
                     EXPECT_EQ(a.dutPort, 10);
                     // A leading plus sign is part of a decimal integer and is accepted.
                     EXPECT_EQ(a.preset, 7);
                 }},
        GoodCase{"RangeEnds",
                 {"-Dp", "0", "-Pr", "0", "-Wt", "0"},
                 [](const Args& a) {
                     // The lower ends: zero is a valid port, preset and wait.
                     EXPECT_EQ(a.dutPort, 0);
                     EXPECT_EQ(a.time, 0);
                 }},
        GoodCase{"RepeatedFlagChangesNothing",
                 {"-Pr", "5", "-S", "-S"},
                 [](const Args& a) {
                     // Only flags may be repeated. A second -Pr would be refused, even with the
                     // same value.
                     EXPECT_EQ(a.preset, 5);
                     EXPECT_TRUE(a.fileSemaphore);
                 }},
        GoodCase{"VersionIsJustAFlag",
                 {"-V", "-O", "CONTROLLER_INIT"},
                 [](const Args& a) {
                     // The flag does not end the parse, so the operation after it is still taken.
                     EXPECT_TRUE(a.getVersion);
                     EXPECT_EQ(a.operation, "CONTROLLER_INIT");
                 }},
        GoodCase{"OneOfEachGroup",
                 {"-QN5", "-Tt", "RXBURST", "-Wm"},
                 [](const Args& a) {
                     // One option out of each pair that excludes the other: -asv or -QN5, -O or
                     // -Tt, -Wt or -Wm. "-QN5" is also read as one option and not as a group of
                     // one-letter flags.
                     EXPECT_TRUE(a.corvaneMode);
                     EXPECT_EQ(a.test, "RXBURST");
                     EXPECT_TRUE(a.timeManual);
                 }},
        GoodCase{"GroupedOneLetterFlags",
                 {"-SPX"},
                 [](const Args& a) {
                     // "-SPX" is no option as a whole and is read as -S -P -X.
                     EXPECT_TRUE(a.fileSemaphore);
                     EXPECT_TRUE(a.debugprint);
                     EXPECT_TRUE(a.xTalk);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::vector<std::string> argv;
    const char* mentions;  // the option as the error line names it
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<BadCase> {};

// A refusal has three parts: status 2, nothing on stdout, and on stderr the usage followed by an
// error line.
TEST_P(Refused, StatusTwoWithUsageAndNamedOption) {
    const auto o = parse(GetParam().argv);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Usage: TarvexToolCLI.exe [-h] [-Nf TEXT]", 0), 0u) << o.err;
    // Cuts the usage off, since it lists the options too and would satisfy the search for the name
    // by itself. If there is no error line, find returns npos and substr throws, which fails the
    // test as well.
    const auto errorLine = o.err.substr(o.err.find("TarvexToolCLI.exe: error: "));
    EXPECT_NE(errorLine.find(GetParam().mentions), std::string::npos) << errorLine;
    EXPECT_EQ(errorLine.back(), '\n');
}

// The range cases lie one step outside: 64 against 63, 16 against 15, -1 against 0. 99999999999
// does not fit an int and must be refused, not cut down. UnknownOperation and UnknownTest give
// each option a word that belongs to the other, so the two lists of choices stay apart.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refused,
    testing::Values(
        BadCase{"UnknownOption", {"-Q"}, "-Q"}, BadCase{"StrayWord", {"-P", "RXBER"}, "RXBER"},
        BadCase{"MissingValueAtEnd", {"-Dp"}, "-Dp/--PortDUT"},
        BadCase{"OptionWhereValueBelongs", {"-Nf", "-P"}, "-Nf/--ftdiName"},
        BadCase{"NotAnInteger", {"-Dp", "one"}, "-Dp/--PortDUT"},
        BadCase{"HexIsNotDecimal", {"-Pr", "0x1"}, "-Pr/--Preset"},
        BadCase{"IntegerOverflow", {"-Mb", "99999999999"}, "-Mb/--MarginBerLevel"},
        BadCase{"PortAboveRange", {"-Dp", "64"}, "-Dp/--PortDUT"},
        BadCase{"PresetAboveRange", {"-Pr", "16"}, "-Pr/--Preset"},
        BadCase{"PresetBelowRange", {"-Pr", "-1"}, "-Pr/--Preset"},
        BadCase{"NegativeWaitTime", {"-Wt", "-1"}, "-Wt/--WaitTime"},
        BadCase{"PatternNotAChoice", {"-Pa", "PRBS8"}, "-Pa/--Pattern"},
        BadCase{"ChoicesAreCaseSensitive", {"-Pa", "prbs31"}, "-Pa/--Pattern"},
        BadCase{"TestedLaneTwo", {"-L", "2"}, "-L/--TestedLane"},
        // "None" is the default of -U but not one of its choices.
        BadCase{"DebugModeNone", {"-U", "None"}, "-U/--SbDebugMode"},
        BadCase{"UnknownOperation", {"-O", "RXBER"}, "-O/--Operation"},
        BadCase{"UnknownTest", {"--Test", "SET_RX_COMPLIANCE"}, "-Tt/--Test"},
        BadCase{"UnknownSwap", {"-Sw", "Retimer#1"}, "-Sw/--SwapLanes"},
        BadCase{"FlagWithValue", {"--Lane0=1"}, "-L0/--Lane0"},
        BadCase{"BothVariants", {"-asv", "-QN5"}, "-asv/--AshgroveMode excludes -QN5/--QN5Mode"},
        BadCase{"OperationAndTest", {"-O", "CONTROLLER_INIT", "-Tt", "RXRL"}, "--Operation"},
        BadCase{"TimedAndManualWait", {"-Wt", "5", "-Wm"}, "--WaitManual"},
        // A second value would silently replace the first test or preset.
        BadCase{"RepeatedTest", {"-Tt", "RXBER", "-Tt", "RXBURST"}, "--Test: given more than once"},
        BadCase{"RepeatedPresetSameValue", {"-Pr", "3", "--Preset", "3"}, "--Preset"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every flag of the table sets its own field, by either form, and no other.
TEST(OptionTable, EachFlagSetsOnlyItsField) {
    // Sets one flag at a time and then looks at the field of every flag, so two rows that share a
    // field, or a row that names the wrong one, show up at once.
    for (const auto& row : optionTable()) {
        if (row.kind != OptionKind::Flag) continue;
        for (const auto& form : {row.shortForm, row.longForm}) {
            const auto o = parse({form});
            ASSERT_EQ(o.status, -1) << form << ": " << o.err;
            for (const auto& other : optionTable()) {
                // Leaves out the other kinds, since std::get for a bool member would throw on
                // them.
                if (other.kind != OptionKind::Flag) continue;
                // The expected value is whether both loops are at the same row, judged by address.
                // This relies on optionTable() returning the same table each time and on both
                // loops taking its rows by reference.
                EXPECT_EQ(o.args.*std::get<bool Args::*>(*argsField(other.dest)), &other == &row)
                    << form << " -> " << other.dest;
            }
        }
    }
}

// Each row names an Args member of its kind, and its default is what a run
// gets without the option (the form shows it, the launcher may pass it).
TEST(OptionTable, RowsMatchTheirMembersAndDefaults) {
    // Parsing an empty line gives the defaults as a run sees them, which the defaults written in
    // the table are measured against.
    const Args absent = parse({}).args;
    for (const auto& row : optionTable()) {
        const auto field = argsField(row.dest);
        // The field is dereferenced below, so a row whose name matches no Args member has to stop
        // the test here.
        ASSERT_TRUE(field) << row.dest;
        switch (row.kind) {
            case OptionKind::Flag:
                EXPECT_TRUE(std::holds_alternative<bool Args::*>(*field)) << row.dest;
                EXPECT_EQ(row.defaultText, "") << row.dest;
                // Goes on with the next row of the loop, not just out of the switch: a flag has no
                // default text to parse.
                continue;
            case OptionKind::Integer:
                ASSERT_TRUE(std::holds_alternative<int Args::*>(*field)) << row.dest;
                break;
            case OptionKind::Text:
                // Only excludes the two other kinds, because a text member need not be a plain
                // string: ftdiName can also be absent.
                EXPECT_FALSE(std::holds_alternative<bool Args::*>(*field)) << row.dest;
                EXPECT_FALSE(std::holds_alternative<int Args::*>(*field)) << row.dest;
                break;
        }
        // An empty default means that there is none to pass, as for the device name.
        if (row.defaultText.empty()) continue;
        // Passes the default as if it had been typed, which also shows that it meets the row's own
        // choices and range. It uses the short form, so a row with a default needs one.
        const auto given = parse({row.shortForm, row.defaultText});
        ASSERT_EQ(given.status, -1) << row.dest << ": " << given.err;
        // The member's type differs from row to row, so the comparison is a generic lambda that
        // std::visit calls with the matching member pointer.
        std::visit([&](auto member) { EXPECT_EQ(given.args.*member, absent.*member) << row.dest; },
                   *field);
    }
}

// Every choice of every option is accepted by both forms and stored as given.
TEST(OptionTable, EveryChoiceAcceptedByBothForms) {
    for (const auto& row : optionTable()) {
        for (const auto& choice : row.choices) {
            for (const auto& form : {row.shortForm, row.longForm}) {
                const auto o = parse({form, choice});
                ASSERT_EQ(o.status, -1) << form << " " << choice << ": " << o.err;
                // An option with choices must be stored in a plain std::string member; for any
                // other type std::get throws and the test fails.
                EXPECT_EQ(o.args.*std::get<std::string Args::*>(*argsField(row.dest)), choice);
            }
        }
    }
}

// Another program's rows: one of the engine's beside its own, long-only and
// hyphenated forms among them, parsed and refused by the same rules.
const std::vector<OptionSpec>& otherRows() {
    // Built once, on the first call. Results are read by position in this list: 0 is -Dp, 1
    // --dwell, 2 --out-file, 3 --dry-run and 4 --no-dry-run. The last two share group 7 and so
    // exclude each other.
    static const std::vector<OptionSpec> rows = [] {
        std::vector<OptionSpec> r{*findOption("-Dp")};
        r.push_back({"-w", "--dwell", "dwell", OptionKind::Integer, "", {}, 1, 60000, 0, "100"});
        r.push_back({"", "--out-file", "out", OptionKind::Text, "", {}, {}, {}, 0});
        r.push_back({"", "--dry-run", "dry", OptionKind::Flag, "", {}, {}, {}, 7});
        r.push_back({"", "--no-dry-run", "wet", OptionKind::Flag, "", {}, {}, {}, 7});
        return r;
    }();
    return rows;
}

TEST(OtherRows, ValuesByRow) {
    const auto p =
        parseOptions(otherRows(), {"--dwell=+50", "--out-file", "-", "--dry-run", "-Dp", "9"});
    ASSERT_FALSE(p.refused()) << p.error;
    // The index is the row's place in the list and not its place on the command line, where -Dp
    // comes last.
    EXPECT_EQ(p.integer(0), 9);
    EXPECT_EQ(p.integer(1), 50);
    // A lone dash is a value and not an option.
    EXPECT_EQ(p.value[2], "-");
    EXPECT_TRUE(p.given(3));
    EXPECT_FALSE(p.given(4));
    Args args;
    // Moves the parsed values into the Args members that the rows name; parseOptions by itself
    // leaves Args alone.
    applyOptions(otherRows(), p, args);
    EXPECT_EQ(args.dutPort, 9);
    // Help is only reported in the result here. Printing it and leaving with status 0 is done by
    // the engine's parseCommandLine.
    EXPECT_TRUE(parseOptions(otherRows(), {"-Dp", "1", "--help"}).help);
}

TEST(OtherRows, RefusedInTheEnginesWords) {
    // The whole message is compared. A value option whose next word is another option says
    // "expected one argument", while one at the end of the line says "1 required INT missing".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--out-file", "-w", "5"}, "--out-file: expected one argument"},
        {{"--dry-run=yes"}, "--dry-run: ignored explicit argument 'yes'"},
        {{"--dry-run", "--no-dry-run"}, "--dry-run excludes --no-dry-run"},
        {{"-w", "0"}, "-w/--dwell: value 0 out of range (1...60000)"},
        {{"-Dp", "1", "--PortDUT", "1"},
         "-Dp/--PortDUT: given more than once ('1', then '1'); give it once"},
        {{"-w"}, "-w/--dwell: 1 required INT missing"},
        // The engine's rows that are not among these are unknown here.
        {{"-P"}, "The following argument was not expected: -P"},
    };
    for (const auto& [argv, error] : cases) {
        const auto p = parseOptions(otherRows(), argv);
        EXPECT_EQ(p.error, error) << argv.front();
        EXPECT_FALSE(p.help);
    }
}

// The value check the parser applies, as the plan checker calls it.
TEST(CheckValue, InTheParsersWords) {
    const OptionSpec lane = *findOption("-L");
    const OptionSpec wait = *findOption("-Wt");
    const OptionSpec port = *findOption("-Dp");
    // Has an upper limit only. With -Wt, which has a lower limit only, and -Dp, which has both,
    // each of the three range messages is covered.
    const OptionSpec atMost{"-m", "--most", "most", OptionKind::Integer, "", {}, {}, 9, 0};
    // The table keeps pointers, so the rows are named variables or entries of the option table. An
    // empty text means that the value is accepted.
    const std::vector<std::tuple<const OptionSpec*, std::string, std::string>> cases = {
        {&lane, "All", ""},
        {&lane, "all", "invalid choice: 'all' (choose from 0, 1, All)"},
        {&port, "+63", ""},
        {&port, "64", "value 64 out of range (0...63)"},
        {&port, "0x10", "invalid decimal integer value: '0x10'"},
        {&port, "-", "invalid decimal integer value: '-'"},
        {&wait, "-1", "value -1 must not be less than 0"},
        {&atMost, "10", "value 10 must not be more than 9"},
        {findOption("-Nf"), "-anything", ""},
    };
    // checkValue looks at a value by itself, without the words around it, so "-anything" passes
    // for a text option.
    for (const auto& [row, value, problem] : cases) EXPECT_EQ(checkValue(*row, value), problem) << value;
}

// Operands, aliases and the launcher's way of passing the rest on.
TEST(ParseRules, OperandsUpToTheLimit) {
    // An operand may come before the options. Without this rule the limit is zero and the first
    // stray word is refused, as the last check shows.
    const auto one = parseOptions(otherRows(), {"plan.toml", "--dwell", "5"}, {.operands = 1});
    ASSERT_FALSE(one.refused()) << one.error;
    EXPECT_EQ(one.operands, std::vector<std::string>{"plan.toml"});
    EXPECT_EQ(one.integer(1), 5);
    // The first word fills the limit and only the ones beyond it are named, in the plural form of
    // the message.
    EXPECT_EQ(parseOptions(otherRows(), {"a", "b", "c"}, {.operands = 1}).error,
              "The following arguments were not expected: b c");
    EXPECT_EQ(parseOptions(otherRows(), {"a"}).error, "The following argument was not expected: a");
}

TEST(ParseRules, AliasesAreTheRowsOtherForms) {
    std::vector<OptionSpec> rows{{"-V", "--version", "version", OptionKind::Flag, "", {}, {}, {}, 0,
                                  {}, {"-v", "--VERSION"}}};
    for (const char* form : {"-V", "--version", "-v", "--VERSION"}) {
        // All four forms fill the same row, index 0.
        const auto p = parseOptions(rows, {form});
        ASSERT_FALSE(p.refused()) << form << ": " << p.error;
        EXPECT_TRUE(p.given(0)) << form;
    }
    // Aliases count exactly as written: "--version" and "--VERSION" are listed, and this spelling
    // between them is not.
    EXPECT_TRUE(parseOptions(rows, {"--Version"}).refused());
}

TEST(ParseRules, PassingOnKeepsAllButEachRowsFirstOccurrence) {
    const std::vector<OptionSpec> rows{
        {"-cli", "", "cli", OptionKind::Flag, "", {}, {}, {}, 0},
        {"-V", "", "version", OptionKind::Flag, "", {}, {}, {}, 0, {}, {"-v"}},
        {"-n", "", "count", OptionKind::Integer, "", {}, 0, 9, 0},
    };
    const ParseRules passOn{.passOthersOn = true};
    // Traced: -O, X and -h match no row and are passed on; the first -cli is taken and the second
    // passed on. "--" is passed on too and does not end the search, since -v after it still sets
    // the version row. -n takes 3. The final -V is another form of the row that -v has already
    // filled, so it is passed on.
    const auto p = parseOptions(rows, {"-O", "X", "-cli", "-h", "-cli", "--", "-v", "-n", "3", "-V"},
                                passOn);
    ASSERT_FALSE(p.refused()) << p.error;
    EXPECT_TRUE(p.given(0));
    EXPECT_TRUE(p.given(1));
    EXPECT_EQ(p.integer(2), 3);
    // Under this rule -h belongs to the program that receives the rest.
    EXPECT_FALSE(p.help);
    // Words passed on keep their order, which the receiver needs to match "-O" with its "X".
    EXPECT_EQ(p.others, (std::vector<std::string>{"-O", "X", "-h", "-cli", "--", "-V"}));
    // Nothing else is refused, but a value of its own is checked.
    EXPECT_EQ(parseOptions(rows, {"-n", "10"}, passOn).error,
              "-n: value 10 out of range (0...9)");
    EXPECT_EQ(parseOptions(rows, {"-n"}, passOn).error, "-n: expected one argument");
    // Thrown for the rows themselves, as the empty command line shows: a row without a long form
    // is a mistake in the program, not in what the user typed. It is allowed only when the rest is
    // passed on.
    EXPECT_THROW(parseOptions(rows, {}), std::invalid_argument);  // -cli has no long form
}

TEST(Help, BothFormsPrintTheHelpAndEndWithZero) {
    for (const char* form : {"-h", "--help"}) {
        // The option before the help form is valid, and help still wins. It goes to stdout alone,
        // with status 0 and not the 2 of a refusal.
        const auto o = parse({"-Dp", "3", form});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.rfind("Usage: TarvexToolCLI.exe ", 0), 0u);
        EXPECT_NE(o.out.find("\nUSB4 Compliance Tests\n"), std::string::npos);
    }
}

// Each option on its own line, in table order, with its forms as typed and
// its help text untouched.
TEST(Help, ListsEveryOptionInOrderWithItsText) {
    const std::string help = parse({"-h"}).out;
    // Each search starts where the last help text was found, so an option printed out of table
    // order is not found and fails.
    std::size_t at = 0;
    for (const auto& row : optionTable()) {
        // The engine joins its forms with a bare comma, unlike the list from optionList, which has
        // a blank after it.
        const auto forms = help.find("  " + row.shortForm + "," + row.longForm, at);
        ASSERT_NE(forms, std::string::npos) << row.shortForm;
        const auto text = help.find(row.help, forms);
        ASSERT_NE(text, std::string::npos) << row.shortForm;
        // The line must end right after the text: the engine's help is neither wrapped nor
        // extended, however long a text is.
        EXPECT_EQ(help[text + row.help.size()], '\n') << row.shortForm;
        at = text;
    }
}

// The texts whose odd spacing and punctuation are part of the interface.
TEST(Help, IrregularTextsKeptAsTheyAre) {
    const std::string help = parse({"-h"}).out;
    // Most of these are the tails of longer texts. The newline in each pins the end of the line,
    // so nothing may follow the punctuation.
    for (const char* text : {
             "Lane Margining Voltage/Time Test  (V/T, by default:T)\n",
             "Right/Left Lane Margin for Timing Tests,  (H/L or R/L, by default:L)\n",
             "RUN_SW_LANE_MARGINING,READ_SW_MARGIN_ERR, by default:None\n",
             "ENTER_EI_TEST,TXFFE_SWAP_DETECTION, by default:None\n",
             "'ForceNoSwap' , by default: 'None')\n",
             "Set Manual Test Time(by default: Disabled)\n",
             "TestEquipment FTDI Name. Example:'Dual RS232-HS A' (None by Default)\n",
         })
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(Help, SemaphorePathNamesTheDefaultInForce) {
    const std::string help = parse({"-h"}).out;
#ifdef _WIN32
    EXPECT_NE(help.find("Set File Semaphore path.(default is 'c:\\temp\\semaphore.txt')\n"),
              std::string::npos);
#else
    // 14 is the length of "/semaphore.txt", so this compares the end of the path. The folder
    // before it is left to defaultSemaphorePath(), and the help has to show the same full path.
    EXPECT_EQ(defaultSemaphorePath().substr(defaultSemaphorePath().size() - 14), "/semaphore.txt");
    EXPECT_NE(help.find("Set File Semaphore path.(default is '" + defaultSemaphorePath() + "')\n"),
              std::string::npos);
#endif
}

}  // namespace
}  // namespace tarvex
