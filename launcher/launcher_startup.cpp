/*
 * Turns the launcher's arguments into a start-up plan and finds and checks the engine program
 * beside the launcher. The argument functions share no state, since each parses the list again. A
 * caller asks isDevelopmentStart first, because the answer picks the install directory in which
 * cli.flag is looked for, and planStartup needs that result.
 */
#include "launcher_startup.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher_options.h"
#include "tarvex_version.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace launcher {

namespace {

LauncherArguments parsed(const QStringList& args)
{
    std::vector<std::string> words;
    words.reserve(std::size_t(args.size()));
    for (const QString& a : args)
        words.push_back(a.toStdString());
    return parseLauncherArguments(words);
}

}  // namespace

QString versionText()
{
    return QString::fromLatin1(tarvex::kVersion);
}

bool isVersionRequest(const QStringList& args)
{
    return parsed(args).version;
}

bool isDevelopmentStart(const QStringList& args)
{
    return parsed(args).development;
}

StartupPlan planStartup(const QStringList& args, bool cliFlagPresent)
{
    const LauncherArguments a = parsed(args);
    StartupPlan plan;
    // Version wins over the other switches; the plan's remaining fields keep their defaults.
    if (a.version) {
        plan.mode = Mode::Version;
        return plan;
    }
    plan.development = a.development;
    plan.fullMode = a.fullMode;
    plan.vendorMode = QString::fromStdString(a.vendorMode);
    // With cli.flag present, -ide still opens the window; an explicit -cli selects the console
    // even together with -ide.
    const bool cliFlag = cliFlagPresent && !plan.development;
    plan.mode = (a.cli || cliFlag) ? Mode::Console : Mode::Window;
    if (plan.mode == Mode::Console)
        for (const std::string& word : a.passedOn)
            plan.engineArguments.append(QString::fromStdString(word));
    return plan;
}

QString launcherDirectory(const char* argv0)
{
#ifdef Q_OS_WIN
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    // A path cut to fit makes the call return the buffer's full size, so only a smaller length is
    // a whole path.
    if (length > 0 && length < buffer.size())
        return QFileInfo(QString::fromWCharArray(buffer.data(), int(length))).absolutePath();
#else
    std::error_code error;
    // The error_code overload does not throw, so a failure falls through to argv0.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return QFileInfo(QString::fromStdString(self.string())).absolutePath();
#endif
    // A relative argv0 resolves against the current directory, so this has to run before the
    // launcher changes it.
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
    if (!info.exists())
        return QStringLiteral("the engine program %1 was not found").arg(QDir::toNativeSeparators(path));
    // Directories can carry the execute permission too, hence the separate isFile test.
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("the engine program %1 is not an executable file").arg(QDir::toNativeSeparators(path));
    return {};
}

}  // namespace launcher
