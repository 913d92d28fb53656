#pragma once
// tarvex-results' command line as rows (option_table.h), parsed by the
// engine's parser: its usage, help, manual page and completion come from
// these.
#include <optional>
#include <string>
#include <vector>

#include "option_table.h"
#include "option_text.h"

namespace tarvex::results {

const std::vector<OptionSpec>& resultsOptionRows();
// One synopsis line per command.
const std::vector<std::vector<SynopsisItem>>& resultsSynopsis();
std::string resultsUsage();
std::string resultsHelp();

struct ResultsCommandLine {
    std::string command;                // import, list, show, export, compare, trend, sync
    std::vector<std::string> operands;  // after the command
    std::optional<std::string> store, unit, vendorId, deviceId, bench, test, verdict, since,
        until, out, measurement;
    bool plans = false, jsonl = false, csv = false, json = false, help = false;
};

// The refusal (without the program's name), or nothing.
std::optional<std::string> parseResultsCommandLine(const std::vector<std::string>& args,
                                                   ResultsCommandLine& c);

}  // namespace tarvex::results
