#pragma once
// The one seam between the store and its two databases: statements with
// '?' placeholders and bound values (never values in the text), rows as
// texts. The PostgreSQL side numbers the placeholders itself.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "location.h"

namespace tarvex::store {

// Anything the store cannot do; the text names the file or server (without
// its password) and never holds a value the caller did not mean to show.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Value = std::variant<std::nullptr_t, long long, double, std::string>;
using Row = std::vector<std::optional<std::string>>;

class Db {
public:
    virtual ~Db() = default;
    virtual bool postgres() const = 0;
    // Statements without values (the schema).
    virtual void script(const std::string& sql) = 0;
    virtual std::vector<Row> query(const std::string& sql, const std::vector<Value>& values = {}) = 0;
    // A write transaction: SQLite takes the write lock at once (no upgrade
    // from a read lock that could fail under other writers).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Called once the database is known to be a store (or empty): what a
    // connection sets for itself, never before, so a foreign file is left
    // as it was.
    virtual void settle() {}
    // Around an import of many runs.
    virtual void bulk(bool) {}
    // Names of the tables in the database (its current schema on a server).
    virtual std::vector<std::string> tables() = 0;
};

// Opens (SQLite: creates) the database; StoreError naming it otherwise.
std::unique_ptr<Db> openSqlite(const Location& where);
std::unique_ptr<Db> openPostgres(const Location& where);

}  // namespace tarvex::store
