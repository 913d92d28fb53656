/*
 * Gathers the facts of one run, turns them into a single JSON line when the run ends, appends that
 * line to a file, and reads such lines back. ResultsRecord guards a RunRecord with a mutex: the
 * setters fill it, and the first finish() that gets the lock freezes it into a line through
 * resultsLine() and hands it to appendLine(). In the other direction parseResultsLine() drives
 * LineReader, a state machine over parser events. Writer and reader share the field names, so a
 * field added to one needs its place in the other.
 */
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

#include "../transport/adapter/default_adapter.h"
#include "system_error_text.h"

#ifndef TARVEX_VERSION
#error "TARVEX_VERSION is set by the build"
#endif

namespace tarvex {

namespace {

using Json = nlohmann::ordered_json;

Json orNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Line ends inside the text stay, and the JSON writer escapes them; text made of nothing but line
// ends becomes empty.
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

// Builds the run straight from the parser's events: no document tree, so a
// long record opens several times faster. Anything of another shape ends
// the parse (false), which makes the line no run.
class LineReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Filled while events arrive, so it may be half built: use it only after the parse has
    // succeeded and whole() is true.
    RunRecord run;

    bool whole() const { return seen_ == kRequired; }

    // Null passes for the optional fields and for unknown ones. For time, program, argv, results
    // or status it ends the parse, as it does for an entry's key or value.
    bool null() override {
        if (skipping()) return true;
        switch (place_) {
            case Place::Root:
                return field_ == "run" || field_ == "error" || field_ == "failure" ||
                       field_ == "dut" || field_ == "version" || field_ == "bench" ||
                       field_ == "unit" || !known(field_);
            case Place::Dut:
            case Place::Bench:
                return true;
            case Place::Result:
                return field_ != "key" && field_ != "value";
            default:
                return false;
        }
    }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    // The parser reports non-negative integers here. The size is compared before the cast, so that
    // a value beyond the range of long long cannot turn negative and pass for a status.
    bool number_unsigned(number_unsigned_t value) override {
        return value > 1000000 ? scalar() && field_ != "status"
                               : integer(static_cast<long long>(value));
    }
    bool number_float(number_float_t, const string_t&) override {
        return scalar() && !is(Place::Root, "status");
    }
    bool binary(binary_t&) override { return false; }

    // At the root, text in a known field that should hold something else, such as argv or status,
    // ends the parse; text in an unknown field is dropped.
    bool string(string_t& value) override {
        if (skipping()) return true;
        switch (place_) {
            case Place::Root:
                if (field_ == "time") return take(run.time, value, 1);
                if (field_ == "program") return take(run.program, value, 2);
                if (field_ == "version") return run.version = std::move(value), true;
                if (field_ == "run") return run.run = std::move(value), true;
                if (field_ == "error") return run.error = std::move(value), true;
                // A class a later build added reads as none.
                if (field_ == "failure") return run.failure = failureNamed(value), true;
                if (field_ == "unit") return run.unit = std::move(value), true;
                return !known(field_);
            case Place::Argv:
                run.argv.push_back(std::move(value));
                return true;
            case Place::Dut:
                if (field_ == "vendorId") run.vendorId = std::move(value);
                if (field_ == "deviceId") run.deviceId = std::move(value);
                return true;
            case Place::Bench:
                if (field_ == "host") run.benchHost = std::move(value);
                if (field_ == "adapter") run.benchAdapter = std::move(value);
                return true;
            case Place::Result:
                // The two bits record which halves of the entry have arrived, in either order;
                // end_object() wants both, 1 | 2 = 3.
                if (field_ == "key") entry_.first = std::move(value), entryParts_ |= 1;
                if (field_ == "value") entry_.second = std::move(value), entryParts_ |= 2;
                return true;
            default:
                return false;
        }
    }

    // An object is either one of the expected ones, which moves place_, or an addition, which only
    // raises skip_ and leaves place_ where it was. A known field that should not be an object ends
    // the parse.
    bool start_object(std::size_t) override {
        if (skipping()) return ++skip_, true;
        switch (place_) {
            case Place::Outside:
                place_ = Place::Root;
                return true;
            case Place::Root:
                if (field_ == "dut") return place_ = Place::Dut, true;
                if (field_ == "bench") return place_ = Place::Bench, true;
                if (known(field_)) return false;
                return ++skip_, true;
            case Place::Results:
                place_ = Place::Result;
                entryParts_ = 0;
                return true;
            case Place::Dut:
            case Place::Bench:
            case Place::Result:
                return ++skip_, true;  // another program's addition
            default:
                return false;
        }
    }
    bool end_object() override {
        if (skipping()) return --skip_, true;
        switch (place_) {
            case Place::Root:
                place_ = Place::Done;
                return true;
            case Place::Dut:
            case Place::Bench:
                place_ = Place::Root;
                return true;
            case Place::Result:
                // An entry lacking its key or its value makes the whole line no run, rather than
                // being dropped silently.
                if (entryParts_ != 3) return false;
                run.results.push_back(std::move(entry_));
                place_ = Place::Results;
                return true;
            default:
                return false;
        }
    }
    bool start_array(std::size_t) override {
        if (skipping()) return ++skip_, true;
        // The bit is set as the array opens, so an empty argv counts as present.
        if (place_ == Place::Root && field_ == "argv")
            return place_ = Place::Argv, seen_ |= 4, true;
        if (place_ == Place::Root && field_ == "results") return place_ = Place::Results, true;
        if (place_ == Place::Root && !known(field_)) return ++skip_, true;
        if (place_ == Place::Dut || place_ == Place::Bench || place_ == Place::Result)
            return ++skip_, true;
        // This refuses an array as the outermost value, one inside argv or results, and one in a
        // known field that is not a list.
        return false;
    }
    bool end_array() override {
        if (skipping()) return --skip_, true;
        if (place_ != Place::Argv && place_ != Place::Results) return false;
        place_ = Place::Root;
        return true;
    }
    bool key(string_t& name) override {
        // Names inside a skipped value are ignored, so a nested "status" there cannot be taken for
        // the run's own.
        if (!skipping()) field_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false makes sax_parse report failure, so malformed text ends as no run and not
        // as an exception.
        return false;
    }

private:
    // A good line goes from Outside to Root and ends at Done, with each inner place returning to
    // the one that holds it.
    enum class Place { Outside, Root, Argv, Dut, Bench, Results, Result, Done };
    static constexpr unsigned kRequired = 1 | 2 | 4 | 8;  // time, program, argv, status

    // A name missing from this list counts as another program's field, and a value of the wrong
    // type would then be skipped instead of refused. A new field has to be added here as well as
    // to the handlers.
    static bool known(const std::string& field) {
        for (const char* name : {"time", "program", "version", "argv", "run", "dut", "results",
                                 "status", "error", "failure", "bench", "unit"})
            if (field == name) return true;
        return false;
    }
    bool skipping() const { return skip_ > 0; }
    bool is(Place place, const char* field) const { return place_ == place && field_ == field; }
    bool take(std::string& into, std::string& value, unsigned bit) {
        into = std::move(value);
        seen_ |= bit;
        return true;
    }
    // A number or a flag: only where another program's fields are skipped.
    bool scalar() const {
        // In argv and results the test below is false, so a bare number or flag among the
        // arguments ends the parse.
        if (skipping()) return true;
        return (place_ == Place::Root && !known(field_)) || place_ == Place::Dut ||
               place_ == Place::Bench || place_ == Place::Result;
    }
    bool integer(long long value) {
        // Only the root's own status is stored; an integer anywhere else is judged like any other
        // scalar.
        if (skipping() || !is(Place::Root, "status")) return scalar();
        // The bounds keep the cast to int exact: 1000000 is taken, 1000001 ends the parse.
        if (value < -1000000 || value > 1000000) return false;
        run.status = static_cast<int>(value);
        seen_ |= 8;
        return true;
    }

    Place place_ = Place::Outside;
    std::string field_;
    // Depth inside a value being ignored: for "extra":{"a":[1]} it goes 1, 2, 1, 0, and normal
    // reading resumes at 0.
    int skip_ = 0;
    unsigned seen_ = 0;
    std::pair<std::string, std::string> entry_;
    unsigned entryParts_ = 0;
};

}  // namespace

std::string engineVersion() { return TARVEX_VERSION; }

std::string hostName() {
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // On success size holds the length without the terminator, so it can serve as the string's
    // length.
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
    // The buffer starts zeroed and the call is told one byte less, so even a cut-off name ends in
    // a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

std::string utcTimestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounds down to whole seconds, then to the day; what is left over the day gives the clock
    // time. A start at 23:48:40.9 is written as 23:48:40Z.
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

// The ordered JSON type keeps fields in the order they are assigned, so the order of these
// statements is the order in the line.
std::string resultsLine(const RunRecord& r) {
    Json results = Json::array();
    for (const auto& [key, value] : r.results) results.push_back({{"key", key}, {"value", value}});
    Json line;
    line["time"] = r.time;
    line["program"] = r.program;
    line["version"] = r.version;
    line["argv"] = r.argv;
    line["run"] = orNull(r.run);
    // One id alone is written as null, the same as none.
    line["dut"] = r.vendorId && r.deviceId
                      ? Json{{"vendorId", *r.vendorId}, {"deviceId", *r.deviceId}}
                      : Json(nullptr);
    line["results"] = std::move(results);
    line["status"] = r.status;
    line["error"] = r.error ? Json(withoutLineEnds(*r.error)) : Json(nullptr);
    line["failure"] = r.failure ? Json(failureName(*r.failure)) : Json(nullptr);
    if (r.benchHost || r.benchAdapter)
        line["bench"] = {{"host", orNull(r.benchHost)}, {"adapter", orNull(r.benchAdapter)}};
    if (r.unit) line["unit"] = *r.unit;
    // Without indentation the dump has no line breaks, and those inside strings are escaped, so
    // the one added here is the only one in the line. The replace handler matters because the
    // default one throws on invalid UTF-8.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<RunRecord> parseResultsLine(std::string_view line) {
    LineReader reader;
    // The parser wants the text to end after one value: a trailing line end is white space and
    // passes, a second object on the line does not. The check of whole() then turns down valid
    // JSON that lacks a required field.
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &reader) || !reader.whole())
        return std::nullopt;
    return std::move(reader.run);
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
    // The reason is taken before the handle is closed, since that call may replace the last error.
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
    // A short write is reported and not continued, because another run's line could land between
    // two writes.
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
                             std::vector<std::string> argv, std::optional<std::string> path,
                             bool keepLine)
    : path_(std::move(path)), keepLine_(keepLine) {
    // Taken at construction, so the record has to be made at the start of the run for the time to
    // mean that.
    record_.time = utcTimestamp(std::chrono::system_clock::now());
    record_.program = std::move(program);
    record_.version = std::move(version);
    record_.argv = std::move(argv);
    record_.benchHost = hostName();
    const char* adapter = std::getenv("TARVEX_ADAPTER");
    record_.benchAdapter =
        adapter && *adapter ? std::string(adapter) : std::string(defaultAdapterSelector());
    if (const char* unit = std::getenv("TARVEX_UNIT"); unit && *unit) record_.unit = unit;
}

void ResultsRecord::setUnit(std::string unit) {
    std::lock_guard g(mutex_);
    // Replaces the tag the constructor may have taken from the environment.
    record_.unit = std::move(unit);
}

std::optional<std::string> ResultsRecord::line() {
    std::lock_guard g(mutex_);
    return line_;
}

void ResultsRecord::setRun(std::string run) {
    std::lock_guard g(mutex_);
    record_.run = std::move(run);
}

void ResultsRecord::setDut(std::string vendorId, std::string deviceId) {
    // Both ids change under one lock, so a finish() on another thread sees either the pair or
    // neither.
    std::lock_guard g(mutex_);
    record_.vendorId = std::move(vendorId);
    record_.deviceId = std::move(deviceId);
}

void ResultsRecord::addResult(std::string key, std::string value) {
    std::lock_guard g(mutex_);
    // Entries are kept only when a line will be made; otherwise the list would grow through the
    // run for nothing.
    if (path_ || keepLine_) record_.results.emplace_back(std::move(key), std::move(value));
}

void ResultsRecord::finish(int status, std::optional<std::string> error,
                           std::optional<Failure> failure) {
    // Held through the write: a second thread ending the process waits here
    // until the line is out rather than cut it off.
    // Polled rather than a timed lock: every platform's sanitizers follow it.
    std::unique_lock lock(mutex_, std::try_to_lock);
    // 200 tries of 10 ms make the 2 s. try_lock may also fail without cause, which the loop
    // absorbs.
    for (int i = 0; i < 200 && !lock.owns_lock(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.try_lock();
    }
    if (!lock.owns_lock()) return;
    // Tested under the lock, so of two threads that arrive together only one goes on.
    if ((!path_ && !keepLine_) || finished_) return;
    // Set before the write, so a failed append is not tried again by a later call.
    finished_ = true;
    record_.status = status;
    record_.error = std::move(error);
    record_.failure = failure;
    // Stored before the append, so line() returns it even when the file cannot be written. Setters
    // called later change record_ but no longer this line.
    line_ = resultsLine(record_);
    if (!path_) return;
    const std::string reason = appendLine(*path_, *line_);
    // A failed write ends in this warning alone; neither the caller nor the recorded status learns
    // of it.
    if (!reason.empty())
        warn("WARNING: results record not written: " + *path_ + ": " + reason + "\n");
}

}  // namespace tarvex
