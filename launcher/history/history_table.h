#pragma once
// What the History view shows of runs and what it exports: the status a run
// ended with in words, the filter, the key results in one line, and the CSV
// of selected runs. Plain C++, so it is tested without a window.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_record.h"

namespace history {

// The statuses the filter offers; the engine's three and any other.
enum class StatusFilter { All, Passed, Failed, BadCommandLine, NotPassed };

// "passed" (0), "failed" (1), "bad command line" (2), else "status N".
std::string statusText(int status);

struct Filter {
    std::string text;  // case-insensitive, in any shown or recorded text; empty: any
    StatusFilter status = StatusFilter::All;

    bool matches(const HistoryRun& run) const;
};

// The arguments as one line, a word with blanks or quotes in double quotes.
std::string argumentsText(const std::vector<std::string>& argv);

// "key=value" pairs joined by ", ": the list's results column.
std::string resultsText(const HistoryRun& run);

// RFC 4180: a header, then one record per run, CRLF line ends, a field in
// double quotes (inner quotes doubled) when it holds a comma, a quote or a
// line end. Columns: time, program, version, run, vendorId, deviceId,
// status, error, arguments, results (one "key: value" a line).
std::string csv(std::span<const HistoryRun* const> runs);

}  // namespace history
