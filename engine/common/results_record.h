#pragma once
// The results record: when TARVEX_RESULTS names a file, a run appends one
// JSON line to it as it ends, however it ends, so a bench script can collect
// many runs without parsing the console output:
//
//   {"time":"2026-12-15T23:48:40Z","program":"TarvexToolCLI","version":"1.1.2",
//    "argv":["-O","READ_LANE_MARGIN_CAP"],"run":"READ_LANE_MARGIN_CAP",
//    "dut":{"vendorId":"0x1234","deviceId":"0x5678"},
//    "results":[{"key":"...","value":"..."}],"status":0,"error":null,"failure":null,
//    "bench":{"host":"lab-pc-3","adapter":"libftdi"},"unit":"board-C-07"}
//
// "time" is when the run started (UTC); "argv" the arguments after the
// program name; "run", "dut" and "error" are null when the run never got
// there; "failure" the class of what the run failed on (failure.h), null
// for a run that did not fail or whose failure has no class (a library
// error nobody expected); "bench" the PC (its host name) and the adapter
// backend (TARVEX_ADAPTER or the platform's default); "unit" the DUT's tag
// (--unit, else TARVEX_UNIT), left out when there is none. Lines written
// before "bench" and "unit" existed read as having neither. The line is built whole and appended with one
// write to a file opened for appending, so concurrent runs never interleave
// within a line and no earlier line is touched. A file that cannot be written costs one
// warning on standard error, never the run's status. Without the variable
// (unset or empty) nothing is recorded and nothing else changes.
//
// Who fills it: the program's main() alone. It makes the record, hands the
// run a sink for its name, the DUT ids and the printed results, and finishes
// it with the status, message and class the run ended with (EngineExit). The two
// exits that end the process from another thread (endProcessNow, a signal
// while ending) finish it themselves before the process goes, through the
// hold main() gives them (exits.h).
//
// Read back with parseResultsLine(), the one reader of the line: History,
// the plan runner and the plan report take runs from it.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure.h"

namespace tarvex {

// The engine's version text ("1.1.2").
std::string engineVersion();

// This PC's host name; "" when the system gives none.
std::string hostName();

// Everything one line holds.
struct RunRecord {
    std::string time;  // "2026-12-15T23:48:40Z" (UTC), as written
    std::string program;
    std::string version;
    std::vector<std::string> argv;   // after the program name
    std::optional<std::string> run;  // the -O or -Tt name; MARGIN_SCAN for a scan
    // "dut": "0x1234", "0x5678"; written when both are known.
    std::optional<std::string> vendorId, deviceId;
    std::vector<std::pair<std::string, std::string>> results;
    int status = 0;
    std::optional<std::string> error;
    std::optional<Failure> failure;
    std::optional<std::string> benchHost, benchAdapter;  // "bench"
    std::optional<std::string> unit;

    bool operator==(const RunRecord&) const = default;
};

// "2026-12-15T23:48:40Z".
std::string utcTimestamp(std::chrono::system_clock::time_point t);

// The record as one JSON line with its line end. Bytes that are not UTF-8
// (an argument, a message) become U+FFFD; nothing can make it invalid JSON.
// The error is written without the line ends around it.
std::string resultsLine(const RunRecord& r);

// One line of a record (its line end may stay) read back; nothing for a
// line that is not one run. A line is outside input (a torn write, another
// program's line, a hand edit): a run needs "time", "program", "argv" and
// an integer "status"; every field it has must have its type (text or null,
// "dut" an object, "results" key/value objects); fields it does not know
// are left alone. A line without "failure" (written before the field
// existed) or with a class this build does not know reads as no class.
std::optional<RunRecord> parseResultsLine(std::string_view line);

// Appends `line` with one write; an empty string, or the reason it failed.
std::string appendLine(const std::string& path, const std::string& line);

// One run's record, thread-safe: the main thread fills it while a thread that
// ends the process may finish it at any moment.
class ResultsRecord {
public:
    // TARVEX_RESULTS, unless unset or empty.
    static std::optional<std::string> pathFromEnvironment();

    // Starts recording a run, now, into `path` (nothing when absent). `argv`
    // is the arguments after the program name. The bench and TARVEX_UNIT
    // are taken from the environment now. With `keepLine`, the line is
    // made (line()) even without a file to append it to.
    ResultsRecord(std::string program, std::string version, std::vector<std::string> argv,
                  std::optional<std::string> path = pathFromEnvironment(), bool keepLine = false);
    ResultsRecord(const ResultsRecord&) = delete;
    ResultsRecord& operator=(const ResultsRecord&) = delete;

    // The operation or test the run does.
    void setRun(std::string run);
    // The DUT's ids as read when the adapter opened.
    void setDut(std::string vendorId, std::string deviceId);
    // One printed result entry, in print order.
    void addResult(std::string key, std::string value);
    // The unit tag the command line gave (it wins over TARVEX_UNIT).
    void setUnit(std::string unit);

    // The file the line goes to, as given.
    const std::optional<std::string>& path() const { return path_; }
    // The line finish() made (with its line end); nothing before, or when
    // there was neither a file nor `keepLine`.
    std::optional<std::string> line();

    // Writes the line once, with the run's status, the message it ended
    // with and its failure's class: later calls, from any thread, do nothing.
    // Safe from a thread that ends the process while the main thread is
    // anywhere: the lock is never held while calling out, except by the one
    // writer, and a later caller waits for that writer (so the process does
    // not end under its write) for at most 2 s, then gives up rather than
    // hold the exit.
    void finish(int status, std::optional<std::string> error, std::optional<Failure> failure);

private:
    std::mutex mutex_;
    const std::optional<std::string> path_;
    const bool keepLine_ = false;
    bool finished_ = false;
    std::optional<std::string> line_;
    RunRecord record_;
};

}  // namespace tarvex
