#pragma once
// TarvexTool's start-up decision, kept free of any GUI object so that the
// version switch and console mode run without a display.
#include <QString>
#include <QStringList>

namespace launcher {

// The project's version ("1.1.2"), as the build writes it.
QString versionText();


enum class Mode { Version, Console, Window };

struct StartupPlan {
    Mode mode = Mode::Window;
    bool development = false;    // -ide: the working directory is the install directory
    bool fullMode = false;       // -debug
    QString vendorMode;          // "-asv", "-QN5" or empty
    QStringList engineArguments; // console mode: what reaches the engine, in order
};

bool isVersionRequest(const QStringList& args);
bool isDevelopmentStart(const QStringList& args);

// args: the launcher's arguments after its name, parsed over its rows
// (launcher_options.h). cliFlagPresent: "cli.flag" lies in the install
// directory; it counts in a normal start only.
StartupPlan planStartup(const QStringList& args, bool cliFlagPresent);

// The directory the launcher's own program file lies in (argv0 is only the
// last resort where the system cannot tell).
QString launcherDirectory(const char* argv0);

// The engine program in an install directory.
QString engineFileName();
QString enginePath(const QString& installDir);

// Why the engine cannot be started, or empty when it can.
QString engineProblem(const QString& path);

}  // namespace launcher
