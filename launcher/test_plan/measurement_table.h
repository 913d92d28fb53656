#pragma once
// The Test Plan dialog's measurements as they arrive (the runner's
// "measurement" events): a row each with the step, lane, preset, value,
// limit and verdict, the newest in view. Hidden until the first one comes,
// so a plan without measurements looks as before.
#include <QJsonObject>
#include <QTableWidget>

class MeasurementTable : public QTableWidget {
    Q_OBJECT
public:
    enum Column { Step, Lane, Preset, Name, Value, Limit, Verdict, Instrument, ColumnCount };

    explicit MeasurementTable(QWidget* parent = nullptr);

    // One event; stepName names its step (the event has only the index).
    void add(const QJsonObject& event, const QString& stepName);
    // A new run: no rows, hidden again.
    void reset();

    // "≥ 100", "≤ 40", "0.3 … 0.7", "" from the event's min and max.
    static QString limitText(const QJsonValue& min, const QJsonValue& max);
};
