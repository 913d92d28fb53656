// The results store on SQLite in a temporary folder: its schema, the upgrade
// from version 1, the refusals, idempotent imports and the filters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "location.h"
#include "results_record.h"
#include "store.h"

namespace {

using namespace tarvex;
using namespace tarvex::store;
namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("store-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Location where() const { return {Location::Kind::Sqlite, (dir_ / "results.sqlite").string()}; }
    Store open() { return Store::open(where(), "store_tests"); }

    // Statements on the file itself, outside the store.
    std::string sql(const std::string& statements) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(where().target.c_str(), &db), SQLITE_OK);
        std::string out;
        char* message = nullptr;
        sqlite3_exec(
            db, statements.c_str(),
            [](void* into, int n, char** values, char**) {
                auto& text = *static_cast<std::string*>(into);
                for (int i = 0; i < n; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                text += "\n";
                return 0;
            },
            &out, &message);
        if (message) ADD_FAILURE() << message;
        sqlite3_free(message);
        sqlite3_close(db);
        return out;
    }

    static std::string line(const std::string& time, const std::string& run, int status,
                            const std::string& unit, const std::string& host = "lab-pc-1",
                            const std::string& vendor = "0x1234") {
        RunRecord r;
        r.time = time;
        r.program = "TarvexToolCLI";
        r.version = "1.1.2";
        r.argv = {"-Tt", run};
        r.run = run;
        r.vendorId = vendor;
        r.deviceId = "0x5678";
        r.status = status;
        r.benchHost = host;
        r.benchAdapter = "libftdi";
        if (!unit.empty()) r.unit = unit;
        return resultsLine(r);
    }

    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path planFolder(const std::string& name, const std::string& unit, int steps) {
        const fs::path f = dir_ / name;
        nlohmann::json run = {{"format", 1}, {"plan", "Nightly"}, {"plan_sha256", "abc"},
                              {"started", "2026-12-01T08:00:00Z"}, {"ended", "2026-12-01T08:10:00Z"},
                              {"unit", unit}, {"bench", {{"host", "lab-pc-2"}, {"adapter", "libftdi"}}},
                              {"steps", nlohmann::json::array()}};
        std::string lines;
        for (int i = 0; i < steps; ++i) {
            run["steps"].push_back({{"index", i}, {"name", "TX " + std::to_string(i)}, {"kind", "test"},
                                    {"command", {"TarvexToolCLI"}}});
            lines += nlohmann::json{{"index", i}, {"name", "TX " + std::to_string(i)}, {"kind", "test"},
                                    {"status", 0}, {"verdict", "pass"},
                                    {"measurements", {{{"name", "eye_height"}, {"value", 120.5 + i},
                                                       {"unit", "mV"}, {"min", 100}, {"preset", 3},
                                                       {"lane", 0}, {"verdict", "pass"}}}}}
                         .dump() + "\n";
        }
        write(f / "run.json", run.dump(2));
        write(f / "steps.jsonl", lines);
        return f;
    }

    fs::path dir_;
};

TEST_F(StoreTest, NewStoreHasTheSchemaInWalMode) {
    open();
    EXPECT_EQ(sql("SELECT value FROM meta WHERE key = 'schema'"), "tarvex-results\n");
    EXPECT_EQ(sql("SELECT value FROM meta WHERE key = 'version'"), std::to_string(kSchemaVersion) + "\n");
    EXPECT_EQ(sql("SELECT value FROM meta WHERE key = 'program'"), "store_tests\n");
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal\n");
    // Opening again changes nothing.
    open();
    EXPECT_EQ(sql("SELECT count(*) FROM meta"), "3\n");
}

TEST_F(StoreTest, UpgradesVersionOneInPlaceKeepingItsRuns) {
    std::ifstream in(std::string(STORE_FIXTURES) + "/version1.sql");
    std::stringstream text;
    text << in.rdbuf();
    sql(text.str());
    Store s = open();
    EXPECT_EQ(s.version(), kSchemaVersion);
    EXPECT_EQ(sql("SELECT value FROM meta WHERE key = 'program'"), "store_tests\n");
    // Version 1's rows are all there, with what version 2 derives from them.
    const auto runs = s.engineRuns({});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].unit, "board-B-02");  // taken from the stored line
    EXPECT_EQ(sql("SELECT kind, side, value, unit FROM margins ORDER BY kind"),
              "timing|left|0.25|UI\nvoltage|low|117.1875|mV\n");
    EXPECT_EQ(sql("SELECT name, value, preset, lane FROM plan_measurements"), "eye_height|123.5|3|0\n");
    EXPECT_EQ(sql("SELECT key, max, verdict FROM plan_limits"), "ERRCTR|0.0|pass\n");
    const auto trend = s.trend("board-B-02");
    ASSERT_EQ(trend.size(), 3u);
    EXPECT_EQ(trend[0].series, "eye_height lane 0 preset 3");
    EXPECT_EQ(trend[1].series, "voltage_mv Router lane 0 low");
    // And it takes new runs.
    EXPECT_EQ(s.importRecordLine(line("2026-12-01T00:00:00Z", "TX", 0, "board-B-02")).added, 1);
}

struct Refusal {
    const char* name;
    const char* setup;  // SQL run on the file first; "" for a file that is no database
    const char* says;
};

class StoreRefusal : public StoreTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StoreRefusal, NamesTheFileAndWritesNothing) {
    const Refusal& r = GetParam();
    if (*r.setup) sql(r.setup);
    else write(where().target, "these are somebody's notes, not a database\n");
    const auto before = fs::file_size(where().target);
    const std::string dump = *r.setup ? sql("SELECT * FROM sqlite_master") : "";
    try {
        open();
        FAIL() << "opened";
    } catch (const StoreError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(where().target), std::string::npos) << text;
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
    }
    EXPECT_EQ(fs::file_size(where().target), before);
    if (*r.setup) {
        EXPECT_EQ(sql("SELECT * FROM sqlite_master"), dump);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreRefusal,
    ::testing::Values(
        Refusal{"Newer",
                "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO meta VALUES ('schema', 'tarvex-results'), ('version', '7'), "
                "('program', 'tarvex-results 9.0.0');",
                "has version 7 (made by tarvex-results 9.0.0), newer than this program's 2"},
        Refusal{"Foreign", "CREATE TABLE invoices (id INTEGER, total REAL);",
                "is not a Tarvex results store"},
        Refusal{"ForeignMeta",
                "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO meta VALUES ('schema', 'wiki');",
                "its meta table names \"wiki\""},
        Refusal{"NotADatabase", "", "file is not a database"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ImportingTwiceAddsNothing) {
    const std::string record = line("2026-12-01T08:00:00Z", "RXBER", 0, "board-C-07") +
                               "{\"not\": \"a run\"}\n" + "torn {\"time\n" +
                               line("2026-12-01T08:01:00Z", "TX", 1, "board-C-07") + "\n";
    write(dir_ / "record.jsonl", record);
    Store s = open();
    auto first = s.importRecordFile(dir_ / "record.jsonl");
    EXPECT_EQ(first.added, 2);
    EXPECT_EQ(first.skipped, 2);
    auto second = s.importRecordFile(dir_ / "record.jsonl");
    EXPECT_EQ(second.added, 0);
    EXPECT_EQ(second.present, 2);
    EXPECT_EQ(s.engineRuns({}).size(), 2u);

    // A plan folder, wherever it lies, is one run; a resumed run with more
    // steps replaces it.
    const fs::path folder = planFolder("Nightly-1", "board-C-07", 2);
    EXPECT_EQ(s.importPlanFolder(folder).added, 1);
    fs::copy(folder, dir_ / "copy", fs::copy_options::recursive);
    EXPECT_EQ(s.importPlanFolder(dir_ / "copy").present, 1);
    planFolder("Nightly-1", "board-C-07", 3);
    EXPECT_EQ(s.importPlanFolder(folder).added, 1);
    const auto plans = s.planRuns({});
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].passed, 3);
    EXPECT_EQ(sql("SELECT count(*) FROM plan_measurements"), "3\n");
    EXPECT_EQ(sql("SELECT count(*) FROM plan_steps"), "3\n");
    // Not a plan run: skipped.
    fs::create_directories(dir_ / "empty");
    EXPECT_EQ(s.importPlanFolder(dir_ / "empty").skipped, 1);
}

struct FilterCase {
    const char* name;
    RunFilter filter;
    std::vector<std::string> runs;  // the runs' names, in time order
};

class StoreFilter : public StoreTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(StoreFilter, NarrowsTheList) {
    Store s = open();
    s.importRecordText(line("2026-11-30T23:59:59Z", "A", 0, "board-B") +
                       line("2026-12-01T08:00:00Z", "B", 1, "board-C", "lab-pc-2") +
                       line("2026-12-01T23:00:00Z", "C", 0, "board-C", "lab-pc-1", "0x8086") +
                       line("2026-12-02T00:00:00Z", "D", 0, "", "lab-pc-2") +
                       line("2026-12-03T00:00:00Z", "E", 0, "x' OR '1'='1"));
    std::vector<std::string> got;
    for (const auto& r : s.engineRuns(GetParam().filter)) got.push_back(r.run);
    EXPECT_EQ(got, GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StoreFilter,
    ::testing::Values(
        FilterCase{"None", {}, {"A", "B", "C", "D", "E"}},
        FilterCase{"Unit", {.unit = "board-C"}, {"B", "C"}},
        FilterCase{"VendorId", {.vendorId = "0x8086"}, {"C"}},
        FilterCase{"Bench", {.bench = "lab-pc-2"}, {"B", "D"}},
        FilterCase{"Test", {.test = "D"}, {"D"}},
        FilterCase{"Failed", {.verdict = "fail"}, {"B"}},
        FilterCase{"Passed", {.verdict = "pass"}, {"A", "C", "D", "E"}},
        FilterCase{"SinceDate", {.since = "2026-12-01"}, {"B", "C", "D", "E"}},
        FilterCase{"UntilDateTakesTheWholeDay", {.until = "2026-12-01"}, {"A", "B", "C"}},
        FilterCase{"Between", {.since = "2026-12-01T08:00:01Z", .until = "2026-12-02T00:00:00Z"}, {"C", "D"}},
        // A tag is a value, never SQL.
        FilterCase{"QuotedTag", {.unit = "x' OR '1'='1"}, {"E"}},
        FilterCase{"Combined", {.unit = "board-C", .bench = "lab-pc-1"}, {"C"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, IdsAreFoundByTheirStart) {
    Store s = open();
    const std::string l = line("2026-12-01T08:00:00Z", "RXBER", 0, "u");
    s.importRecordLine(l);
    const std::string id = engineRunId(l);
    ASSERT_EQ(id.size(), 16u);
    ASSERT_TRUE(s.engineRun(id.substr(0, 6)));
    EXPECT_EQ(s.engineRun(id.substr(0, 6))->line + "\n", l);
    EXPECT_FALSE(s.engineRun("%"));  // a pattern character is no wildcard for a whole table
    EXPECT_FALSE(s.engineRun(""));
}

struct PasswordCase {
    const char* name;
    const char* given;
    const char* shown;
    const char* password;
};

class StorePassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(StorePassword, NeverShown) {
    const auto& c = GetParam();
    const Location where = locationFrom(c.given);
    EXPECT_EQ(where.kind, Location::Kind::Postgres);
    EXPECT_EQ(where.shown(), c.shown);
    EXPECT_EQ(passwordOf(c.given), c.password);
    if (*c.password) {
        const std::string message = where.scrubbed(std::string("auth failed for ") + c.password + " at x");
        EXPECT_EQ(message.find(c.password), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, StorePassword,
    ::testing::Values(
        PasswordCase{"UserAndPassword", "postgresql://ann:s3cr%40t@db.lab:5432/results",
                     "postgresql://ann@db.lab:5432/results", "s3cr%40t"},
        PasswordCase{"NoPassword", "postgresql://ann@db.lab/results", "postgresql://ann@db.lab/results", ""},
        PasswordCase{"HostPortOnly", "postgres://db.lab:5432/results", "postgres://db.lab:5432/results", ""},
        PasswordCase{"QueryPassword", "postgresql://db.lab/results?user=ann&password=hunter2&sslmode=require",
                     "postgresql://db.lab/results?user=ann&sslmode=require", "hunter2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
