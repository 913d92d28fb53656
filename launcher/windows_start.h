#pragma once
// What TarvexTool.exe does on Windows before anything else: it is a
// GUI-subsystem program (no console window flashes up when the window is
// started from Explorer or the Start menu), so it has no console of its own.
#include <QString>

namespace launcher {

// Makes printf reach the console that started the launcher (cmd, PowerShell):
// standard streams the parent handed over (a redirect, a pipe) are kept;
// missing ones are opened on the parent's console, attached for this. The
// engine started in console mode inherits the same streams. Nothing where
// the launcher was not started from a console. A no-op off Windows.
void attachParentConsole();

// The first Qt file the window needs that is missing beside the launcher
// (the platform plugin, which Qt loads only once the application object is
// made, and then ends with no word when it is missing), or empty. Always
// empty off Windows.
QString missingQtFile(const QString& installDir);

// Tells the user about a start-up failure on standard error (the console
// attached on Windows) and, for a window-mode start on Windows (`box`),
// which has no console to show it, in a message box too (not with
// TARVEX_NO_MESSAGE_BOX set: scripted checks read standard error).
void showStartupProblem(const QString& text, bool box);

}  // namespace launcher
