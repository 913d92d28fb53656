#pragma once
// tarvex-margin's command line: the engine's rows for the adapter and the
// link bring-up (option_table.h), and the scan's own rows in the same shape,
// parsed by the engine's parser, so a shared option is refused as the engine
// refuses it and in the same words.
#include <optional>
#include <string>
#include <vector>

#include "option_table.h"
#include "options.h"

namespace tarvex::margin {

struct ScanOptions {
    // The engine's options the bring-up reads (-Nf, -Dp, -L0, -L1, -L, -D,
    // -T, -G3, -Sw, -E, -Ex, -U, -P, and the vendor switches -asv and -QN5,
    // which choose the driver); lanes already defaulted (neither given: both
    // enabled).
    Args engine;
    bool voltage = true;
    bool timing = true;
    bool lowLeft = true;
    bool highRight = true;
    int dwellMs = 100;
    int errorLimit = 0;
    bool optionalRange = false;
    bool hw = false;
    std::optional<std::string> jsonPath;
    std::optional<std::string> csvPath;
    // A line "stop" on standard input ends the scan as SIGTERM does, for a
    // caller that cannot send signals (a window on Windows).
    bool stopLine = false;
};

// What the command line asks for: options to run with, or an exit status
// with the text for standard output (help, status 0) or standard error
// (a refusal, status 2: the usage line, then `error`).
struct ParsedCommandLine {
    std::optional<ScanOptions> options;
    int status = 0;
    std::string text;
    std::string error;  // a refusal's own line ("tarvex-margin: error: ...")
};

// The engine's shared rows, then the scan's own: its settings, then where
// its results go.
const std::vector<OptionSpec>& scanOptionRows();

// The engine's rows a scan shares, as it has them (-D narrowed to the target
// sets a scan can walk).
const std::vector<OptionSpec>& scanSharedRows();

// What is scanned and how: --kinds, --sides, --dwell, --error-limit,
// --optional-range, --hw (the settings a plan's scan = { ... } holds).
const std::vector<OptionSpec>& scanSettingRows();

ParsedCommandLine parseScanCommandLine(const std::vector<std::string>& args);

// The help: the usage line, every row with its help, choices, range and
// default (option_text.h), the exit statuses.
std::string scanUsage();

}  // namespace tarvex::margin
