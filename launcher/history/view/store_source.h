#pragma once
// History from the results store: when a store is configured the view reads
// runs through tarvex-results (`list --jsonl`, `list --plans --jsonl`), a
// program the window starts like its other siblings, never by linking the
// store. Its lines are the results record's line plus "bench", "unit" and
// "id"; a plan run's line names its results folder.
//
// Also what every program the window starts is told: the unit tag the user
// set for the DUT (TARVEX_UNIT) and the store the window's settings name
// (TARVEX_STORE, unless the window's own environment sets one).
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include "history/history_record.h"

namespace results_store {

inline const QString kStoreVariable = QStringLiteral("TARVEX_STORE");
inline const QString kUnitVariable = QStringLiteral("TARVEX_UNIT");
// The window's settings entries.
inline const QString kStoreKey = QStringLiteral("store");
inline const QString kUnitKey = QStringLiteral("unit");

// "tarvex-results" (".exe" on Windows), found next to the engine program.
QString programFileName();

// What the window's settings say, for every program it starts from now on.
void setWindowStore(const QString& store);
void setWindowUnit(const QString& unit);
QString windowStore();
QString windowUnit();

// A store is configured: `base`'s TARVEX_STORE when set (anything but "" and
// "off"), else the settings' store entry.
bool configured(const QProcessEnvironment& base);

// `base` with TARVEX_UNIT (the window's unit tag, when set) and TARVEX_STORE
// (the settings' store, when `base` names none).
QProcessEnvironment environmentFor(const QProcessEnvironment& base);

// One engine run of `list --jsonl`.
struct StoreRun {
    history::HistoryRun run;
    QString id, host, adapter, unit;
};
std::optional<StoreRun> parseStoreRun(const QByteArray& line);

// One plan run of `list --plans --jsonl`.
struct PlanRun {
    QString id, plan, started, unit, host, adapter, folder;
};
std::optional<PlanRun> parsePlanRun(const QByteArray& line);

// The arguments of the commands the view runs.
QStringList listArguments();
QStringList planListArguments();
QStringList compareArguments(const QString& folderA, const QString& folderB, const QString& out);

}  // namespace results_store
