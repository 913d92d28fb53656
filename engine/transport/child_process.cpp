/*
 * Starts a program, waits for it up to a limit and reports how it ended, with one body for Windows
 * and one for POSIX. Both build the argument form their system wants, start the child on the
 * caller's standard streams, and fill a ChildResult step by step: started once the launch
 * succeeds, then either timedOut after a kill or the exit status. Any early return leaves the
 * remaining fields at their defaults, so exitStatus stays -1. The POSIX body also announces the
 * child's pid to Interruption for as long as it waits.
 */
#include "transport/child_process.h"

#include "interrupt.h"
#include "system_error_text.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "windows_command_line.h"
#include "windows_text.h"
#else
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;
#endif

namespace tarvex {

#ifdef _WIN32

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    const std::wstring app = widen(program);
    std::wstring cmd;
    // CreateProcessW takes one command line, so the program goes in first as the child's argv[0]
    // and each argument is quoted on its own.
    appendQuotedArgument(cmd, app);
    for (const auto& a : args) {
        cmd += L' ';
        appendQuotedArgument(cmd, widen(a));
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    const HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};
    // The child can use these handles only if they are inheritable; a process without a console
    // may have none, hence the test.
    for (HANDLE h : streams)
        if (h && h != INVALID_HANDLE_VALUE)
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.hStdInput = streams[0];
    si.hStdOutput = streams[1];
    si.hStdError = streams[2];

    PROCESS_INFORMATION pi{};
    ChildResult r;
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        r.error = lastErrorText();
        return r;
    }
    r.started = true;
    CloseHandle(pi.hThread);
    // Capped below INFINITE so that a huge limit still ends; a negative one becomes 0, a single
    // check.
    const auto ms = std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::max<decltype(ms)>(ms, 0))) ==
        WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess only requests the end; this wait makes sure the child is gone before
        // returning.
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        r.timedOut = true;
        return r;
    }
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    r.exitStatus = static_cast<int>(code);
    r.success = code == 0;
    return r;
}

#else

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of owned, which must not change until the spawn is
    // done.
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The program starts with the default signal dispositions and no signal
    // blocked, whatever the engine itself ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    ChildResult r;
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0) {
        r.error = errnoText(rc);
        return r;
    }
    r.started = true;
    Interruption::childRunning(pid);
    // Clears the announced pid on every way out of the function.
    struct Forget {
        ~Forget() { Interruption::childRunning(0); }
    } forget;
    // Polled: a controller command takes milliseconds, and the first checks
    // come at once, later ones at most 20 ms apart.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pace = std::chrono::microseconds(500);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            r.error = errnoText(errno);
            return r;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed child is still reaped, or it would remain a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            r.timedOut = true;
            return r;
        }
        std::this_thread::sleep_for(pace);
        pace = std::min<std::chrono::microseconds>(pace * 2, std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) {
        r.exitStatus = WEXITSTATUS(status);
        r.success = r.exitStatus == 0;
    }
    return r;
}

#endif

}  // namespace tarvex
