#pragma once
// The small files that live beside the semaphore file and carry state from
// one engine run to the next (retimersCtr, swapTxFFE), and the file helpers
// the handshake uses. A file another process may be watching is always
// written under a temporary name and renamed into place, so it never
// appears half-written. Every helper that can fail says so the same way, in
// a FileResult, and none of them retries without bound.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "clock.h"

namespace tarvex {

// The failure half of a FileResult: a text naming the file and the fault,
// ready to follow "- " in an error message.
struct FileError {
    std::string text;
};

// What a file helper did: success, with the value read for the reading
// helpers, or a FileError. Like std::expected: `if (!r) ... r.error()`,
// `*r` for the value, and `return {};` is a success.
template <class T = std::monostate>
class FileResult {
public:
    FileResult(T value = T{}) : value_(std::move(value)) {}
    FileResult(FileError error) : error_(std::move(error.text)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    // Empty on success.
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

// Directory part of the semaphore path; "." when the path has none.
std::string semaphoreDirectory(const std::string& semaphorePath);
// The semaphore directory joined with "/" + name ("C:\temp" -> "C:\temp/retimersCtr").
std::string semaphoreSibling(const std::string& semaphorePath, const std::string& name);
inline std::string retimersCtrPath(const std::string& semaphorePath) {
    return semaphoreSibling(semaphorePath, "retimersCtr");
}
inline std::string swapTxFFEPath(const std::string& semaphorePath) {
    return semaphoreSibling(semaphorePath, "swapTxFFE");
}

// A question, not an operation that can fail: false also when the path
// cannot be examined.
bool fileExists(const std::string& path);
// Whole content as text (platform line ends read back as "\n"), from a
// regular file of at most kPartnerFileLimit bytes only (partner_file.h).
FileResult<std::string> readTextFile(const std::string& path);
// The platform's text line end, which the other side of the semaphore
// protocol expects in the files the engine hands over: CR LF on Windows, LF
// elsewhere (see the README).
inline constexpr const char* kPartnerLineEnd =
#ifdef _WIN32
    "\r\n";
#else
    "\n";
#endif
// Every "\n" (and an existing "\r\n") as kPartnerLineEnd.
std::string withPartnerLineEnds(const std::string& text);
// Writes `content`, line ends as kPartnerLineEnd, in binary to a temporary
// file in the same directory and renames it to `path`, so the bytes written
// are exactly those chosen here.
FileResult<> writeTextFileAtomically(const std::string& path, const std::string& content);

// How often, and how many times, removeFile tries: the other side of the
// semaphore protocol may still hold the file (on Windows a removed file
// lingers while it is open), so it gets about 5 s to let go.
inline constexpr double kRemovePeriod = 0.1;
inline constexpr int kRemoveAttempts = 50;
// Removes `path` and tries again every kRemovePeriod while it is still
// there; gives up after kRemoveAttempts. Success when it is gone (or never
// was there).
FileResult<> removeFile(const std::string& path, Clock& clock);

// The retimersCtr file: the retimer count as decimal text, no line end.
FileResult<int> readRetimersCtr(const std::string& path);
FileResult<> writeRetimersCtr(const std::string& path, int count);

}  // namespace tarvex
