#pragma once
// The engine's options as data: forms, value kind, choices, range, exclusive
// group, help and default. The one source for the engine's parser and help,
// tarvex-margin's shared options and the launcher's form; plain C++, so the
// launcher links it without the engine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class OptionKind { Flag, Text, Integer };

struct OptionSpec {
    std::string shortForm;  // as the user types it, e.g. "-Nf"; "" when there is none
    std::string longForm;   // e.g. "--ftdiName"
    std::string dest;       // the parsed value's name (the Args member for the engine's rows)
    OptionKind kind;
    std::string help;
    std::vector<std::string> choices;  // empty: any value
    std::optional<int> min;
    std::optional<int> max;
    int exclusiveGroup = 0;  // 0: none; options sharing a number exclude each other
    // The value in force when the option is not given, as a user would type
    // it ("PRBS15", "3"); "" for flags and options without one.
    std::string defaultText = {};
    // Further forms the parser takes as this option ("-v" beside "-V"); the
    // help and the manual pages name only the short and long form.
    std::vector<std::string> aliases = {};
};

// In help order. Built once; the -Sp help and default name the platform's
// path, the -O and -Tt choices are the run rows' names (run_rows.h).
const std::vector<OptionSpec>& optionTable();

// The row with this short or long form, or nullptr.
const OptionSpec* findOption(std::string_view form);

// "C:\temp\semaphore.txt" on Windows; elsewhere the system temp directory
// followed by "/semaphore.txt".
std::string defaultSemaphorePath();

}  // namespace tarvex
