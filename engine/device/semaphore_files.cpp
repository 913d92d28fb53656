/*
 * Reads, writes and removes the small text files shared with another process or a later run,
 * returning failures as values in a FileResult. Writes go to a temporary file that is then renamed
 * over the target, and reads go through readPartnerFile. The retimer count functions build on
 * these and add the conversion between number and text.
 */
#include "device/semaphore_files.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "partner_file.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace tarvex {

std::string semaphoreDirectory(const std::string& semaphorePath) {
    const fs::path dir = fs::path(semaphorePath).parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

std::string semaphoreSibling(const std::string& semaphorePath, const std::string& name) {
    std::string dir = semaphoreDirectory(semaphorePath);
    // A root directory already ends in a separator, so "/sem" with "swapTxFFE" gives "/swapTxFFE"
    // without a doubled slash. back() needs a non-empty string, which semaphoreDirectory ensures
    // by returning ".".
    if (dir.back() == '/' || dir.back() == static_cast<char>(fs::path::preferred_separator))
        return dir + name;
    return dir + "/" + name;
}

std::string withPartnerLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is dropped only directly before an LF, which then writes the whole line end, so CR
        // LF text gains no second CR. A lone CR is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n')
            out += kPartnerLineEnd;
        else
            out += text[i];
    }
    return out;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

FileResult<std::string> readTextFile(const std::string& path) {
    PartnerFile file = readPartnerFile(path);
    if (!file.ok()) return FileError{std::move(file.error)};
    return std::move(file.content);
}

FileResult<> writeTextFileAtomically(const std::string& path, const std::string& content) {
    // Same directory, so the rename never crosses a file system; the leading
    // dot keeps it out of the way of anyone listing the directory.
    const fs::path target(path);
    fs::path tmp = target;
    tmp.replace_filename("." + target.filename().string() + ".tmp");
    {
        // Binary: the line ends are the ones chosen above, not the stream's.
        std::ofstream f(tmp, std::ios::binary);
        if (f) f << withPartnerLineEnds(content);
        // Flushing brings a late write error, such as a full disk, into the check below, before
        // the rename can replace the existing file.
        if (f) f.flush();
        if (!f) {
            // The error text is built before the cleanup, which could overwrite errno.
            FileError error{"cannot write " + tmp.string() + ": " + errnoText(errno)};
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return error;
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return FileError{"cannot rename " + tmp.string() + " to " + path + ": " + ec.message()};
    }
    return {};
}

FileResult<> removeFile(const std::string& path, Clock& clock) {
    std::error_code ec;
    for (int attempt = 1;; ++attempt) {
        ec.clear();
        fs::remove(path, ec);
        // A dangling link is still an entry to remove: do not follow it.
        std::error_code statusEc;
        // The entry's absence decides, not the result of remove, so a file that never existed
        // succeeds on the first pass.
        if (!fs::exists(fs::symlink_status(path, statusEc))) return {};
        // Leaving before the sleep makes 50 attempts with 49 waits of 0.1 s, about 4.9 s.
        if (attempt == kRemoveAttempts) break;
        clock.sleepFor(seconds(kRemovePeriod));
    }
    return FileError{"cannot remove " + path + ": " +
                     (ec ? ec.message() : std::string("it is still there after 5 s"))};
}

FileResult<int> readRetimersCtr(const std::string& path) {
    const auto content = readTextFile(path);
    if (!content) return FileError{"the retimer count file cannot be used: " + content.error()};
    // Surrounding blanks and line ends are tolerated; anything else is not.
    const std::string_view blanks = " \t\r\n";
    const std::string_view text(*content);
    const auto from = text.find_first_not_of(blanks);
    const auto to = text.find_last_not_of(blanks);
    const std::string_view digits =
        from == std::string_view::npos ? std::string_view{} : text.substr(from, to - from + 1);
    const char* first = digits.data();
    const char* last = first + digits.size();
    int value = 0;
    const auto [end, ec] =
        digits.empty() ? std::from_chars_result{first, std::errc::invalid_argument}
                       : std::from_chars(first, last, value);
    // Parsing stops at the first character that is no digit, so "3x" leaves end short of last and
    // is refused. "-1" parses and fails the sign check; "+3", an empty file and an overflowing
    // number set ec.
    if (ec != std::errc{} || end != last || value < 0)
        return FileError{"the retimer count file " + path + " does not hold a decimal count (" +
                         quotedPrefix(*content) + ")"};
    return value;
}

FileResult<> writeRetimersCtr(const std::string& path, int count) {
    return writeTextFileAtomically(path, std::to_string(count));
}

}  // namespace tarvex
