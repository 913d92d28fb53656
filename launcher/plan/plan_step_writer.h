#pragma once
// "Add this test to a plan": the form's engine command line written as a
// test plan's step (a [[steps]] table in the plan file's TOML), options by
// the engine's long names, so nobody starts a plan from an empty file. The
// for_each matrix and a preset sweep are left as commented hints: which
// lanes and presets a session covers is the lab's choice, not the form's.
//
// Plain C++; the option rows are the engine's own (tarvex_cli).
#include <filesystem>
#include <string>
#include <vector>

namespace plan_step {

struct StepText {
    std::string toml;   // "[[steps]]\n..." ending in a newline; empty on error
    std::string error;  // why the arguments make no step
};

// engineArgs: the engine's arguments without the program, as the form
// builds them. Refused: arguments the engine would refuse, and a command
// line without a test or operation. The plan runner's own options (the
// semaphore) are left out. The step is named `title` (the form's name of
// the test), else the engine's run name, and its lane when one is tested.
StepText stepFromArguments(const std::vector<std::string>& engineArgs, const std::string& title = {});

// Appends `step` to `file` after a blank line; a file that does not exist
// yet is made with a plan name from its file name. Empty, or the reason.
std::string addStepToPlanFile(const std::filesystem::path& file, const std::string& step);

// A TOML basic string: quoted, with backslash, quote and control characters
// escaped.
std::string tomlString(const std::string& text);

}  // namespace plan_step
