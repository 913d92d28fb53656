/*
 * Wraps the shared subprocess helper for the plan runner and tests beforehand whether a program
 * can be started. A child is started, its output read through the class's inline calls, and its
 * exit status taken once it has ended. Failures come back as text, an empty string meaning
 * success. Path checks and the lookup of the runner's own folder are written once for Windows and
 * once for Linux.
 */
#include "child.h"

#include <csignal>
#include <cstdlib>

#include "stop_request.h"
#include "system_error_text.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_text.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarvex::plan {

std::string Child::start(const ChildCommand& command) {
    Subprocess::Options options;
    options.argv = command.argv;
    options.env = command.env;
    options.cwd = command.cwd;
#ifdef _WIN32
    options.askToStop = [](long pid) { return requestStop(pid); };
#else
    options.parentDeathSignal = SIGTERM;
#endif
    const auto failure = process_.start(options);
    return failure ? failure->text : std::string();
}

// None covers two cases, no exit to report yet and an end by signal, so wait for the end before
// reading it as a signal.
std::optional<int> Child::exitStatus() {
    const auto exit = process_.exit();
    if (!exit || exit->signalled) return std::nullopt;
    return exit->code;
}

// On Windows the engine's stop event: the error exit resets the fixture as
// Ctrl+C does on Linux. A program not (yet) waiting on it has touched
// nothing: ended now.
void Child::interrupt(bool sigint) {
    if (!process_.ask(sigint ? SIGINT : SIGTERM)) process_.kill();
}

#ifdef _WIN32

std::string programProblem(const std::string& program, const std::filesystem::path& cwd) {
    std::filesystem::path p = program;
    std::error_code ec;
    if (p.has_parent_path()) {
        // Resolved against the folder the program will run in, since the file test below would
        // otherwise use the runner's current one.
        if (p.is_relative() && !cwd.empty()) p = cwd / p;
        if (std::filesystem::is_regular_file(p, ec)) return {};
        if (std::filesystem::is_regular_file(p.string() + ".exe", ec)) return {};
        return "The system cannot find the file specified.";
    }
    wchar_t found[MAX_PATH];
    if (SearchPathW(nullptr, widen(program).c_str(), L".exe", MAX_PATH, found, nullptr) > 0)
        return {};
    return "The system cannot find the file specified.";
}

std::filesystem::path ownFolder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

#else

std::string programProblem(const std::string& program, const std::filesystem::path& cwd) {
    std::string file = programOnPath(program, std::getenv("PATH"));
    if (file.empty()) return "not found on PATH";
    if (file.front() != '/' && !cwd.empty()) file = (cwd / file).string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return file + ": " + errnoText(errno);
    // Tested before the execute permission, which a directory can carry too.
    if (!S_ISREG(st.st_mode)) return file + ": not a file";
    if (::access(file.c_str(), X_OK) != 0) return file + ": " + errnoText(errno);
    return {};
}

std::filesystem::path ownFolder() {
    std::error_code ec;
    // The link names the running binary; if it cannot be read, the current folder stands in.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : p.parent_path();
}

#endif

}  // namespace tarvex::plan
