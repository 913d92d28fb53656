/*
 * Holds the window's store and unit settings for the whole process, merges them into the
 * environment of programs about to start, and turns the JSON lines of tarvex-results into run
 * structs. The setters have to run before environmentFor, because an environment already built
 * does not follow later changes.
 */
#include "history/view/store_source.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace results_store {

namespace {

QString& store() {
    static QString value;
    return value;
}
QString& unit() {
    static QString value;
    return value;
}

// Invalid JSON and JSON that is not an object both give an empty object, so later lookups find
// nothing instead of failing.
QJsonObject objectOf(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    return document.isObject() ? document.object() : QJsonObject();
}

QString text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

}  // namespace

QString programFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("tarvex-results.exe");
#else
    return QStringLiteral("tarvex-results");
#endif
}

void setWindowStore(const QString& value) { store() = value.trimmed(); }
void setWindowUnit(const QString& value) { unit() = value.trimmed(); }
QString windowStore() { return store(); }
QString windowUnit() { return unit(); }

bool configured(const QProcessEnvironment& base) {
    // A variable that is present decides alone: TARVEX_STORE set to "off" or left blank turns the
    // store off even when the settings name one.
    if (base.contains(kStoreVariable)) {
        const QString value = base.value(kStoreVariable).trimmed();
        return !value.isEmpty() && value != QLatin1String("off");
    }
    return !store().isEmpty();
}

QProcessEnvironment environmentFor(const QProcessEnvironment& base) {
    QProcessEnvironment environment = base;
    // The window's unit replaces an inherited TARVEX_UNIT, while the store below yields to an
    // inherited TARVEX_STORE.
    if (!unit().isEmpty()) environment.insert(kUnitVariable, unit());
    if (!base.contains(kStoreVariable) && !store().isEmpty()) environment.insert(kStoreVariable, store());
    return environment;
}

std::optional<StoreRun> parseStoreRun(const QByteArray& line) {
    // The record line's own reader for the run; its extra members here.
    std::optional<history::HistoryRun> run = history::parseRunLine(std::string_view(line.data(), line.size()));
    if (!run) return std::nullopt;
    const QJsonObject o = objectOf(line);
    StoreRun out{std::move(*run), {}, {}, {}, {}};
    const QJsonValue id = o.value(QLatin1String("id"));
    // The id may be a number or a string: 42 and "42" both become "42", and a missing id becomes
    // empty.
    out.id = id.isDouble() ? QString::number(id.toInteger()) : id.toString();
    // A missing "bench" reads as an empty object, which leaves host and adapter empty without
    // rejecting the run.
    const QJsonObject bench = o.value(QLatin1String("bench")).toObject();
    out.host = text(bench, "host");
    out.adapter = text(bench, "adapter");
    out.unit = text(o, "unit");
    return out;
}

std::optional<PlanRun> parsePlanRun(const QByteArray& line) {
    const QJsonObject o = objectOf(line);
    const QString folder = text(o, "folder");
    // The folder is the one required member, as comparing two plan runs works on their folders;
    // the other fields may stay empty.
    if (o.isEmpty() || folder.isEmpty()) return std::nullopt;
    PlanRun p;
    const QJsonValue id = o.value(QLatin1String("id"));
    p.id = id.isDouble() ? QString::number(id.toInteger()) : id.toString();
    p.plan = text(o, "plan");
    p.started = text(o, "started");
    p.unit = text(o, "unit");
    const QJsonObject bench = o.value(QLatin1String("bench")).toObject();
    p.host = text(bench, "host");
    p.adapter = text(bench, "adapter");
    p.folder = folder;
    return p;
}

QStringList listArguments() { return {QStringLiteral("list"), QStringLiteral("--jsonl")}; }

QStringList planListArguments() {
    return {QStringLiteral("list"), QStringLiteral("--plans"), QStringLiteral("--jsonl")};
}

QStringList compareArguments(const QString& folderA, const QString& folderB, const QString& out) {
    // Each folder is its own list entry, so a path with spaces needs no quoting.
    return {QStringLiteral("compare"), folderA, folderB, QStringLiteral("--out"), out};
}

}  // namespace results_store
