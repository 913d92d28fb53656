/*
 * Rebuilds a margin scan for plotting from one run of the results record. The line's own results
 * are parsed first, then a JSON file named in the run's arguments is preferred if its margins
 * agree with them. A file that cannot be opened, parsed or matched falls back to the line's
 * results.
 */
#include "history/view/margin_from_record.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "scan_result.h"

namespace history {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The --json path among the scan's arguments, in either spelling.
QString jsonPath(const HistoryRun& run) {
    for (std::size_t i = 0; i < run.argv.size(); ++i) {
        const std::string& word = run.argv[i];
        if (word == "--json" && i + 1 < run.argv.size()) return q(run.argv[i + 1]);
        // Position 0 limits rfind to a prefix test; 7 is the length of "--json=".
        if (word.rfind("--json=", 0) == 0) return q(word.substr(7));
    }
    return {};
}

std::optional<margin_scan::Scan> fromResults(const HistoryRun& run) {
    tarvex::margin::ScanResult scan;
    scan.complete = run.status == 0;
    scan.error = run.error;
    scan.targets = tarvex::margin::parseRecordText(run.results);
    if (scan.targets.empty()) return std::nullopt;
    // No capability in the line: the box is the largest margin.
    for (tarvex::margin::ScanTarget& target : scan.targets)
        for (const tarvex::margin::ScanMargin& m : target.results) {
            // Voltage margins of 60 and 64.125 raise a box of 0 to 64.125. A kind other than
            // "voltage" counts as timing.
            double& box = m.kind == "voltage" ? target.capability.maxVoltageOffsetMv
                                              : target.capability.maxTimingOffsetUi;
            box = std::max(box, m.value);
        }
    return margin_scan::scanOf(std::move(scan));
}

// The file holds this run's scan, not a later one written to the same path.
bool sameResults(const margin_scan::Scan& a, const margin_scan::Scan& b) {
    // Values are flattened by target, then by result, and compared by position; names and kinds
    // play no part.
    std::vector<double> left, right;
    for (const auto& t : a.result.targets)
        for (const auto& r : t.results) left.push_back(r.value);
    for (const auto& t : b.result.targets)
        for (const auto& r : t.results) right.push_back(r.value);
    if (left.size() != right.size()) return false;
    // The tolerance is relative above 1 and absolute below it: 64.125 may differ by about
    // 0.000064, 0.2 by 0.000001.
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::abs(left[i] - right[i]) > 1e-6 * std::max(1.0, std::abs(left[i]))) return false;
    return true;
}

}  // namespace

bool isMarginScan(const HistoryRun& run) { return run.program == "tarvex-margin"; }

std::optional<margin_scan::Scan> marginScanOf(const HistoryRun& run, QString* source) {
    if (!isMarginScan(run)) return std::nullopt;
    auto recorded = fromResults(run);
    // A relative path would resolve against this process's working directory, which need not be
    // the run's.
    if (const QString path = jsonPath(run); !path.isEmpty() && QFileInfo(path).isAbsolute()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            auto scan = margin_scan::parseScan(file.read(16 * 1024 * 1024));
            // Without recorded results there is nothing to check against, so a file that parses is
            // taken as it is.
            if (scan && (!recorded || sameResults(*scan, *recorded))) {
                if (source) *source = path;
                return scan;
            }
        }
    }
    if (recorded && source) *source = QStringLiteral("the results record (no capability: the box is the largest margin)");
    return recorded;
}

}  // namespace history
