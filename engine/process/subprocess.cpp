/*
 * Runs a child process and hands its output to the caller as lines, with a time limit and a polite
 * or forced stop. start() prepares the channels, launches the child and then a watcher thread,
 * which reads the pipes, keeps the deadlines and collects the exit status. The watcher and the
 * callers share the line queue and the state flags under one mutex and one condition variable;
 * wake() interrupts the watcher's wait when a caller changed something it must act on. The Windows
 * and POSIX halves follow the same course. An object starts one child at most, and its destructor
 * kills a child still running.
 */
#include "process/subprocess.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <atomic>

#include "windows_command_line.h"
#include "windows_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;
#endif

namespace tarvex {

namespace {

using Clock = std::chrono::steady_clock;

// Lines read and not yet taken: beyond this the watcher stops reading until
// the consumer catches up, so the child waits instead of memory growing.
constexpr std::size_t kQueueBytes = 1 << 20;

// The most that one read takes from a channel; on Windows also the buffer size asked for the pipe.
constexpr std::size_t kReadChunk = 64 * 1024;

// Splits what one channel delivers into lines (LF or CR LF). A line longer
// than the cap is passed on cut, with a note, as soon as it is over the cap;
// the rest of it, up to its line end, is dropped unread into memory.
class LineSplitter {
public:
    // A cap of 0 is raised to 1, so there is room for at least one byte of text.
    explicit LineSplitter(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    // Lines may be spread over several calls: what has no line end yet stays in partial_ for the
    // next one. partial_ never grows beyond cap_ + 1 bytes, which keeps the subtraction for `take`
    // from wrapping.
    template <class Emit>
    void feed(const char* p, std::size_t n, Emit&& emit) {
        const char* const end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const std::size_t len = (nl ? nl : end) - p;
            if (!dropping_) {
                // One byte over the cap is kept: it may be the CR of a CR LF.
                const std::size_t take = std::min(len, cap_ + 1 - partial_.size());
                // With a cap of 4, "abcd\r" is held back, since a following LF makes it a line of
                // exactly 4 bytes. "abcde" is cut at once, and so is "abcd\r" when anything but LF
                // follows.
                partial_.append(p, take);
                if (partial_.size() > cap_ && (take < len || partial_.back() != '\r')) cut(emit);
            }
            if (!nl) break;
            // The line end that finishes a cut line emits nothing: its beginning was already
            // passed on by cut().
            if (dropping_) {
                dropping_ = false;
            } else {
                if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
                // The exchange leaves partial_ empty for the next line.
                emit(std::exchange(partial_, {}), false);
            }
            p = nl + 1;
        }
    }

    // The channel ended: a last line without its line end still counts.
    template <class Emit>
    void end(Emit&& emit) {
        // Only a held-back CR can leave partial_ over the cap here. No LF came to make it part of
        // a line end, so it counts as text and the line is cut.
        if (partial_.size() > cap_)
            cut(emit);
        else if (!dropping_ && !partial_.empty())
            emit(std::exchange(partial_, {}), false);
        partial_.clear();
        dropping_ = false;
    }

private:
    template <class Emit>
    void cut(Emit& emit) {
        // Not inside a UTF-8 sequence.
        std::size_t keep = cap_;
        while (keep > 0 && (static_cast<unsigned char>(partial_[keep]) & 0xC0) == 0x80) --keep;
        // For example, cap 4 and "abc" followed by a two-byte character: byte 4 is a continuation
        // byte, so `keep` goes back to 3 and the character is dropped whole.
        partial_.resize(keep);
        partial_ += " [line over " + std::to_string(cap_) + " bytes: the rest dropped]";
        emit(std::exchange(partial_, {}), true);
        dropping_ = true;
    }

    std::size_t cap_;
    std::string partial_;
    bool dropping_ = false;
};

// The inherited environment with `added` entries replacing or adding
// ("NAME=value"); names compare as the system does.
template <class String, class Equal>
std::vector<String> mergedEnvironment(std::vector<String> inherited, const std::vector<String>& added,
                                      Equal sameName) {
    for (const auto& entry : added) {
        // The name keeps its '=', so "PATH=" does not match an entry such as "PATHEXT=...".
        const auto name = entry.substr(0, entry.find('=') + 1);
        // Erasing before adding means that of two `added` entries with the same name the later one
        // wins.
        std::erase_if(inherited, [&](const String& e) { return sameName(e, name); });
        inherited.push_back(entry);
    }
    return inherited;
}

std::chrono::milliseconds untilThen(Clock::time_point then, Clock::time_point now) {
    if (then <= now) return std::chrono::milliseconds(0);
    // Rounded up: 0.3 ms rounded down would be a wait of 0, and the watcher would spin until the
    // time had really come.
    return std::chrono::ceil<std::chrono::milliseconds>(then - now);
}

}  // namespace

// Without a watcher there is nothing to release: a start that failed has closed its own handles.
Subprocess::~Subprocess() {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard lock(m_);
        // Lets the watcher leave as soon as the child is gone, without the grace for output that
        // some descendant still holds open.
        closing_ = true;
        if (!ended_) killLocked();
    }
    wake();
    // The handles below may be closed only after the join, because the watcher waits on them until
    // it returns.
    watcher_.join();
#ifdef _WIN32
    for (void* h : {job_, process_, wake_})
        if (h) CloseHandle(h);
#else
    for (int fd : {wakeRead_, wakeWrite_, pidFd_})
        if (fd >= 0) ::close(fd);
#endif
}

// Called from the watcher thread. The queue has no hard limit here: the watcher looks at
// queuedBytes_ before it reads, so the lines of reads already begun can take it over kQueueBytes.
void Subprocess::pushLine(Stream stream, std::string text, bool cut) {
    std::lock_guard lock(m_);
    queuedBytes_ += text.size();
    lines_.push_back({stream, std::move(text), cut});
    cv_.notify_all();
}

// Nothing is returned both when the wait ran out and when the output is over; outputEnded() tells
// the two apart. Lines still queued at the child's end are handed out first.
std::optional<Subprocess::Line> Subprocess::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, wait, [this] { return !lines_.empty() || readingEnded_; });
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.pop_front();
    const bool wasFull = queuedBytes_ >= kQueueBytes;
    queuedBytes_ -= line.text.size();
    // Only the step from full to not full needs a wake. With 1,048,600 bytes queued, taking a line
    // of 100 leaves 1,048,500, below the limit of 1,048,576; further lines taken wake nobody.
    const bool resume = wasFull && queuedBytes_ < kQueueBytes;
    lock.unlock();
    if (resume) wake();
    return line;
}

bool Subprocess::outputEnded() {
    std::lock_guard lock(m_);
    // Reading may have ended while lines are still queued, so both are tested.
    return readingEnded_ && lines_.empty();
}

bool Subprocess::ended() {
    std::lock_guard lock(m_);
    return ended_;
}

// False only when the limit passed first. After a failed start it returns true at once, since that
// sets ended_ too.
bool Subprocess::wait(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(m_);
    if (!limit) {
        cv_.wait(lock, [this] { return ended_; });
        return true;
    }
    return cv_.wait_for(lock, *limit, [this] { return ended_; });
}

std::optional<Subprocess::Exit> Subprocess::exit() {
    std::lock_guard lock(m_);
    // Empty while the child runs, after a failed start, and on POSIX when someone else collected
    // the status.
    return exit_;
}

bool Subprocess::timedOut() {
    std::lock_guard lock(m_);
    return timedOut_;
}

// Asks first and leaves the kill to the watcher once the grace is over; a child that cannot be
// asked is killed at once.
void Subprocess::stop(std::chrono::milliseconds grace) {
    if (ask(SIGTERM)) {
        {
            std::lock_guard lock(m_);
            // An earlier kill time stands, so calling stop() again cannot put off the end.
            if (!killAt_) killAt_ = Clock::now() + grace;
        }
        // The watcher may be in a wait worked out without this kill time and has to work it out
        // anew.
        wake();
    } else {
        kill();
    }
}

// Does not wait for the end: the watcher notices it and sets the exit status, so wait() is still
// needed.
void Subprocess::kill() {
    std::lock_guard lock(m_);
    killLocked();
}

// Called by the watcher with m_ held, and only while the child has not been seen to end. With a
// limit of 10 s and a grace of 2 s, the child is asked at 10 s and killed at 12 s; with no grace,
// or when it cannot be asked, it is killed at 10 s.
void Subprocess::keepDeadlineLocked(Clock::time_point now, Clock::time_point limitAt,
                                    bool& limitReached) {
    if (limitAt != Clock::time_point::max() && !limitReached && now >= limitAt) {
        // Makes the limit act once; afterwards the watcher leaves limitAt out of its waits.
        limitReached = true;
        // Stays true even if the child then ends by itself within the grace.
        timedOut_ = true;
        if (options_.limitGrace.count() > 0 && askAtLimitLocked())
            killAt_ = now + options_.limitGrace;
        else
            killLocked();
    }
    if (killAt_ && now >= *killAt_) {
        killLocked();
        // A kill time left in the past would make each following wait 0 ms long until the child is
        // gone.
        killAt_.reset();
    }
}

#ifdef _WIN32

namespace {

// The system allocates the message, so it is released with LocalFree. Its trailing line end is
// removed; a code without a message gives text such as "error 5".
std::string errorText(DWORD code) {
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Has to come directly after the failed call, since a later system call may replace the error
// code.
StartFailure lastFailure() {
    const DWORD code = GetLastError();
    return {static_cast<int>(code), errorText(code)};
}

// Handles made inheritable for one start are closed before the next start
// makes its own: a child never holds another child's pipe.
std::mutex& startMutex() {
    // One mutex for all Subprocess objects: handle inheritance concerns the whole process, not a
    // single object.
    static std::mutex m;
    return m;
}

std::wstring environmentBlock(const std::vector<std::string>& added) {
    std::vector<std::wstring> inherited, wide;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of strings, each ended by a null character, with an empty string
        // after the last.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) inherited.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& e : added) wide.push_back(widen(e));
    std::wstring out;
    for (const auto& e : mergedEnvironment(std::move(inherited), wide,
                                           [](const std::wstring& e, const std::wstring& name) {
                                               // Names compare without regard to case on Windows,
                                               // so an added "Path=" replaces an inherited "PATH=".
                                               // The size test keeps entries shorter than the name
                                               // from matching.
                                               return e.size() >= name.size() &&
                                                      _wcsnicmp(e.c_str(), name.c_str(),
                                                                name.size()) == 0;
                                           })) {
        out += e;
        out += L'\0';
    }
    // The extra null character ends the block.
    out += L'\0';
    return out;
}

// The handles of one start. Only those in `owned` are closed here: standard handles passed through
// belong to this process, and our reading ends are closed by start() on failure or handed to the
// object on success.
struct Handles {
    HANDLE in = nullptr, out = nullptr, err = nullptr;  // the child's ends
    HANDLE outRead = nullptr, errRead = nullptr;       // ours
    std::vector<HANDLE> owned;                          // closed after the start

    void closeOwned() {
        for (HANDLE h : owned) CloseHandle(h);
        owned.clear();
    }
    ~Handles() { closeOwned(); }
};

HANDLE inheritableStd(DWORD which) {
    HANDLE h = GetStdHandle(which);
    // A missing or invalid standard handle is passed on unchanged.
    if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

// Our end of a pipe read with overlapped I/O (so reading can be given up),
// and the child's end; anonymous pipes cannot be read that way.
std::optional<StartFailure> makePipe(HANDLE& ours, HANDLE& childs, Handles& h) {
    static std::atomic<unsigned> serial{0};
    // Process id and serial number make the name unique, and FILE_FLAG_FIRST_PIPE_INSTANCE makes
    // the creation fail if a pipe of that name already exists.
    const std::wstring name = L"\\\\.\\pipe\\tarvex-process-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(serial++);
    ours = CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kReadChunk,
                            kReadChunk, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        ours = nullptr;
        return lastFailure();
    }
    // Only the child's end is inheritable. If the child also held our end, closing ours would not
    // close the pipe.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    childs = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    // `ours` is open by now and stays set, so that start() closes it on this failure.
    if (childs == INVALID_HANDLE_VALUE) {
        childs = nullptr;
        return lastFailure();
    }
    // Our copy of the writing end must be closed after the start: while it is open, the pipe never
    // reports its end.
    h.owned.push_back(childs);
    return std::nullopt;
}

// Sets `ours` for Lines only; start() and the watcher take a null reading end as a channel with
// nothing to read.
std::optional<StartFailure> openOutput(const Subprocess::Output& o, DWORD which, HANDLE& childs,
                                       HANDLE& ours, Handles& h) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    using Kind = Subprocess::Output::Kind;
    switch (o.kind) {
        case Kind::Lines:
            return makePipe(ours, childs, h);
        case Kind::Inherit:
            childs = inheritableStd(which);
            return std::nullopt;
        case Kind::Discard:
        case Kind::File:
            childs = o.kind == Kind::Discard
                         ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr)
                         : CreateFileW(o.file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (childs == INVALID_HANDLE_VALUE) {
                childs = nullptr;
                return lastFailure();
            }
            h.owned.push_back(childs);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<StartFailure> Subprocess::start(const Options& options) {
    if (pid_ || watcher_.joinable()) return StartFailure{ERROR_BUSY, "already started"};
    options_ = options;
    // A failed start marks the object as ended, because no watcher will do it: next() and wait()
    // then return at once instead of waiting.
    auto failed = [this](StartFailure f) {
        std::lock_guard lock(m_);
        readingEnded_ = ended_ = true;
        return f;
    };
    if (options_.argv.empty()) return failed({ERROR_INVALID_PARAMETER, "no program"});

    std::wstring cmd;
    for (const auto& a : options_.argv) {
        if (!cmd.empty()) cmd += L' ';
        appendQuotedArgument(cmd, widen(a));
    }
    // Without the search the program is the file named, as on POSIX.
    std::wstring app;
    if (!options_.searchPath) {
        std::filesystem::path p = widen(options_.argv.front());
        // CreateProcessW resolves a relative program name against this process's folder, not the
        // child's, so the child's folder is put in front.
        if (p.is_relative() && !options_.cwd.empty()) p = options_.cwd / p;
        app = p.wstring();
    }
    std::wstring env;
    if (!options_.env.empty()) env = environmentBlock(options_.env);
    const std::wstring cwd = options_.cwd.empty() ? std::wstring() : options_.cwd.wstring();

    // Held from the first inheritable handle until all of them are closed again. It is declared
    // before `h`, so on an early return the handles are closed before the lock is released.
    std::unique_lock startLock(startMutex());
    Handles h;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (options_.input == Input::Inherit) {
        h.in = inheritableStd(STD_INPUT_HANDLE);
    } else {
        h.in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
        if (h.in == INVALID_HANDLE_VALUE) return failed(lastFailure());
        h.owned.push_back(h.in);
    }
    auto closeOurs = [&] {
        for (HANDLE x : {h.outRead, h.errRead})
            if (x) CloseHandle(x);
    };
    if (auto f = openOutput(options_.out, STD_OUTPUT_HANDLE, h.out, h.outRead, h)) {
        closeOurs();
        return failed(*f);
    }
    if (auto f = openOutput(options_.err, STD_ERROR_HANDLE, h.err, h.errRead, h)) {
        closeOurs();
        return failed(*f);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With this flag all three standard handles come from `si`, including those merely passed
    // through.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = h.in;
    si.hStdOutput = h.out;
    si.hStdError = h.err;
    // Suspended until it is in its job: nothing it starts escapes the job.
    DWORD flags = CREATE_SUSPENDED;
    if (!env.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
    if (options_.ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION pi{};
    // The command line is passed as writable memory, which CreateProcessW requires.
    if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        flags, env.empty() ? nullptr : env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        // Taken before closeOurs(), whose calls could replace the error code.
        const StartFailure f = lastFailure();
        closeOurs();
        return failed(f);
    }
    // The child has its own copies by now. Closing ours lets the pipes end with the child, and
    // after that another start may go ahead.
    h.closeOwned();
    startLock.unlock();

    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        // Closing the job's last handle then kills whatever is still in it, so its processes do
        // not outlive this object.
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info) ||
            !AssignProcessToJobObject(job_, pi.hProcess)) {
            // No job (a system without nested jobs): the child alone is killed.
            CloseHandle(job_);
            job_ = nullptr;
        }
    }
    // Only now does the child's first instruction run, with the question of the job settled.
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<long>(pi.dwProcessId);
    outRead_ = h.outRead;
    errRead_ = h.errRead;
    // Auto-reset: a wake sent while the watcher is busy stays set until its next wait takes it, so
    // it is not lost.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        std::lock_guard lock(m_);
        // With neither output read as lines there is nothing to wait for, and next() returns at
        // once.
        readingEnded_ = !outRead_ && !errRead_;
    }
    // Last, since the watcher uses the handles, options and flags set above.
    watcher_ = std::thread(&Subprocess::watch, this);
    return std::nullopt;
}

void Subprocess::wake() {
    if (wake_) SetEvent(wake_);
}

void Subprocess::killLocked() {
    // The job, when there is one, takes the child's descendants along; without it only the child
    // ends.
    if (reaped_ || !process_) return;
    if (job_)
        TerminateJobObject(job_, 1);
    else
        TerminateProcess(process_, 1);
}

bool Subprocess::askAtLimitLocked() { return options_.askToStop && options_.askToStop(pid_); }

// The signal number means nothing here. Without an askToStop callback the answer is false, so
// stop() kills at once.
bool Subprocess::ask(int) {
    std::lock_guard lock(m_);
    if (reaped_ || !process_ || !options_.askToStop) return false;
    return options_.askToStop(pid_);
}

namespace {

// One channel's overlapped read. The system writes into `ov` and `buffer` while a read is pending,
// so a Reader must neither move nor be destroyed before that read is finished or cancelled and
// waited for.
struct Reader {
    HANDLE pipe = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED ov{};
    bool pending = false;
    std::vector<char> buffer = std::vector<char>(kReadChunk);
    Subprocess::Stream stream;
    LineSplitter split;

    Reader(HANDLE p, Subprocess::Stream s, std::size_t cap) : pipe(p), stream(s), split(cap) {
        if (pipe) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Reader() {
        if (event) CloseHandle(event);
    }
    bool open() const { return pipe != nullptr; }
};

}  // namespace

void Subprocess::watch() {
    const auto started = Clock::now();
    // Sentinels rather than optionals: Clock::time_point::max() is never.
    constexpr auto never = Clock::time_point::max();
    const Clock::time_point limitAt = options_.limit ? started + *options_.limit : never;
    bool limitReached = false;
    Clock::time_point exitedAt = never;
    Reader readers[2] = {{outRead_, Stream::Out, options_.lineCap},
                         {errRead_, Stream::Err, options_.lineCap}};
    // Ties a splitter's lines to their channel on the way into the shared queue.
    auto emitTo = [this](Stream s) {
        return [this, s](std::string text, bool cut) { pushLine(s, std::move(text), cut); };
    };
    auto close = [&](Reader& r) {
        // Before the end is announced, so that a last line without its line end is queued while
        // next() still waits for it.
        r.split.end(emitTo(r.stream));
        CloseHandle(r.pipe);
        r.pipe = nullptr;
        r.pending = false;
        if (!readers[0].open() && !readers[1].open()) {
            std::lock_guard lock(m_);
            readingEnded_ = true;
            cv_.notify_all();
        }
    };
    // A read that has finished: its bytes, or the end of the channel.
    auto complete = [&](Reader& r) {
        DWORD n = 0;
        r.pending = false;
        if (GetOverlappedResult(r.pipe, &r.ov, &n, FALSE)) {
            r.split.feed(r.buffer.data(), n, emitTo(r.stream));
        } else if (GetLastError() != ERROR_MORE_DATA) {
            close(r);
        }
    };

    for (;;) {
        const auto now = Clock::now();
        if (exitedAt == never && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) exitedAt = now;
        bool full, closing;
        Clock::time_point killAt = never;
        {
            std::lock_guard lock(m_);
            if (exitedAt == never) {
                keepDeadlineLocked(now, limitAt, limitReached);
            }
            killAt = killAt_.value_or(never);
            full = queuedBytes_ >= kQueueBytes;
            closing = closing_;
        }
        const bool open = readers[0].open() || readers[1].open();
        // The child's end alone is not enough: output may still be in the pipes. The loop goes on
        // until both channels end, the object is being destroyed, or the grace is over, as when a
        // descendant keeps a pipe open.
        if (exitedAt != never && (!open || closing || now >= exitedAt + options_.outputGrace))
            break;

        // No new read is begun while the queue is full; one already pending may still finish and
        // is taken.
        if (!full) {
            for (Reader& r : readers) {
                if (!r.open() || r.pending) continue;
                ResetEvent(r.event);
                r.ov = OVERLAPPED{};
                r.ov.hEvent = r.event;
                // A read that succeeds at once also signals its event, so it counts as pending and
                // is picked up at the end of this same turn.
                if (ReadFile(r.pipe, r.buffer.data(), static_cast<DWORD>(r.buffer.size()), nullptr,
                             &r.ov) ||
                    GetLastError() == ERROR_IO_PENDING)
                    r.pending = true;
                else
                    close(r);
            }
        }
        // Room for the most there can be: the wake event, the process and two reads.
        HANDLE waitOn[4];
        DWORD count = 0;
        waitOn[count++] = wake_;
        // A process that has ended stays signalled, and waiting on it further would make each wait
        // return at once.
        if (exitedAt == never) waitOn[count++] = process_;
        for (Reader& r : readers)
            if (r.pending && !full) waitOn[count++] = r.event;
        auto until = never;
        if (exitedAt == never) {
            // Left out once reached: a time in the past would make the wait 0 ms long.
            if (!limitReached) until = std::min(until, limitAt);
            until = std::min(until, killAt);
        } else {
            until = exitedAt + options_.outputGrace;
        }
        // Capped just below INFINITE, so that a very long wait is not taken for an endless one.
        const DWORD ms = until == never
                             ? INFINITE
                             : static_cast<DWORD>(std::min<long long>(
                                   untilThen(until, now).count(), INFINITE - 1));
        WaitForMultipleObjects(count, waitOn, FALSE, ms);
        for (Reader& r : readers)
            if (r.pending && HasOverlappedIoCompleted(&r.ov)) complete(r);
    }

    // Whatever it started goes with it; output still held open is given up.
    {
        std::lock_guard lock(m_);
        if (job_) TerminateJobObject(job_, 1);
    }
    for (Reader& r : readers) {
        if (!r.open()) continue;
        if (r.pending) {
            // The read may have finished before the cancel reached it, so its bytes are still
            // used. The waiting form of GetOverlappedResult is needed: the buffer must not go away
            // while the system may write to it.
            CancelIoEx(r.pipe, &r.ov);
            DWORD n = 0;
            if (GetOverlappedResult(r.pipe, &r.ov, &n, TRUE))
                r.split.feed(r.buffer.data(), n, emitTo(r.stream));
        }
        close(r);
    }
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    std::lock_guard lock(m_);
    // Set together under the lock, so whoever sees ended_ also finds the exit code and the end of
    // reading.
    reaped_ = true;
    exit_ = Exit{false, static_cast<int>(code)};
    readingEnded_ = true;
    ended_ = true;
    cv_.notify_all();
}

#else  // POSIX

namespace {

StartFailure errnoFailure(int err) {
    // Not strerror(): its buffer is shared between threads.
    return {err, std::generic_category().message(err)};
}

void closeFd(int& fd) {
    // The -1 makes a second call harmless, which closeAll relies on.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Above the standard descriptors, so that setting up 0, 1 and 2 in the child
// never overwrites one still to be copied.
bool raiseAbove2(int& fd) {
    if (fd < 0 || fd > 2) return true;
    // If this process runs without a standard input, a pipe for the child's output could itself be
    // descriptor 0, and copying the input to 0 would destroy it. The copy takes the lowest free
    // number from 3 up and is closed at exec.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    ::close(fd);
    fd = moved;
    return true;
}

}  // namespace

// A name with a slash is returned untested; an empty result means that no folder has such a
// program. A null `path` stands for a PATH that is not set and gives the default list.
std::string programOnPath(const std::string& name, const char* path) {
    if (name.find('/') != std::string::npos) return name;
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` rather than `<`, so that an empty entry after a final colon counts: "/bin:" gives
    // "/bin" and then ".".
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        // An empty entry is the current folder. (Built in one go: assigning
        // "." afterwards trips g++ 12's false -Wrestrict at -O3.)
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // A folder of the same name, or a file that may not be executed, is passed over and the
        // search goes on.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

std::optional<StartFailure> Subprocess::start(const Options& options) {
    if (pid_ || watcher_.joinable()) return StartFailure{EBUSY, "already started"};
    options_ = options;
    // A failed start marks the object as ended, as no watcher will: next() and wait() then return
    // at once.
    auto failed = [this](StartFailure f) {
        std::lock_guard lock(m_);
        readingEnded_ = ended_ = true;
        return f;
    };
    if (options_.argv.empty()) return failed({EINVAL, "no program"});

    // Environment, arguments and program path are all made before fork(), because the child may
    // not allocate memory between fork() and exec.
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) inherited.emplace_back(*e);
    std::vector<std::string> envOwned =
        mergedEnvironment(std::move(inherited), options_.env,
                          [](const std::string& e, const std::string& name) {
                              return e.compare(0, name.size(), name) == 0;
                          });
    std::string file = options_.argv.front();
    if (options_.searchPath && file.find('/') == std::string::npos) {
        // The child's own PATH decides, so one given in options_.env takes effect for the search
        // too.
        const char* path = nullptr;
        for (const auto& e : envOwned)
            if (e.compare(0, 5, "PATH=") == 0) path = e.c_str() + 5;
        file = programOnPath(file, path);
        if (file.empty()) return failed({ENOENT, "not found on PATH"});
    }
    if (file.front() != '/' && !options_.cwd.empty()) file = (options_.cwd / file).string();
    // These hold pointers into envOwned and argOwned, which must stay unchanged until the exec.
    // Both lists end with a null pointer, as execve requires.
    std::vector<char*> envp, argv;
    for (auto& e : envOwned) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argOwned = options_.argv;
    for (auto& a : argOwned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = options_.cwd.string();

    // The child's ends (-1: shared with this process) and ours.
    int in = -1, out = -1, err = -1, report[2] = {-1, -1};
    int outRead = -1, errRead = -1;
    // Takes in the wake pipe's members as well, so a start that fails late leaves no descriptor
    // open.
    auto closeAll = [&] {
        for (int* fd : {&in, &out, &err, &report[0], &report[1], &outRead, &errRead, &wakeRead_,
                        &wakeWrite_})
            closeFd(*fd);
    };
    auto fail = [&](int e) {
        closeAll();
        return failed(errnoFailure(e));
    };
    // Reading /dev/null gives end of file at once, so the child does not wait for input.
    if (options_.input == Input::Empty && (in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)
        return fail(errno);
    auto openOutput = [&](const Output& o, int& childs, int& ours) {
        switch (o.kind) {
            case Output::Kind::Inherit:
                return true;
            case Output::Kind::Discard:
                return (childs = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0;
            case Output::Kind::File:
                return (childs = ::open(o.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                        0644)) >= 0;
            case Output::Kind::Lines: {
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0) return false;
                // Only our end is made non-blocking, for the watcher. The child's end keeps
                // blocking, so a child faster than its reader waits in write() instead of getting
                // an error.
                ours = p[0];
                childs = p[1];
                ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
                return true;
            }
        }
        return true;
    };
    if (!openOutput(options_.out, out, outRead) || !openOutput(options_.err, err, errRead))
        return fail(errno);
    if (!raiseAbove2(in) || !raiseAbove2(out) || !raiseAbove2(err)) return fail(errno);
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
    int wakePipe[2];
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno);
    wakeRead_ = wakePipe[0];
    wakeWrite_ = wakePipe[1];

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(errno);
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (options_.ownGroup) ::setpgid(0, 0);
#ifdef __linux__
        if (options_.parentDeathSignal) {
            ::prctl(PR_SET_PDEATHSIG, options_.parentDeathSignal);
            // If the parent ended between fork() and prctl(), the death signal would never come; a
            // changed parent id shows that, and the child leaves.
            if (::getppid() != parent) ::_exit(127);
        }
#else
        (void)parent;
#endif
        // Default dispositions and no signal blocked, whatever this process
        // ignores or blocks (an ignored signal stays ignored across exec).
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (const int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) ::sigaction(sig, &byDefault, nullptr);
        // The copies made by dup2 stay open across exec, while the originals close. A descriptor
        // of -1 leaves the child with the one it inherited.
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) ::dup2(out, 1);
        if (err >= 0) ::dup2(err, 2);
        int e = 0;
        // A folder that cannot be entered is reported just like a failed exec, and the program is
        // then not run.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) e = errno;
        if (!e) {
            ::execve(file.c_str(), argv.data(), envp.data());
            e = errno;
        }
        // Reached only when exec did not happen. The parent takes these bytes for the reason, and
        // _exit leaves the parent's buffered output and exit handlers alone.
        [[maybe_unused]] auto written = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    // report[1] has to be closed here too: with our own copy open, the read below would never see
    // the end of the pipe.
    for (int* fd : {&in, &out, &err, &report[1]}) closeFd(*fd);
    // Closed at exec (nothing comes), or the reason it failed.
    int execError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    closeFd(report[0]);
    // The child exists but never became the program, so it is collected here, and the object keeps
    // no process id.
    if (n == sizeof execError) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(execError);
    }
    pid_ = pid;
    outRead_ = outRead;
    errRead_ = errRead;
#ifdef SYS_pidfd_open
    // Readable when the child ends: no polling for its end.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd_ >= 0) ::fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
#endif
    {
        std::lock_guard lock(m_);
        // With neither output read as lines there is nothing to wait for, and next() returns at
        // once.
        readingEnded_ = outRead_ < 0 && errRead_ < 0;
    }
    watcher_ = std::thread(&Subprocess::watch, this);
    return std::nullopt;
}

void Subprocess::wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 0;
    // The result does not matter: the pipe does not block, and if it is full, a wake is already
    // waiting to be read.
    [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);
}

void Subprocess::killLocked() {
    // Reaped: its id may belong to another process by now.
    if (reaped_ || pid_ <= 0) return;
    ::kill(options_.ownGroup ? -static_cast<pid_t>(pid_) : static_cast<pid_t>(pid_), SIGKILL);
}

// Goes to the child alone, not to its group, so the child can end its own helpers in order. Only a
// later kill reaches the whole group.
bool Subprocess::askAtLimitLocked() { return ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0; }

bool Subprocess::ask(int signal) {
    std::lock_guard lock(m_);
    // With no child to ask the answer is false; stop() then calls kill(), which finds nothing to
    // do either.
    if (reaped_ || pid_ <= 0) return false;
    return ::kill(static_cast<pid_t>(pid_), signal) == 0;
}

void Subprocess::watch() {
    const auto started = Clock::now();
    // Sentinels rather than optionals: Clock::time_point::max() is never.
    constexpr auto never = Clock::time_point::max();
    const Clock::time_point limitAt = options_.limit ? started + *options_.limit : never;
    bool limitReached = false;
    Clock::time_point exitedAt = never;
    bool lost = false;  // reaped by someone else (SIGCHLD ignored): no status
    struct Channel {
        int fd;
        Stream stream;
        LineSplitter split;
    };
    Channel channels[2] = {{outRead_, Stream::Out, LineSplitter(options_.lineCap)},
                           {errRead_, Stream::Err, LineSplitter(options_.lineCap)}};
    auto emitTo = [this](Stream s) {
        return [this, s](std::string text, bool cut) { pushLine(s, std::move(text), cut); };
    };
    auto close = [&](Channel& c) {
        // Before the end is announced, so that a last line without its line end is queued while
        // next() still waits for it.
        c.split.end(emitTo(c.stream));
        closeFd(c.fd);
        if (channels[0].fd < 0 && channels[1].fd < 0) {
            std::lock_guard lock(m_);
            readingEnded_ = true;
            cv_.notify_all();
        }
    };
    std::vector<char> buffer(kReadChunk);
    // Without a pidfd the end is polled: at once at first, later at most
    // 20 ms apart.
    auto pace = std::chrono::microseconds(500);

    for (;;) {
        const auto now = Clock::now();
        if (exitedAt == never) {
            // Zeroed, because waitid also returns 0 when the child has not ended; si_pid then
            // stays 0 and does not match.
            siginfo_t info{};
            // WNOWAIT: not reaped yet, so its group id cannot be reused while
            // what it started is killed at the end.
            const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                                    WEXITED | WNOHANG | WNOWAIT);
            if (rc == 0 && info.si_pid == static_cast<pid_t>(pid_)) {
                exitedAt = now;
            } else if (rc < 0 && errno == ECHILD) {
                exitedAt = now;
                lost = true;
            }
        }
        bool full, closing;
        Clock::time_point killAt = never;
        {
            std::lock_guard lock(m_);
            // From here on no signal goes to this id, which the system may have given to another
            // process.
            if (lost) reaped_ = true;
            if (exitedAt == never) {
                keepDeadlineLocked(now, limitAt, limitReached);
            }
            killAt = killAt_.value_or(never);
            full = queuedBytes_ >= kQueueBytes;
            closing = closing_;
        }
        const bool open = channels[0].fd >= 0 || channels[1].fd >= 0;
        // The child's end alone is not enough, as output may still be in the pipes. The loop goes
        // on until both channels end, the object is being destroyed, or the grace is over.
        if (exitedAt != never && (!open || closing || now >= exitedAt + options_.outputGrace))
            break;

        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {wakeRead_, POLLIN, 0};
        const bool watchEnd = exitedAt == never && pidFd_ >= 0;
        if (watchEnd) fds[count++] = {pidFd_, POLLIN, 0};
        // The pidfd's place is optional, so the channels begin at index 1 or 2.
        const nfds_t firstChannel = count;
        // A full queue leaves the channels out of the poll; the pipes fill up and the child waits
        // in its writes until next() wakes the watcher.
        if (!full)
            for (Channel& c : channels)
                if (c.fd >= 0) fds[count++] = {c.fd, POLLIN, 0};
        auto until = never;
        if (exitedAt == never) {
            if (pidFd_ < 0) until = now + pace;
            // Left out once reached: a time in the past would make the poll return at once, over
            // and over.
            if (!limitReached) until = std::min(until, limitAt);
            until = std::min(until, killAt);
        } else {
            until = exitedAt + options_.outputGrace;
        }
        // Capped at a day, 86,400,000 ms, which fits an int; a longer wait simply goes round the
        // loop again.
        const int ms = until == never
                           ? -1
                           : static_cast<int>(std::min<long long>(untilThen(until, now).count(),
                                                                  24 * 3600 * 1000));
        const int ready = ::poll(fds, count, ms);
        // A timeout or an interrupted poll leaves nothing to read. The next turn looks at the
        // child and the deadlines again.
        if (ready <= 0) {
            // Grows from 0.5 ms through 1, 2, 4, 8 and 16 to 20 ms, so short runs are noticed
            // quickly and long ones cost little.
            pace = std::min<std::chrono::microseconds>(pace * 2, std::chrono::milliseconds(20));
            continue;
        }
        if (fds[0].revents) {
            char sink[64];
            // Emptied completely, so several wakes cost one turn; a byte left behind would end the
            // next poll at once.
            while (::read(wakeRead_, sink, sizeof sink) > 0) {
            }
        }
        for (nfds_t i = firstChannel; i < count; ++i) {
            if (!fds[i].revents) continue;
            Channel& c = channels[0].fd == fds[i].fd ? channels[0] : channels[1];
            // One read a turn for each channel, so the queue's size is looked at again after at
            // most 64 KiB from each.
            const ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
            if (n > 0)
                c.split.feed(buffer.data(), static_cast<std::size_t>(n), emitTo(c.stream));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                close(c);
        }
    }

    // Whatever it started goes with it; output still held open is given up.
    {
        std::lock_guard lock(m_);
        // The child is not collected yet, so its id still names this group. Without a group of its
        // own the child's descendants are left running, since the group would include this
        // process.
        if (options_.ownGroup && !reaped_) ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    }
    // What is still in the pipe is not read; only the unfinished line already held by the splitter
    // is passed on.
    for (Channel& c : channels)
        if (c.fd >= 0) close(c);
    std::optional<Exit> exit;
    // A status collected elsewhere cannot be had again, so exit() stays empty although the child
    // has ended.
    if (!lost) {
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(static_cast<pid_t>(pid_), &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == static_cast<pid_t>(pid_)) {
            // A program that returns 3 gives {false, 3}; one ended by SIGKILL gives {true, 9}.
            if (WIFEXITED(status))
                exit = Exit{false, WEXITSTATUS(status)};
            else if (WIFSIGNALED(status))
                exit = Exit{true, WTERMSIG(status)};
        }
    }
    std::lock_guard lock(m_);
    // Set together under the lock, so whoever sees ended_ also finds the final exit status and the
    // end of reading.
    reaped_ = true;
    exit_ = exit;
    readingEnded_ = true;
    ended_ = true;
    cv_.notify_all();
}

#endif

}  // namespace tarvex
