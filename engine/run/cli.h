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

// A command line parsed against a list of rows: the engine's, or another
// program's holding some of the engine's rows beside its own, so every
// program refuses alike and in the same words. The refusals: an unknown
// option, a value that is missing or is itself an option ("-Nf -P"), a value
// outside the row's choices or range, a value option given twice, two
// options of one exclusive group.
struct ParsedOptions {
    bool help = false;               // -h or --help
    std::string error;               // the refusal, as after "<program>: error: "
    std::vector<int> count;          // per row: how often given
    std::vector<std::string> value;  // per row: a value option's value

    bool refused() const { return !error.empty(); }
    bool given(std::size_t row) const { return count.at(row) > 0; }
    int integer(std::size_t row) const;  // a given Integer row's value
};

ParsedOptions parseOptions(const std::vector<OptionSpec>& rows,
                           const std::vector<std::string>& args);

// Sets the Args member of every given row that is one of the engine's options.
void applyOptions(const std::vector<OptionSpec>& rows, const ParsedOptions& parsed, Args& args);

// Parses the arguments after the program name. Help goes to `out` and ends
// with EngineExit{0}; a command-line error prints the usage and an error line
// naming the option to `err` and ends with EngineExit{2}.
Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string helpText();
std::string usageText();

}  // namespace tarvex
