#pragma once
// The engine's command line: the parser built on CLI11 from the option table
// (option_table.h). CLI11 knows only one-letter short names, so the table's
// multi-letter single-dash forms ("-Nf", "-L0", "-QN5") are rewritten to their
// long forms before parsing and shown as typed in the help.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "option_table.h"
#include "options.h"

namespace tarvex {

inline constexpr std::string_view kProgramName = "TarvexToolCLI.exe";
inline constexpr std::string_view kProgramDescription = "USB4 Compliance Tests";

using ArgsField = std::variant<bool Args::*, int Args::*, std::string Args::*,
                               std::optional<std::string> Args::*>;

// The Args member an option sets, by its destination name; none for a name
// that is not one of the engine's options.
std::optional<ArgsField> argsField(std::string_view dest);

// Parses the arguments after the program name. Help goes to `out` and ends
// with EngineExit{0}; a command-line error prints the usage and an error line
// naming the option to `err` and ends with EngineExit{2}.
Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string helpText();
std::string usageText();

}  // namespace tarvex
