#pragma once
// Reading a file that another program writes (the semaphore reply, the
// retimer count and lane swap files, the simulated bench's adapter list).
// Such a file is outside input: it is read only when it is a regular file
// (a FIFO or a device would block the run or feed it without end), never
// beyond kPartnerFileLimit bytes, and a refusal names the file and quotes no
// more than a short prefix of what it holds.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex {

// Every partner file is a line or a short list: 4 KiB is far above any
// honest content.
inline constexpr std::size_t kPartnerFileLimit = 4096;

enum class PartnerPath {
    Missing,  // nothing there (a dangling link counts as nothing)
    Regular,  // a regular file, or a link to one
    Odd,      // a directory, FIFO, device or socket
};

// What is at `path`, following links; `what` receives "a directory",
// "a FIFO", ... for Odd.
PartnerPath partnerPathKind(const std::string& path, std::string* what = nullptr);

struct PartnerFile {
    enum class Status {
        Read,        // content holds the whole file
        Unreadable,  // missing or not permitted: may change if tried again
        Refused,     // odd kind or oversize: final
    };
    Status status = Status::Unreadable;
    std::string content;
    // Names the file and the fault, ready to follow "- " in a message.
    std::string error;
    bool ok() const { return status == Status::Read; }
};

// The whole file, CR LF and LF line ends read back as "\n". Never blocks.
PartnerFile readPartnerFile(const std::string& path, std::size_t limit = kPartnerFileLimit);

// At most `max` bytes of `content` between double quotes, with "..." when
// cut; bytes other than printable ASCII as \xHH, so that binary or
// non-UTF-8 content cannot garble a terminal or a message.
std::string quotedPrefix(std::string_view content, std::size_t max = 32);

}  // namespace tarvex
