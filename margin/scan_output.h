#pragma once
// The scan's results as JSON, CSV and a table for people. The JSON, the CSV
// and the record's text are scan_result.h's, written from the result the
// scan has so far (scanResult).
#include <string>

#include "scan.h"
#include "scan_options.h"
#include "scan_result.h"

namespace tarvex::margin {

// What `report` holds, as the files carry it, with the settings `options` gave.
ScanResult scanResult(const ScanReport& report, const ScanOptions& options);

std::string reportJson(const ScanReport& report, const ScanOptions& options);
std::string reportCsv(const ScanReport& report, const ScanOptions& options);
std::string reportTable(const ScanReport& report);

}  // namespace tarvex::margin
