#pragma once
// A margin scan's results from its line in the results record, for the
// History view's plot: the JSON file the arguments name (--json) when it is
// still there and readable, which holds the capability's largest offsets;
// else the line's own results ("Router Lane0 voltage low" =
// "64.125mV (18 steps)", read by tarvex-margin's own reader of that text),
// whose box is then the largest margin found.
#include <QString>
#include <optional>

#include "history/history_record.h"
#include "scan/margin_results.h"

namespace history {

bool isMarginScan(const HistoryRun& run);

// Nothing for a run that is no scan or has no results; `source` says where
// the numbers came from.
std::optional<margin_scan::Scan> marginScanOf(const HistoryRun& run, QString* source = nullptr);

}  // namespace history
