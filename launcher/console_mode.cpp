#include "console_mode.h"

#include <cstdio>
#include <string>

#include "process/subprocess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace launcher {

namespace {

void printLine(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An argument as the process helper takes it: UTF-8 on Windows (widened for
// CreateProcessW), the locale's encoding elsewhere.
std::string nativeText(const QString& text)
{
#ifdef _WIN32
    return text.toUtf8().toStdString();
#else
    return text.toLocal8Bit().toStdString();
#endif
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
    // Shared streams, and the terminal's process group (POSIX) or the
    // console's Ctrl+C (Windows): the engine is the foreground program. The
    // launcher is a GUI-subsystem program on Windows: its standard streams
    // are the ones its parent handed over or those it opened on the parent's
    // console (attachParentConsole), which the engine would not get by itself.
    tarvex::Subprocess::Options options;
    options.argv.push_back(nativeText(program));
    for (const QString& arg : arguments)
        options.argv.push_back(nativeText(arg));
    options.searchPath = false;
    options.input = tarvex::Subprocess::Input::Inherit;
    options.out = tarvex::Subprocess::Output::inherit();
    options.err = tarvex::Subprocess::Output::inherit();
    options.ownGroup = false;
    tarvex::Subprocess engine;
#ifdef _WIN32
    if (const auto failure = engine.start(options)) {
        std::fprintf(stderr, "TarvexTool: could not start %s (error %lu)\n",
                     program.toLocal8Bit().constData(), static_cast<unsigned long>(failure->code));
        return -1;
    }
    SetConsoleCtrlHandler(keepLauncherAlive, TRUE);
    engine.wait();
    SetConsoleCtrlHandler(keepLauncherAlive, FALSE);
    const auto exit = engine.exit();
    return exit ? exit->code : -1;
#else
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

    // The engine starts with default dispositions and no signal blocked.
    int result = -1;
    if (const auto failure = engine.start(options)) {
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        std::fprintf(stderr, "TarvexTool: could not start %s: %s\n", options.argv.front().c_str(),
                     failure->text.c_str());
    } else {
        runningEngine = static_cast<pid_t>(engine.pid());
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        engine.wait();
        sigprocmask(SIG_BLOCK, &forwarded, nullptr);
        runningEngine = 0;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        // Ended by a signal: the shell's convention, 128 + the signal number.
        if (const auto exit = engine.exit())
            result = exit->signalled ? 128 + exit->code : exit->code;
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
