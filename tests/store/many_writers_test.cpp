// Four benches writing one results store at once, 500 runs each: every run
// stored once, none lost or doubled; with the server stopped part way the
// runs still finish, their lines stay in each bench's record, and
// `tarvex-results sync` stores them once the server is back. PostgreSQL 15
// runs as an unprivileged cluster in a temporary folder (no system service);
// SQLite in WAL mode, where no "database is locked" may reach a writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "results_record.h"
#include "store.h"

// POSIX leaves this declaration to the program; spawn() walks it to build a child's environment.
extern char** environ;

namespace {

using namespace tarvex;
namespace fs = std::filesystem;

constexpr int kWriters = 4;
// The second sync's expected text spells out 500, so a change here must be made there too.
constexpr int kRuns = 500;
const fs::path kPgBin = "/usr/lib/postgresql/15/bin";

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Starts argv with the environment plus `env` ("NAME=value"), both outputs
// into `log`; no shell.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so TARVEX_STORE= cannot match a longer name that merely starts
        // the same. An entry without '=' gives an empty name (npos + 1 is 0), which matches any of
        // `env` and is dropped unless `env` is empty.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // These pointers reach into the strings of argv and `environment`, so neither may change
    // before posix_spawn has returned. Both lists must end in a null pointer.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 has to be open before 2 is copied from it. O_APPEND keeps earlier output when
    // several commands share a log, as starting and stopping the server do with pg_ctl.log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns its error instead of
    // setting errno; the -1 given back for it makes wait() report -1 as well.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait(pid_t pid) {
    int status = 0;
    // Without the check on pid, a failed spawn's -1 would make waitpid reap any child, perhaps
    // another writer.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal counts as 128 plus its number, as in a shell: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    return wait(spawn(argv, env, log));
}

// The ids of every line the benches recorded, and the store's.
std::multiset<std::string> recordedIds(const std::vector<fs::path>& records) {
    // A multiset keeps repeated ids, so comparing it with storedIds() shows doubled runs as well
    // as lost ones.
    std::multiset<std::string> ids;
    for (const auto& r : records) {
        std::istringstream in(readFile(r));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) ids.insert(store::engineRunId(line));
    }
    return ids;
}

std::multiset<std::string> storedIds(const store::Location& where) {
    std::multiset<std::string> ids;
    for (const auto& r : store::Store::open(where, "test").engineRuns({})) ids.insert(r.id);
    return ids;
}

class ManyWriters : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/tarvex-store-XXXXXX";
        ASSERT_TRUE(::mkdtemp(name));
        dir_ = name;
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        // Only startCluster() sets data_, so the SQLite test stops nothing here. The server has to
        // be gone before its folder is removed.
        if (!data_.empty()) stopServer("immediate");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The writers, each with its own record; their output in writer-N.log.
    std::vector<pid_t> startWriters(const std::string& store, const std::string& tag) {
        std::vector<pid_t> pids;
        for (int w = 0; w < kWriters; ++w) {
            const std::string bench = tag + "-bench-" + std::to_string(w);
            records_.push_back(dir_ / (bench + ".jsonl"));
            // Starts without waiting, so that all the writers run at once; the caller must wait()
            // for each pid.
            pids.push_back(spawn({WRITER_STUB, bench, std::to_string(kRuns), records_.back().string()},
                                 {"TARVEX_STORE=" + store, "TARVEX_RESULTS=" + records_.back().string()},
                                 dir_ / (bench + ".log")));
        }
        return pids;
    }
    std::string writerOutput(const std::string& tag) {
        std::string all;
        for (int w = 0; w < kWriters; ++w) all += readFile(dir_ / (tag + "-bench-" + std::to_string(w) + ".log"));
        return all;
    }

    // Root in CI: the server runs as nobody, in a folder of its own.
    std::vector<std::string> asServerUser(std::vector<std::string> argv) {
        // PostgreSQL refuses to run as root, so root's commands go through setpriv; any other user
        // runs them unchanged. The "--" keeps options such as -D from being read as setpriv's own.
        if (::geteuid() != 0) return argv;
        std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }
    void startCluster() {
        data_ = dir_ / "data";
        // The server's user must own the folder before initdb creates the data directory in it,
        // and later the socket and server.log.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
        }
        // Trust authentication lets createdb and the writers connect as tarvex without a password,
        // whatever system user they run as.
        ASSERT_EQ(run(asServerUser({(kPgBin / "initdb").string(), "-D", data_.string(), "-U", "tarvex",
                                    "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"}),
                      {}, dir_ / "initdb.log"),
                  0)
            << readFile(dir_ / "initdb.log");
        startServer();
        ASSERT_EQ(run({(kPgBin / "createdb").string(), "-h", dir_.string(), "-U", "tarvex", "lab"}, {},
                      dir_ / "createdb.log"),
                  0)
            << readFile(dir_ / "createdb.log");
    }
    void startServer() {
        // -w returns only once the server accepts connections, so callers may connect at once. The
        // server listens on a socket in the test's own folder and on no TCP port, so it cannot
        // clash with another PostgreSQL on the machine.
        ASSERT_EQ(run(asServerUser({(kPgBin / "pg_ctl").string(), "-D", data_.string(), "-l",
                                    (dir_ / "server.log").string(), "-w", "-o",
                                    "-k " + dir_.string() + " -c listen_addresses='' -c fsync=off",
                                    "start"}),
                      {}, dir_ / "pg_ctl.log"),
                  0)
            << readFile(dir_ / "pg_ctl.log") << readFile(dir_ / "server.log");
    }
    // The exit status is ignored, so TearDown() may call this when the server is already down.
    // "immediate" skips the clean shutdown, and the next start goes through crash recovery.
    void stopServer(const char* mode) {
        run(asServerUser({(kPgBin / "pg_ctl").string(), "-D", data_.string(), "-m", mode, "-w", "stop"}),
            {}, dir_ / "pg_ctl.log");
    }
    // The host is a directory, which libpq takes as the place of the Unix socket.
    std::string url() const { return "postgresql://tarvex@/lab?host=" + dir_.string(); }

    fs::path dir_, data_;
    std::vector<fs::path> records_;
};

bool postgresMissing() {
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    return !fs::exists(kPgBin / "initdb", ec) || !fs::exists(kPgBin / "pg_ctl", ec);
}

TEST_F(ManyWriters, PostgresStoresEveryRunOnce) {
    if (postgresMissing()) GTEST_SKIP() << "PostgreSQL 15 is not installed (" << kPgBin << ")";
    startCluster();
    for (pid_t pid : startWriters(url(), "pg")) EXPECT_EQ(wait(pid), 0);
    EXPECT_EQ(writerOutput("pg"), "");
    const auto recorded = recordedIds(records_);
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kWriters * kRuns));
    // The recorded ids must differ among themselves first; only then does equality with the store
    // below mean that each run was stored exactly once.
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()).size(), recorded.size());
    EXPECT_EQ(storedIds({store::Location::Kind::Postgres, url()}), recorded);
}

TEST_F(ManyWriters, PostgresStoppedMidRunThenSynced) {
    if (postgresMissing()) GTEST_SKIP() << "PostgreSQL 15 is not installed (" << kPgBin << ")";
    startCluster();
    const store::Location where{store::Location::Kind::Postgres, url()};
    const auto pids = startWriters(url(), "gone");
    // Part way: the server goes, as a lab's would.
    for (int i = 0; i < 600; ++i) {
        try {
            // Stops polling at 200 of the 2000 runs, so the server goes while most are still to be
            // stored. A StoreError just leads to another try; 600 tries with 50 ms pauses allow at
            // least 30 s.
            if (store::Store::open(where, "test").engineRuns({}).size() >= 200) break;
        } catch (const store::StoreError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stopServer("immediate");
    for (std::size_t w = 0; w < pids.size(); ++w) {  // every run finished
        // The writer exits with 1 when it cannot append to its record, so 0 means that its lines
        // were written even with the server gone.
        const int status = wait(pids[w]);
        const std::string out = readFile(dir_ / ("gone-bench-" + std::to_string(w) + ".log"));
        // Shows the last 3000 characters; the size check keeps the unsigned subtraction from
        // wrapping on shorter output.
        EXPECT_EQ(status, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }  // every run finished
    const auto recorded = recordedIds(records_);
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kWriters * kRuns));
    const std::string notes = writerOutput("gone");
    // Which writers were still running when the server went depends on the
    // machine's load: any of their records may be named.
    bool named = false;
    for (const auto& record : records_)
        named = named || notes.find("the run stays in " + record.string()) != std::string::npos;
    EXPECT_TRUE(named) << notes.substr(0, 2000);
    EXPECT_NE(notes.find("`tarvex-results sync` stores it later"), std::string::npos);
    EXPECT_EQ(notes.find("locked"), std::string::npos);

    startServer();
    // Must be read before the sync: fewer stored than recorded proves that the stop came part way
    // and left the sync something to do.
    EXPECT_LT(storedIds(where).size(), recorded.size());
    // Each sync is given one record through TARVEX_RESULTS, so every bench needs its own. Runs
    // stored before the stop are in these records too and must not be doubled.
    for (const auto& record : records_)
        EXPECT_EQ(run({RESULTS_PROGRAM, "sync"}, {"TARVEX_STORE=" + url(), "TARVEX_RESULTS=" + record.string()},
                      dir_ / "sync.log"),
                  0)
            << readFile(dir_ / "sync.log");
    EXPECT_EQ(storedIds(where), recorded);
    // Again: nothing more.
    EXPECT_EQ(run({RESULTS_PROGRAM, "sync"}, {"TARVEX_STORE=" + url(), "TARVEX_RESULTS=" + records_[0].string()},
                  dir_ / "sync2.log"),
              0);
    // A log of its own, because spawn() appends: in sync.log this text could have come from an
    // earlier sync.
    EXPECT_NE(readFile(dir_ / "sync2.log").find(": 0 added, 500 already stored"), std::string::npos)
        << readFile(dir_ / "sync2.log");
    EXPECT_EQ(storedIds(where), recorded);
}

TEST_F(ManyWriters, SqliteStoresEveryRunOnceWithoutLocks) {
    const std::string file = (dir_ / "results.sqlite").string();
    for (pid_t pid : startWriters(file, "lite")) EXPECT_EQ(wait(pid), 0);
    // Any note from a writer fails this, even if all its runs were stored in the end.
    EXPECT_EQ(writerOutput("lite"), "");  // no note, no "database is locked"
    const auto recorded = recordedIds(records_);
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kWriters * kRuns));
    EXPECT_EQ(storedIds({store::Location::Kind::Sqlite, file}), recorded);
}

}  // namespace
