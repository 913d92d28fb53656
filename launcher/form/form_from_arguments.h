#pragma once
// Loads a recorded engine command line back into the form ("Run again"):
// the form is set, through the same picks, clicks and typing a user would
// make, so that its command line is the recorded one word for word, order
// included (options stand in the order the rules put them on, so the order
// is reached by the order of the steps).
//
// The arguments are checked with the engine's own parser first; what the
// form cannot express is refused with the reason and leaves the form as it
// was: an option no field sends, a value a field does not offer, a field the
// chosen test or operation does not show, a Settings field outside full
// mode, another vendor mode, an option written in its long form, an order
// the form's rules never give.
//
// Plain C++, one thread.
#include <string>
#include <vector>

#include "form/form_state.h"

namespace form {

// Empty when `form` now sends exactly `arguments` (the words after the
// engine program); else why not, in words for the user.
std::string loadArguments(FormState& form, const std::vector<std::string>& arguments);

}  // namespace form
