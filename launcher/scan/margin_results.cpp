/*
 * Puts the program's own JSON reader, eye calculation and CSV writer behind Qt types. parseScan
 * passes its result through scanOf, and a MarginPlotModel copies its numbers from that Scan once,
 * when it is constructed.
 */
#include "scan/margin_results.h"

#include <string_view>
#include <utility>

namespace margin_scan {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Scan scanOf(tarvex::margin::ScanResult result) {
    Scan scan;
    scan.complete = result.complete;
    scan.error = q(result.error.value_or(""));
    // Moved last, because complete and error are read from result above.
    scan.result = std::move(result);
    return scan;
}

std::optional<Scan> parseScan(const QByteArray& json, QString* why) {
    std::string reason;
    auto result =
        tarvex::margin::parseScanJson(std::string_view(json.constData(), json.size()), &reason);
    if (!result) {
        if (why) *why = q(reason);
        return std::nullopt;
    }
    return scanOf(std::move(*result));
}

QByteArray scanCsv(const Scan& scan) {
    return QByteArray::fromStdString(tarvex::margin::toCsv(scan.result));
}

QString MarginPlotModel::Entry::label() const {
    return QStringLiteral("%1 Lane %2").arg(target).arg(lane);
}

MarginPlotModel::MarginPlotModel(const Scan& scan) : partial_(!scan.complete) {
    for (const tarvex::margin::Eye& eye : tarvex::margin::eyes(scan.result))
        entries_ << Entry{q(eye.target), eye.lane, eye.maxTimingUi, eye.maxVoltageMv, eye.left,
                          eye.right,     eye.low,  eye.high,        eye.complete,     eye.exceeds};
    // -1 stands for an empty list, so currentEntry() needs no upper bound check.
    current_ = entries_.isEmpty() ? -1 : 0;
}

void MarginPlotModel::select(int index) {
    // An index outside the list, such as the -1 of an emptied combo box, keeps the current choice.
    if (index >= 0 && index < entries_.size()) current_ = index;
}

const MarginPlotModel::Entry* MarginPlotModel::currentEntry() const {
    // Points into entries_, so it must not be kept once the model is assigned anew.
    return current_ >= 0 ? &entries_[current_] : nullptr;
}

}  // namespace margin_scan
