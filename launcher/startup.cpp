/*
 * Turns the launcher's command line into a plan and locates the engine program. planStartup
 * settles the mode and, for console mode, keeps the words meant for the engine; launcherDirectory,
 * enginePath and engineProblem lead from the running program file to an engine that can be
 * started, or to the reason it cannot. Nothing here keeps state between calls.
 */
#include "startup.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace launcher {

QString versionText()
{
    return QStringLiteral("%1.%2.%3").arg(VERSION_MAJOR).arg(VERSION_MINOR).arg(QLatin1String(VERSION_REVISION));
}

bool isVersionRequest(const QStringList& args)
{
    for (const QString& word : VERSION_WORDS)
        if (args.contains(word))
            return true;
    return false;
}

bool isDevelopmentStart(const QStringList& args)
{
    return args.contains(QStringLiteral("-ide"));
}

// args is a copy, so taking switches out leaves the caller's list alone. A version word wins over
// everything: "-cli -v" only reports the version.
StartupPlan planStartup(QStringList args, bool cliFlagPresent)
{
    StartupPlan plan;
    if (isVersionRequest(args)) {
        plan.mode = Mode::Version;
        return plan;
    }
    // Only the first occurrence of a launcher switch is the launcher's.
    plan.development = args.removeOne(QStringLiteral("-ide"));
    // -ide switches off the flag file, not the switch: "-ide -cli" still gives Console.
    const bool cliFlag = cliFlagPresent && !plan.development;
    plan.fullMode = args.removeOne(QStringLiteral("-debug"));
    if (args.contains(QStringLiteral("-asv")))
        plan.vendorMode = QStringLiteral("-asv");
    else if (args.contains(QStringLiteral("-QN5")))
        plan.vendorMode = QStringLiteral("-QN5");
    const bool cli = args.removeOne(QStringLiteral("-cli"));
    plan.mode = (cli || cliFlag) ? Mode::Console : Mode::Window;
    // The vendor word was only looked up, not removed, so "-cli -debug -asv x" hands the engine
    // "-asv x".
    if (plan.mode == Mode::Console)
        plan.engineArguments = args;
    return plan;
}

QString launcherDirectory(const char* argv0)
{
#ifdef Q_OS_WIN
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    // A path that does not fit returns the full buffer size, so only a smaller length is a whole
    // path.
    if (length > 0 && length < buffer.size())
        return QFileInfo(QString::fromWCharArray(buffer.data(), int(length))).absolutePath();
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return QFileInfo(QString::fromStdString(self.string())).absolutePath();
#endif
    return QFileInfo(QString::fromLocal8Bit(argv0 ? argv0 : "")).absolutePath();
}

QString engineFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("TarvexToolCLI.exe");
#else
    return QStringLiteral("TarvexToolCLI");
#endif
}

QString enginePath(const QString& installDir)
{
    return QDir(installDir).absoluteFilePath(engineFileName());
}

QString engineProblem(const QString& path)
{
    const QFileInfo info(path);
    // Tested first so that a missing file gets its own message; a directory of that name falls to
    // the next test.
    if (!info.exists())
        return QStringLiteral("the engine program %1 was not found").arg(QDir::toNativeSeparators(path));
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("the engine program %1 is not an executable file").arg(QDir::toNativeSeparators(path));
    return {};
}

}  // namespace launcher
