// The form rules without a window: FormState driven as the window's
// elements drive it (a pick sets the value, then the rule; typing sets what
// reads as a value, then the rule when the field is left), on the cases the
// window suite shares (form_cases.h). Besides each case's command line and
// fields, every case checks that Clear gives back the fresh form and that
// the Listener told of every change the window has to mirror.
#include "form/form_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "form_cases.h"

using form::Display;
using form::Field;
using form::FormState;

namespace {

const std::string kEngine = "/opt/Tarvex Tool/TarvexToolCLI";

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

// Drives one FormState as the window's elements do, and keeps a mirror of
// it built from the Listener's calls alone.
class Driver {
public:
    Driver(bool full, const std::string& vendor) : full_(full), state(full, kEngine, vendor) {
        FormState::Listener listener;
        listener.displayChanged = [this](Field field) {
            mirror_[field].display = state.display(field);
        };
        listener.choicesChanged = [this](Field field) {
            mirror_[field].choices = state.choices(field);
        };
        listener.captionChanged = [this](Field field) {
            mirror_[field].caption = state.caption(field);
        };
        listener.commandChanged = [this] { mirrorCommand_ = state.commandBoxText(); };
        for (const form::FieldRow& row : form::fieldRows())
            mirror_[row.field] = {Display::Editable, row.choices, std::string(row.caption)};
        state.setListener(std::move(listener));
        state.start();
    }

    static Field field(const std::string& name) {
        const form::FieldRow* row = form::findField(name);
        if (!row) throw std::invalid_argument("unknown field " + name);
        return row->field;
    }

    // On screen: the Settings frame shows in full mode only.
    bool onScreen(Field f) const { return full_ || form::row(f).frame != form::Frame::Settings; }
    bool usable(Field f) const { return onScreen(f) && state.shown(f); }

    // "pick Field=choice", "click Field", "type Field=text"; false when the
    // field is not there for the user or does not offer the choice.
    bool run(const std::string& step) {
        const auto blank = step.find(' ');
        const std::string verb = step.substr(0, blank);
        const std::string rest = step.substr(blank + 1);
        const auto equals = rest.find('=');
        const Field f = field(rest.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : rest.substr(equals + 1);
        if (!usable(f)) return false;
        const auto& holder = state.holder(f);
        if (verb == "pick") {
            const auto& choices = state.choices(f);
            if (std::find(choices.begin(), choices.end(), value) == choices.end()) return false;
            if (holder->holdsNumber())
                holder->set(*parse_whole_number(value));
            else
                holder->set(value);
            state.userChanged(f);
        } else if (verb == "click") {
            holder->set(!state.ticked(f));
            state.userChanged(f);
        } else if (verb == "type") {
            if (!holder->holdsNumber()) {
                holder->set(value);
            } else {
                typed_[f] = value;
                watch(f);
                if (const auto number = parse_whole_number(value)) holder->set(*number);
            }
            state.userEntered(f, value);
        } else {
            return false;
        }
        return true;
    }

    // What the field shows: a whole-number field keeps what the user typed
    // while it still means the held number, or while the holder has not
    // changed since.
    std::string shows(Field f) const {
        if (const auto it = typed_.find(f); it != typed_.end()) return it->second;
        return state.text(f);
    }

    std::vector<std::string> visibilityMismatches(const std::vector<std::string>& marks) const {
        std::vector<std::string> wrong;
        for (const std::string& mark : marks) {
            const char kind = mark.front();
            const Field f = field(kind == '!' || kind == '~' ? mark.substr(1) : mark);
            const bool hidden = !onScreen(f) || state.display(f) == Display::Hidden;
            const bool ok = kind == '!'   ? hidden
                            : kind == '~' ? !hidden && state.display(f) == Display::Greyed
                                          : usable(f);
            if (!ok) wrong.push_back(mark);
        }
        return wrong;
    }

    // Everything of the form the window shows or runs but the stored
    // initialisation command, one line a part.
    std::string snapshot() const {
        std::ostringstream out;
        for (const form::FieldRow& row : form::fieldRows())
            out << row.name << ' ' << state.text(row.field) << ' '
                << static_cast<int>(state.display(row.field)) << " ["
                << joined(state.choices(row.field), "|") << "] " << state.caption(row.field)
                << '\n';
        out << state.commandText() << '\n'
            << state.commandBoxText() << '\n'
            << joined(state.arguments(), ",") << '\n';
        return out.str();
    }

    // Where the mirror and the state part.
    std::vector<std::string> mirrorMismatches() const {
        std::vector<std::string> wrong;
        for (const auto& [f, seen] : mirror_) {
            const std::string name(form::row(f).name);
            if (seen.display != state.display(f)) wrong.push_back(name + " display");
            if (seen.choices != state.choices(f)) wrong.push_back(name + " choices");
            if (seen.caption != state.caption(f)) wrong.push_back(name + " caption");
        }
        if (mirrorCommand_ != state.commandBoxText()) wrong.push_back("command box");
        return wrong;
    }

private:
    struct Mirror {
        Display display;
        form::Choices choices;
        std::string caption;
    };

    // The element shows the holder again once it holds another number
    // than the typed text means.
    void watch(Field f) {
        if (!state.holder(f)->holdsNumber() || subscriptions_.count(f)) return;
        subscriptions_[f] = state.holder(f)->subscribe([this, f](const ValueHolder::Value& value) {
            const auto it = typed_.find(f);
            if (it != typed_.end() && parse_whole_number(it->second) != std::get<long long>(value))
                typed_.erase(it);
        });
    }

    bool full_;
    std::map<Field, std::string> typed_;
    std::map<Field, ValueHolder::Subscription> subscriptions_;
    std::map<Field, Mirror> mirror_;
    std::string mirrorCommand_;

public:
    FormState state;
};

// Steps of a case; a step the form refuses fails the test.
void runSteps(Driver& driver, const std::vector<std::string>& steps) {
    for (const std::string& step : steps)
        ASSERT_TRUE(driver.run(step)) << step << ": the field or choice is not there for the user";
}

std::string testName(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class FormCommandLines : public ::testing::TestWithParam<form_cases::Case> {};

TEST_P(FormCommandLines, RulesWithoutAWindow) {
    const form_cases::Case& c = GetParam();
    Driver driver(c.full, c.vendor);
    runSteps(driver, c.steps);

    EXPECT_EQ(driver.state.commandBoxText(), c.expected);
    EXPECT_EQ(driver.state.commandText(),
              form_cases::replaced(c.expected, "TarvexToolCLI.exe", kEngine));
    EXPECT_EQ(driver.visibilityMismatches(c.visibility), std::vector<std::string>{});
    for (const std::string& show : c.shows) {
        const auto choices = show.find(':');
        const auto equals = show.find('=');
        if (choices != std::string::npos && (equals == std::string::npos || choices < equals))
            EXPECT_EQ(joined(driver.state.choices(Driver::field(show.substr(0, choices))), "|"),
                      show.substr(choices + 1))
                << show;
        else
            EXPECT_EQ(driver.shows(Driver::field(show.substr(0, equals))), show.substr(equals + 1))
                << show;
    }
    EXPECT_EQ(driver.mirrorMismatches(), std::vector<std::string>{});

    // Clear: the fresh form again, with the initialisation command kept.
    const std::vector<std::string> init = driver.state.initArguments();
    driver.state.reset();
    Driver fresh(c.full, c.vendor);
    EXPECT_EQ(driver.state.initArguments(), init);
    EXPECT_EQ(driver.snapshot(), fresh.snapshot());
    EXPECT_EQ(driver.mirrorMismatches(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FormCommandLines, ::testing::ValuesIn(form_cases::commandLines()),
                         [](const auto& info) { return testName(info.param.name); });

class FormPresetCaption : public ::testing::TestWithParam<form_cases::CaptionCase> {};

TEST_P(FormPresetCaption, FollowsTheTask) {
    Driver driver(false, "");
    runSteps(driver, GetParam().steps);
    EXPECT_EQ(driver.state.caption(Field::Preset), GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormPresetCaption,
                         ::testing::ValuesIn(form_cases::presetCaptions()),
                         [](const auto& info) { return testName(info.param.name); });

class FormInitCommand : public ::testing::TestWithParam<form_cases::InitCase> {};

TEST_P(FormInitCommand, EditedAsAList) {
    const form_cases::InitCase& c = GetParam();
    Driver driver(c.full, c.vendor);
    runSteps(driver, c.steps);
    EXPECT_EQ(driver.state.program(), kEngine);
    EXPECT_EQ(driver.state.initArguments(), c.arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormInitCommand, ::testing::ValuesIn(form_cases::initCommands()),
                         [](const auto& info) { return testName(info.param.name); });

// What the engine gets is the command box's options as an argument vector:
// a value holding blanks stays one argument, the FTDI name goes bare.
TEST(FormArguments, ValuesReachTheEngineWhole) {
    Driver driver(true, "");
    runSteps(driver, {"type FtdiName=Dual RS232-HS A", "click FileSemaphore",
                      "type ResultFilePath=C:\\My Results\\r.txt"});
    EXPECT_EQ(driver.state.commandBoxText(),
              form_cases::kStart + " -Nf \"Dual RS232-HS A\" -S  -Sp C:\\My Results\\r.txt");
    const std::vector<std::string> expected = {"-Dp",
                                               "0",
                                               "-L0",
                                               "-L1",
                                               "-L",
                                               "All",
                                               "-G3",
                                               "-U",
                                               "Disabled",
                                               "-Pa",
                                               "SQ128",
                                               "-Tt",
                                               "TX",
                                               "-M",
                                               "-Pr",
                                               "0",
                                               "-De",
                                               "-Ps",
                                               "-D",
                                               "Receptacle",
                                               "-Nf",
                                               "Dual RS232-HS A",
                                               "-S",
                                               "-Sp",
                                               "C:\\My Results\\r.txt"};
    EXPECT_EQ(driver.state.arguments(), expected);
    EXPECT_EQ(driver.state.program(), kEngine);

    // A text field emptied: its option shows with nothing after it, and the
    // engine gets no empty value for it.
    runSteps(driver, {"type ResultFilePath=", "click FileSemaphore", "click FileSemaphore"});
    EXPECT_EQ(driver.state.commandBoxText(),
              form_cases::kStart + " -Nf \"Dual RS232-HS A\" -S  -Sp ");
    EXPECT_EQ(driver.state.arguments().back(), "-Sp");
}

// Each test and operation row names what its rules read; the drop-downs
// list them in row order, and the field rows are in Field order.
TEST(FormRows, TablesAreWhole) {
    const auto tests = form::testRows();
    ASSERT_EQ(tests.size(), 25u);
    std::vector<std::string> names;
    for (const form::TestRow& test : tests) {
        EXPECT_FALSE(test.code.empty()) << test.name;
        EXPECT_FALSE(test.dutType.empty()) << test.name;
        EXPECT_NE(test.direction, form::Direction::None) << test.name;
        EXPECT_TRUE(!test.patternPick || !test.pattern.empty()) << test.name;
        names.emplace_back(test.name);
    }
    EXPECT_EQ(form::row(Field::Test).choices, names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(form::row(Field::Operation).choices.size(), form::operationRows().size());
    EXPECT_EQ(form::findOperation(form::CONTROLLER_INIT), nullptr);

    std::size_t index = 0;
    for (const form::FieldRow& row : form::fieldRows()) {
        EXPECT_EQ(static_cast<std::size_t>(row.field), index++) << row.name;
        EXPECT_EQ(form::findField(row.name), &row);
        EXPECT_EQ(row.element == form::Element::DropDown, !row.choices.empty()) << row.name;
        // Every option a field feeds is one the engine's table names.
        EXPECT_EQ(row.option.empty(), row.form == form::OptionForm::None) << row.name;
    }
}

}  // namespace
