/*
 * Finds the user steps that make a form write a given command line, and plays them on the caller's
 * form only after a trial has reproduced that line. The words are checked by the engine's parser,
 * split into options and values, and turned into one or more opening choices of test or operation.
 * For each opening an Attempt, which owns a form of its own, is settled towards the target. If
 * only the order then differs, further Attempts take the tail of the line off and put it on again.
 * Throughout, an empty reason means that nothing was refused.
 */
#include "form/form_from_arguments.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "cli.h"
#include "option_table.h"

namespace form {

namespace {

// One option of a command line and its value (none for a flag).
struct Word {
    std::string option;
    // A missing value and an empty one are different to the comparison below, while stepOn treats
    // both as empty text.
    std::optional<std::string> value;
    bool operator==(const Word&) const = default;
};

// A user's action on one field, as the window's elements make it.
struct Step {
    // Pick needs a value among the field's present choices, Click ignores the value, and Type
    // hands the text over as it is.
    enum class Verb { Pick, Click, Type } verb;
    Field field;
    std::string value;
};

// Where an option comes from: a field, or a switch that a field sets.
struct Source {
    // At most one of the two is set. Both stay empty for an option the form has no place for, and
    // loadArguments turns such an option away before stepOn could read the empty field.
    std::optional<Field> field;
    std::optional<Switch> which;
};

std::string captionOf(Field field) {
    // The colon belongs to the label, not to a sentence: "Tested Port:" becomes "Tested Port".
    std::string caption(row(field).caption);
    if (!caption.empty() && caption.back() == ':') caption.pop_back();
    return caption;
}

std::string shown(const Word& word) {
    return word.value ? word.option + ' ' + *word.value : word.option;
}

// Splits the words into options and values after the option table; the
// reason when the form could not write them so.
std::optional<std::vector<Word>> split(const std::vector<std::string>& words, std::string& why) {
    std::vector<Word> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const tarvex::OptionSpec* row = tarvex::findOption(words[i]);
        if (!row) {
            why = "\"" + words[i] + "\" is not an option the form writes";
            return std::nullopt;
        }
        // Only the exact short form may pass. The result is compared with the recorded words one
        // by one, so a long form could never be matched even where it means the same.
        if (row->shortForm.empty() || words[i] != row->shortForm) {
            why = words[i] + " is written in a form the window does not use" +
                  (row->shortForm.empty() ? std::string() : " (it writes " + row->shortForm + ")");
            return std::nullopt;
        }
        Word word{words[i], std::nullopt};
        // The word after a value option is its value whatever it looks like, so one that begins
        // with a dash is not read as an option. A value option that ends the line is left without
        // a value.
        if (row->kind != tarvex::OptionKind::Flag && i + 1 < words.size()) word.value = words[++i];
        out.push_back(std::move(word));
    }
    return out;
}

Source sourceOf(const FormState& form, std::string_view option) {
    // Rows with no option of their own are passed over. Link and Usb4Tbt3 are such rows: what they
    // send is found through the Lane1 and Tbt3 switches below.
    for (const FieldRow& r : fieldRows())
        if (!r.option.empty() && r.option == option) return {r.field, std::nullopt};
    if (!form.vendorSwitch().empty() && option == form.vendorSwitch()) return {std::nullopt, Switch::Vendor};
    if (option == engineOption("lane0")) return {std::nullopt, Switch::Lane0};
    if (option == engineOption("lane1")) return {std::nullopt, Switch::Lane1};
    if (option == engineOption("tbt3_support")) return {std::nullopt, Switch::Tbt3};
    return {};
}

bool onScreen(const FormState& form, Field field) {
    return form.fullMode() || row(field).frame != Frame::Settings;
}

// Makes the step as the user would; the reason when the field is not there
// for the user or does not offer the value.
std::string apply(FormState& form, const Step& step) {
    // Each refusal returns before the holder is set or the text entered, so a refused step leaves
    // the form as it was.
    const Field f = step.field;
    if (!onScreen(form, f))
        return captionOf(f) + " is in the Settings frame, shown in full mode (-debug) only";
    if (form.display(f) == Display::Greyed)
        return captionOf(f) + " is fixed at " + form.text(f) + " for the " + form.runName(false);
    if (!form.shown(f)) return captionOf(f) + " is not offered for the " + form.runName(false);
    const auto& holder = form.holder(f);
    switch (step.verb) {
        case Step::Verb::Pick: {
            const Choices& choices = form.choices(f);
            if (std::find(choices.begin(), choices.end(), step.value) == choices.end())
                return captionOf(f) + " does not offer " + step.value + " for the " +
                       form.runName(false);
            // A drop-down can hold a number behind its text, as Preset does. The value has just
            // been found among the choices, so it is one of the form's own texts that is parsed
            // here.
            if (holder->holdsNumber())
                holder->set(*parse_whole_number(step.value));
            else
                holder->set(step.value);
            // The value is set before the form is told, so whatever the form does in answer works
            // from the new value.
            form.userChanged(f);
            break;
        }
        case Step::Verb::Click:
            // A click only turns the tick over and carries no wanted state. The callers therefore
            // ask for one only when the option stands the wrong way; a needless click would undo a
            // right setting.
            holder->set(!form.ticked(f));
            form.userChanged(f);
            break;
        case Step::Verb::Type:
            form.userEntered(f, step.value);
            break;
    }
    return {};
}

// The text a field shows to send `code`, among its choices now.
std::optional<std::string> choiceSending(const FormState& form, Field field, std::string_view code) {
    // Goes through the choices in list order and returns the first whose code matches, so where
    // several texts share a code the earliest one offered now wins. A text in the code table that
    // is not offered at present is never returned.
    for (const std::string& choice : form.choices(field))
        for (const auto& [text, sent] : row(field).codes)
            if (text == choice && sent == code) return choice;
    return std::nullopt;
}

// The step that puts the option on with the word's value; nothing when it
// is on so already, or when no step can (the reason set then).
std::optional<Step> stepOn(const FormState& form, const Word& word, std::string& why) {
    const Source source = sourceOf(form, word.option);
    if (source.which) {
        // The form already sends the switch, so no step is needed; why stays empty, which tells
        // settle that this is no failure.
        if (form.optionOn(*source.which)) return std::nullopt;
        switch (*source.which) {
            case Switch::Lane1:
                return Step{Step::Verb::Pick, Field::Link, std::string(DUAL_LANE)};
            case Switch::Tbt3:
                return Step{Step::Verb::Pick, Field::Usb4Tbt3, std::string(TBT3)};
            default:
                // Vendor and Lane0 end here, since no step in this function sets either of them.
                why = "the form does not send " + word.option + " for the " + form.runName(false);
                return std::nullopt;
        }
    }
    const Field f = *source.field;
    const FieldRow& r = row(f);
    // For a flag, being on is enough. An option with a value must also carry the right one, or it
    // goes on to a step that changes the value.
    if (form.optionOn(f) && (r.form == OptionForm::Flag || form.optionValue(f) == word.value.value_or("")))
        return std::nullopt;
    switch (r.form) {
        case OptionForm::Flag:
            if (r.element == Element::CheckBox) return Step{Step::Verb::Click, f, {}};
            // Gen and RxVoltageOffsetRange are flags shown as lists, so switching them on means
            // picking a certain entry: GEN3, or the last voltage range. stepOff picks GEN2 or the
            // first range.
            if (f == Field::Gen) return Step{Step::Verb::Pick, f, std::string(GEN3)};
            if (f == Field::RxVoltageOffsetRange)
                return Step{Step::Verb::Pick, f, std::string(VOLTAGE_OFFSET_RANGES.back())};
            break;
        case OptionForm::Value:
        case OptionForm::QuotedValue: {
            const std::string value = word.value.value_or("");
            // With a code table, the recorded value is a code and must be turned back into the
            // text the window shows. Without one, the shown text is itself the value.
            if (!r.codes.empty()) {
                if (const auto choice = choiceSending(form, f, value)) return Step{Step::Verb::Pick, f, *choice};
                why = captionOf(f) + " offers nothing that sends " + shown(word) + " for the " +
                      form.runName(false);
                return std::nullopt;
            }
            if (r.element == Element::DropDown) return Step{Step::Verb::Pick, f, value};
            return Step{Step::Verb::Type, f, value};
        }
        case OptionForm::None:
            break;
    }
    why = "the form does not send " + word.option + " for the " + form.runName(false);
    return std::nullopt;
}

// The step that takes the option off; nothing when none can (the reason set).
std::optional<Step> stepOff(const FormState& form, std::string_view option, std::string& why) {
    const Source source = sourceOf(form, option);
    if (source.which == Switch::Lane1) return Step{Step::Verb::Pick, Field::Link, std::string(SINGLE_LANE)};
    if (source.which == Switch::Tbt3) return Step{Step::Verb::Pick, Field::Usb4Tbt3, std::string(USB4)};
    if (source.field) {
        const Field f = *source.field;
        const FieldRow& r = row(f);
        if (r.element == Element::CheckBox) return Step{Step::Verb::Click, f, {}};
        if (f == Field::Gen) return Step{Step::Verb::Pick, f, std::string(GEN2)};
        if (f == Field::RxVoltageOffsetRange)
            return Step{Step::Verb::Pick, f, std::string(VOLTAGE_OFFSET_RANGES.front())};
        // Emptying the text is how a text field's option is taken off. Lists other than those
        // above and whole-number fields have no such step and fall through to the reason.
        if (r.element == Element::TextField) return Step{Step::Verb::Type, f, {}};
    }
    why = "the form always sends " + std::string(option) + " for the " + form.runName(false);
    return std::nullopt;
}

// A form made like `like`, with the steps taken on it kept for replaying.
class Attempt {
public:
    explicit Attempt(const FormState& like)
        : form_(like.fullMode(), like.program(), like.vendorSwitch()) {
        // The trial form is built with the same mode, program and vendor switch as the caller's
        // and then started, so steps found here can be replayed there.
        form_.start();
    }

    // False (and the first reason kept) when the step cannot be made.
    bool take(const Step& step) {
        const std::string why = apply(form_, step);
        if (!why.empty()) {
            note(why);
            return false;
        }
        // Only steps that went through are kept. The caller compares this count with the length of
        // the opening to see whether all of it was taken.
        steps_.push_back(step);
        return true;
    }
    void note(const std::string& why) {
        // The first reason is kept because later failures often follow from it.
        if (reason_.empty()) reason_ = why;
    }

    std::vector<Word> words() const {
        std::string ignored;
        return split(form_.arguments(), ignored).value_or(std::vector<Word>{});
    }

    // Puts the target's options on with their values and takes the others
    // off, until nothing changes (a rule may undo an earlier step).
    void settle(const std::vector<Word>& target) {
        // Four rounds at most, so that two rules which keep undoing each other cannot hold the
        // loop for ever. A round without a step taken ends it sooner.
        for (int round = 0; round < 4; ++round) {
            bool changed = false;
            for (const Word& word : target) {
                std::string why;
                if (const auto step = stepOn(form_, word, why))
                    changed |= take(*step);
                else if (!why.empty())
                    note(why);
            }
            // The words are read anew after the first pass, since the steps just taken may have
            // brought in options the target does not have.
            for (const Word& word : words()) {
                const bool wanted = std::any_of(target.begin(), target.end(),
                                                [&](const Word& w) { return w.option == word.option; });
                if (wanted) continue;
                std::string why;
                if (const auto step = stepOff(form_, word.option, why))
                    changed |= take(*step);
                else
                    note(why);
            }
            if (!changed) return;
        }
    }

    FormState& form() { return form_; }
    const std::vector<Step>& steps() const { return steps_; }
    const std::string& reason() const { return reason_; }

private:
    FormState form_;
    std::vector<Step> steps_;
    std::string reason_;
};

bool sameOptions(std::vector<Word> a, std::vector<Word> b) {
    auto less = [](const Word& x, const Word& y) {
        return std::tie(x.option, x.value) < std::tie(y.option, y.value);
    };
    // Both lists are sorted copies, so the callers keep their order and a repeated option must
    // occur equally often in both. A missing value sorts before any text.
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// True when head can be found in current in the same order, with other words allowed in between.
// For current A C B, the head A B matches: A moves at to 1, C is passed over, B moves it to 2. An
// empty head always matches.
bool inOrder(const std::vector<Word>& current, const std::vector<Word>& head) {
    std::size_t at = 0;
    for (const Word& word : current)
        if (at < head.size() && word == head[at]) ++at;
    return at == head.size();
}

}  // namespace

std::string loadArguments(FormState& form, const std::vector<std::string>& arguments) {
    const tarvex::ParsedOptions parsed = tarvex::parseOptions(tarvex::optionTable(), arguments);
    if (parsed.refused()) return "the engine refuses this command line: " + parsed.error;
    if (parsed.help) return "a help request, not a run";

    std::string why;
    const auto target = split(arguments, why);
    if (!target) return why;

    // The vendor mode is fixed when a form is made and no step changes it, so a line from another
    // mode is refused before any trial.
    const std::string vendor = [&] {
        for (const Word& word : *target)
            if (word.option == "-asv" || word.option == "-QN5") return word.option;
        return std::string();
    }();
    if (vendor != form.vendorSwitch())
        return (vendor.empty() ? std::string("the run was made outside a vendor mode")
                               : "the run was made in " + vendor + " mode") +
               "; this window runs " +
               (form.vendorSwitch().empty() ? std::string("in no vendor mode")
                                            : "in " + form.vendorSwitch() + " mode");

    // The mode and the test or operation come first: every other field
    // depends on them. Several tests share one code (-Tt TX); each is tried.
    std::vector<std::vector<Step>> starts;
    // Gives nothing both when the option is absent and when it stands without a value; the
    // branches below treat the two alike.
    auto valueOf = [&](std::string_view option) -> std::optional<std::string> {
        for (const Word& word : *target)
            if (word.option == option) return word.value;
        return std::nullopt;
    };
    if (const auto operation = valueOf(row(Field::Operation).option)) {
        starts.push_back({{Step::Verb::Pick, Field::ToolUsageMode, std::string(OPERATIONS_MODE)},
                          {Step::Verb::Pick, Field::Operation, *operation}});
    } else if (const auto code = valueOf(row(Field::Test).option)) {
        for (const TestRow& test : testRows())
            if (test.code == *code)
                starts.push_back({{Step::Verb::Pick, Field::Test, std::string(test.name)}});
        if (starts.empty()) return "the form has no test that sends -Tt " + *code;
    } else {
        return "the command line names neither a test (-Tt) nor an operation (-O)";
    }
    // Each option must have a source before the trials begin, because stepOn reads the field
    // without asking whether there is one.
    for (const Word& word : *target) {
        const Source source = sourceOf(form, word.option);
        if (!source.field && !source.which)
            return "the form has no field for " + word.option + " (" +
                   tarvex::findOption(word.option)->help + ")";
    }

    std::string reason;
    for (const std::vector<Step>& start : starts) {
        Attempt attempt(form);
        for (const Step& step : start)
            if (!attempt.take(step)) break;
        // The opening stops at its first refused step. Settling goes ahead only if all of it went
        // through, as otherwise the wrong test or operation would be in force.
        if (attempt.steps().size() == start.size()) attempt.settle(*target);

        std::optional<std::vector<Step>> found;
        if (attempt.form().arguments() == arguments) {
            found = attempt.steps();
        } else if (attempt.reason().empty() && sameOptions(attempt.words(), *target)) {
            // Right options, other order: an option taken off and put on
            // again goes to the end, so the target's tail is put on again in
            // its order behind the longest head the form already has in order.
            const std::vector<Word> current = attempt.words();
            // With target A B C and current A C B, keep starts at 2: the head A B is in order, so
            // only C is taken off and put on again, which gives A B C. The whole target is not
            // tried as a head, and keep 0 puts everything on anew.
            for (std::size_t keep = target->size(); keep-- > 0 && !found;) {
                const std::vector<Word> head(target->begin(),
                                             target->begin() + static_cast<std::ptrdiff_t>(keep));
                if (!inOrder(current, head)) continue;
                Attempt again(form);
                // Replayed on a fresh form, so a head that does not work out leaves nothing behind
                // for the next, shorter one.
                for (const Step& step : attempt.steps()) again.take(step);
                for (std::size_t i = keep; i < target->size(); ++i) {
                    const Word& word = (*target)[i];
                    std::string ignored;
                    const auto off = stepOff(again.form(), word.option, ignored);
                    if (!off || !again.take(*off)) break;
                    // Taking one option off can disturb others, so the form is settled each time.
                    // The word itself belongs to the target and may come back on here already; the
                    // step after this covers the case where it has not.
                    again.settle(*target);
                    const auto on = stepOn(again.form(), word, ignored);
                    if (on) again.take(*on);
                    again.settle(*target);
                }
                if (again.form().arguments() == arguments) found = again.steps();
            }
            if (!found && reason.empty())
                reason = "the form writes these options in another order: " +
                         joined(attempt.form().arguments());
        }
        if (found) {
            // The caller's form has only been read until now. It is reset first because the steps
            // were found from a newly started form.
            form.reset();
            for (const Step& step : *found) apply(form, step);
            if (form.arguments() == arguments) return {};
            return "the form did not take the command line as planned";  // rules differ between forms
        }
        // The reason from the first opening that gave one is kept, though later openings are still
        // tried and may succeed.
        if (reason.empty()) reason = attempt.reason();
        if (reason.empty()) {
            // Every step went through and still the line differs: name the difference.
            const std::vector<Word> current = attempt.words();
            for (const Word& word : *target)
                if (std::find(current.begin(), current.end(), word) == current.end()) {
                    reason = "the form does not send " + shown(word) + " for the " +
                             attempt.form().runName(false);
                    break;
                }
            for (const Word& word : current)
                if (reason.empty() && std::find(target->begin(), target->end(), word) == target->end())
                    reason = "the form always sends " + shown(word) + " for the " +
                             attempt.form().runName(false);
        }
    }
    return reason.empty() ? "the form cannot write this command line" : reason;
}

}  // namespace form
