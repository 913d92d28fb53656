#pragma once
// Black-box harness: the real TarvexToolCLI against a real tarvex-bench, each
// test with its own bench directory. Children are started without a shell,
// with an argument vector; their output is collected by reader threads so a
// test can wait for a prompt while the engine runs.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct Paths {
    static std::string engine();
    static std::string bench();
    static std::string fixture();
    // The Windows build's bin folder, from TARVEX_E2E_WINDOWS_BIN: when set,
    // World runs TarvexToolCLI.exe from there under wine, through the
    // stand-in ftd2xx.dll and tarvex-fixture-tcp.exe, against a bench that
    // offers TCP; unset, the Linux engine with the sim backend.
    static std::optional<std::string> windowsBin();
    // The wine program (TARVEX_E2E_WINE, default /usr/bin/wine).
    static std::string wine();
};

// A child process with its standard streams on pipes.
class Process {
public:
    // `env` entries ("NAME=value") replace or add to the inherited environment.
    // `crlfToLf`: the child is a Windows program whose text-mode output ends
    // lines with CR LF; they are read as "\n" (and counted).
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            bool crlfToLf = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write(const std::string& text);
    void closeInput();
    // Waits until the output holds `text` (from `from` on); false on timeout.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                       std::size_t from = 0);
    bool running();
    // Waits for the end; kills the child when it outlives the timeout.
    int finish(std::chrono::milliseconds timeout);
    void terminate();  // SIGTERM, then finish
    void signal(int sig);

    std::string out();
    std::string err();
    bool timedOut() const { return timedOut_; }
    // With crlfToLf: the CR LF line ends read so far, and the lone LFs.
    std::size_t crLfCount();
    std::size_t loneLfCount();

private:
    void reader(int fd, std::string& sink);
    bool crlfToLf_ = false;
    std::size_t crLf_ = 0, loneLf_ = 0;
    pid_t pid_ = -1;
    int in_ = -1;
    std::optional<int> status_;
    bool timedOut_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// One test's world: a scratch directory, a bench serving it and the engine's
// environment pointing there.
class World {
public:
    World();
    ~World();

    // Starts tarvex-bench with the scenario (an object of the scenario format)
    // and `more` arguments (e.g. "--scpi", "0").
    void startBench(const json& scenario = json::object(),
                    const std::vector<std::string>& more = {});

    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path benchDir() const { return dir_ / "bench"; }
    std::string semaphore() const { return (dir_ / "sem" / "semaphore.txt").string(); }
    std::string sibling(const std::string& name) const { return (dir_ / "sem" / name).string(); }

    // The engine with `args` plus "-Sp <semaphore>" (so parallel tests do not
    // share the default file), input given and closed at once.
    Result run(std::vector<std::string> args, const std::string& input = "",
               std::chrono::milliseconds timeout = 30s);
    // `env` ("NAME=value") replaces or adds to the engine's environment.
    std::unique_ptr<Process> spawn(std::vector<std::string> args,
                                   const std::vector<std::string>& env = {});

    std::vector<json> events(const std::string& ev = "") const;
    // op_start events as "OPCODE device metadata" (e.g. "RXCM router 0x3").
    std::vector<std::string> operations() const;
    std::vector<std::string> fixtureFlags() const;
    bool adapterOpened() const { return !events("client").empty(); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Process> bench_;
};

// True when every text occurs in `s`, each after the one before.
bool inOrder(const std::string& s, const std::vector<std::string>& texts);

// The other side of the semaphore protocol: it watches the engine's output for
// prompts, takes and deletes the engine's messages, and writes its replies
// whole (under another name, then renamed). Failures are test failures.
class OtherSide {
public:
    OtherSide(Process& engine, std::string path) : engine_(engine), path_(std::move(path)) {}

    // Waits for `line` as a whole output line after the previous one found.
    void expectLine(const std::string& line);
    // Engine to operator: the message is in the file; deleting it acknowledges.
    void acknowledge(const std::string& expected);
    // Operator to engine: the reply appears complete.
    void reply(const std::string& text);

private:
    Process& engine_;
    std::string path_;
    std::size_t seen_ = 0;
};

// A hex string of the event log ("0x1c2") as a number.
unsigned long hexOf(const json& v);

// The bench's compliance events as "<mode> <device> p<port> l<lane>", then
// pat<n> and pre<n> when not 0 and M, D, P for the Tx modifications set;
// bits outside the decoded fields would show as "+0x...".
std::vector<std::string> complianceEvents(const World& w);

}  // namespace tarvex::e2e
