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

int runEngineSharingConsole(const QString& program, const QStringList& arguments)
{
#ifdef _WIN32
    std::wstring commandLine;
    tarvex::appendQuotedArgument(commandLine, program.toStdWString());
    for (const QString& arg : arguments) {
        commandLine += L' ';
        tarvex::appendQuotedArgument(commandLine, arg.toStdWString());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring path = program.toStdWString();
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        std::fprintf(stderr, "TarvexTool: could not start %s (error %lu)\n",
                     program.toLocal8Bit().constData(), GetLastError());
        return -1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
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

    // Like system(): Ctrl+C and Ctrl+\ belong to the engine while it runs, so
    // the launcher lives on to print the finished line.
    struct sigaction ignore{}, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int err = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    int result = -1;
    if (err != 0) {
        std::fprintf(stderr, "TarvexTool: could not start %s: %s\n", path.c_str(), std::strerror(err));
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            result = WEXITSTATUS(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return result;
#endif
}

int runConsoleMode(const QString& program, const QStringList& arguments)
{
    printLine("#############RUNNING COMMAND#############");
    runEngineSharingConsole(program, arguments);
    printLine("#############FINISHED COMMAND#############");
    return 0;
}

}  // namespace launcher
