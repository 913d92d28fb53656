#pragma once
// The process suites' child program (test_child.cpp), built beside them, and
// what they check of the processes it starts.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cerrno>
#endif

namespace tarvex::test {

inline std::filesystem::path ownFolder() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// A program built beside this one.
inline std::string besideThis(const std::string& name) {
#ifdef _WIN32
    return (ownFolder() / (name + ".exe")).string();
#else
    return (ownFolder() / name).string();
#endif
}

inline std::string childProgram() { return besideThis("process_test_child"); }

// The process is gone (a zombie nobody reaps counts as gone); waits up to
// 10 s for it.
inline bool gone(long pid) {
    using namespace std::chrono_literals;
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string ignored, name, state;
        if (stat >> ignored >> name >> state && (state == "Z" || state == "X")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
#endif
}

// The process id the child program wrote to `file`; 0 when none came
// within 10 s.
inline long readPid(const std::filesystem::path& file) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
        long pid = 0;
        if (std::ifstream(file) >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

// A scratch folder of the test's own.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("tarvex-process-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tarvex::test
