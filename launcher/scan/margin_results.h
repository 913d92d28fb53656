#pragma once
// A Margin Scan's results as tarvex-margin writes them (--json), read by the
// program's own reader (scan_result.h); the plot's numbers, the eyes() the
// plan report draws too; and the CSV the dialog saves, the program's own.
//
// MarginPlotModel holds, per target and lane, exactly what the plot draws:
// the outer box (the capability's largest offsets) and the four margins.
// The widget paints from it, so tests check the numbers here, not pixels.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "scan_result.h"

namespace margin_scan {

// The program's results: the whole file, and its outcome as the dialog
// shows it.
struct Scan {
    bool complete = false;
    QString error;  // the program's message; empty when none
    tarvex::margin::ScanResult result;
};

Scan scanOf(tarvex::margin::ScanResult result);

// Reads the program's JSON; nothing (and `why`) for anything that is not
// one object of the expected shape.
std::optional<Scan> parseScan(const QByteArray& json, QString* why = nullptr);

// The program's CSV: header, then one row per result in file order.
QByteArray scanCsv(const Scan& scan);

class MarginPlotModel {
public:
    struct Entry {
        QString target;
        int lane = 0;
        // The outer box: +-maxTimingUi across, +-maxVoltageMv up and down.
        double maxTimingUi = 0;
        double maxVoltageMv = 0;
        // Margins from the centre; a "both" result sets both sides.
        std::optional<double> left, right;  // UI
        std::optional<double> low, high;    // mV
        bool complete = true;               // every result of the entry complete
        bool exceeds = false;               // a margin reached the largest offset
        QString label() const;              // "Router Lane 0"
    };

    MarginPlotModel() = default;
    explicit MarginPlotModel(const Scan& scan);

    const QList<Entry>& entries() const { return entries_; }
    bool partial() const { return partial_; }

    int current() const { return current_; }
    void select(int index);
    const Entry* currentEntry() const;

private:
    QList<Entry> entries_;
    bool partial_ = false;
    int current_ = -1;
};

}  // namespace margin_scan
