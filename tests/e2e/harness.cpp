/*
 * Starts child programs on pipes, collects what they print, and gives a test its own scratch
 * directory with a bench in it. `World::startBench` returns once the bench's `adapters` entry
 * exists, so an engine spawned afterwards has a bench to open. Two reader threads per child append
 * to its output buffers under one mutex and wake whoever waits for text, while the exit status is
 * reaped once and kept for later calls. `OtherSide` follows an engine's output from a moving
 * position and trades messages with it through a file. What the bench logged is read back from
 * `events.jsonl` and shortened to strings that tests compare.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace tarvex::e2e {

namespace fs = std::filesystem;

std::string Paths::engine() { return TARVEX_E2E_ENGINE; }
std::string Paths::bench() { return TARVEX_E2E_BENCH; }
std::string Paths::fixture() { return TARVEX_E2E_FIXTURE; }

// An empty variable counts as unset. The path is made absolute because `spawn` puts "Z:" in front
// of it, which works only with a leading slash.
std::optional<std::string> Paths::windowsBin() {
    const char* bin = std::getenv("TARVEX_E2E_WINDOWS_BIN");
    if (!bin || !*bin) return std::nullopt;
    return fs::absolute(bin).string();
}

std::string Paths::wine() {
    const char* wine = std::getenv("TARVEX_E2E_WINE");
    return wine && *wine ? wine : "/usr/bin/wine";
}

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The '=' stays part of the name, so an override "A=1" replaces "A=0" but leaves "AB=0"
        // alone.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) replaced |= o.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers refer to the strings inside `v`, so `v` must outlive the result and stay unchanged.
// The closing null is how `posix_spawn` finds the end of the list.
std::vector<char*> cArgs(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// SIGPIPE is ignored for the whole test program: writing to a child that has gone then fails with
// an error, which `write` takes as the end, instead of killing the tests.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool crlfToLf)
    : crlfToLf_(crlfToLf) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children. One that inherited the write
    // end of this child's input would hold back the end of file after `closeInput`. The copies
    // made by dup2 lack the flag and survive as 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    auto args = argv;
    auto envs = mergedEnvironment(env);
    auto a = cArgs(args);
    auto e = cArgs(envs);
    // There is no PATH search, so `argv[0]` must be a path. The error comes back as the return
    // value, not in errno.
    const int rc = ::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data());
    // The parent then gives up the child's ends. If it kept `out[1]` or `err[1]` open, the readers
    // would never see end of file and the joins would hang.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    in_ = in[1];
    // The threads start after the last throw: a constructor that throws runs no destructor, and
    // destroying a thread that is still joinable ends the program.
    outReader_ = std::thread([this, fd = out[0]] { reader(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { reader(fd, err_); });
}

Process::~Process() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        finish(5s);
    }
    // Still needed when `running` alone noticed the end, since `finish` has then not closed the
    // input or joined the readers.
    closeInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void Process::reader(int fd, std::string& sink) {
    char buf[4096];
    for (;;) {
        // The blocking read happens without the lock, so other threads can copy the output
        // meanwhile.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(m_);
        // A CR that ended the previous chunk may pair with this one's LF.
        const std::size_t fresh = sink.size();
        const std::size_t from = fresh == 0 ? 0 : fresh - 1;
        sink.append(buf, static_cast<std::size_t>(n));
        if (crlfToLf_) {
            std::string tail;
            // With "a\r" and then "\nb" as chunks, the first pass keeps the CR, as nothing follows
            // it yet. The second starts at index 1, sees CR LF, counts one pair and drops the CR,
            // leaving "a\nb".
            for (std::size_t i = from; i < sink.size(); ++i) {
                if (sink[i] == '\r' && i + 1 < sink.size() && sink[i + 1] == '\n') {
                    ++crLf_;
                    continue;
                }
                // An LF before `fresh` was counted with its own chunk. `sink` is not altered until
                // the loop ends, so the previous character still shows a CR that was left out of
                // `tail`.
                if (sink[i] == '\n' && i >= fresh && !(i > 0 && sink[i - 1] == '\r')) ++loneLf_;
                tail += sink[i];
            }
            sink.replace(from, std::string::npos, tail);
        }
        cv_.notify_all();
    }
    ::close(fd);
}

// Loops because a pipe may take only part of the text. It does nothing once the input is closed,
// and gives up silently when the child no longer reads.
void Process::write(const std::string& text) {
    if (in_ < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Process::closeInput() {
    if (in_ >= 0) ::close(in_);
    // Makes a second call harmless: the old number may by then belong to another open file.
    in_ = -1;
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                            std::size_t from) {
    std::unique_lock lock(m_);
    // Each wake-up searches again from `from`, so text split over two chunks is found. The end of
    // the child wakes no one, so a missing text costs the whole timeout.
    return cv_.wait_for(lock, timeout, [&] { return out_.find(text, from) != std::string::npos; });
}

// Also reaps the child, which can be done only once, so the status is stored here for `finish` and
// the destructor.
bool Process::running() {
    if (status_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Uses the shell's convention: an exit code stays as it is, and death by SIGTERM (15)
        // gives 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

// The input stays open during the wait, so for a child that reads to end of file call `closeInput`
// first, as `World::run` does.
int Process::finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut_ = true;
            ::kill(pid_, SIGKILL);
            // The blocking wait reaps the killed child. Its own status is not used: a timeout is
            // reported as 137 (128 + 9).
            int st = 0;
            ::waitpid(pid_, &st, 0);
            status_ = 128 + SIGKILL;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    closeInput();
    // Joining the readers makes `out` and `err` complete once this returns.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return *status_;
}

void Process::signal(int sig) {
    // `running` comes first because a reaped pid may already belong to another process.
    if (running()) ::kill(pid_, sig);
}

void Process::terminate() {
    if (running()) ::kill(pid_, SIGTERM);
    finish(10s);
}

// Both readers add to the same counter, so it covers standard output and standard error together.
std::size_t Process::crLfCount() {
    std::lock_guard lock(m_);
    return crLf_;
}

std::size_t Process::loneLfCount() {
    std::lock_guard lock(m_);
    return loneLf_;
}

std::string Process::out() {
    std::lock_guard lock(m_);
    return out_;
}

std::string Process::err() {
    std::lock_guard lock(m_);
    return err_;
}

World::World() {
    std::random_device rd;
    dir_ =
        fs::temp_directory_path() / ("tarvex-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
}

World::~World() {
    // The bench is stopped before its directory is deleted. The error code keeps a failed removal
    // from throwing out of the destructor.
    if (bench_) bench_->terminate();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void World::startBench(const json& scenario, const std::vector<std::string>& more) {
    const auto file = dir_ / "scenario.json";
    // A case table's "{}" arrives as null: the default scenario.
    std::ofstream(file) << (scenario.is_null() ? json::object() : scenario).dump(2);
    std::vector<std::string> argv{Paths::bench(), "--dir", benchDir().string(), "--scenario",
                                  file.string(), "--log", (dir_ / "events.jsonl").string()};
    if (Paths::windowsBin()) argv.push_back("--tcp");
    argv.insert(argv.end(), more.begin(), more.end());
    bench_ = std::make_unique<Process>(argv);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(benchDir() / "adapters")) {
        // A bench that exits early ends the wait at once, and its error output goes into the
        // message.
        if (!bench_->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("tarvex-bench did not come up: " + bench_->err());
        std::this_thread::sleep_for(10ms);
    }
}

std::unique_ptr<Process> World::spawn(std::vector<std::string> args,
                                      const std::vector<std::string>& env) {
    args.push_back("-Sp");
    args.push_back(semaphore());
    const auto windowsBin = Paths::windowsBin();
    std::vector<std::string> defaults{"TARVEX_ADAPTER=sim:" + benchDir().string(),
                                      "Halden_GUI_path=" + Paths::fixture()};
    if (windowsBin) {
        // Wine shows the root of the Linux file system as drive Z:.
        args.insert(args.begin(), {Paths::wine(), *windowsBin + "/TarvexToolCLI.exe"});
        defaults = {"TARVEX_ADAPTER=d2xx", "TARVEX_D2XX_BENCH=" + benchDir().string(),
                    "Halden_GUI_path=Z:" + *windowsBin + "/tarvex-fixture-tcp.exe",
                    "WINEDEBUG=-all"};
    } else {
        args.insert(args.begin(), Paths::engine());
    }
    std::vector<std::string> vars;
    // A default that the caller overrides is left out here, because `mergedEnvironment` removes
    // only inherited entries and would pass both on.
    for (const std::string& v : defaults) {
        const auto name = v.substr(0, v.find('=') + 1);
        const auto given = [&](const std::string& e) { return e.rfind(name, 0) == 0; };
        if (std::none_of(env.begin(), env.end(), given)) vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    return std::make_unique<Process>(args, vars, windowsBin.has_value());
}

Result World::run(std::vector<std::string> args, const std::string& input,
                  std::chrono::milliseconds timeout) {
    auto p = spawn(std::move(args));
    p->write(input);
    p->closeInput();
    Result r;
    r.status = p->finish(timeout);
    r.out = p->out();
    r.err = p->err();
    // The status 137 alone would look like any other SIGKILL.
    if (p->timedOut()) r.err += "\n[e2e: engine killed after timeout]";
    return r;
}

// An empty `ev` selects every event. A log that does not exist yet gives an empty list.
std::vector<json> World::events(const std::string& ev) const {
    std::vector<json> list;
    std::ifstream f(dir_ / "events.jsonl");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        auto j = json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;  // a line still being written
        if (ev.empty() || j.value("ev", "") == ev) list.push_back(std::move(j));
    }
    return list;
}

std::vector<std::string> World::operations() const {
    std::vector<std::string> ops;
    for (const auto& e : events("op_start"))
        ops.push_back(e.at("opcode").get<std::string>() + " " + e.at("device").get<std::string>() +
                      " " +
                      (e.at("metadata").is_null() ? "-" : e.at("metadata").get<std::string>()));
    return ops;
}

std::vector<std::string> World::fixtureFlags() const {
    std::vector<std::string> flags;
    for (const auto& e : events("fixture")) flags.push_back(e.at("flag").get<std::string>());
    return flags;
}

// The search resumes behind each match, so texts cannot overlap: "ab" then "b" fails in "ab" but
// holds in "abb".
bool inOrder(const std::string& s, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const auto& t : texts) {
        at = s.find(t, at);
        if (at == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

void OtherSide::expectLine(const std::string& line) {
    const std::string needle = "\n" + line + "\n";
    ASSERT_TRUE(engine_.waitForOutput(needle, 20s, seen_)) << "no line '" << line << "' in\n"
                                                           << engine_.out() << engine_.err();
    // Stops on the closing newline, not behind it, because the next needle needs it as its first
    // character. In "\nA\nB\n", finding A leaves `seen_` at 2, where "\nB\n" begins.
    seen_ = engine_.out().find(needle, seen_) + needle.size() - 1;
}

void OtherSide::acknowledge(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(path_)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no semaphore file for " << expected;
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream f(path_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), {});
    f.close();
    // The Windows engine writes the platform's CR LF (checked byte for byte
    // in tests/windows); the expectations here are written with "\n".
    if (Paths::windowsBin()) {
        for (std::size_t at; (at = content.find("\r\n")) != std::string::npos;)
            content.erase(at, 1);
    }
    // A mismatch does not return, so the file is still removed and the engine is not left waiting
    // for its acknowledgement.
    EXPECT_EQ(content, expected);
    fs::remove(path_);
}

void OtherSide::reply(const std::string& text) {
    const std::string tmp = path_ + ".writing";
    // The temporary stream closes at the end of the statement, so the text is fully written before
    // the rename shows it to the engine.
    std::ofstream(tmp) << text;
    fs::rename(tmp, path_);
}

// Base 16 accepts the "0x" prefix: "0x1c2" gives 450. Text without a leading number throws.
unsigned long hexOf(const json& v) { return std::stoul(v.get<std::string>(), nullptr, 16); }

std::vector<std::string> complianceEvents(const World& w) {
    std::vector<std::string> list;
    for (const auto& e : w.events("compliance")) {
        std::string s = e.at("mode").get<std::string>() + " " + e.at("device").get<std::string>() +
                        " p" + std::to_string(e.at("port").get<int>()) + " l" +
                        std::to_string(e.at("lane").get<int>());
        if (const int p = e.at("pattern").get<int>()) s += " pat" + std::to_string(p);
        if (const int p = e.at("preset").get<int>()) s += " pre" + std::to_string(p);
        std::string flags;
        if (e.at("modification").get<bool>()) flags += "M";
        if (e.at("deemphasis").get<bool>()) flags += "D";
        if (e.at("preshoot").get<bool>()) flags += "P";
        if (!flags.empty()) s += " " + flags;
        // Clears the low 20 bits and leaves the others in place: "0x100003" adds " +0x100000",
        // while "0x3" adds nothing.
        if (const auto rest = hexOf(e.at("metadata")) & ~0xFFFFFul) {
            std::ostringstream hex;
            hex << " +0x" << std::hex << rest;
            s += hex.str();
        }
        list.push_back(s);
    }
    return list;
}

}  // namespace tarvex::e2e
