#include "console_mode.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows_command_line.h"
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace launcher {

namespace {

void printLine(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

#ifdef _WIN32
namespace {

// Ctrl+C and Ctrl+Break reach every process on the console, the engine
// included: the launcher lets the engine end its run and lives on to report
// its status. A handler routine, unlike ignoring the events, is not inherited.
BOOL WINAPI keepLauncherAlive(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace
#else
namespace {

volatile sig_atomic_t runningEngine = 0;

// SIGINT and SIGTERM sent to the launcher by another process (a script, a
// service manager) are passed on to the engine, which ends its run cleanly;
// the launcher waits for it and reports its status. The terminal's Ctrl+C
// already reaches the engine, which is in the same foreground process group:
// passing that one on too would be a second signal and end the engine
// without its clean-up.
void forwardToEngine(int signal, siginfo_t* info, void*)
{
    const pid_t engine = runningEngine;
    if (engine <= 0)
        return;
#ifdef SI_KERNEL
    if (info && info->si_code == SI_KERNEL)
        return;
#else
    (void)info;
#endif
    const int savedErrno = errno;
    kill(engine, signal);
    errno = savedErrno;
}

}  // namespace
#endif

int runEngineSharingConsole(const QString& program, const QStringList& arguments)
{
#ifdef _WIN32
    std::wstring commandLine;
    tarvex::appendQuotedArgument(commandLine, program.toStdWString());
    for (const QString& arg : arguments) {
        commandLine += L' ';
        tarvex::appendQuotedArgument(commandLine, arg.toStdWString());
    }
    // The launcher is a GUI-subsystem program: its standard streams are the
    // ones its parent handed over or those it opened on the parent's console
    // (attachParentConsole), which the engine would not get by itself.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info{};
    const std::wstring path = program.toStdWString();
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        std::fprintf(stderr, "TarvexTool: could not start %s (error %lu)\n",
                     program.toLocal8Bit().constData(), GetLastError());
        return -1;
    }
    SetConsoleCtrlHandler(keepLauncherAlive, TRUE);
    WaitForSingleObject(info.hProcess, INFINITE);
    SetConsoleCtrlHandler(keepLauncherAlive, FALSE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return int(status);
#else
    const std::string path = program.toLocal8Bit().toStdString();
    std::vector<std::string> words{path};
    for (const QString& arg : arguments)
        words.push_back(arg.toLocal8Bit().toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Like system(), Ctrl+\ belongs to the engine while it runs; SIGINT and
    // SIGTERM are passed on (forwardToEngine). Both are blocked until the
    // engine's id is known, so none slips through between start and record.
    struct sigaction ignore{}, forward{}, oldInt{}, oldTerm{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    forward.sa_sigaction = forwardToEngine;
    forward.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&forward.sa_mask);
    sigset_t forwarded, oldMask;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGINT);
    sigaddset(&forwarded, SIGTERM);
    sigprocmask(SIG_BLOCK, &forwarded, &oldMask);
    sigaction(SIGINT, &forward, &oldInt);
    sigaction(SIGTERM, &forward, &oldTerm);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    // The engine starts with default dispositions and the mask the launcher
    // itself was started with.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &oldMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int err = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    int result = -1;
    if (err != 0) {
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        std::fprintf(stderr, "TarvexTool: could not start %s: %s\n", path.c_str(), std::strerror(err));
    } else {
        runningEngine = pid;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        sigprocmask(SIG_BLOCK, &forwarded, nullptr);
        runningEngine = 0;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        // Ended by a signal: the shell's convention, 128 + the signal number.
        if (WIFEXITED(status))
            result = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result = 128 + WTERMSIG(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return result;
#endif
}

int runConsoleMode(const QString& program, const QStringList& arguments)
{
    printLine("#############RUNNING COMMAND#############");
    const int status = runEngineSharingConsole(program, arguments);
    printLine("#############FINISHED COMMAND#############");
    // A script must be able to tell a failed run from a good one.
    return status < 0 ? 1 : status;
}

}  // namespace launcher
