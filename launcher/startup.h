#pragma once
// TarvexTool's start-up decision, kept free of any GUI object so that the
// version switch and console mode run without a display.
#include <QString>
#include <QStringList>

namespace launcher {

// Version: major 1, minor 1, revision "2".
inline constexpr int VERSION_MAJOR = 1;
inline constexpr int VERSION_MINOR = 1;
inline constexpr char VERSION_REVISION[] = "2";
QString versionText();  // "1.1.2"

inline const QStringList VERSION_WORDS = {
    QStringLiteral("-v"), QStringLiteral("-V"), QStringLiteral("--version"),
    QStringLiteral("--Version"), QStringLiteral("--VERSION"),
};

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

// args: the launcher's arguments after its name. cliFlagPresent: "cli.flag"
// lies in the install directory; it counts in a normal start only.
StartupPlan planStartup(QStringList args, bool cliFlagPresent);

// The directory the launcher's own program file lies in (argv0 is only the
// last resort where the system cannot tell).
QString launcherDirectory(const char* argv0);

// The engine program in an install directory.
QString engineFileName();
QString enginePath(const QString& installDir);

// Why the engine cannot be started, or empty when it can.
QString engineProblem(const QString& path);

}  // namespace launcher
