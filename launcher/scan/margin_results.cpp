#include "scan/margin_results.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace margin_scan {

namespace {

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// Numbers as short as they are exact; JSON gives doubles.
QByteArray number(double value) { return QByteArray::number(value, 'g', 15); }

QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

QByteArray flag(bool on) { return on ? "true" : "false"; }

bool readResult(const QJsonValue& value, Result& out, QString* why) {
    if (!value.isObject()) return fail(why, QStringLiteral("a result is not an object"));
    const QJsonObject r = value.toObject();
    out.lane = r.value(QLatin1String("lane")).toInt(-1);
    out.kind = r.value(QLatin1String("kind")).toString();
    out.side = r.value(QLatin1String("side")).toString();
    if (out.lane < 0 ||
        (out.kind != QLatin1String("voltage") && out.kind != QLatin1String("timing")) ||
        !r.value(QLatin1String("value")).isDouble())
        return fail(why, QStringLiteral("a result lacks its lane, kind or value"));
    out.steps = r.value(QLatin1String("steps")).toInt();
    out.value = r.value(QLatin1String("value")).toDouble();
    out.unit = r.value(QLatin1String("unit")).toString();
    out.maxSteps = r.value(QLatin1String("maxSteps")).toInt();
    out.maxValue = r.value(QLatin1String("maxValue")).toDouble();
    out.exceeds = r.value(QLatin1String("exceeds")).toBool();
    out.method = r.value(QLatin1String("method")).toString();
    out.complete = r.value(QLatin1String("complete")).toBool();
    return true;
}

}  // namespace

std::optional<Scan> parseScan(const QByteArray& json, QString* why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        fail(why, error.error != QJsonParseError::NoError ? error.errorString()
                                                          : QStringLiteral("not one JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    Scan scan;
    scan.complete = root.value(QLatin1String("complete")).toBool(false);
    scan.error = root.value(QLatin1String("error")).toString();
    const QJsonValue targets = root.value(QLatin1String("targets"));
    if (!targets.isArray() && !targets.isUndefined() && !targets.isNull()) {
        fail(why, QStringLiteral("\"targets\" is not a list"));
        return std::nullopt;
    }
    for (const QJsonValue& value : targets.toArray()) {
        if (!value.isObject()) {
            fail(why, QStringLiteral("a target is not an object"));
            return std::nullopt;
        }
        const QJsonObject t = value.toObject();
        Target target;
        target.name = t.value(QLatin1String("name")).toString();
        const QJsonObject cap = t.value(QLatin1String("capability")).toObject();
        target.capability.maxVoltageOffsetMv =
            cap.value(QLatin1String("maxVoltageOffsetMv")).toDouble();
        target.capability.maxTimingOffsetUi =
            cap.value(QLatin1String("maxTimingOffsetUi")).toDouble();
        for (const QJsonValue& r : t.value(QLatin1String("results")).toArray()) {
            Result result;
            if (!readResult(r, result, why)) return std::nullopt;
            target.results << result;
        }
        scan.targets << target;
    }
    return scan;
}

QByteArray scanCsv(const Scan& scan) {
    QByteArray csv =
        "target,lane,kind,side,steps,value,unit,max_steps,max_value,exceeds,method,complete\n";
    for (const Target& target : scan.targets) {
        for (const Result& r : target.results) {
            csv += csvField(target.name) + ',' + QByteArray::number(r.lane) + ',' +
                   csvField(r.kind) + ',' + csvField(r.side) + ',' + QByteArray::number(r.steps) +
                   ',' + number(r.value) + ',' + csvField(r.unit) + ',' +
                   QByteArray::number(r.maxSteps) + ',' + number(r.maxValue) + ',' +
                   flag(r.exceeds) + ',' + csvField(r.method) + ',' + flag(r.complete) + '\n';
        }
    }
    return csv;
}

QString MarginPlotModel::Entry::label() const {
    return QStringLiteral("%1 Lane %2").arg(target).arg(lane);
}

MarginPlotModel::MarginPlotModel(const Scan& scan) : partial_(!scan.complete) {
    for (const Target& target : scan.targets) {
        for (const Result& r : target.results) {
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return e.target == target.name && e.lane == r.lane;
            });
            if (it == entries_.end()) {
                Entry entry;
                entry.target = target.name;
                entry.lane = r.lane;
                entry.maxTimingUi = target.capability.maxTimingOffsetUi;
                entry.maxVoltageMv = target.capability.maxVoltageOffsetMv;
                entries_ << entry;
                it = entries_.end() - 1;
            }
            Entry& e = *it;
            // A capability without a figure for a kind still gets a box the
            // margin fits in: the result's own largest offset.
            if (r.kind == QLatin1String("voltage")) {
                if (e.maxVoltageMv <= 0) e.maxVoltageMv = r.maxValue;
                if (r.side == QLatin1String("low") || r.side == QLatin1String("both"))
                    e.low = r.value;
                if (r.side == QLatin1String("high") || r.side == QLatin1String("both"))
                    e.high = r.value;
            } else {
                if (e.maxTimingUi <= 0) e.maxTimingUi = r.maxValue;
                if (r.side == QLatin1String("left") || r.side == QLatin1String("both"))
                    e.left = r.value;
                if (r.side == QLatin1String("right") || r.side == QLatin1String("both"))
                    e.right = r.value;
            }
            e.complete = e.complete && r.complete;
            e.exceeds = e.exceeds || r.exceeds;
        }
    }
    current_ = entries_.isEmpty() ? -1 : 0;
}

void MarginPlotModel::select(int index) {
    if (index >= 0 && index < entries_.size()) current_ = index;
}

const MarginPlotModel::Entry* MarginPlotModel::currentEntry() const {
    return current_ >= 0 ? &entries_[current_] : nullptr;
}

}  // namespace margin_scan
