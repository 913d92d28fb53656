#pragma once
// The command-line parser every program uses over its option rows
// (option_table.h), built on CLI11, and the engine's own command line on it.
// CLI11 knows only one-letter short names, so the rows' multi-letter
// single-dash forms ("-Nf", "-L0", "-QN5") are rewritten to their long forms
// before parsing and shown as typed in the help.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"
#include "options.h"

namespace tarvex {

inline constexpr std::string_view kProgramName = "TarvexToolCLI.exe";
inline constexpr std::string_view kProgramDescription = "USB4 Compliance Tests";

// How the arguments that are none of the rows' forms are taken.
struct ParseRules {
    // Operands (arguments that are no option), kept in order; more than this
    // many are refused.
    std::size_t operands = 0;
    // A program that hands the rest of its command line on (the launcher's
    // console mode): only the first occurrence of a row is the program's;
    // every other argument, later occurrences and -h among them, is kept in
    // order in ParsedOptions::others and nothing is refused but a row's
    // missing or wrong value. Rows are taken by their forms exactly: no
    // "--form=value".
    bool passOthersOn = false;
};

// A command line parsed against a list of rows: the engine's, or another
// program's holding some of the engine's rows beside its own, so every
// program refuses alike and in the same words. The refusals: an unknown
// option, a value that is missing or is itself an option ("-Nf -P"), a value
// outside the row's choices or range, a value option given twice, two
// options of one exclusive group, an operand too many. Every row has a long
// form unless the others are passed on.
struct ParsedOptions {
    bool help = false;               // -h or --help
    std::string error;               // the refusal, as after "<program>: error: "
    std::vector<int> count;          // per row: how often given
    std::vector<std::string> value;  // per row: a value option's value
    std::vector<std::string> operands;
    std::vector<std::string> others;  // ParseRules::passOthersOn

    bool refused() const { return !error.empty(); }
    bool given(std::size_t row) const { return count.at(row) > 0; }
    int integer(std::size_t row) const;  // a given Integer row's value
};

ParsedOptions parseOptions(const std::vector<OptionSpec>& rows,
                           const std::vector<std::string>& args, const ParseRules& rules = {});

// Why `value` is no value of row `o` (not one of its choices, no decimal
// integer, outside its range), in the parser's words; "" when it is one.
std::string checkValue(const OptionSpec& o, const std::string& value);

// Sets the Args member of every given row that is one of the engine's options.
void applyOptions(const std::vector<OptionSpec>& rows, const ParsedOptions& parsed, Args& args);

// Parses the arguments after the program name. Help goes to `out` and ends
// with EngineExit{0}; a command-line error prints the usage and an error line
// naming the option to `err` and ends with EngineExit{2}.
Args parseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string helpText();
std::string usageText();

}  // namespace tarvex
