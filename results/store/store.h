#pragma once
// The results store: every engine run (its record line), every plan run
// (run.json, each step line, its limits and measurements) and every margin
// scan's margins, in one schema for SQLite and PostgreSQL. The record files
// and plan folders stay each PC's own source; the store can always be
// rebuilt from them, so importing is idempotent: a run is keyed by a hash
// of its record line, a plan run by its plan's hash and start.
//
// The schema is versioned in the table "meta" (schema, version, program):
// an older store is upgraded in place as it opens, a newer one or a
// database that is not a store is refused (StoreError naming the file or
// server and the version) before anything is written.
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"
#include "location.h"

namespace tarvex::store {

inline constexpr int kSchemaVersion = 2;

struct ImportCounts {
    long long added = 0;    // runs stored now
    long long present = 0;  // runs the store had already (unchanged)
    long long skipped = 0;  // lines that are no run, folders that are no plan run
    ImportCounts& operator+=(const ImportCounts& o) {
        added += o.added, present += o.present, skipped += o.skipped;
        return *this;
    }
};

// Every member narrows the list; absent members do not.
struct RunFilter {
    std::optional<std::string> unit = {};
    std::optional<std::string> vendorId = {}, deviceId = {};
    std::optional<std::string> bench = {};    // host name or adapter
    std::optional<std::string> test = {};     // the run's -O/-Tt name (engine runs), plan name (plan runs)
    std::optional<std::string> verdict = {};  // "pass" or "fail"
    // UTC, "2026-12-01" or "2026-12-01T08:00:00Z"; inclusive
    std::optional<std::string> since = {}, until = {};
};

struct EngineRun {
    std::string id;
    std::string line;  // the record line as it was written (no line end)
    std::string time, program, run, unit, host, adapter, vendorId, deviceId;
    int status = 0;
};

struct PlanRun {
    std::string id;
    std::string plan, started, ended, unit, host, adapter, folder;
    int passed = 0, failed = 0, notRun = 0;
    std::string runJson;     // as the folder had it
    std::string stepsJsonl;  // as the folder had it
    nlohmann::json scans = nlohmann::json::object();  // "step index" -> tarvex-margin's JSON
};

// A stored measurement or margin at one time, for trends.
struct TrendRow {
    std::string series;  // "eye_height lane 0 preset 3", "voltage_mv Router lane 0 low"
    std::string name;    // the measurement's name, or the margin's kind ("voltage")
    std::string unit;
    std::string time;
    double value = 0;
    std::string run;  // the plan or engine run's id
};

// "2026-12-15T23:48:40Z" -> the id of a record line (16 hex digits of its hash).
std::string engineRunId(std::string_view line);

class Store {
public:
    // Opens the store, making or upgrading its schema. `program` names who
    // made or upgraded it ("TarvexToolCLI 1.1.2"). StoreError otherwise.
    static Store open(const Location& where, const std::string& program);

    const Location& location() const { return where_; }
    // The version a store has (0: none yet), without changing it.
    int version();

    // One record line; a line that is no run counts as skipped. For a
    // margin scan's line, `scanJson` is its --json file's text when known.
    ImportCounts importRecordLine(std::string_view line, const std::string& scanJson = {});
    // Every line of a record's text, in transactions of many lines.
    ImportCounts importRecordText(std::string_view text);
    ImportCounts importRecordFile(const std::filesystem::path& file);
    // A plan's results folder (run.json, steps.jsonl, the scans' JSON files).
    // The same run stored again with more steps (--resume) replaces it.
    ImportCounts importPlanFolder(const std::filesystem::path& folder);

    std::vector<EngineRun> engineRuns(const RunFilter& filter);
    std::vector<PlanRun> planRuns(const RunFilter& filter);
    // By id or a unique start of one; nothing when none or several match.
    std::optional<EngineRun> engineRun(const std::string& id);
    std::optional<PlanRun> planRun(const std::string& id);
    std::optional<PlanRun> latestPlanRun(const std::string& unit);
    // The unit's measurements and margins, oldest first.
    std::vector<TrendRow> trend(const std::string& unit);

    Store(Store&&) = default;
    Store& operator=(Store&&) = default;

private:
    Store(Location where, std::unique_ptr<Db> db) : where_(std::move(where)), db_(std::move(db)) {}
    void prepare(const std::string& program);
    void migrate(int from, const std::string& program);
    ImportCounts storeLine(std::string_view line, const std::string& scanJson);
    ImportCounts storePlan(const PlanRun& run, const std::string& key, const std::string& content);
    void storePlanChildren(long long planPk, const PlanRun& run);
    void storeScan(std::optional<long long> enginePk, std::optional<long long> planPk,
                   std::optional<long long> step, const std::string& time, const std::string& unit,
                   const std::string& json, const std::vector<std::pair<std::string, std::string>>& recordText);
    template <class F>
    void transaction(F&& f);

    Location where_;
    std::unique_ptr<Db> db_;
};

}  // namespace tarvex::store
