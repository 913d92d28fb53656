#pragma once
// The small files that live beside the semaphore file and carry state from
// one engine run to the next (retimersCtr, swapTxFFE), and the file helpers
// the handshake uses. A file another process may be watching is always
// written under a temporary name and renamed into place, so it never
// appears half-written.
#include <optional>
#include <string>

#include "clock.h"

namespace tarvex {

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

bool fileExists(const std::string& path);
// Whole content as text (platform line ends read back as "\n"); nullopt when
// the file cannot be opened.
std::optional<std::string> readTextFile(const std::string& path);
// Writes `content` as text to a temporary file in the same directory and
// renames it to `path`. On failure returns false with a reason in *error.
bool writeTextFileAtomically(const std::string& path, const std::string& content,
                             std::string* error = nullptr);
// Removes `path`, and again every `period` seconds while it still exists.
void removeUntilGone(const std::string& path, Clock& clock, double period);

// The retimersCtr file: the retimer count as decimal text, no line end.
struct RetimersCtrRead {
    std::optional<int> count;
    std::string error;  // set when count is absent: names the file and the fault
};
RetimersCtrRead readRetimersCtr(const std::string& path);
bool writeRetimersCtr(const std::string& path, int count, std::string* error = nullptr);

}  // namespace tarvex
