#pragma once
// The results record read back: one HistoryRun per line the engine or
// tarvex-margin appended, read by the record's own reader
// (parseResultsLine in engine/common/results_record.h), and RecordTail,
// which follows the file as runs end, reading only what was appended since
// the last read.
//
// Outside input: a line that is not one run's JSON object of the expected
// shape (a torn write, another program's line, a hand edit) is skipped and
// counted, never trusted.
//
// Plain C++: no toolkit, one thread.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results_record.h"

namespace history {

using HistoryRun = tarvex::RunRecord;

// One line of the record; nothing for a line that is not one run.
inline std::optional<HistoryRun> parseRunLine(std::string_view line) {
    return tarvex::parseResultsLine(line);
}

// What one read of the record brought.
struct TailUpdate {
    // The file is not the one read before (shorter than what was read, or
    // its first bytes changed: truncated, rotated or replaced). The runs are
    // the new file's from its start; drop the old ones.
    bool restarted = false;
    std::vector<HistoryRun> runs;  // in file order (oldest first)
    std::size_t skipped = 0;       // lines that were not runs
};

// Follows one file; a long stretch is parsed on several threads, joined
// before read() returns. A last line without its line end is held back until
// its end arrives (a run's line is appended with one write, but a reader
// may look between two parts of a large one).
class RecordTail {
public:
    // `path` in UTF-8.
    explicit RecordTail(std::string path = {});

    const std::string& path() const { return path_; }
    // Reads what was appended since the last read; a missing or unreadable
    // file is an empty record (restarted when something had been read).
    TailUpdate read();

private:
    bool sameFile(std::istream& file);

    std::string path_;
    std::uint64_t offset_ = 0;  // bytes taken, the held-back part included
    std::string head_;          // the file's first bytes, to know it again
    std::string partial_;       // a last line still without its end
};

// The lines of `text` that are runs, and how many were not; a last line
// without its end counts too (for whole texts, not for a growing file).
TailUpdate parseRecordText(std::string_view text);

}  // namespace history
