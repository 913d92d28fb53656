#pragma once
// Where the results store is: a SQLite file (the default, one per user) or a
// PostgreSQL server a lab shares, as TARVEX_STORE names it. Plain C++ with
// no database library, so every platform's programs can ask.
#include <optional>
#include <string>

namespace tarvex::store {

struct Location {
    enum class Kind { Off, Sqlite, Postgres };
    Kind kind = Kind::Off;
    std::string target;  // the SQLite file, or the server's URL as given (password and all)

    // What messages show: the file, or the URL without its password.
    std::string shown() const;
    // `text` with the password (if any) taken out wherever it appears: a
    // library's message may quote what it was given.
    std::string scrubbed(std::string text) const;
};

// results.sqlite in the per-user data folder (user_folders.h):
// $XDG_DATA_HOME/TarvexTool/results.sqlite (~/.local/share when unset);
// %LOCALAPPDATA%\TarvexTool\results.sqlite on Windows. Empty when neither
// the variable nor a home folder is known.
std::string defaultSqlitePath();

// TARVEX_STORE: unset or empty -> the default SQLite file; "off" -> Off;
// "postgresql://..." or "postgres://..." -> Postgres; "sqlite:PATH" or any
// other text -> that SQLite file.
Location locationFromEnvironment();
Location locationFrom(const std::string& text);

// Whether a program writes its runs into the store: TARVEX_STORE names one
// (not "off"), or TARVEX_RESULTS records the runs (then the store follows
// the record). Without either nothing changes from a plain run.
bool writingWanted();

// A PostgreSQL URL or key=value string with its password removed
// ("postgresql://ann@host/db"); other text as it is.
std::string withoutPassword(const std::string& url);
// The password a URL or key=value string carries, percent-decoding left
// alone; empty when none.
std::string passwordOf(const std::string& url);

}  // namespace tarvex::store
