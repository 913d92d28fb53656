#pragma once
// Option rows as people read them, for every program's help, usage and
// manual page alike: the placeholder of a value, the sentences on what it
// may be, a synopsis line and an option list.
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"

namespace tarvex {

// What a value of an option is, for the placeholder and the completion. A
// row's value name (dest) ending in "Path" takes a file and one ending in
// "Dir" a directory: the rows carry no kind of their own for this, and the
// names already say it.
enum class ValueKind { None, Choice, Number, File, Directory, Other };
ValueKind valueKind(const OptionSpec& row);

// Where the value goes: FILE, DIR, or the value's name in capitals
// ("dutType" -> "DUT_TYPE").
std::string valuePlaceholder(const OptionSpec& row);

// The sentences after a row's help: what the value may be, its default,
// which of `rows` it excludes ("From 0 to 63. Default: 0.").
std::string rowDetails(const OptionSpec& row, const std::vector<OptionSpec>& rows);

// One way of running a program, in order: a row by one of its forms (with
// its placeholder when it takes a value), or an operand by name.
struct SynopsisItem {
    std::string word;
    bool optional = true;  // shown in brackets
};
// "PLAN.toml [--out DIR] [--dry-run]": without the program's name.
std::string synopsisLine(const std::vector<SynopsisItem>& items,
                         const std::vector<OptionSpec>& rows);

// The rows as a help lists them: each row's forms and placeholder on a line
// of its own, its help and then its details below, indented and wrapped to
// 80 columns; -h first when `withHelp`.
std::string optionList(const std::vector<OptionSpec>& rows, bool withHelp);

}  // namespace tarvex
