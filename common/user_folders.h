#pragma once
// Where a user's own files go when the programs are installed: never the
// install folder, which a normal user may not write (/usr/bin, C:\Program
// Files). The window's plan runs go to a results folder in the per-user data
// folder, each run in a folder named as tarvex-plan names one. Header only:
// the window and tarvex-plan share it.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tarvex {

// One environment variable's value; empty when it is not set.
using EnvironmentLookup = std::function<std::filesystem::path(const char* name)>;

inline std::filesystem::path environmentPath(const char* name) {
#ifdef _WIN32
    // The wide value: a user name outside the ANSI code page stays whole.
    const std::wstring wide(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    return value ? std::filesystem::path(value) : std::filesystem::path();
}

// TarvexTool's per-user data folder. Linux: $XDG_DATA_HOME/TarvexTool (only
// an absolute value counts, as the XDG base directory rules say), else
// $HOME/.local/share/TarvexTool. Windows: %LOCALAPPDATA%\TarvexTool, else
// %USERPROFILE%\AppData\Local\TarvexTool; the local, not the roaming, data
// folder: results are large and belong to this PC's bench. Empty when the
// environment names no home at all.
inline std::filesystem::path userDataFolder(const EnvironmentLookup& env = environmentPath) {
    constexpr const char* kApp = "TarvexTool";
#ifdef _WIN32
    if (const auto local = env("LOCALAPPDATA"); local.is_absolute()) return local / kApp;
    if (const auto profile = env("USERPROFILE"); profile.is_absolute())
        return profile / "AppData" / "Local" / kApp;
#else
    if (const auto data = env("XDG_DATA_HOME"); data.is_absolute()) return data / kApp;
    if (const auto home = env("HOME"); home.is_absolute()) return home / ".local" / "share" / kApp;
#endif
    return {};
}

// The window's results folder unless the user chose another.
inline std::filesystem::path defaultResultsFolder(const EnvironmentLookup& env = environmentPath) {
    const auto data = userDataFolder(env);
    return data.empty() ? data : data / "results";
}

// A plan run's folder name: the plan's name kept to letters, digits and
// "-_." (anything else one "_"), then the UTC time,
// "Quick_check-20261216T084000Z".
inline std::string runFolderName(const std::string& planName, std::time_t when) {
    std::string s;
    for (char ch : planName) {
        const bool keep =
            std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
        if (keep) s += ch;
        else if (!s.empty() && s.back() != '_') s += '_';
    }
    while (!s.empty() && (s.back() == '_' || s.back() == '.')) s.pop_back();
    if (s.empty()) s = "plan";
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &when);
#else
    gmtime_r(&when, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return s + "-" + stamp;
}

// Makes `folder` (and the folders above it) and checks that a folder can be
// made inside it, as a run's folder will be. Empty, or the system's reason.
inline std::string folderProblem(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty()) return "no folder given";
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    if (!fs::is_directory(folder, ec)) return ec ? ec.message() : "not a folder";
#ifdef _WIN32
    const std::string pid = std::to_string(_getpid());
#else
    const std::string pid = std::to_string(::getpid());
#endif
    const fs::path probe = folder / (".tarvex-write-check-" + pid);
    if (!fs::create_directory(probe, ec) && ec) return ec.message();
    fs::remove(probe, ec);
    return {};
}

}  // namespace tarvex
