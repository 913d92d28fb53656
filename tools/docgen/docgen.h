#pragma once
// Manual pages (roff, section 1) and bash completion written from a
// program's option rows, so that neither can drift from what the program
// accepts. The page's prose is data too (ProgramDoc); nothing here knows a
// particular program.
#include <string>
#include <vector>

#include "option_table.h"
#include "option_text.h"

namespace tarvex::docgen {

// One paragraph of a section: with a term, a tagged paragraph (the term in
// bold, e.g. an environment variable); with `example`, text shown as typed.
struct Entry {
    std::string term;
    std::string text;
    bool example = false;
};

struct Section {
    std::string title;  // upper case, as man pages name them
    std::vector<Entry> entries;
};

// What a value of an option is, for the placeholder and the completion
// (option_text.h, as every program's help has it).
using tarvex::ValueKind;
using tarvex::valueKind;

struct ProgramDoc {
    std::string name;                   // the command
    std::string summary;                // the NAME line's text after the dash
    std::vector<std::string> synopsis;  // one form per line, after the name
    std::vector<Entry> description;
    std::vector<OptionSpec> rows;       // in the order the program's help has them
    // Offered by the completion only: options another program takes that
    // this one passes on (the launcher's console mode).
    std::vector<OptionSpec> completionRows;
    bool helpOption = true;             // -h, --help (the parser's own, not a row)
    std::vector<Entry> optionNotes;     // after the list, e.g. what is passed on
    std::vector<Section> sections;      // EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES...
    std::vector<std::string> seeAlso;   // "TarvexTool(1)"
    // Positional arguments the program takes: a glob of the files offered
    // ("*.toml"); empty: none.
    std::string argumentGlob;
    // Commands taken as the first operand (tarvex-results import, list...):
    // offered until one is typed, then files and folders.
    std::vector<std::string> commands;
};

// roff source of the page: section 1, dated `date` ("2026-12-16"), for
// `version`.
std::string manPage(const ProgramDoc& doc, const std::string& date, const std::string& version);

// A bash completion file: every row's forms, the choices after a choice
// option, the numbers of a small range, files or directories after a path
// option, nothing after other values. Throws std::invalid_argument for a
// choice no completion word can carry (blanks, quotes).
std::string bashCompletion(const ProgramDoc& doc);

// Text made safe as roff input: backslashes, hyphens (as minus signs, which
// is what options are typed with), and a leading dot or quote; a comma
// without a blank after it may end a line.
std::string roffEscape(const std::string& text);

}  // namespace tarvex::docgen
