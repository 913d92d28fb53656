#pragma once
// The engine's command line: the option table (data), and the parser built on
// CLI11 from it. CLI11 knows only one-letter short names, so the table's
// multi-letter single-dash forms ("-Nf", "-L0", "-QN5") are rewritten to their
// long forms before parsing and shown as typed in the help.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options.h"

namespace tarvex {

inline constexpr std::string_view kProgramName = "TarvexToolCLI.exe";
inline constexpr std::string_view kProgramDescription = "USB4 Compliance Tests";

enum class OptionKind { Flag, Text, Integer };

using ArgsField = std::variant<bool Args::*, int Args::*, std::string Args::*,
                               std::optional<std::string> Args::*>;

struct OptionSpec {
    std::string shortForm;  // as the user types it, e.g. "-Nf"
    std::string longForm;   // e.g. "--ftdiName"
    std::string dest;
    OptionKind kind;
    ArgsField field;
    std::string help;
    std::vector<std::string> choices;  // empty: any value
    std::optional<int> min;
    std::optional<int> max;
    int exclusiveGroup = 0;  // 0: none; options sharing a number exclude each other
};

// In help order. Built once; the -Sp help names the platform's default path.
const std::vector<OptionSpec>& optionTable();

// "C:\temp\semaphore.txt" on Windows; elsewhere the system temp directory
// followed by "/semaphore.txt".
std::string defaultSemaphorePath();

// Parses the arguments after the program name. Help goes to `out` and ends
// with EngineExit{0}; a command-line error prints the usage and an error line
// naming the option to `err` and ends with EngineExit{2}.
Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string helpText();
std::string usageText();

}  // namespace tarvex
