#pragma once
// TarvexTool's command line as rows (option_table.h), plain C++ so that the
// manual page and completion are written from them too. The launcher's words
// are looked for anywhere among its arguments; only the first occurrence of
// each is the launcher's, and in console mode every other argument reaches
// the engine unchanged, in order.
#include <string>
#include <vector>

#include "option_table.h"

namespace launcher {

// -V (and its other spellings), -cli, -debug, -ide.
const std::vector<tarvex::OptionSpec>& launcherOptionRows();

// The engine's vendor switches, which the launcher reads to choose its
// window's mode and passes on like any engine option: -asv, -QN5 (by the
// engine's short forms only; -asv wins).
const std::vector<tarvex::OptionSpec>& launcherVendorRows();

struct LauncherArguments {
    bool version = false;
    bool cli = false;
    bool development = false;           // -ide
    bool fullMode = false;              // -debug
    std::string vendorMode;             // "-asv", "-QN5" or empty
    std::vector<std::string> passedOn;  // the rest, in order
};

LauncherArguments parseLauncherArguments(const std::vector<std::string>& args);

}  // namespace launcher
