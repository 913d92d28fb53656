/*
 * Connects a GUI-subsystem program to its parent's console, checks for the platform plugin and
 * reports start-up failures. showStartupProblem attaches the console itself before printing, so it
 * works whether or not attachParentConsole ran earlier. Off Windows the first two do nothing and
 * the report goes straight to standard error.
 */
#include "windows_start.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace launcher {

#ifdef Q_OS_WIN
namespace {

// A GUI program's standard handle can be null, invalid or stale; a file, pipe or console has a
// known type and passes.
bool usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points one standard stream, its C runtime stream and its handle, at the
// console device; the handle inheritable so the engine gets it too.
void reopen(DWORD which, FILE* stream, const wchar_t* device, const wchar_t* mode, DWORD access)
{
    // The console devices must be opened with OPEN_EXISTING, and sharing lets output and error
    // both open CONOUT$.
    HANDLE handle = CreateFileW(device, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // SetStdHandle does not touch the C runtime's streams, so the stream is reopened separately
    // below.
    SetStdHandle(which, handle);
    FILE* ignored = nullptr;
    _wfreopen_s(&ignored, device, mode, stream);
    // Unbuffered output appears at once and keeps the order of standard output and standard error
    // on the shared console.
    if (stream != stdin)
        setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

void attachParentConsole()
{
    static bool done = false;
    if (done)
        return;
    // Set before the attempt, so a failed attach is not tried again.
    done = true;
    // All three are checked before AttachConsole, so the answers describe what the parent handed
    // over.
    const bool in = usable(GetStdHandle(STD_INPUT_HANDLE));
    const bool out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err = usable(GetStdHandle(STD_ERROR_HANDLE));
    if (in && out && err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        reopen(STD_OUTPUT_HANDLE, stdout, L"CONOUT$", L"w", GENERIC_READ | GENERIC_WRITE);
    if (!err)
        reopen(STD_ERROR_HANDLE, stderr, L"CONOUT$", L"w", GENERIC_READ | GENERIC_WRITE);
    if (!in)
        reopen(STD_INPUT_HANDLE, stdin, L"CONIN$", L"r", GENERIC_READ | GENERIC_WRITE);
}

QString missingQtFile(const QString& installDir)
{
    // Where the platform plugin is looked for elsewhere, Qt is on its own.
    if (qEnvironmentVariableIsSet("QT_PLUGIN_PATH") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        return {};
    // The variable may carry options after a colon: "windows:darkmode=1" gives "windows", and the
    // file looked for is platforms/qwindows.dll.
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    if (platform.isEmpty())
        platform = QStringLiteral("windows");
    const QString plugin = QDir(installDir).filePath(QStringLiteral("platforms/q%1.dll").arg(platform));
    return QFileInfo::exists(plugin) ? QString() : QDir::toNativeSeparators(plugin);
}

void showStartupProblem(const QString& text, bool box)
{
    attachParentConsole();
    std::fprintf(stderr, "TarvexTool: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (box && !qEnvironmentVariableIsSet("TARVEX_NO_MESSAGE_BOX")) {
        const std::wstring message = text.toStdWString();
        MessageBoxW(nullptr, message.c_str(), L"TarvexTool", MB_OK | MB_ICONERROR);
    }
}

#else

void attachParentConsole() {}

QString missingQtFile(const QString&)
{
    return {};
}

void showStartupProblem(const QString& text, bool)
{
    std::fprintf(stderr, "TarvexTool: %s\n", text.toLocal8Bit().constData());
}

#endif

}  // namespace launcher
