/*
 * Turns the options that are switched on into a command line, once as a single text to read and
 * once as separate words. Both take their order from the same helper, so they list the options
 * alike.
 */
#include "form/command_line.h"

#include <algorithm>

namespace form {

namespace {

// Sorts by since, lowest first; options with equal values keep the order of the span. The pointers
// refer into the caller's span and are valid only as long as its elements.
std::vector<const WrittenOption*> inOrder(std::span<const WrittenOption> options) {
    std::vector<const WrittenOption*> on;
    for (const WrittenOption& option : options)
        if (option.state->on) on.push_back(&option);
    std::stable_sort(on.begin(), on.end(), [](const WrittenOption* a, const WrittenOption* b) {
        return a->state->since < b->state->since;
    });
    return on;
}

}  // namespace

std::string optionsText(std::span<const WrittenOption> options) {
    std::string text;
    bool first = true;
    for (const WrittenOption* o : inOrder(options)) {
        if (!first) text += ' ';
        first = false;
        text.append(o->option) += ' ';
        if (o->form == OptionForm::QuotedValue)
            text += '"' + o->state->value + '"';
        else if (o->form != OptionForm::Flag)
            text += o->state->value;
    }
    return text;
}

std::vector<std::string> argumentList(std::span<const WrittenOption> options) {
    std::vector<std::string> words;
    for (const WrittenOption* o : inOrder(options)) {
        words.emplace_back(o->option);
        // An empty quoted value still becomes a word of its own, while an empty unquoted one is
        // left out.
        if (o->form == OptionForm::QuotedValue ||
            (o->form != OptionForm::Flag && !o->state->value.empty()))
            words.push_back(o->state->value);
    }
    return words;
}

}  // namespace form
