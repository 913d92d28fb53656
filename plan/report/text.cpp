/*
 * Turns raw bytes and values into text that fits into markup, and parses or checks a few text
 * forms. The UTF-8 cleaner and the escaper walk their input the same way: sequenceLength says how
 * many bytes form the next character, and 0 makes them emit one U+FFFD and move on by one byte.
 * HTML and XML escaping share one routine and differ only in control characters. The functions
 * keep no state between calls, so they can be called in any order.
 */
#include "report/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tarvex::plan::report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view s, std::size_t at) {
    // A plain char may be signed, and bytes from 0x80 up would then be negative in the comparisons
    // and shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    // The smallest code point that needs n bytes. C0 AF decodes to 0x2F, which is below 0x80, so
    // it is refused as overlong.
    unsigned lowest = 0;
    if ((b & 0xE0) == 0xC0) n = 2, lowest = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 3, lowest = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 4, lowest = 0x10000;
    else return 0;
    if (at + n > s.size()) return 0;
    // The shift leaves the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F:
    // the code goes from 0x2 to 0x82 to 0x20AC.
    unsigned code = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return n;
}

std::string escape(std::string_view text, bool xml) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            // Moving by one byte lets the walk pick up again at the next valid character: E2 82 41
            // gives two replacements and then "A".
            ++i;
            continue;
        }
        const char c = text[i];
        if (n == 1) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (xml && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' &&
                    c != '\r')
                    out += kReplacement;
                else
                    out += c;
            }
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string escapeHtml(std::string_view text) { return escape(text, false); }
std::string escapeXml(std::string_view text) { return escape(text, true); }

std::string commandLine(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& arg : argv) {
        if (!out.empty()) out += ' ';
        // Only listed characters go unquoted. An empty argument is quoted too, or it would vanish
        // from the line.
        const bool plain = !arg.empty() && arg.find_first_not_of(
                                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789-_./=:,+@%") == std::string::npos;
        if (plain) {
            out += arg;
            continue;
        }
        out += '\'';
        for (char c : arg) {
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        out += '\'';
    }
    return out;
}

std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The copy gives sscanf the terminating NUL that a string_view does not promise.
    const std::string t(text.substr(0, 40));
    // "...:SSZ" or "...:SS.fffZ": the fraction is below the report's resolution.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 ||
        (tail != 'Z' && tail != '.'))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month(unsigned(mo)),
                                           std::chrono::day(unsigned(d))};
    // Second 60 admits a leap second and carries over: 23:59:60 becomes midnight of the next day.
    // date.ok() refuses days such as 30 February.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{h} + std::chrono::minutes{mi} +
           std::chrono::seconds{s};
}

std::string number(double value) {
    char buffer[32];
    // 15 digits keep 0.1 as "0.1", where 17 would print 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

bool plainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    // A NUL would end the name early wherever it is passed on as a C string.
    return name.find('\0') == std::string_view::npos;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n input bytes give n + 1 digits and the rest is padding. The single byte "M" (0x4D)
        // makes v 0x4D0000, hence digits 19 and 16: "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace tarvex::plan::report
