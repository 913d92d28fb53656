#pragma once
// A Margin Scan's results as tarvex-margin writes them (--json), the plot's
// numbers derived from them, and the CSV the dialog saves.
//
// MarginPlotModel holds, per target and lane, exactly what the plot draws:
// the outer box (the capability's largest offsets) and the four margins.
// The widget paints from it, so tests check the numbers here, not pixels.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace margin_scan {

struct Capability {
    double maxVoltageOffsetMv = 0;
    double maxTimingOffsetUi = 0;
};

struct Result {
    int lane = 0;
    QString kind;  // "voltage" or "timing"
    QString side;  // "low", "high", "left", "right" or "both"
    int steps = 0;
    double value = 0;
    QString unit;
    int maxSteps = 0;
    double maxValue = 0;
    bool exceeds = false;
    QString method;
    bool complete = false;
};

struct Target {
    QString name;
    Capability capability;
    QList<Result> results;
};

struct Scan {
    bool complete = false;
    QString error;  // the program's message; empty when none
    QList<Target> targets;
};

// Reads the program's JSON; nothing (and `why`) for anything that is not
// one object of the expected shape.
std::optional<Scan> parseScan(const QByteArray& json, QString* why = nullptr);

// The contract's CSV: header, then one row per result in file order.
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
