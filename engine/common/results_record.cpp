#include "results_record.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "system_error_text.h"

#ifndef TARVEX_VERSION
#error "TARVEX_VERSION is set by the build"
#endif

namespace tarvex {

namespace {

using Json = nlohmann::ordered_json;

Json orNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::string withoutLineEnds(const std::string& s) {
    const auto first = s.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of("\r\n") - first + 1);
}

// Straight to the error stream's descriptor, as the other exits from a second
// thread do: the main thread may be in the middle of a stream write.
void warn(const std::string& text) {
#ifdef _WIN32
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
#else
    const ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
#endif
}

#ifdef _WIN32
// "The system cannot find the path specified": the reason ends the warning's
// clause, not a sentence.
std::string reasonText() {
    std::string text = lastErrorText();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}
#endif

}  // namespace

std::string engineVersion() { return TARVEX_VERSION; }

std::string utcTimestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::string resultsLine(const RunRecord& r) {
    Json results = Json::array();
    for (const auto& [key, value] : r.results) results.push_back({{"key", key}, {"value", value}});
    Json line;
    line["time"] = utcTimestamp(r.time);
    line["program"] = r.program;
    line["version"] = r.version;
    line["argv"] = r.argv;
    line["run"] = orNull(r.run);
    line["dut"] =
        r.dut ? Json{{"vendorId", r.dut->first}, {"deviceId", r.dut->second}} : Json(nullptr);
    line["results"] = std::move(results);
    line["status"] = r.status;
    line["error"] = r.error ? Json(withoutLineEnds(*r.error)) : Json(nullptr);
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string appendLine(const std::string& path, const std::string& line) {
#ifdef _WIN32
    // Append-only access: the system puts each write at the end of the file
    // as one step (a C runtime append seeks first, which other runs can race).
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return reasonText();
    DWORD written = 0;
    const BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    std::string reason = !ok                      ? reasonText()
                         : written != line.size() ? std::string("short write")
                                                  : std::string();
    if (!CloseHandle(h) && reason.empty()) reason = reasonText();
    return reason;
#else
    // Non-blocking: a FIFO nobody reads refuses at once instead of holding
    // the run's end; for a regular file it changes nothing.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errnoText(errno);
    const ssize_t n = ::write(fd, line.data(), line.size());
    std::string reason = n < 0 ? errnoText(errno)
                         : static_cast<std::size_t>(n) != line.size() ? std::string("short write")
                                                                      : std::string();
    // A full disk on a network file system may only show at close.
    if (::close(fd) != 0 && reason.empty()) reason = errnoText(errno);
    return reason;
#endif
}

std::optional<std::string> ResultsRecord::pathFromEnvironment() {
    const char* v = std::getenv("TARVEX_RESULTS");
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

ResultsRecord::ResultsRecord(std::string program, std::string version,
                             std::vector<std::string> argv, std::optional<std::string> path)
    : path_(std::move(path)) {
    record_.time = std::chrono::system_clock::now();
    record_.program = std::move(program);
    record_.version = std::move(version);
    record_.argv = std::move(argv);
}

void ResultsRecord::setRun(std::string run) {
    std::lock_guard g(mutex_);
    record_.run = std::move(run);
}

void ResultsRecord::setDut(std::string vendorId, std::string deviceId) {
    std::lock_guard g(mutex_);
    record_.dut.emplace(std::move(vendorId), std::move(deviceId));
}

void ResultsRecord::addResult(std::string key, std::string value) {
    std::lock_guard g(mutex_);
    if (path_) record_.results.emplace_back(std::move(key), std::move(value));
}

void ResultsRecord::finish(int status, std::optional<std::string> error) {
    // Held through the write: a second thread ending the process waits here
    // until the line is out rather than cut it off.
    // Polled rather than a timed lock: every platform's sanitizers follow it.
    std::unique_lock lock(mutex_, std::try_to_lock);
    for (int i = 0; i < 200 && !lock.owns_lock(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.try_lock();
    }
    if (!lock.owns_lock()) return;
    if (!path_ || finished_) return;
    finished_ = true;
    record_.status = status;
    record_.error = std::move(error);
    const std::string reason = appendLine(*path_, resultsLine(record_));
    if (!reason.empty())
        warn("WARNING: results record not written: " + *path_ + ": " + reason + "\n");
}

}  // namespace tarvex
