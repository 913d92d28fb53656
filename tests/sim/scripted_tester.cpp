/*
 * Runs the bench program as a child process and plays the device at the other end of its sideband.
 * BenchProcess starts the program in a fresh directory and waits until it is ready; sockets, log
 * and port are then found in that directory, so a Tester is connected after the constructor has
 * returned. Tester wraps outgoing frames in messages and takes incoming ones apart again, from in_
 * through uart_ to whole frames. Frames the DUT sends unasked are filed or answered during
 * reading, and the rest wait in frames_, where the register reads and writes find their answers.
 */
#include "scripted_tester.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "transport/frames.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarvex::simtest {

namespace {

// Like the engine, asks again for a moment: an adapter's bench listens
// again only once it has seen the previous client go.
int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field, over zeroed memory, keeps the path null-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Each attempt takes a new socket, because the state of one whose connect failed is not
        // specified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        // Saved before close, which may set errno itself.
        const int err = errno;
        ::close(fd);
        // A missing socket file and one that nobody listens on can both pass with time and are
        // tried again for a second; other errors are reported at once.
        if ((err != ECONNREFUSED && err != ENOENT) || std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// send may take only part of the data, so it is repeated from where it stopped. A closed peer
// gives an error here and no SIGPIPE.
void sendAll(int fd, const Bytes& b) {
    std::size_t off = 0;
    while (off < b.size()) {
        const ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        off += static_cast<std::size_t>(n);
    }
}

// The pointers lead into the strings of v, which must stay alive and unchanged while the list is
// in use. The null pointer at the end is what the spawn call needs to find the end of the list.
std::vector<char*> cstrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string tempDir() {
    // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/tvsim-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Runs a program to its end and returns its exit status, or -1 if a signal ended it. argv[0] must
// be a path, as posix_spawn does not search PATH. env is added to the test's own environment, and
// err may be null.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* err) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    auto argp = cstrings(args);
    auto envp = cstrings(envs);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard error goes into the pipe; its standard output stays that of the test.
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The pipe is emptied before the wait, because a child that fills it would block and never
    // exit. The read loop ends only since the parent has closed its own writing end above.
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (err) *err = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchProcess::BenchProcess(const std::string& scenarioJson, const std::vector<std::string>& extraArgs)
    : dir_(tempDir()) {
    std::vector<std::string> args{TARVEX_BENCH_BIN, "--dir", dir_, "--log", logPath()};
    if (!scenarioJson.empty()) {
        const std::string path = dir_ + "/scenario.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program starts.
        std::ofstream(path) << scenarioJson;
        args.push_back("--scenario");
        args.push_back(path);
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto argp = cstrings(args);
    if (::posix_spawn(&pid_, argp[0], nullptr, nullptr, argp.data(), environ) != 0)
        throw std::runtime_error("cannot start tarvex-bench");
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The adapters entry in the directory is taken as the sign that the program is ready.
    while (!std::filesystem::exists(dir_ + "/adapters")) {
        int status;
        // Without this check an early exit, for example over a refused scenario, would show up
        // only as a timeout. waitpid has collected the process here, so its number must not be
        // used again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tarvex-bench ended before it was ready");
        }
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error("tarvex-bench not ready in 5 s");
        std::this_thread::sleep_for(5ms);
    }
}

BenchProcess::~BenchProcess() {
    // The program is ended first so that it no longer writes into the directory being removed. The
    // error_code form keeps the removal from throwing out of a destructor.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int BenchProcess::stop() {
    // Makes a second call harmless, as when a test stops the bench and the destructor follows. It
    // also matters for kill, which takes 0 and negative numbers as whole groups of processes.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the log from its beginning on each call and returns the matching events in log order; an
// empty ev matches every line.
std::vector<nlohmann::json> BenchProcess::events(const std::string& ev) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line);
        if (ev.empty() || j["ev"] == ev) out.push_back(j);
    }
    return out;
}

int BenchProcess::scpiPort() const {
    std::ifstream in(dir_ + "/scpi.tcp");
    std::string line;
    std::getline(in, line);
    // The port is what follows the last colon: a line ending in :5025 gives 5025. A missing file
    // leaves the line empty and ends in the error below.
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("no scpi.tcp in " + dir_);
    return std::stoi(line.substr(colon + 1));
}

// Each command uses a connection of its own. The reply is one number on a line, read byte by byte
// up to the newline or the end of the stream.
int BenchProcess::fixture(const std::string& flag) const {
    const int fd = connectUnix(dir_ + "/fixture.sock");
    const std::string line = flag + "\n";
    sendAll(fd, Bytes(line.begin(), line.end()));
    std::string reply;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
    ::close(fd);
    return std::stoi(reply);
}

// ---- Tester ----

Tester::Tester(const std::string& benchDir, const std::string& socket)
    : fd_(connectUnix(benchDir + "/" + socket)) {}

Tester::~Tester() { close(); }

void Tester::close() {
    if (fd_ >= 0) ::close(fd_);
    // Lets close() be called by a test and again by the destructor.
    fd_ = -1;
}

void Tester::send(const Bytes& frame) {
    // A message is the type 0x01, the length in two bytes with the high one first, then the data.
    // A frame of 8 bytes goes out behind 01 00 08.
    Bytes m{0x01, static_cast<std::uint8_t>(frame.size() >> 8), static_cast<std::uint8_t>(frame.size())};
    m.insert(m.end(), frame.begin(), frame.end());
    sendAll(fd_, m);
}

// Sends without a header, so the caller has to supply the message framing or can break it on
// purpose.
void Tester::sendRaw(const Bytes& bytes) { sendAll(fd_, bytes); }

// A message of type 0x02 with one byte of data: 1 starts the break and 0 ends it.
void Tester::sendBreak(bool on) { sendAll(fd_, {0x02, 0x00, 0x01, static_cast<std::uint8_t>(on ? 1 : 0)}); }

// Does one wait and one receive, then sorts whatever is complete. false means a timeout or, with
// peerClosed set, the end of the connection; true does not promise a whole frame.
bool Tester::readSome(Ms timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
        peerClosed = true;
        return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    while (in_.size() >= 3) {
        const std::size_t len = (std::size_t{in_[1]} << 8) | in_[2];
        // An incomplete message stays in in_ until more bytes arrive.
        if (in_.size() < 3 + len) break;
        if (in_[0] != 0x01) throw std::runtime_error("bench sent a message that is not DATA");
        uart_.insert(uart_.end(), in_.begin() + 3, in_.begin() + 3 + static_cast<std::ptrdiff_t>(len));
        in_.erase(in_.begin(), in_.begin() + 3 + static_cast<std::ptrdiff_t>(len));
    }
    // Messages and frames need not end at the same places, so frames are cut from the joined bytes
    // in uart_.
    while (auto f = takeFrame())
        if (!handleOwn(*f)) frames_.push_back(*f);
    return true;
}

// Splits the DUT's byte stream into frames as they were sent (doubling kept).
std::optional<Bytes> Tester::takeFrame() {
    while (!uart_.empty() && uart_[0] != sb::kDLE) uart_.erase(uart_.begin());
    if (uart_.size() < 2) return std::nullopt;
    std::size_t end = 0;
    // An LT frame has a fixed size and no closing pair, so its length decides where it ends.
    if (sb::kStartType.get(uart_[1]) == sb::kStartLT) {
        if (uart_.size() < sb::kLtFrameSize) return std::nullopt;
        end = sb::kLtFrameSize;
    } else {
        // Looks for the first DLE that is not doubled. In FE 05 28 02 FE FE 00 FE 40 the pair at 4
        // and 5 is stepped over, and the FE at 7 gives an end of 9. A DLE that is the last byte so
        // far is left until its partner has arrived.
        for (std::size_t i = 2; i + 1 < uart_.size(); ++i) {
            if (uart_[i] != sb::kDLE) continue;
            if (uart_[i + 1] == sb::kDLE) {
                ++i;
                continue;
            }
            end = i + 2;  // FE 40, or a broken frame that the checks will show
            break;
        }
        if (end == 0) return std::nullopt;
    }
    Bytes f(uart_.begin(), uart_.begin() + static_cast<std::ptrdiff_t>(end));
    uart_.erase(uart_.begin(), uart_.begin() + static_cast<std::ptrdiff_t>(end));
    return f;
}

// Returns true for frames that a caller of next() should not see. The DUT's TxFFE reads are
// answered right here, so it gets its answers only while the test is reading from the bench.
bool Tester::handleOwn(const Bytes& f) {
    const std::uint8_t stx = f[1];
    const auto type = sb::kStartType.get(stx);
    if (type == sb::kStartLT) {
        lts.push_back(f);
        return true;
    }
    if (type == sb::kStartRT && sb::kStartBroadcast.test(stx) && sb::kStartCommand.test(stx)) {
        broadcasts.push_back(f);
        return true;
    }
    // The size is tested before f[3] is read, since a broken frame can be shorter.
    if (stx == sb::kAtCommand && f.size() >= 4 && f[2] == sb::kTxffeReg &&
        f[3] == sb::commandByte(false, sb::kRegisterLength)) {
        ++txffeReads;
        send(AT_Packet().readResp(sb::kTxffeReg, testerTxffe, sb::kRegisterLength));
        return true;
    }
    return false;
}

std::optional<Bytes> Tester::next(Ms timeout) {
    // The deadline is fixed once, so frames handled along the way do not prolong the wait. Frames
    // already queued are returned even after the peer has closed.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (frames_.empty()) {
        const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        readSome(left);
        if (peerClosed) return std::nullopt;
    }
    Bytes f = frames_.front();
    frames_.pop_front();
    return f;
}

// Returns the next queued frame, whichever it is. A frame left over from before would be taken for
// the answer, so the queue should be empty when this is called.
std::optional<Bytes> Tester::request(const Bytes& frame, Ms timeout) {
    send(frame);
    return next(timeout);
}

// Keeps reading for the whole duration so that the DUT's polls are answered; other frames stay
// queued for next().
void Tester::pump(Ms duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || peerClosed) return;
        readSome(left);
    }
}

namespace {
// Accepts an answer only if the start symbol, the address and the read direction fit the request,
// so a stray frame throws instead of giving a wrong value.
RegValue valueOf(const std::optional<Bytes>& f, std::uint8_t stx, unsigned addr) {
    if (!f) throw std::runtime_error("no answer to a read of register " + std::to_string(addr));
    const auto answer = parseRegisterFrame(*f);
    if (!answer || answer->stx != stx || answer->addr() != addr || answer->write())
        throw std::runtime_error("unexpected answer " + showFrame(*f));
    // The body starts with the address and the command byte. The length the answer claims is
    // limited to the data that is really there, and the lowest byte comes first.
    const std::size_t data = answer->body.size() - 2;
    return fromLittleEndian(answer->body.data() + 2, std::min<std::size_t>(data, answer->len()));
}
}  // namespace

RegValue Tester::readAT(unsigned addr, unsigned size) {
    return valueOf(request(AT_Packet().readCmd(addr, size)), sb::kAtResponse, addr);
}

RegValue Tester::readRT(unsigned index, unsigned addr, unsigned size) {
    return valueOf(request(RT_Packet().readCmd(index, addr, size)), sb::rtResponse(index), addr);
}

void Tester::writeAT(unsigned addr, RegValue value, unsigned size) {
    auto a = request(AT_Packet().writeCmd(addr, value, size));
    // The bytes are those of the raw frame: 1 is the start symbol and 3 the command byte. A write
    // answered with length 0 means that the DUT refused it.
    if (!a || a->size() < 4 || (*a)[1] != sb::kAtResponse || (*a)[3] == sb::commandByte(true, 0))
        throw std::runtime_error("write of register " + std::to_string(addr) + " refused");
}
void Tester::writeRT(unsigned index, unsigned addr, RegValue value, unsigned size) {
    auto a = request(RT_Packet().writeCmd(index, addr, value, size));
    if (!a || a->size() < 4 || (*a)[1] != sb::rtResponse(index) ||
        (*a)[3] == sb::commandByte(true, 0))
        throw std::runtime_error("write of register " + std::to_string(addr) + " refused");
}

// Turns hex text such as "FE 40" into bytes, one for each group between spaces; text that is not
// hex makes stoul throw.
Bytes hexFrame(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) out.push_back(static_cast<std::uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

// The reverse of hexFrame, used to show a frame in error messages.
std::string showFrame(const Bytes& b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (auto c : b) {
        if (!s.empty()) s.push_back(' ');
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
    }
    return s;
}

}  // namespace tarvex::simtest
