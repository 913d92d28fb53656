#pragma once
// The engine command line written from the form's option states: every
// option that is on, in the order the rules put them on, each in its row's
// form. Nothing here is edited step by step; FormState keeps the states and
// asks for the text or the words whenever they are wanted.
//
// Plain C++: no toolkit, no checking of option names or values.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "form/form_rows.h"

namespace form {

// One option of the form: whether it is on, since when (a rule's count, so
// one taken off and put on again goes to the end), and what it sends: the
// value it took when a rule last put it on (empty for a flag).
struct OptionState {
    bool on = false;
    std::uint64_t since = 0;
    std::string value;
};

struct WrittenOption {
    std::string_view option;
    OptionForm form;
    const OptionState* state;
};

// What the command box shows after the program name: each option, a blank
// and its value (a quoted value in double quotes), joined by blanks, so a
// flag leaves its blank ("-L0  -L1 ").
std::string optionsText(std::span<const WrittenOption> options);

// What the engine gets after its program: each option, then its value as
// one word, blanks and all. A flag, or a value shown as nothing, adds no
// word; a quoted value always does, bare.
std::vector<std::string> argumentList(std::span<const WrittenOption> options);

}  // namespace form
