#include "store.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "report/model.h"
#include "results_record.h"
#include "scan_result.h"
#include "sha256.h"
#include "step_line.h"

namespace tarvex::store {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSchemaName = "tarvex-results";

// Version 1: runs and plan steps as their texts.
const char* const kVersion1 = R"(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE engine_runs (
  pk {PK}, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL, program TEXT NOT NULL, version TEXT,
  run TEXT, vendor_id TEXT, device_id TEXT, status INTEGER NOT NULL, error TEXT, failure TEXT,
  host TEXT, adapter TEXT, line TEXT NOT NULL);
CREATE TABLE plan_runs (
  pk {PK}, id TEXT NOT NULL UNIQUE, content TEXT NOT NULL, plan TEXT NOT NULL, started TEXT,
  ended TEXT, unit TEXT, host TEXT, adapter TEXT, folder TEXT, passed INTEGER, failed INTEGER,
  not_run INTEGER, run_json TEXT NOT NULL, steps_jsonl TEXT NOT NULL, scans_json TEXT NOT NULL);
CREATE TABLE plan_steps (
  plan_pk BIGINT NOT NULL REFERENCES plan_runs(pk) ON DELETE CASCADE, step_index INTEGER NOT NULL,
  name TEXT, kind TEXT, verdict TEXT, run TEXT, status INTEGER, line TEXT NOT NULL,
  PRIMARY KEY (plan_pk, step_index));
)";

// Version 2: the unit tag of engine runs, limits, measurements and margins
// as rows (what filters and trends ask for).
const char* const kVersion2 = R"(
ALTER TABLE engine_runs ADD COLUMN unit TEXT;
CREATE INDEX engine_runs_time ON engine_runs (time);
CREATE INDEX engine_runs_unit ON engine_runs (unit);
CREATE INDEX plan_runs_unit ON plan_runs (unit, started);
CREATE TABLE plan_limits (
  plan_pk BIGINT NOT NULL REFERENCES plan_runs(pk) ON DELETE CASCADE, step_index INTEGER NOT NULL,
  key TEXT, min {REAL}, max {REAL}, value TEXT, verdict TEXT);
CREATE TABLE plan_measurements (
  plan_pk BIGINT NOT NULL REFERENCES plan_runs(pk) ON DELETE CASCADE, step_index INTEGER NOT NULL,
  name TEXT NOT NULL, value {REAL}, unit TEXT, min {REAL}, max {REAL}, preset INTEGER,
  lane INTEGER, instrument TEXT, verdict TEXT);
CREATE INDEX plan_measurements_run ON plan_measurements (plan_pk);
CREATE TABLE margin_scans (
  pk {PK}, engine_pk BIGINT REFERENCES engine_runs(pk) ON DELETE CASCADE,
  plan_pk BIGINT REFERENCES plan_runs(pk) ON DELETE CASCADE, step_index INTEGER,
  time TEXT, unit TEXT, json TEXT);
CREATE INDEX margin_scans_unit ON margin_scans (unit, time);
CREATE TABLE margins (
  scan_pk BIGINT NOT NULL REFERENCES margin_scans(pk) ON DELETE CASCADE, target TEXT,
  lane INTEGER, kind TEXT, side TEXT, steps INTEGER, value {REAL}, unit TEXT,
  complete INTEGER, exceeds INTEGER);
CREATE INDEX margins_scan ON margins (scan_pk);
)";

std::string dialect(std::string sql, bool postgres) {
    const auto swap = [&](const std::string& from, const std::string& to) {
        for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
            sql.replace(at, from.size(), to);
    };
    swap("{PK}", postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
    swap("{REAL}", postgres ? "DOUBLE PRECISION" : "REAL");
    return sql;
}

Value text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value text(const std::string& s) { return s.empty() ? Value(nullptr) : Value(s); }

std::string str(const std::optional<std::string>& s) { return s.value_or(""); }

Value number(const json& v) {
    if (v.is_number()) return v.get<double>();
    return nullptr;
}
Value integer(const json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    return nullptr;
}
Value member(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return nullptr;
    return it->get<std::string>();
}
std::string memberText(const json& o, const char* key) {
    const auto it = o.is_object() ? o.find(key) : o.end();
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string readFile(const fs::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

long long toLong(const std::optional<std::string>& s) { return s ? std::stoll(*s) : 0; }

// An inclusive end: a bare date takes its whole day.
std::string untilBound(const std::string& until) {
    return until.size() == 10 ? until + "T99" : until;
}

}  // namespace

std::string engineRunId(std::string_view line) {
    return plan::sha256Hex(withoutLineEnd(line)).substr(0, 16);
}

template <class F>
void Store::transaction(F&& f) {
    db_->begin();
    try {
        f();
        db_->commit();
    } catch (...) {
        db_->rollback();
        throw;
    }
}

Store Store::open(const Location& where, const std::string& program) {
    if (where.kind == Location::Kind::Off) throw StoreError("results store is off (TARVEX_STORE=off)");
    if (where.target.empty()) throw StoreError("results store: no place for it (no home folder)");
    Store s(where, where.kind == Location::Kind::Postgres ? openPostgres(where) : openSqlite(where));
    s.prepare(program);
    return s;
}

int Store::version() {
    const auto tables = db_->tables();
    if (std::find(tables.begin(), tables.end(), "meta") == tables.end()) return 0;
    const auto rows = db_->query("SELECT value FROM meta WHERE key = ?", {std::string("version")});
    return rows.empty() || !rows[0][0] ? 0 : std::atoi(rows[0][0]->c_str());
}

void Store::prepare(const std::string& program) {
    // Checked outside a transaction first: an up-to-date store (the usual
    // case) costs one read, no write lock.
    const auto check = [&](bool writing) -> int {
        const auto tables = db_->tables();
        const bool hasMeta = std::find(tables.begin(), tables.end(), "meta") != tables.end();
        if (!hasMeta) {
            if (!tables.empty())
                throw StoreError("results store " + where_.shown() +
                                 " is not a Tarvex results store (it holds other tables): "
                                 "nothing written");
            return 0;
        }
        std::map<std::string, std::string> meta;
        for (const Row& r : db_->query("SELECT key, value FROM meta", {}))
            if (r[0] && r[1]) meta[*r[0]] = *r[1];
        if (meta["schema"] != kSchemaName)
            throw StoreError("results store " + where_.shown() +
                             " is not a Tarvex results store (its meta table names \"" +
                             meta["schema"] + "\"): nothing written");
        const int version = std::atoi(meta["version"].c_str());
        if (version > kSchemaVersion)
            throw StoreError("results store " + where_.shown() + " has version " +
                             std::to_string(version) + " (made by " + meta["program"] +
                             "), newer than this program's " + std::to_string(kSchemaVersion) +
                             ": nothing written; update this program");
        (void)writing;
        return version;
    };
    if (check(false) == kSchemaVersion) return db_->settle();
    transaction([&] {
        // One program makes or upgrades the schema; the others wait here.
        if (db_->postgres()) db_->query("SELECT pg_advisory_xact_lock(7318012)", {});
        const int version = check(true);
        if (version < kSchemaVersion) migrate(version, program);
    });
    db_->settle();
}

void Store::migrate(int from, const std::string& program) {
    const bool pg = db_->postgres();
    if (from < 1) {
        db_->script(dialect(kVersion1, pg));
        db_->query("INSERT INTO meta (key, value) VALUES (?, ?), (?, ?), (?, ?)",
                   {std::string("schema"), std::string(kSchemaName), std::string("version"),
                    std::string("1"), std::string("program"), program});
    }
    if (from < 2) {
        db_->script(dialect(kVersion2, pg));
        // What version 1 kept as text becomes the new rows.
        for (const Row& r : db_->query("SELECT pk, line FROM engine_runs", {})) {
            const auto record = parseResultsLine(r[1].value_or(""));
            if (!record) continue;
            const long long pk = toLong(r[0]);
            if (record->unit)
                db_->query("UPDATE engine_runs SET unit = ? WHERE pk = ?", {*record->unit, pk});
            if (record->run == "MARGIN_SCAN")
                storeScan(pk, std::nullopt, std::nullopt, record->time, str(record->unit), {},
                          record->results);
        }
        for (const Row& r : db_->query("SELECT pk, run_json, steps_jsonl, scans_json, started, unit FROM plan_runs", {})) {
            PlanRun run;
            run.runJson = r[1].value_or("");
            run.stepsJsonl = r[2].value_or("");
            run.scans = json::parse(r[3].value_or("{}"), nullptr, false);
            if (!run.scans.is_object()) run.scans = json::object();
            run.started = r[4].value_or("");
            run.unit = r[5].value_or("");
            storePlanChildren(toLong(r[0]), run);
        }
    }
    db_->query("UPDATE meta SET value = ? WHERE key = ?", {std::to_string(kSchemaVersion), std::string("version")});
    db_->query("UPDATE meta SET value = ? WHERE key = ?", {program, std::string("program")});
}

// ---- Engine runs ----------------------------------------------------------

ImportCounts Store::storeLine(std::string_view line, const std::string& scanJson) {
    ImportCounts counts;
    line = withoutLineEnd(line);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return counts;
    const auto r = parseResultsLine(line);
    if (!r) {
        ++counts.skipped;
        return counts;
    }
    const std::string id = engineRunId(line);
    const auto inserted = db_->query(
        "INSERT INTO engine_runs (id, time, program, version, run, vendor_id, device_id, status, "
        "error, failure, host, adapter, unit, line) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (id) DO NOTHING RETURNING pk",
        {id, r->time, r->program, text(r->version), text(r->run), text(r->vendorId),
         text(r->deviceId), static_cast<long long>(r->status), text(r->error),
         r->failure ? Value(std::string(failureName(*r->failure))) : Value(nullptr),
         text(r->benchHost), text(r->benchAdapter), text(r->unit), std::string(line)});
    if (inserted.empty()) {
        ++counts.present;
        return counts;
    }
    ++counts.added;
    if (r->run == "MARGIN_SCAN")
        storeScan(toLong(inserted[0][0]), std::nullopt, std::nullopt, r->time, str(r->unit),
                  scanJson, r->results);
    return counts;
}

void Store::storeScan(std::optional<long long> enginePk, std::optional<long long> planPk,
                      std::optional<long long> step, const std::string& time,
                      const std::string& unit, const std::string& scanJson,
                      const std::vector<std::pair<std::string, std::string>>& recordText) {
    std::vector<margin::ScanTarget> targets;
    if (const auto scan = scanJson.empty() ? std::nullopt : margin::parseScanJson(scanJson))
        targets = scan->targets;
    else
        targets = margin::parseRecordText(recordText);
    const auto toValue = [](const std::optional<long long>& v) { return v ? Value(*v) : Value(nullptr); };
    const auto pk = db_->query(
        "INSERT INTO margin_scans (engine_pk, plan_pk, step_index, time, unit, json) "
        "VALUES (?, ?, ?, ?, ?, ?) RETURNING pk",
        {toValue(enginePk), toValue(planPk), toValue(step), text(time), text(unit), text(scanJson)});
    const long long scanPk = toLong(pk.at(0)[0]);
    for (const auto& t : targets)
        for (const auto& m : t.results)
            db_->query("INSERT INTO margins (scan_pk, target, lane, kind, side, steps, value, unit, "
                       "complete, exceeds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {scanPk, t.name, static_cast<long long>(m.lane), m.kind, m.side,
                        static_cast<long long>(m.steps), m.value, m.unit,
                        static_cast<long long>(m.complete), static_cast<long long>(m.exceeds)});
}

ImportCounts Store::importRecordLine(std::string_view line, const std::string& scanJson) {
    ImportCounts counts;
    transaction([&] { counts = storeLine(line, scanJson); });
    return counts;
}

ImportCounts Store::importRecordText(std::string_view text) {
    ImportCounts counts;
    // Batches: one commit per few thousand lines, and no lock held for long.
    constexpr int kBatch = 5000;
    std::size_t at = 0;
    db_->bulk(true);
    struct Done {
        Db& db;
        ~Done() {
            try {
                db.bulk(false);
            } catch (const StoreError&) {  // the runs are in; the log is checkpointed later
            }
        }
    } done{*db_};
    while (at < text.size()) {
        transaction([&] {
            for (int n = 0; n < kBatch && at < text.size(); ++n) {
                auto end = text.find('\n', at);
                if (end == std::string_view::npos) end = text.size();
                counts += storeLine(text.substr(at, end - at), {});
                at = end + 1;
            }
        });
    }
    return counts;
}

ImportCounts Store::importRecordFile(const fs::path& file) {
    bool ok = false;
    const std::string text = readFile(file, ok);
    if (!ok) throw StoreError(file.string() + ": cannot be read");
    return importRecordText(text);
}

// ---- Plan runs ------------------------------------------------------------

ImportCounts Store::importPlanFolder(const fs::path& folder) {
    bool ok = false;
    PlanRun run;
    run.runJson = readFile(folder / "run.json", ok);
    const json header = ok ? json::parse(run.runJson, nullptr, false) : json();
    if (!header.is_object() || !header.contains("plan")) {
        ImportCounts skipped;
        skipped.skipped = 1;
        return skipped;
    }
    run.stepsJsonl = readFile(folder / "steps.jsonl", ok);
    for (const auto& entry : plan::readStepLines(run.stepsJsonl).entries)
        if (entry.line.scan) {
            const std::string scan = readFile(folder / fs::path(*entry.line.scan).filename(), ok);
            if (ok) run.scans[std::to_string(entry.line.index)] = json::parse(scan, nullptr, false);
        }
    run.plan = memberText(header, "plan");
    run.started = memberText(header, "started");
    run.ended = memberText(header, "ended");
    run.unit = memberText(header, "unit");
    if (const auto it = header.find("bench"); it != header.end() && it->is_object()) {
        run.host = memberText(*it, "host");
        run.adapter = memberText(*it, "adapter");
    }
    if (run.adapter.empty()) run.adapter = memberText(header, "adapter");
    std::error_code ec;
    run.folder = fs::absolute(folder, ec).lexically_normal().string();
    const auto report = plan::report::buildReport(header, run.stepsJsonl);
    run.passed = report.passed;
    run.failed = report.failed;
    run.notRun = report.notRun;
    // The same run wherever its folder lies: the plan's hash and its start
    // (a report made from a record has no hash: its plan and record then).
    const std::string key = memberText(header, "plan_sha256").empty()
                                ? run.plan + "|" + memberText(header, "record") + "|" + run.started
                                : memberText(header, "plan_sha256") + "|" + run.started;
    const std::string content = plan::sha256Hex(run.runJson + "\n" + run.stepsJsonl + "\n" + run.scans.dump());
    ImportCounts counts;
    transaction([&] { counts = storePlan(run, plan::sha256Hex(key).substr(0, 16), content); });
    return counts;
}

ImportCounts Store::storePlan(const PlanRun& run, const std::string& id, const std::string& content) {
    ImportCounts counts;
    const auto existing = db_->query("SELECT pk, content FROM plan_runs WHERE id = ?", {id});
    if (!existing.empty() && existing[0][1] == content) {
        ++counts.present;
        return counts;
    }
    // A resumed run has more steps than it had: it replaces what was stored.
    if (!existing.empty()) db_->query("DELETE FROM plan_runs WHERE pk = ?", {toLong(existing[0][0])});
    const auto pk = db_->query(
        "INSERT INTO plan_runs (id, content, plan, started, ended, unit, host, adapter, folder, "
        "passed, failed, not_run, run_json, steps_jsonl, scans_json) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING RETURNING pk",
        {id, content, run.plan, text(run.started), text(run.ended), text(run.unit), text(run.host),
         text(run.adapter), text(run.folder), static_cast<long long>(run.passed),
         static_cast<long long>(run.failed), static_cast<long long>(run.notRun), run.runJson,
         run.stepsJsonl, run.scans.dump(-1, ' ', false, json::error_handler_t::replace)});
    if (pk.empty()) {
        ++counts.present;
        return counts;
    }
    storePlanChildren(toLong(pk[0][0]), run);
    ++counts.added;
    return counts;
}

void Store::storePlanChildren(long long planPk, const PlanRun& run) {
    for (const auto& entry : plan::readStepLines(run.stepsJsonl).entries) {
        const plan::StepLine& l = entry.line;
        const auto step = static_cast<long long>(l.index);
        db_->query("DELETE FROM plan_steps WHERE plan_pk = ? AND step_index = ?", {planPk, step});
        db_->query("DELETE FROM plan_limits WHERE plan_pk = ? AND step_index = ?", {planPk, step});
        db_->query("DELETE FROM plan_measurements WHERE plan_pk = ? AND step_index = ?", {planPk, step});
        db_->query("INSERT INTO plan_steps (plan_pk, step_index, name, kind, verdict, run, status, line) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {planPk, step, l.name, l.kind, l.verdict, text(l.run),
                    l.status ? Value(static_cast<long long>(*l.status)) : Value(nullptr),
                    entry.fields.dump(-1, ' ', false, json::error_handler_t::replace)});
        for (const json& limit : l.limits) {
            if (!limit.is_object()) continue;
            const auto value = limit.find("value");
            db_->query("INSERT INTO plan_limits (plan_pk, step_index, key, min, max, value, verdict) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {planPk, step, member(limit, "key"), number(limit.value("min", json())),
                        number(limit.value("max", json())),
                        value == limit.end() || value->is_null()
                            ? Value(nullptr)
                            : Value(value->is_string() ? value->get<std::string>() : value->dump()),
                        member(limit, "verdict")});
        }
        for (const json& m : l.measurements) {
            if (!m.is_object() || !m.contains("name")) continue;
            db_->query("INSERT INTO plan_measurements (plan_pk, step_index, name, value, unit, min, "
                       "max, preset, lane, instrument, verdict) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {planPk, step, member(m, "name"), number(m.value("value", json())),
                        member(m, "unit"), number(m.value("min", json())),
                        number(m.value("max", json())), integer(m.value("preset", json())),
                        integer(m.value("lane", json())), member(m, "instrument"),
                        member(m, "verdict")});
        }
        const std::string key = std::to_string(l.index);
        if (run.scans.contains(key) && run.scans[key].is_object())
            storeScan(std::nullopt, planPk, step, l.end.value_or(run.started), run.unit,
                      run.scans[key].dump(), {});
    }
}

// ---- Reading --------------------------------------------------------------

namespace {

struct Where {
    std::string sql;
    std::vector<Value> values;
    void add(const std::string& clause, std::vector<Value> v) {
        sql += (sql.empty() ? " WHERE " : " AND ") + clause;
        values.insert(values.end(), v.begin(), v.end());
    }
};

EngineRun engineRunFrom(const Row& r) {
    EngineRun e;
    e.id = r[0].value_or("");
    e.time = r[1].value_or("");
    e.program = r[2].value_or("");
    e.run = r[3].value_or("");
    e.vendorId = r[4].value_or("");
    e.deviceId = r[5].value_or("");
    e.status = static_cast<int>(toLong(r[6]));
    e.host = r[7].value_or("");
    e.adapter = r[8].value_or("");
    e.unit = r[9].value_or("");
    e.line = r[10].value_or("");
    return e;
}

PlanRun planRunFrom(const Row& r) {
    PlanRun p;
    p.id = r[0].value_or("");
    p.plan = r[1].value_or("");
    p.started = r[2].value_or("");
    p.ended = r[3].value_or("");
    p.unit = r[4].value_or("");
    p.host = r[5].value_or("");
    p.adapter = r[6].value_or("");
    p.folder = r[7].value_or("");
    p.passed = static_cast<int>(toLong(r[8]));
    p.failed = static_cast<int>(toLong(r[9]));
    p.notRun = static_cast<int>(toLong(r[10]));
    p.runJson = r[11].value_or("");
    p.stepsJsonl = r[12].value_or("");
    p.scans = json::parse(r[13].value_or("{}"), nullptr, false);
    if (!p.scans.is_object()) p.scans = json::object();
    return p;
}

const char* const kEngineColumns =
    "SELECT id, time, program, run, vendor_id, device_id, status, host, adapter, unit, line FROM engine_runs";
const char* const kPlanColumns =
    "SELECT id, plan, started, ended, unit, host, adapter, folder, passed, failed, not_run, "
    "run_json, steps_jsonl, scans_json FROM plan_runs";

}  // namespace

std::vector<EngineRun> Store::engineRuns(const RunFilter& f) {
    Where w;
    if (f.unit) w.add("unit = ?", {*f.unit});
    if (f.vendorId) w.add("vendor_id = ?", {*f.vendorId});
    if (f.deviceId) w.add("device_id = ?", {*f.deviceId});
    if (f.bench) w.add("(host = ? OR adapter = ?)", {*f.bench, *f.bench});
    if (f.test) w.add("run = ?", {*f.test});
    if (f.verdict) w.add(*f.verdict == "pass" ? "status = 0" : "status <> 0", {});
    if (f.since) w.add("time >= ?", {*f.since});
    if (f.until) w.add("time <= ?", {untilBound(*f.until)});
    std::vector<EngineRun> out;
    for (const Row& r : db_->query(kEngineColumns + w.sql + " ORDER BY time, pk", w.values))
        out.push_back(engineRunFrom(r));
    return out;
}

std::vector<PlanRun> Store::planRuns(const RunFilter& f) {
    Where w;
    if (f.unit) w.add("unit = ?", {*f.unit});
    if (f.bench) w.add("(host = ? OR adapter = ?)", {*f.bench, *f.bench});
    if (f.test) w.add("plan = ?", {*f.test});
    if (f.verdict) w.add(*f.verdict == "pass" ? "(failed = 0 AND not_run = 0)" : "(failed > 0 OR not_run > 0)", {});
    if (f.since) w.add("started >= ?", {*f.since});
    if (f.until) w.add("started <= ?", {untilBound(*f.until)});
    if (f.vendorId || f.deviceId) {
        // A plan run's DUT is in its step lines.
        std::string dut = "pk IN (SELECT plan_pk FROM plan_steps WHERE 1 = 1";
        std::vector<Value> v;
        if (f.vendorId) dut += " AND line LIKE ?", v.push_back("%\"vendorId\":\"" + *f.vendorId + "\"%");
        if (f.deviceId) dut += " AND line LIKE ?", v.push_back("%\"deviceId\":\"" + *f.deviceId + "\"%");
        w.add(dut + ")", v);
    }
    std::vector<PlanRun> out;
    for (const Row& r : db_->query(kPlanColumns + w.sql + " ORDER BY started, pk", w.values))
        out.push_back(planRunFrom(r));
    return out;
}

namespace {
// Ids are hex digits: anything else (a LIKE pattern) finds nothing.
bool idText(const std::string& id) {
    return !id.empty() && id.size() <= 16 &&
           id.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

std::optional<EngineRun> Store::engineRun(const std::string& id) {
    if (!idText(id)) return std::nullopt;
    const auto rows = db_->query(std::string(kEngineColumns) + " WHERE id LIKE ? LIMIT 2", {id + "%"});
    if (rows.size() != 1) return std::nullopt;
    return engineRunFrom(rows[0]);
}

std::optional<PlanRun> Store::planRun(const std::string& id) {
    if (!idText(id)) return std::nullopt;
    const auto rows = db_->query(std::string(kPlanColumns) + " WHERE id LIKE ? LIMIT 2", {id + "%"});
    if (rows.size() != 1) return std::nullopt;
    return planRunFrom(rows[0]);
}

std::optional<PlanRun> Store::latestPlanRun(const std::string& unit) {
    const auto rows = db_->query(std::string(kPlanColumns) + " WHERE unit = ? ORDER BY started DESC, pk DESC LIMIT 1", {unit});
    if (rows.empty()) return std::nullopt;
    return planRunFrom(rows[0]);
}

std::vector<TrendRow> Store::trend(const std::string& unit) {
    std::vector<TrendRow> out;
    for (const Row& r : db_->query(
             "SELECT m.name, m.unit, p.started, m.value, p.id, m.lane, m.preset FROM plan_measurements m "
             "JOIN plan_runs p ON p.pk = m.plan_pk WHERE p.unit = ? AND m.value IS NOT NULL "
             "ORDER BY p.started, p.pk, m.step_index",
             {unit})) {
        TrendRow t;
        t.name = r[0].value_or("");
        t.series = t.name + (r[5] ? " lane " + *r[5] : "") + (r[6] ? " preset " + *r[6] : "");
        t.unit = r[1].value_or("");
        t.time = r[2].value_or("");
        t.value = std::stod(r[3].value_or("0"));
        t.run = r[4].value_or("");
        out.push_back(std::move(t));
    }
    for (const Row& r : db_->query(
             "SELECT g.kind, g.unit, s.time, g.value, COALESCE(p.id, e.id), g.target, g.lane, g.side "
             "FROM margins g JOIN margin_scans s ON s.pk = g.scan_pk "
             "LEFT JOIN plan_runs p ON p.pk = s.plan_pk LEFT JOIN engine_runs e ON e.pk = s.engine_pk "
             "WHERE s.unit = ? ORDER BY s.time, s.pk",
             {unit})) {
        TrendRow t;
        t.name = r[0].value_or("");
        std::string lower = r[1].value_or("");
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        t.series = t.name + "_" + lower + " " + r[5].value_or("") + " lane " + r[6].value_or("") +
                   " " + r[7].value_or("");
        t.unit = r[1].value_or("");
        t.time = r[2].value_or("");
        t.value = std::stod(r[3].value_or("0"));
        t.run = r[4].value_or("");
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace tarvex::store
