#pragma once
// Console mode: the engine runs once between the two banner lines, sharing
// the launcher's console (standard streams inherited, no pipes), and the
// launcher ends with the engine's exit status, so a script can tell a failed
// run. SIGINT and SIGTERM sent to the launcher reach the engine.
#include <QString>
#include <QStringList>

namespace launcher {

// Starts program with arguments as its argument vector (no shell: each
// argument reaches the engine as one word; process/subprocess.h) and waits
// for it, passing on SIGINT and SIGTERM that another process sends the
// launcher. On Windows it runs in a job: nothing it starts outlives the
// launcher. Returns the
// engine's exit status, 128 + the signal number when a signal ended it, or
// -1 when it could not be started (reported on standard error).
int runEngineSharingConsole(const QString& program, const QStringList& arguments);

// The whole console mode; returns the launcher's exit status: the engine's,
// or 1 when it could not be started.
int runConsoleMode(const QString& program, const QStringList& arguments);

}  // namespace launcher
