#pragma once
// The scan's results as JSON, CSV and a table for people.
#include <string>

#include "scan.h"
#include "scan_options.h"

namespace tarvex::margin {

std::string reportJson(const ScanReport& report, const ScanOptions& options);
std::string reportCsv(const ScanReport& report);
std::string reportTable(const ScanReport& report);

// A number as JSON and CSV carry it: up to 10 significant digits, no
// exponent for the values a scan gives ("64.125", "0.25", "0").
std::string number(double v);

}  // namespace tarvex::margin
