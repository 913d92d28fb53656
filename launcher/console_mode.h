#pragma once
// Console mode: the engine runs once between the two banner lines, sharing
// the launcher's console (standard streams inherited, no pipes), and the
// launcher ends with status 0 whatever the engine's status was.
#include <QString>
#include <QStringList>

namespace launcher {

// Starts program with arguments as its argument vector (no shell: each
// argument reaches the engine as one word) and waits for it. Returns the
// engine's exit status, or -1 when it could not be started or did not exit
// normally; a start failure is reported on standard error.
int runEngineSharingConsole(const QString& program, const QStringList& arguments);

// The whole console mode; returns the launcher's exit status.
int runConsoleMode(const QString& program, const QStringList& arguments);

}  // namespace launcher
