/*
 * Fetches a small file written by another program and sorts the outcome into content, a failure
 * worth retrying, or a final refusal. Each platform has its own check of the file's kind and its
 * own read, and both ask for one byte more than the limit. The bytes then go through one shared
 * judge, which turns down oversize content and evens out line ends. A bad file is reported in the
 * returned value, with its path in the error text, rather than by an exception.
 */
#include "partner_file.h"

#include <cerrno>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "system_error_text.h"

namespace tarvex {

namespace {

PartnerFile refused(std::string error) {
    return {PartnerFile::Status::Refused, {}, std::move(error)};
}

PartnerFile unreadable(const std::string& path, int error) {
    return {PartnerFile::Status::Unreadable, {}, "cannot read " + path + ": " + errnoText(error)};
}

std::string notRegular(const std::string& path, const std::string& what) {
    return path + " is not a regular file (" + what + ")";
}

// The callers read at most limit + 1 bytes, so a size above the limit proves the file too large
// without the rest being read.
PartnerFile judged(const std::string& path, std::string content, std::size_t limit) {
    if (content.size() > limit)
        return refused(path + " is larger than " + std::to_string(limit) + " bytes (it begins " +
                       quotedPrefix(content) + ")");
    // CR LF and LF alike read back as "\n", on every platform: a partner may
    // write either, whatever system it or the engine runs on.
    std::string text;
    text.reserve(content.size());
    // A CR goes only when an LF follows it directly: "a\r\nb" becomes "a\nb", while a lone CR, or
    // one as the last byte, stays.
    for (std::size_t i = 0; i < content.size(); ++i)
        if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n'))
            text += content[i];
    content = std::move(text);
    return {PartnerFile::Status::Read, std::move(content), {}};
}

}  // namespace

#ifdef _WIN32

PartnerPath partnerPathKind(const std::string& path, std::string* what) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // A status call that failed has an unknown type, for which exists() is false, so such errors
    // count as Missing too.
    if (!fs::exists(st)) return PartnerPath::Missing;
    if (fs::is_regular_file(st)) return PartnerPath::Regular;
    if (what) *what = fs::is_directory(st) ? "a directory" : "not a file";
    return PartnerPath::Odd;
}

PartnerFile readPartnerFile(const std::string& path, std::size_t limit) {
    std::string what;
    switch (partnerPathKind(path, &what)) {
    case PartnerPath::Missing: return unreadable(path, ENOENT);
    case PartnerPath::Odd: return refused(notRegular(path, what));
    case PartnerPath::Regular: break;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return unreadable(path, errno ? errno : EACCES);
    // With the limit at 4096 the buffer holds 4097 bytes: a file of exactly 4096 passes, and a
    // 4097th byte gives an oversize file away.
    std::string content(limit + 1, '\0');
    f.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Reaching the end early sets the eof and fail bits, which is the normal case here; only the
    // bad bit means the read itself broke.
    if (f.bad()) return unreadable(path, EIO);
    content.resize(static_cast<std::size_t>(f.gcount()));
    return judged(path, std::move(content), limit);
}

#else

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

PartnerPath partnerPathKind(const std::string& path, std::string* what) {
    struct stat st {};
    // Any failure of stat counts as Missing here, a denied directory included; readPartnerFile
    // makes its own call so that it can report the errno.
    if (::stat(path.c_str(), &st) != 0) return PartnerPath::Missing;
    if (S_ISREG(st.st_mode)) return PartnerPath::Regular;
    if (what) *what = kindOf(st.st_mode);
    return PartnerPath::Odd;
}

PartnerFile readPartnerFile(const std::string& path, std::size_t limit) {
    // Looked at before it is opened, since opening a device may itself do
    // something; and again once open, as the name may have been replaced in
    // between. O_NONBLOCK keeps even that open from waiting on a FIFO.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return unreadable(path, errno);
    if (!S_ISREG(st.st_mode)) return refused(notRegular(path, kindOf(st.st_mode)));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return unreadable(path, errno);
    // Closes the descriptor on every return below, the early error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return unreadable(path, errno);
    if (!S_ISREG(st.st_mode)) return refused(notRegular(path, kindOf(st.st_mode)));

    std::string content(limit + 1, '\0');
    std::size_t got = 0;
    // A read may deliver less than asked, so it repeats until the end of the file or a full
    // buffer; an interrupted call is simply tried again.
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return judged(path, std::move(content), limit);
}

#endif

std::string quotedPrefix(std::string_view content, std::size_t max) {
    static const char* const digits = "0123456789abcdef";
    std::string q = "\"";
    // The cut counts input bytes, and an escaped byte takes four characters, so the result can be
    // longer than max.
    for (const char c : content.substr(0, max)) {
        // Plain char may be signed; without the cast a byte such as 0xe9 could be negative and
        // index outside the digits. It comes out as \xe9.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\' && b != '"') {
            q += c;
        } else {
            q += "\\x";
            q += digits[b >> 4];
            q += digits[b & 0xf];
        }
    }
    q += content.size() > max ? "\"..." : "\"";
    return q;
}

}  // namespace tarvex
