// "Add this test to a plan" without a window: the form's command line, for
// forms set up as a user sets them, written as a step that the plan reader
// takes and expands back into the same engine options; new and existing
// plan files; what makes no step.
#include "plan/plan_step_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "form/form_state.h"
#include "plan_file.h"

namespace {

namespace fs = std::filesystem;
using form::Field;

// A fresh form after the user's "pick Field=choice" and "click Field" steps.
std::vector<std::string> formArguments(bool full, const std::vector<std::string>& steps) {
    // The third constructor argument is left empty in every case here; start() runs once, before
    // the first step touches a field.
    form::FormState state(full, "/opt/Tarvex Tool/TarvexToolCLI", "");
    state.start();
    for (const std::string& step : steps) {
        // The field name lies between the first blank and the first equals sign. For "pick
        // Test=Receiver BER" those are at 4 and 9, so the name is the 4 characters from 5, "Test";
        // blanks in the value do no harm. A click has no equals sign, and the rest of the step is
        // the name.
        const auto blank = step.find(' ');
        const auto equals = step.find('=');
        const form::FieldRow* row = form::findField(step.substr(blank + 1, equals == std::string::npos
                                                                              ? std::string::npos
                                                                              : equals - blank - 1));
        // ADD_FAILURE and not a fatal assertion, which GoogleTest allows only in functions
        // returning void. The test is marked as failed and the next line skips the step, so the
        // null row is not dereferenced.
        if (!row) ADD_FAILURE() << "no field in " << step;
        if (!row) continue;
        const auto& holder = state.holder(row->field);
        if (step.rfind("pick ", 0) == 0) {
            const std::string value = step.substr(equals + 1);
            // A field that holds a number must be set with one, so the text picked for it has to
            // parse as a whole number.
            if (holder->holdsNumber())
                holder->set(*parse_whole_number(value));
            else
                holder->set(value);
        } else {
            // A click flips what the form shows as ticked at that moment, so its effect depends on
            // the steps before it.
            holder->set(!state.ticked(row->field));
        }
        // Reported after each step, not once at the end, so that a later step meets the form as
        // the earlier choices left it: Operation is picked after ToolUsageMode.
        state.userChanged(row->field);
    }
    return state.arguments();
}

// What the engine makes of a command line: each given option and its value,
// in the option table's order (the plan writes its arguments in that order,
// the form in the order its rules put them on).
std::vector<std::string> engineOptions(const std::vector<std::string>& args) {
    // The parse result is indexed like this table: given(i) and value[i] belong to rows[i], so
    // both must come from the same table.
    const auto& rows = tarvex::optionTable();
    const tarvex::ParsedOptions parsed = tarvex::parseOptions(rows, args);
    EXPECT_FALSE(parsed.refused()) << parsed.error;
    std::vector<std::string> out;
    // Short and long spellings come out alike: "-L 1" gives "--TestedLane=1". A refused command
    // line has already failed the test above and gives an empty list.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!parsed.refused() && parsed.given(i))
            out.push_back(rows[i].longForm + "=" + parsed.value[i]);
    return out;
}

std::string readText(const fs::path& p) {
    // Binary, so that line ends are compared as they stand in the file on every platform.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One set-up of the form and what its step must say. The steps are replayed in order by
// formArguments.
struct FormCase {
    const char* name;
    bool full;
    std::vector<std::string> steps;
    // Also the TOML key that the step must use for what it runs.
    const char* kind;     // "test" or "operation"
    const char* stepName;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ReadsBack : public testing::TestWithParam<FormCase> {};

// The round trip: form to arguments, arguments to TOML, TOML through the plan reader back to
// arguments. Both ends then go through engineOptions, so a difference in order or spelling does
// not count, while a lost or changed value does.
TEST_P(ReadsBack, AsTheFormsCommandLine) {
    const FormCase& c = GetParam();
    const std::vector<std::string> args = formArguments(c.full, c.steps);
    const plan_step::StepText step = plan_step::stepFromArguments(args);
    ASSERT_EQ(step.error, "");
    // The leading newline ties the key to the start of a line, so the same words inside a comment
    // or a value do not match.
    EXPECT_NE(step.toml.find(std::string("\n") + c.kind + " = "), std::string::npos) << step.toml;
    EXPECT_NE(step.toml.find("# Once per lane: for_each = { lane = [0, 1] }"), std::string::npos);

    // The plan's name has to stand before the step: in TOML a key after a [[steps]] header belongs
    // to that step.
    const tarvex::plan::LoadResult loaded =
        tarvex::plan::parsePlan("plan = \"From the window\"\n\n" + step.toml, "plan.toml");
    ASSERT_TRUE(loaded.plan) << loaded.error << "\n" << step.toml;
    ASSERT_EQ(loaded.plan->steps.size(), 1u);  // the matrix stays a comment
    const tarvex::plan::Step& read = loaded.plan->steps[0];
    EXPECT_EQ(read.name, c.stepName);
    // The same engine options, but those the runner adds itself.
    std::vector<std::string> expected = engineOptions(args);
    // The prefix takes out FileSemaphore and FileSemaphorePath alike, which the step leaves to the
    // runner. The order of the rest is kept, as the comparison of the lists needs.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& o) { return o.rfind("--FileSemaphore", 0) == 0; }),
                   expected.end());
    EXPECT_EQ(engineOptions(read.args), expected) << step.toml;
}

// OperationWithModification picks no operation, so SET_TX_COMPLIANCE is the form's own first
// choice; likewise the last case picks no lane and expects lane 0. Case names become part of the
// test names, where GoogleTest takes letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PlanStep, ReadsBack,
    testing::Values(
        FormCase{"ReceiverBerLane1", false, {"pick Test=Receiver BER", "pick TestedLane=1"}, "test",
                 "RXBER lane 1"},
        FormCase{"TotalJitterPattern", false, {"pick Test=Transmitter Total Jitter", "pick Pattern=SQ2"},
                 "test", "TX"},
        FormCase{"OperationWithModification", false,
                 {"pick ToolUsageMode=Operations", "click PresetModification"}, "operation",
                 "SET_TX_COMPLIANCE"},
        FormCase{"HardwareMargining", false,
                 {"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING"}, "operation",
                 "RUN_HW_LANE_MARGINING"},
        FormCase{"FullModeSemaphoreLeftToTheRunner", true,
                 {"pick Test=Receiver BER", "click FileSemaphore"}, "test", "RXBER lane 0"}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(PlanStep, OptionsByLongNameAndValueType) {
    const plan_step::StepText step = plan_step::stepFromArguments(
        {"-Dp", "0", "-L0", "-L", "1", "-Tt", "RXBER", "-Pa", "PRBS31", "-Wt", "10", "-S", "-Sp", "/tmp/s"});
    ASSERT_EQ(step.error, "");
    // The value's type decides how it is written: PortDUT and WaitTime are bare numbers, Lane0 is
    // a flag and becomes true, and TestedLane stays a quoted string although it is a digit. The
    // test itself moves out of the options into its own key, and the lane also goes into the name.
    EXPECT_NE(step.toml.find("[[steps]]\nname = \"RXBER lane 1\"\ntest = \"RXBER\"\n"
                             "options = { PortDUT = 0, Lane0 = true, TestedLane = \"1\", Pattern = \"PRBS31\", "
                             "WaitTime = 10 }\n"),
              std::string::npos)
        << step.toml;
    EXPECT_NE(step.toml.find("# Left out, the plan runner sets them: FileSemaphore FileSemaphorePath"),
              std::string::npos);
}

TEST(PlanStep, WhatMakesNoStep) {
    // These options parse, but none of them says what to run.
    EXPECT_NE(plan_step::stepFromArguments({"-Dp", "0", "-G3"}).error.find("no test or operation"),
              std::string::npos);
    // An option the engine does not know: the error says so and the text stays empty, so nothing
    // can be added to a plan by mistake.
    const plan_step::StepText refused = plan_step::stepFromArguments({"-Tt", "RXBER", "--NoSuchOption"});
    EXPECT_EQ(refused.toml, "");
    EXPECT_NE(refused.error.find("would refuse"), std::string::npos);
}

TEST(PlanStep, TomlStringEscapes) {
    EXPECT_EQ(plan_step::tomlString("a \"b\" \\c\n\x01"), "\"a \\\"b\\\" \\\\c\\n\\u0001\"");
    // Through the plan reader: the name comes back as it was.
    const std::string odd = "C:\\temp\\\"x\"\tend";
    const auto loaded = tarvex::plan::parsePlan(
        "plan = " + plan_step::tomlString(odd) + "\n[[steps]]\noperator = \"x\"\n", "p.toml");
    ASSERT_TRUE(loaded.plan) << loaded.error;
    EXPECT_EQ(loaded.plan->name, odd);
}

class PlanFile : public testing::Test {
protected:
    void SetUp() override {
        // A folder named after the running test keeps tests apart when they run at the same time;
        // whatever an earlier broken run left there is removed first.
        dir_ = fs::temp_directory_path() /
               ("tarvex_plan_step_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_F(PlanFile, NewThenAppendedEachStepRead) {
    const fs::path file = dir_ / "bench session.toml";
    const auto ber = plan_step::stepFromArguments(formArguments(false, {"pick Test=Receiver BER"}));
    const auto op = plan_step::stepFromArguments(formArguments(false, {"pick ToolUsageMode=Operations"}));
    // An empty string means success. It is asserted because the second step must meet a file that
    // already exists.
    ASSERT_EQ(plan_step::addStepToPlanFile(file, ber.toml), "");
    // A new file gets its plan name from the file name without the extension, and rfind at
    // position 0 checks how the text begins.
    EXPECT_EQ(readText(file).rfind("plan = \"bench session\"\n\n[[steps]]\n", 0), 0u);
    ASSERT_EQ(plan_step::addStepToPlanFile(file, op.toml), "");
    const auto loaded = tarvex::plan::loadPlan(file);
    ASSERT_TRUE(loaded.plan) << loaded.error << readText(file);
    ASSERT_EQ(loaded.plan->steps.size(), 2u);
    EXPECT_EQ(loaded.plan->name, "bench session");
    EXPECT_EQ(loaded.plan->steps[0].run, "RXBER");
    EXPECT_EQ(loaded.plan->steps[1].run, "SET_TX_COMPLIANCE");
    // No partly written neighbour of the plan file may be left once both steps are in.
    EXPECT_FALSE(fs::exists(dir_ / "bench session.toml.part"));
}

TEST_F(PlanFile, AppendedToAFileWithoutAFinalNewlineKeepsItsDefaults) {
    const fs::path file = dir_ / "lab.toml";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // step is added. Without a newline put in between, the step's header would run on from
    // "WaitTime = 3" and the file would no longer parse.
    std::ofstream(file, std::ios::binary) << "plan = \"Lab\"\n[defaults]\nWaitTime = 3";
    // No wait time is given here, so the 3 read back below can only come from the file's defaults.
    const auto ber = plan_step::stepFromArguments({"-Dp", "0", "-L0", "-L1", "-L", "0", "-G3", "-Tt", "RXBER"});
    ASSERT_EQ(plan_step::addStepToPlanFile(file, ber.toml), "");
    const auto loaded = tarvex::plan::loadPlan(file);
    ASSERT_TRUE(loaded.plan) << loaded.error << readText(file);
    EXPECT_EQ(loaded.plan->steps[0].option("WaitTime"), "3");
}

TEST_F(PlanFile, UnwritableFolderIsAReason) {
    // The parent folder does not exist, and the failure must come back as text, not as an
    // exception.
    EXPECT_NE(plan_step::addStepToPlanFile(dir_ / "missing" / "p.toml", "[[steps]]\n"), "");
}

}  // namespace
