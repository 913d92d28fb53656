// Run again: a recorded command line loaded into a form gives that command
// line back word for word. The lines are the ones the form itself writes in
// its own cases (form_cases.h), loaded into a fresh form and into one the
// user had left elsewhere; the refusals say why and leave the form alone.
#include "form/form_from_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "form_cases.h"

using form::Field;
using form::FormState;

namespace {

const std::string kEngine = "/opt/Tarvex Tool/TarvexToolCLI";

// A case's steps as the window's elements take them (form_state_test.cpp
// checks them against the window); false for a step the form refuses.
bool take(FormState& state, const std::string& step) {
    const auto blank = step.find(' ');
    const std::string verb = step.substr(0, blank);
    const std::string rest = step.substr(blank + 1);
    const auto equals = rest.find('=');
    const form::FieldRow* row = form::findField(rest.substr(0, equals));
    if (!row) return false;
    const std::string value = equals == std::string::npos ? "" : rest.substr(equals + 1);
    const auto& holder = state.holder(row->field);
    if (verb == "pick") {
        if (holder->holdsNumber())
            holder->set(*parse_whole_number(value));
        else
            holder->set(value);
        state.userChanged(row->field);
    } else if (verb == "click") {
        holder->set(!state.ticked(row->field));
        state.userChanged(row->field);
    } else {
        state.userEntered(row->field, value);
    }
    return true;
}

struct Form {
    Form(bool full, const std::string& vendor, const std::vector<std::string>& steps = {})
        : state(full, kEngine, vendor) {
        state.start();
        for (const std::string& step : steps) EXPECT_TRUE(take(state, step)) << step;
    }
    FormState state;
};

std::string caseName(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// Lines the form writes that no run can repeat: the form reaches them only
// through a path its rules keep no trace of (a field left shown by another
// operation), or the engine refuses them.
const std::map<std::string, std::string> kRefused = {
    {"either stays shown in another operation", "Margin is not offered for the operation SET_TX_COMPLIANCE"},
    {"either stays shown in tests mode", "Margin is not offered for the test Transmitter Equalization"},
    {"port 64", "the engine refuses this command line: -Dp/--PortDUT: value 64 out of range"},
};

class Reloaded : public ::testing::TestWithParam<form_cases::Case> {};

TEST_P(Reloaded, GivesTheSameCommandLine) {
    const form_cases::Case& c = GetParam();
    Form written(c.full, c.vendor, c.steps);
    const std::vector<std::string> arguments = written.state.arguments();

    // Into a fresh form, and into one left in Operations mode on one lane
    // with another port.
    for (const std::vector<std::string>& before :
         {std::vector<std::string>{},
          std::vector<std::string>{"pick ToolUsageMode=Operations", "pick Link=Single Lane", "type TestedPort=7"}}) {
        Form loaded(c.full, c.vendor, before);
        const std::vector<std::string> previous = loaded.state.arguments();
        const std::string why = form::loadArguments(loaded.state, arguments);
        if (const auto refused = kRefused.find(c.name); refused != kRefused.end()) {
            EXPECT_NE(why.find(refused->second), std::string::npos) << why;
            EXPECT_EQ(loaded.state.arguments(), previous);
            continue;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(loaded.state.arguments(), arguments);
        EXPECT_EQ(loaded.state.commandBoxText(), written.state.commandBoxText());
    }
}

INSTANTIATE_TEST_SUITE_P(FormCases, Reloaded, ::testing::ValuesIn(form_cases::commandLines()),
                         [](const auto& info) { return caseName(info.param.name); });

struct Refusal {
    std::string name;
    bool full;
    std::string vendor;
    std::vector<std::string> arguments;
    std::string reason;  // a part of it
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const auto end = line.find(' ', at);
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The start's command line with its program name off.
std::vector<std::string> startWith(const std::string& from, const std::string& to) {
    return words(form_cases::replaced(form_cases::kStart, from, to).substr(18));
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, SaysWhyAndLeavesTheForm) {
    const Refusal& r = GetParam();
    Form loaded(r.full, r.vendor, {"pick Test=Receiver BER"});
    const std::vector<std::string> before = loaded.state.arguments();
    const std::string why = form::loadArguments(loaded.state, r.arguments);
    EXPECT_NE(why.find(r.reason), std::string::npos) << why;
    EXPECT_EQ(loaded.state.arguments(), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::Values(
    Refusal{"unknown_option", false, "", startWith("-D Receptacle", "-D Receptacle -Zz"), "the engine refuses this command line"},
    Refusal{"value_the_engine_refuses", false, "", startWith("-Pa SQ128", "-Pa PRBS99"), "the engine refuses this command line"},
    Refusal{"help", false, "", {"-h"}, "a help request"},
    Refusal{"long_form", false, "", startWith("-Tt TX", "--Test TX"), "--Test is written in a form the window does not use (it writes -Tt)"},
    Refusal{"no_field", false, "", startWith("-D Receptacle", "-D Receptacle -Ex"), "the form has no field for -Ex"},
    Refusal{"value_not_offered", false, "", words("-Dp 0 -L0 -L1 -L All -G3 -U Disabled -Pa SLOS1 -D Router -O SET_TX_COMPLIANCE"), "Pattern does not offer SLOS1 for the operation SET_TX_COMPLIANCE"},
    Refusal{"value_fixed_by_the_test", false, "", startWith("-Pa SQ128", "-Pa PRBS7"), "Pattern is fixed at SQ128 for the test Transmitter Equalization"},
    Refusal{"field_not_shown_for_the_test", false, "", startWith("-D Receptacle", "-D Receptacle -Wt 20"), "Time(sec) is not offered for the test"},
    Refusal{"settings_outside_full_mode", false, "", startWith("-U Disabled", "-U Full"), "SB Debug Mode is in the Settings frame, shown in full mode (-debug) only"},
    Refusal{"always_sent", false, "", startWith("-Pa SQ128 ", ""), "the form always sends -Pa"},
    Refusal{"order_the_rules_never_give", false, "", startWith("-Dp 0 -L0  -L1  -L All", "-L All -L0  -L1  -Dp 0"), "the form writes these options in another order: -Dp 0 -L0 -L1 -L All"},
    Refusal{"vendor_mode_run_in_normal_window", false, "", words("-asv -Dp 0 -L0 -L1 -L All -G3 -U Disabled -Pa SQ128 -Tt TX -M -Pr 0 -De -Ps -D Receptacle"), "the run was made in -asv mode; this window runs in no vendor mode"},
    Refusal{"normal_run_in_vendor_window", false, "-QN5", startWith("-Dp 0", "-Dp 0"), "the run was made outside a vendor mode; this window runs in -QN5 mode"},
    Refusal{"neither_test_nor_operation", false, "", {"-D", "Router"}, "names neither a test (-Tt) nor an operation (-O)"},
    Refusal{"unknown_test_code", false, "", startWith("-Tt TX", "-Tt TXFOO"), "invalid choice: 'TXFOO'"},
    Refusal{"unknown_operation", false, "", words("-Dp 0 -L0 -L1 -L All -G3 -U Disabled -D Router -O NOT_AN_OPERATION"), "invalid choice: 'NOT_AN_OPERATION'"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

}  // namespace
