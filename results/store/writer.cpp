/*
 * Hands each finished run to the results store, and when that throws, turns the exception into one
 * line on standard error naming where the run waits. An engine run reaches the store as its record
 * line and a plan run as its folder, each through a Store opened for that one import. The two
 * pending files sit in the default SQLite file's folder, even when the store in use is another
 * one.
 */
#include "writer.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "results_record.h"
#include "store.h"

namespace tarvex::store {

namespace {

// Empty when there is no default store path. Callers take an empty result as having no place to
// leave a pending entry.
std::string beside(const char* name) {
    const std::string store = defaultSqlitePath();
    if (store.empty()) return {};
    return (std::filesystem::path(store).parent_path() / name).string();
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void note(const std::string& why, const std::string& waits) {
    std::cerr << "tarvex: " + oneLine(why) + ": the run stays in " + waits +
                     "; `tarvex-results sync` stores it later\n"
              << std::flush;
}

std::string programName(const std::string& line) {
    // A line that does not parse still gets a name, "tarvex" and the engine version, so opening
    // the store does not depend on it.
    const auto r = parseResultsLine(line);
    return (r ? r->program : std::string("tarvex")) + " " + engineVersion();
}

}  // namespace

std::string pendingLinesPath() { return beside("pending.jsonl"); }
std::string pendingPlansPath() { return beside("pending-plans.txt"); }

void storeEngineRun(const std::optional<std::string>& line,
                    const std::optional<std::string>& recordPath, const std::string& scanJsonPath) {
    if (!line || !writingWanted()) return;
    const Location where = locationFromEnvironment();
    if (where.kind == Location::Kind::Off) return;
    try {
        std::string scanJson;
        if (!scanJsonPath.empty()) {
            // A file that cannot be opened leaves scanJson empty, the same value importRecordLine
            // has by default, and the line is still imported.
            std::ifstream in(scanJsonPath, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            scanJson = text.str();
        }
        Store::open(where, programName(*line)).importRecordLine(*line, scanJson);
    } catch (const std::exception& e) {
        // With a record file the line is already on disk, so nothing is appended to the pending
        // file.
        if (recordPath) return note(e.what(), *recordPath);
        const std::string pending = pendingLinesPath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(pending).parent_path(), ec);
        if (!pending.empty() && appendLine(pending, *line).empty()) return note(e.what(), pending);
        std::cerr << "tarvex: " << oneLine(e.what()) << ": the run is not stored\n" << std::flush;
    }
}

Target targetFromEnvironment() { return {writingWanted(), locationFromEnvironment()}; }

void storePlanRun(const std::string& folder, const Target& target) {
    if (!target.wanted || target.where.kind == Location::Kind::Off) return;
    const Location& where = target.where;
    try {
        Store::open(where, "tarvex-plan " + engineVersion()).importPlanFolder(folder);
    } catch (const std::exception& e) {
        const std::string pending = pendingPlansPath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(pending).parent_path(), ec);
        // Made absolute because a later sync may run from another working directory.
        const std::string absolute = std::filesystem::absolute(folder, ec).string();
        if (!pending.empty()) (void)appendLine(pending, absolute + "\n");
        note(e.what(), absolute);
    }
}

}  // namespace tarvex::store
