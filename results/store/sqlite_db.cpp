#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "db.h"

namespace tarvex::store {

namespace {

// Long enough for any other writer's transaction (a whole plan run is one),
// short enough that a stuck process is reported rather than waited on forever.
constexpr int kBusyTimeoutMs = 30000;

class SqliteDb final : public Db {
public:
    explicit SqliteDb(Location where) : where_(std::move(where)) {
        std::error_code ec;
        const std::filesystem::path file(where_.target);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        const int rc = sqlite3_open_v2(where_.target.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_FULLMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("results store " + where_.shown() + " cannot be opened: " + why);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // A run's program opens the store for one write: without this its
        // close would checkpoint the log into the file, and wait for the
        // disk, every time. The log is checkpointed as it grows instead.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_extended_result_codes(db_, 1);
        script("PRAGMA foreign_keys=ON");
    }

    // WAL: readers never block the writer, many programs write at once.
    // NORMAL: a commit is durable at the next checkpoint, not each time.
    // A small log: the next program to open the store reads it back whole.
    void settle() override {
        script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=100;");
    }
    // A bulk import checkpoints once, at its end.
    void bulk(bool on) override {
        script(on ? "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-65536;"
                  : "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=100;");
    }
    ~SqliteDb() override {
        for (auto& [sql, st] : statements_) sqlite3_finalize(st);
        sqlite3_close_v2(db_);
    }

    bool postgres() const override { return false; }

    void script(const std::string& sql) override {
        char* message = nullptr;
        const int rc = withRetry([&] { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message); });
        if (rc != SQLITE_OK) {
            const std::string why = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            fail(why);
        }
    }

    std::vector<Row> query(const std::string& sql, const std::vector<Value>& values) override {
        // Statements are kept prepared: an import runs the same few ones
        // hundreds of thousands of times.
        sqlite3_stmt*& st = statements_[sql];
        if (!st && withRetry([&] { return sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr); }) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
        struct Reset {
            sqlite3_stmt* st;
            ~Reset() {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
            }
        } guard{st};
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            const Value& v = values[i];
            if (std::holds_alternative<std::nullptr_t>(v)) sqlite3_bind_null(st, at);
            else if (const auto* n = std::get_if<long long>(&v)) sqlite3_bind_int64(st, at, *n);
            else if (const auto* d = std::get_if<double>(&v)) sqlite3_bind_double(st, at, *d);
            else {
                const auto& s = std::get<std::string>(v);
                sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            }
        }
        std::vector<Row> rows;
        for (;;) {
            const int rc = withRetry([&] { return sqlite3_step(st); });
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db_));
            Row row;
            const int n = sqlite3_column_count(st);
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { script("BEGIN IMMEDIATE"); }
    void commit() override { script("COMMIT"); }
    void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    std::vector<std::string> tables() override {
        std::vector<std::string> names;
        for (const Row& r : query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {}))
            if (r[0]) names.push_back(*r[0]);
        return names;
    }

private:
    // The busy handler waits for a lock, but some paths (a WAL recovery,
    // a schema change by another connection) return BUSY or LOCKED at once:
    // waited on here, so "database is locked" never reaches the user.
    template <class F>
    int withRetry(F&& f) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            const int rc = f();
            const int primary = rc & 0xff;
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() > until)
                return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    [[noreturn]] void fail(const std::string& why) {
        throw StoreError("results store " + where_.shown() + ": " + why);
    }

    Location where_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Db> openSqlite(const Location& where) { return std::make_unique<SqliteDb>(where); }

}  // namespace tarvex::store
