#include "history/view/margin_from_record.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace history {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The --json path among the scan's arguments, in either spelling.
QString jsonPath(const HistoryRun& run) {
    for (std::size_t i = 0; i < run.argv.size(); ++i) {
        const std::string& word = run.argv[i];
        if (word == "--json" && i + 1 < run.argv.size()) return q(run.argv[i + 1]);
        if (word.rfind("--json=", 0) == 0) return q(word.substr(7));
    }
    return {};
}

std::optional<margin_scan::Scan> fromResults(const HistoryRun& run) {
    // "<target> Lane<n> <kind> <side>" = "<value><unit> (<steps> steps[, exceeds][, incomplete])"
    static const QRegularExpression key(
        QStringLiteral("^(.+) Lane(\\d+) (voltage|timing) (low|high|left|right|both)$"));
    static const QRegularExpression value(
        QStringLiteral("^(-?[0-9.eE+-]+)(mV|UI) \\((\\d+) steps(, exceeds)?(, incomplete)?\\)$"));
    margin_scan::Scan scan;
    scan.complete = run.status == 0;
    scan.error = q(run.error.value_or(""));
    for (const auto& [k, v] : run.results) {
        const auto keyMatch = key.match(q(k));
        const auto valueMatch = value.match(q(v));
        if (!keyMatch.hasMatch() || !valueMatch.hasMatch()) continue;
        margin_scan::Result result;
        result.lane = keyMatch.captured(2).toInt();
        result.kind = keyMatch.captured(3);
        result.side = keyMatch.captured(4);
        result.value = valueMatch.captured(1).toDouble();
        result.unit = valueMatch.captured(2);
        result.steps = valueMatch.captured(3).toInt();
        result.exceeds = !valueMatch.captured(4).isEmpty();
        result.complete = valueMatch.captured(5).isEmpty();
        result.method = QStringLiteral("sw");
        const QString name = keyMatch.captured(1);
        auto target = std::find_if(scan.targets.begin(), scan.targets.end(),
                                   [&](const margin_scan::Target& t) { return t.name == name; });
        if (target == scan.targets.end()) {
            scan.targets.append(margin_scan::Target{name, {}, {}});
            target = scan.targets.end() - 1;
        }
        // No capability in the line: the box is the largest margin.
        double& box = result.kind == QLatin1String("voltage") ? target->capability.maxVoltageOffsetMv
                                                               : target->capability.maxTimingOffsetUi;
        box = std::max(box, result.value);
        target->results.append(result);
    }
    if (scan.targets.isEmpty()) return std::nullopt;
    return scan;
}

// The file holds this run's scan, not a later one written to the same path.
bool sameResults(const margin_scan::Scan& a, const margin_scan::Scan& b) {
    QList<double> left, right;
    for (const auto& t : a.targets)
        for (const auto& r : t.results) left.append(r.value);
    for (const auto& t : b.targets)
        for (const auto& r : t.results) right.append(r.value);
    if (left.size() != right.size()) return false;
    for (qsizetype i = 0; i < left.size(); ++i)
        if (std::abs(left[i] - right[i]) > 1e-6 * std::max(1.0, std::abs(left[i]))) return false;
    return true;
}

}  // namespace

bool isMarginScan(const HistoryRun& run) { return run.program == "tarvex-margin"; }

std::optional<margin_scan::Scan> marginScanOf(const HistoryRun& run, QString* source) {
    if (!isMarginScan(run)) return std::nullopt;
    auto recorded = fromResults(run);
    if (const QString path = jsonPath(run); !path.isEmpty() && QFileInfo(path).isAbsolute()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            auto scan = margin_scan::parseScan(file.read(16 * 1024 * 1024));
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
