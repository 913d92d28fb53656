/*
 * Builds one table row from each measurement event and keeps the newest in view. add reads the
 * event's fields, valueText and limitText turn JSON values into cell text, and the verdict decides
 * the colour. The table is visible only while it has rows: add shows it with the first one, and
 * reset empties and hides it for the next run.
 */
#include "test_plan/measurement_table.h"

#include <QHeaderView>
#include <QJsonValue>

namespace {

// A JSON number as short as it is exact; other values as their text.
QString valueText(const QJsonValue& value) {
    // Twelve significant digits drop binary rounding noise: 0.1 + 0.2 reads 0.3. Null, missing and
    // other kinds give an empty text, which the callers take as absent.
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 12);
    if (value.isString()) return value.toString();
    return QString();
}

}  // namespace

MeasurementTable::MeasurementTable(QWidget* parent) : QTableWidget(0, ColumnCount, parent) {
    setObjectName(QStringLiteral("planMeasurements"));
    setHorizontalHeaderLabels({tr("Step"), tr("Lane"), tr("Preset"), tr("Measurement"), tr("Value"),
                               tr("Limit"), tr("Verdict"), tr("Instrument")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setSectionResizeMode(Verdict, QHeaderView::Stretch);
    setAccessibleName(tr("Measurements"));
    hide();
}

QString MeasurementTable::limitText(const QJsonValue& min, const QJsonValue& max) {
    const QString lo = valueText(min), hi = valueText(max);
    // Presence is judged by the text, not the number, so a limit of 0 still counts: min 0 without
    // max gives "≥ 0".
    if (!lo.isEmpty() && !hi.isEmpty()) return lo + QStringLiteral(" … ") + hi;
    if (!lo.isEmpty()) return QStringLiteral("≥ ") + lo;
    if (!hi.isEmpty()) return QStringLiteral("≤ ") + hi;
    return QString();
}

void MeasurementTable::add(const QJsonObject& event, const QString& stepName) {
    const int row = rowCount();
    insertRow(row);
    const auto set = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        if (column == Lane || column == Preset || column == Value)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setItem(row, column, item);
        // Handed back so that the verdict cell can get its tooltip and colour after it is placed;
        // the table owns the item.
        return item;
    };
    set(Step, stepName.isEmpty() ? QString::number(event.value(QLatin1String("index")).toInt()) : stepName);
    set(Lane, valueText(event.value(QLatin1String("lane"))));
    set(Preset, valueText(event.value(QLatin1String("preset"))));
    set(Name, event.value(QLatin1String("name")).toString());
    QString value = valueText(event.value(QLatin1String("value")));
    const QString unit = event.value(QLatin1String("unit")).toString();
    // The unit joins a value only, so an event without one leaves the cell empty instead of
    // showing a lone unit.
    if (!value.isEmpty() && !unit.isEmpty()) value += QLatin1Char(' ') + unit;
    set(Value, value);
    set(Limit, limitText(event.value(QLatin1String("min")), event.value(QLatin1String("max"))));
    const QString verdict = event.value(QLatin1String("verdict")).toString();
    const QString reason = event.value(QLatin1String("reason")).toString();
    QTableWidgetItem* shown = set(Verdict, reason.isEmpty() ? verdict : verdict + QStringLiteral(": ") + reason);
    shown->setToolTip(reason);
    if (verdict == QLatin1String("pass")) shown->setForeground(QColor(11, 107, 43));
    else if (verdict == QLatin1String("fail")) shown->setForeground(QColor(176, 0, 32));
    const QString instrument = event.value(QLatin1String("instrument")).toString();
    set(Instrument, instrument.isEmpty() ? tr("measure hook") : instrument);
    // Columns are fitted to the first row only, so later rows do not shift them.
    if (row == 0) {
        show();
        resizeColumnsToContents();
        horizontalHeader()->setSectionResizeMode(Verdict, QHeaderView::Stretch);
    }
    scrollToItem(item(row, Step));
}

void MeasurementTable::reset() {
    // Drops the rows but keeps the headers; the next add is row 0 again and shows the table.
    setRowCount(0);
    hide();
}
