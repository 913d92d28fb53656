#include "child.h"

#include <cstdlib>

#include "stop_request.h"
#include "system_error_text.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_command_line.h"
#include "windows_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace tarvex::plan {

Child::~Child() {
    if (running_) {
        kill();
        wait(std::chrono::seconds(5));
    }
    finishReaders();
}

void Child::finishReaders() {
    if (out_.joinable()) out_.join();
    if (err_.joinable()) err_.join();
}

std::optional<Child::Line> Child::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, wait, [this] { return !lines_.empty() || openStreams_ == 0; });
    if (lines_.empty()) return std::nullopt;
    Line l = std::move(lines_.front());
    lines_.pop_front();
    return l;
}

bool Child::outputEnded() {
    std::lock_guard lock(m_);
    return openStreams_ == 0 && lines_.empty();
}

namespace {

// Splits what a stream delivers into lines (CR LF or LF); a last line
// without its end still counts.
class LineSplitter {
public:
    template <class Emit>
    void feed(const char* data, std::size_t n, Emit emit) {
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
                emit(std::move(partial_));
                partial_.clear();
            } else {
                partial_ += data[i];
            }
        }
    }
    template <class Emit>
    void end(Emit emit) {
        if (!partial_.empty()) emit(std::move(partial_));
        partial_.clear();
    }

private:
    std::string partial_;
};

}  // namespace

#ifdef _WIN32

namespace {

// The inherited environment with `env` replacing or adding entries, as
// CreateProcessW takes it (sorted is not required).
std::wstring environmentBlock(const std::vector<std::string>& env) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& e : env) {
        const std::wstring w = widen(e);
        const auto name = w.substr(0, w.find(L'=') + 1);
        std::erase_if(entries, [&](const std::wstring& x) {
            return x.size() >= name.size() && _wcsnicmp(x.c_str(), name.c_str(), name.size()) == 0;
        });
        entries.push_back(w);
    }
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

}  // namespace

void Child::reader(Stream s, std::intptr_t handle) {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    LineSplitter split;
    auto emit = [&](std::string line) {
        std::lock_guard lock(m_);
        lines_.push_back({s, std::move(line)});
        cv_.notify_all();
    };
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) split.feed(buf, n, emit);
    split.end(emit);
    CloseHandle(h);
    std::lock_guard lock(m_);
    --openStreams_;
    cv_.notify_all();
}

std::string Child::start(const ChildCommand& command) {
    std::wstring cmd;
    for (const auto& a : command.argv) {
        if (!cmd.empty()) cmd += L' ';
        appendQuotedArgument(cmd, widen(a));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return lastErrorText();
    if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
        const auto e = lastErrorText();
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return e;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    std::wstring env = environmentBlock(command.env);
    const std::wstring cwd = command.cwd.empty() ? std::wstring() : command.cwd.wstring();
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                                   env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    const std::string error = ok ? std::string() : lastErrorText();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        return error;
    }
    // A job that ends the child with the runner, as the parent-death signal does on Linux.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info);
        AssignProcessToJobObject(job_, pi.hProcess);
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    running_ = true;
    openStreams_ = 2;
    out_ = std::thread(&Child::reader, this, Stream::Out, reinterpret_cast<std::intptr_t>(outRead));
    err_ = std::thread(&Child::reader, this, Stream::Err, reinterpret_cast<std::intptr_t>(errRead));
    return {};
}

bool Child::ended() { return wait(std::chrono::milliseconds(0)); }

bool Child::wait(std::chrono::milliseconds limit) {
    if (!running_) return true;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return false;
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    CloseHandle(process_);
    process_ = nullptr;
    if (job_) CloseHandle(job_);
    job_ = nullptr;
    running_ = false;
    return true;
}

// The engine's stop event: the error exit resets the fixture as Ctrl+C does
// on Linux. A program not (yet) waiting on it has touched nothing: ended now.
void Child::interrupt(bool) {
    if (running_ && !requestStop(static_cast<long>(GetProcessId(process_)))) kill();
}

void Child::kill() {
    if (running_) TerminateProcess(process_, 1);
}

std::string programProblem(const std::string& program, const std::filesystem::path& cwd) {
    std::filesystem::path p = program;
    std::error_code ec;
    if (p.has_parent_path()) {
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

void Child::reader(Stream s, std::intptr_t handle) {
    const int fd = static_cast<int>(handle);
    LineSplitter split;
    auto emit = [&](std::string line) {
        std::lock_guard lock(m_);
        lines_.push_back({s, std::move(line)});
        cv_.notify_all();
    };
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            split.feed(buf, static_cast<std::size_t>(n), emit);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    split.end(emit);
    ::close(fd);
    std::lock_guard lock(m_);
    --openStreams_;
    cv_.notify_all();
}

namespace {

// The file execve gets: `program` as given when it names a path, else the
// first executable of that name on PATH.
std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string Child::start(const ChildCommand& command) {
    if (command.argv.empty()) return "no program";
    std::string file = resolve(command.argv.front());
    if (file.empty()) return "not found on PATH";
    if (file.front() != '/' && !command.cwd.empty()) file = (command.cwd / file).string();

    std::vector<std::string> envOwned;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : command.env)
            if (x.compare(0, name.size(), name) == 0) replaced = true;
        if (!replaced) envOwned.push_back(entry);
    }
    envOwned.insert(envOwned.end(), command.env.begin(), command.env.end());
    std::vector<char*> envp, argv;
    for (auto& e : envOwned) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argOwned = command.argv;
    for (auto& a : argOwned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = command.cwd.string();

    int outPipe[2], errPipe[2], report[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return errnoText(errno);
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return errnoText(e);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], report[0], report[1]})
            ::close(fd);
        return errnoText(e);
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int err = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) err = errno;
        if (!err) {
            ::execve(file.c_str(), argv.data(), envp.data());
            err = errno;
        }
        [[maybe_unused]] auto w = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    pid_ = pid;
    running_ = true;
    openStreams_ = 2;
    out_ = std::thread(&Child::reader, this, Stream::Out, outPipe[0]);
    err_ = std::thread(&Child::reader, this, Stream::Err, errPipe[0]);
    if (n == sizeof err) {
        wait(std::chrono::seconds(5));
        finishReaders();
        return errnoText(err);
    }
    return {};
}

bool Child::ended() { return wait(std::chrono::milliseconds(0)); }

bool Child::wait(std::chrono::milliseconds limit) {
    if (!running_) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pace = std::chrono::microseconds(500);
    for (;;) {
        int st = 0;
        const pid_t done = ::waitpid(pid_, &st, WNOHANG);
        if (done == pid_) {
            running_ = false;
            if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
            return true;
        }
        if (done < 0 && errno != EINTR) {
            running_ = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pace);
        pace = std::min<std::chrono::microseconds>(pace * 2, std::chrono::milliseconds(20));
    }
}

void Child::interrupt(bool sigint) {
    if (running_) ::kill(pid_, sigint ? SIGINT : SIGTERM);
}

void Child::kill() {
    if (running_) ::kill(pid_, SIGKILL);
}

std::string programProblem(const std::string& program, const std::filesystem::path& cwd) {
    std::string file = resolve(program);
    if (file.empty()) return "not found on PATH";
    if (file.front() != '/' && !cwd.empty()) file = (cwd / file).string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return file + ": " + errnoText(errno);
    if (!S_ISREG(st.st_mode)) return file + ": not a file";
    if (::access(file.c_str(), X_OK) != 0) return file + ": " + errnoText(errno);
    return {};
}

std::filesystem::path ownFolder() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : p.parent_path();
}

#endif

}  // namespace tarvex::plan
