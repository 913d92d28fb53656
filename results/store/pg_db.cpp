#include <libpq-fe.h>

#include "db.h"

namespace tarvex::store {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

class PgDb final : public Db {
public:
    explicit PgDb(Location where) : where_(std::move(where)) {
        // A server that does not answer is given up on quickly: the run waits
        // for nothing, its line stays in the local record.
        const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
        const char* values[] = {where_.target.c_str(), "5", "tarvex", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError("results store " + where_.shown() + " unreachable: " + where_.scrubbed(why));
        }
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        // The server may go between the connect and this first statement: a
        // throwing constructor runs no destructor, so the connection is
        // released here.
        try {
            script("SET client_min_messages = warning");
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }
    ~PgDb() override { PQfinish(conn_); }

    bool postgres() const override { return true; }

    void script(const std::string& sql) override {
        PGresult* r = PQexec(conn_, sql.c_str());
        check(r);
        PQclear(r);
    }

    std::vector<Row> query(const std::string& sql, const std::vector<Value>& values) override {
        std::vector<std::string> texts(values.size());
        std::vector<const char*> params(values.size(), nullptr);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Value& v = values[i];
            if (std::holds_alternative<std::nullptr_t>(v)) continue;
            if (const auto* n = std::get_if<long long>(&v)) texts[i] = std::to_string(*n);
            else if (const auto* d = std::get_if<double>(&v)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", *d);
                texts[i] = buf;
            } else texts[i] = std::get<std::string>(v);
            params[i] = texts[i].c_str();
        }
        PGresult* r = PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(values.size()),
                                   nullptr, params.data(), nullptr, nullptr, 0);
        check(r);
        std::vector<Row> rows;
        const int n = PQntuples(r), cols = PQnfields(r);
        rows.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            Row row;
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(r, i, c)) row.emplace_back();
                else row.emplace_back(std::string(PQgetvalue(r, i, c), static_cast<std::size_t>(PQgetlength(r, i, c))));
            }
            rows.push_back(std::move(row));
        }
        PQclear(r);
        return rows;
    }

    void begin() override { script("BEGIN"); }
    void commit() override { script("COMMIT"); }
    void rollback() noexcept override {
        if (PGresult* r = PQexec(conn_, "ROLLBACK")) PQclear(r);
    }

    std::vector<std::string> tables() override {
        std::vector<std::string> names;
        for (const Row& r : query("SELECT table_name FROM information_schema.tables "
                                  "WHERE table_schema = current_schema()", {}))
            if (r[0]) names.push_back(*r[0]);
        return names;
    }

private:
    // '?' -> $1, $2, ...: the store's statements carry no '?' of their own.
    static std::string numbered(const std::string& sql) {
        std::string out;
        int n = 0;
        for (char c : sql) {
            if (c == '?') out += "$" + std::to_string(++n);
            else out += c;
        }
        return out;
    }

    void check(PGresult* r) {
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        std::string why = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (why.empty()) why = trimmed(PQerrorMessage(conn_));
        PQclear(r);
        const bool lost = PQstatus(conn_) != CONNECTION_OK;
        throw StoreError("results store " + where_.shown() + (lost ? " unreachable: " : ": ") +
                         where_.scrubbed(why));
    }

    Location where_;
    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Db> openPostgres(const Location& where) { return std::make_unique<PgDb>(where); }

}  // namespace tarvex::store
