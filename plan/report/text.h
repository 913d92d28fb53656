#pragma once
// Text helpers of the report: everything that reaches HTML or XML from a
// results folder (step names, results, hook output, logs) goes through these,
// so a name such as "<script>" shows as text and never becomes markup.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::plan::report {

// Bytes that are not UTF-8 become U+FFFD, so a log of any bytes is valid text.
std::string validUtf8(std::string_view text);

// For element text and quoted attribute values alike: & < > " ' escaped,
// invalid UTF-8 replaced.
std::string escapeHtml(std::string_view text);

// As escapeHtml, and the control characters XML 1.0 cannot hold (all below
// 0x20 except tab, line feed, carriage return) become U+FFFD.
std::string escapeXml(std::string_view text);

// An argument vector as one line a POSIX shell would split back the same way
// (arguments with spaces or quotes single-quoted), for display only.
std::string commandLine(const std::vector<std::string>& argv);

// "2026-12-16T08:40:00Z" (seconds optional fraction ignored); nothing when
// the text is not such a UTC time.
std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text);

// A number as short as it is exact ("0", "0.1", "117.1875").
std::string number(double value);

// The file name a results folder's line names, when it is one plain file
// name inside the folder (no directory part, no "..", not absolute).
bool plainFileName(std::string_view name);

// Standard base64 with padding (an image inlined as a data: URL).
std::string base64(std::string_view bytes);

}  // namespace tarvex::plan::report
