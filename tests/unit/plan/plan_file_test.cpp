// Reading, checking and expanding plan files: what a plan turns into, and
// every refusal with the line it names.
#include <gtest/gtest.h>

#include <chrono>

#include "plan_file.h"

namespace tarvex::plan {
namespace {

const char* const kHeader = R"(plan = "p"
[defaults]
PortDUT = 0
Gen3 = true
)";

LoadResult load(const std::string& steps) { return parsePlan(kHeader + steps, "p.toml"); }

TEST(Expansion, MatrixInOrderWithPlaceholdersInNameAndOptions) {
    const auto r = load(R"(
[[steps]]
name = "RX {dut} lane {lane}"
test = "RXBER"
for_each = { lane = [0, 1], dut = ["Router", "All"] }
options = { TestedLane = "{lane}", DutType = "{dut}", Lane0 = true, WaitTime = 2 }
limits = { ERRCTR = { max = 0 } }
)");
    ASSERT_TRUE(r.plan) << r.error;
    const auto& steps = r.plan->steps;
    // Has to stop the test on a mismatch, as the loop below reads four steps.
    ASSERT_EQ(steps.size(), 4u);
    // The first key of for_each changes slowest and the last fastest: lane 0 goes through both
    // values of dut before lane 1 starts.
    const char* names[] = {"RX Router lane 0", "RX All lane 0", "RX Router lane 1",
                           "RX All lane 1"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(steps[i].index, i);
        EXPECT_EQ(steps[i].name, names[i]);
        EXPECT_EQ(steps[i].line, 6u);
    }
    // Defaults merged in, in the option table's order, flags without values.
    EXPECT_EQ(steps[1].args, (std::vector<std::string>{"-Dp", "0", "-L0", "-L", "0", "-G3", "-D",
                                                       "All", "-Wt", "2", "-Tt", "RXBER"}));
    // The context keeps the type from the matrix, so lane is the number 1 and would not equal the
    // text "1". An option is read back as text, as the next check shows.
    EXPECT_EQ(steps[2].context, (nlohmann::json{{"lane", 1}, {"dut", "Router"}}));
    EXPECT_EQ(steps[3].option("TestedLane"), "1");
    ASSERT_EQ(steps[0].limits.size(), 1u);
    EXPECT_EQ(steps[0].limits[0].max, 0.0);
    // A bound that was not written stays unset; a zero in its place would be a limit of its own.
    EXPECT_FALSE(steps[0].limits[0].min);
}

// One step of each kind, in the order operation, test, operator, scan. The checks go by index, so
// a step added in between shifts them.
TEST(Expansion, StepKinds) {
    const auto r = load(R"(
[[steps]]
operation = "READ_LANE_MARGIN_CAP"
options = { TestedLane = 0, Gen3 = false }
[[steps]]
name = "TX"
test = "TX"
presets = [3, 7]
options = { TestedLane = 0, TxModificationEnable = true, DutType = "Receptacle" }
[[steps]]
operator = "Connect the BERT to lane {l}"
for_each = { l = [1] }
[[steps]]
scan = { kinds = "voltage", dwell_ms = 5, hw = true }
options = { DutType = "All" }
limits = { voltage_mv = { min = 30 } }
)");
    ASSERT_TRUE(r.plan) << r.error;
    const auto& s = r.plan->steps;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].kind, StepKind::Operation);
    // With no name given, the step is called after its operation.
    EXPECT_EQ(s[0].name, "READ_LANE_MARGIN_CAP");
    // Gen3 = false in the step overrides the default of true, and a flag that is off is left out
    // altogether, so there is no "-G3".
    EXPECT_EQ(s[0].args, (std::vector<std::string>{"-Dp", "0", "-L", "0", "-O",
                                                   "READ_LANE_MARGIN_CAP"}));
    // The first preset goes in as Preset; the loop takes the rest.
    EXPECT_EQ(s[1].option("Preset"), "3");
    // The list stays whole: 3 is still in it although it was also passed as Preset.
    EXPECT_EQ(s[1].presets, (std::vector<int>{3, 7}));
    // Only the step that waits for a partner runs in semaphore mode.
    EXPECT_FALSE(s[0].partner);
    EXPECT_TRUE(s[1].partner);
    EXPECT_FALSE(s[3].partner);
    EXPECT_EQ(s[2].kind, StepKind::Operator);
    EXPECT_EQ(s[2].operatorText, "Connect the BERT to lane 1");
    // An operator step without a name is called by its text, after the placeholder has been
    // filled.
    EXPECT_EQ(s[2].name, "Connect the BERT to lane 1");
    EXPECT_TRUE(s[2].args.empty());
    EXPECT_EQ(s[3].kind, StepKind::Scan);
    // The default Gen3 does come through here, unlike in the first step. The scan's own keys
    // follow the shared options: dwell_ms = 5 turns into "--dwell 5" and hw = true into a bare
    // "--hw". Its limits are not passed on.
    EXPECT_EQ(s[3].args, (std::vector<std::string>{"-Dp", "0", "-D", "All", "-G3", "--kinds",
                                                   "voltage", "--dwell", "5", "--hw"}));
}

// Semaphore mode for exactly the steps that may wait for a partner: by
// their test or operation, or by an option that makes any run wait.
TEST(Expansion, PartnerWhereTheEngineMayWait) {
    const auto r = load(R"(
[[steps]]
test = "RXBER"
options = { TestedLane = 0 }
[[steps]]
test = "RXBER"
options = { TestedLane = 0, WaitManual = true }
[[steps]]
test = "RXFREQVAR"
options = { TestedLane = 0 }
[[steps]]
operation = "CONTROLLER_INIT"
options = { StopExitOnError = true }
[[steps]]
operation = "SET_RX_COMPLIANCE"
options = { TestedLane = 0, DutType = "TxFrequencyVariation" }
[[steps]]
test = "TXFREQVARTRAIN"
presets = [2, 5]
options = { TestedLane = 0, TxModificationEnable = true, DutType = "All" }
)");
    ASSERT_TRUE(r.plan) << r.error;
    std::vector<bool> partner;
    for (const auto& s : r.plan->steps) partner.push_back(s.partner);
    // The first two steps run the same test and differ only in WaitManual, which is what turns
    // false into true. The others wait because of what they run or because of an option of theirs.
    EXPECT_EQ(partner, (std::vector<bool>{false, true, true, true, true, true}));
    // As with TX, the first entry of presets is also the Preset the run starts with.
    EXPECT_EQ(r.plan->steps[5].option("Preset"), "2");
}

TEST(Expansion, APromptHookFollowsEveryEngineStep) {
    // The same plain RXBER step needs no partner in the test above; here the prompt hook alone
    // makes it one.
    const auto r = parsePlan(std::string(kHeader) + R"([hooks]
prompt = ["answer"]
[[steps]]
test = "RXBER"
options = { TestedLane = 1 }
)", "p.toml");
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_TRUE(r.plan->steps[0].partner);
}

// The text is a whole file and not just a step, because some cases are wrong at the top of the
// plan, in its defaults or in its hooks.
struct BadPlan {
    const char* name;
    std::string text;  // whole file
    std::string fragment;
    int line;  // 0: not checked
};
// Shows a failing case by its name; GoogleTest would otherwise print the struct's bytes.
void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.name; }

std::string withStep(const std::string& step) { return kHeader + std::string("[[steps]]\n") + step; }

class Refused : public testing::TestWithParam<BadPlan> {};

TEST_P(Refused, NamingFileLineAndStep) {
    const auto& c = GetParam();
    const auto r = parsePlan(c.text, "p.toml");
    // An accepted plan ends the case here, since the checks below need a message.
    ASSERT_FALSE(r.plan) << "accepted";
    // The message is streamed on failure because a fragment that is not found says nothing about
    // what came instead.
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    if (c.line) {
        EXPECT_EQ(r.error.rfind("p.toml:" + std::to_string(c.line) + ":", 0), 0u) << r.error;
    }
}

// Line 5 is the first line of the step after the header's four.
INSTANTIATE_TEST_SUITE_P(
    Plans, Refused,
    testing::Values(
        BadPlan{"TomlSyntax", withStep("test = \"RXBER\nx = 1\n"), "p.toml:6:", 6},
        BadPlan{"UnknownStepKey", withStep("test = \"RXBER\"\nlimts = {}\n"),
                "step 1 \"RXBER\": unknown key 'limts'", 7},
        BadPlan{"UnknownTopKey", "plan = \"p\"\nstop_on_fial = true\n[[steps]]\ntest = \"RXBER\"\n",
                "unknown key 'stop_on_fial' at the top of the plan", 2},
        BadPlan{"UnknownOption",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, Pattrn = \"PRBS7\" }\n"),
                "unknown option 'Pattrn'", 7},
        BadPlan{"UnknownDefault", std::string(kHeader) + "Lane3 = true\n" + "[[steps]]\n" +
                                      "test = \"RXBER\"\n",
                "defaults: unknown option 'Lane3'", 5},
        BadPlan{"BadChoice",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, Pattern = \"PRBS8\" }\n"),
                "Pattern: invalid choice: 'PRBS8'", 7},
        BadPlan{"OutOfRange", withStep("test = \"TX\"\noptions = { TestedLane = 0, Preset = 16 }\n"),
                "Preset: value 16 out of range (0...15)", 7},
        BadPlan{"FlagNotBool", withStep("test = \"RXBER\"\noptions = { TestedLane = 0, Lane0 = 1 }\n"),
                "Lane0: expected true or false, not an integer", 7},
        BadPlan{"IntegerAsBool",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, WaitTime = true }\n"),
                "WaitTime: expected an integer", 7},
        BadPlan{"WrongTypeOfOptions", withStep("test = \"RXBER\"\noptions = 3\n"),
                "options: expected a table, not an integer", 7},
        BadPlan{"UnknownTest", withStep("test = \"RXBRE\"\n"), "test: invalid choice: 'RXBRE'", 6},
        BadPlan{"NoKind", withStep("name = \"x\"\n"), "step 1 \"x\": the step has none of", 5},
        BadPlan{"TwoKinds", withStep("test = \"RXBER\"\noperation = \"CONTROLLER_INIT\"\n"),
                "more than one of", 5},
        BadPlan{"EmptyMatrix",
                withStep("test = \"RXBER\"\nfor_each = { lane = [] }\noptions = { TestedLane = 0 }\n"),
                "for_each.lane: the matrix is empty", 7},
        BadPlan{"PlaceholderWithoutValue",
                withStep("name = \"lane\"\ntest = \"RXBER\"\noptions = { TestedLane = \"{lan}\" }\n"),
                "step 1 \"lane\": TestedLane: placeholder {lan} has no value", 8},
        BadPlan{"PlaceholderInName", withStep("name = \"lane {x}\"\ntest = \"RXBER\"\n"),
                "name: placeholder {x} has no value", 6},
        BadPlan{"LanelessOperation", withStep("operation = \"SET_RX_COMPLIANCE\"\n"),
                "the engine would refuse the step: SET_RX_COMPLIANCE operation doesn't support All "
                "lanes",
                5},
        BadPlan{"ExclusiveOptions",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, WaitManual = true, WaitTime = 3 }\n"),
                "the engine would refuse the step", 5},
        BadPlan{"RunnerOwnedOption",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, FileSemaphorePath = \"x\" }\n"),
                "FileSemaphorePath is set by the plan runner itself", 7},
        BadPlan{"PresetsWithoutModification",
                withStep("test = \"TX\"\npresets = [1]\noptions = { TestedLane = 0, DutType = \"All\" }\n"),
                "presets: the engine's preset loop needs TxModificationEnable = true", 7},
        BadPlan{"PresetsOnRouter",
                withStep("test = \"TX\"\npresets = [1]\noptions = { TestedLane = 0, "
                         "TxModificationEnable = true }\n"),
                "DutType is Router", 7},
        BadPlan{"PresetOutOfRange",
                withStep("test = \"TX\"\npresets = [1, 16]\noptions = { TestedLane = 0 }\n"),
                "presets: expected presets 0 to 15", 7},
        BadPlan{"LimitWithoutBounds", withStep("test = \"RXBER\"\nlimits = { ERRCTR = {} }\n"
                                               "options = { TestedLane = 0 }\n"),
                "limits.ERRCTR: give min, max or both", 7},
        BadPlan{"LimitTypo", withStep("test = \"RXBER\"\nlimits = { ERRCTR = { mx = 0 } }\n"),
                "step 1 \"RXBER\": unknown key 'mx' in limits.ERRCTR", 7},
        BadPlan{"LimitNotNumber", withStep("test = \"RXBER\"\nlimits = { ERRCTR = { max = \"0\" } }\n"),
                "limits.ERRCTR.max: expected a number, not a string", 7},
        BadPlan{"ScanLimitKey", withStep("scan = {}\nlimits = { margin = { min = 1 } }\n"),
                "a scan's limits are voltage_mv and timing_ui", 7},
        BadPlan{"ScanBadKind", withStep("scan = { kinds = \"eye\" }\n"),
                "step 1 \"scan\": scan.kinds: invalid choice: 'eye'", 6},
        // The scan's keys are tarvex-margin's settings, named and ranged by its rows.
        BadPlan{"ScanUnknownKey", withStep("scan = { dwell = 5 }\n"),
                "unknown key 'dwell' in scan (known: kinds, sides, dwell_ms, error_limit, "
                "optional_range, hw)",
                6},
        BadPlan{"ScanDwellOutOfRange", withStep("scan = { dwell_ms = 0 }\n"),
                "scan.dwell_ms: value 0 out of range (1...60000)", 6},
        BadPlan{"ScanFlagNotBool", withStep("scan = { hw = \"yes\" }\n"),
                "scan.hw: expected true or false, not a string", 6},
        BadPlan{"NegativeWait",
                withStep("test = \"RXBER\"\noptions = { TestedLane = 0, WaitTime = -1 }\n"),
                "WaitTime: value -1 must not be less than 0", 7},
        BadPlan{"PresetsWithoutPresetLoop",
                withStep("test = \"RXBER\"\npresets = [1]\noptions = { TestedLane = 0, "
                         "TxModificationEnable = true, DutType = \"All\" }\n"),
                "presets: only TX, TXFREQVARTRAIN and SET_TX_COMPLIANCE run the preset loop", 7},
        BadPlan{"ScanEngineOnlyOption", withStep("scan = {}\noptions = { Pattern = \"PRBS7\" }\n"),
                "option Pattern does not apply to a scan", 7},
        BadPlan{"HookNotArgv", std::string(kHeader) + "[hooks]\nmeasure = \"scope.py\"\n",
                "hooks.measure: expected an array of strings", 6},
        BadPlan{"HookTimeout", std::string(kHeader) + "[hooks]\ntimeout_s = 0\n",
                "hooks.timeout_s", 6},
        BadPlan{"NoSteps", std::string(kHeader), "the plan has no steps", 0},
        BadPlan{"NoName", "[[steps]]\ntest = \"RXBER\"\n", "the plan has no name", 0},
        BadPlan{"OperatorWithOptions", withStep("operator = \"go\"\noptions = { TestedLane = 0 }\n"),
                "options: an operator step runs nothing", 7}),
    [](const testing::TestParamInfo<BadPlan>& i) { return std::string(i.param.name); });

// The pattern has to cover the whole text. A star takes any number of characters, none included,
// so "*" matches an empty text, and in the first check it stands for " BER ". A question mark
// takes exactly one, which is why "lane ?" matches "lane 0" but not "lane 10".
TEST(Glob, StarsAndQuestionMarks) {
    EXPECT_TRUE(globMatch("RX*lane 1", "RX BER lane 1"));
    EXPECT_TRUE(globMatch("*", ""));
    EXPECT_TRUE(globMatch("TX presets lane ?", "TX presets lane 0"));
    EXPECT_FALSE(globMatch("RX*", "TX presets"));
    EXPECT_FALSE(globMatch("lane ?", "lane 10"));
}

}  // namespace
}  // namespace tarvex::plan
