#pragma once
// Where the programs the window starts record their runs. The engine and
// tarvex-margin append one JSON line per run to the file TARVEX_RESULTS
// names; the window names results.jsonl in the application's data folder
// for every process it starts, unless its own environment already sets
// TARVEX_RESULTS (a set but empty value turns recording off, as it would
// for the programs run by hand).
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <functional>

namespace results_record {

inline const QString kVariable = QStringLiteral("TARVEX_RESULTS");
inline const QString kFileName = QStringLiteral("results.jsonl");

// results.jsonl in QStandardPaths::AppDataLocation.
QString defaultPath();

// The file the window's processes record to: `base`'s TARVEX_RESULTS when
// set, else defaultPath(). Empty when recording is off.
QString effectivePath(const QProcessEnvironment& base);

// `base` with TARVEX_RESULTS set to effectivePath(); creates the default
// file's folder so the first run can append to it.
QProcessEnvironment environmentFor(const QProcessEnvironment& base);

// The folder of effectivePath(base) as a local URL.
QUrl folderUrl(const QProcessEnvironment& base);

// Opens the results folder in the desktop's file manager. Tests replace the
// opener to see the URL without starting one; an empty opener restores the
// desktop's.
using Opener = std::function<bool(const QUrl&)>;
void setOpener(Opener opener);
bool openFolder(const QProcessEnvironment& base);

}  // namespace results_record
