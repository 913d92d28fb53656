/*
 * Serves a simulated device to outside programs over Unix sockets, or over loopback TCP when tcp_
 * is set. open() creates the listeners and publishes their addresses in files, run() then polls
 * every bench socket and runs the due timers until its stop descriptor is readable, and close()
 * takes it all down again. Client bytes gather in the adapter's buffer, are cut into messages and
 * go to dut_ if the adapter is a sideband one. Frames travel back through send(), which wraps them
 * in the same message format. Fixture clients are served by the same loop, with one request line
 * and one number in reply.
 */
#include "bench.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "loopback.h"

namespace tarvex::sim {

namespace {

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE that would end the process. False may come after some bytes have gone
// out, so the stream is then unusable.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Under a temporary name, then renamed: a reader never sees it half-written.
void writeFileAtomically(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        // Flushed before the check, since a full disk may show only when the buffer is written
        // out. The inner scope then closes the file ahead of the rename.
        out.flush();
        if (!out) throw BenchError("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw BenchError(sysError("cannot write " + path));
}

}  // namespace

// The header is the type and the payload length, high byte first: 300 bytes give 1 and 44. Two
// length bytes hold at most 65535, so a payload must not be longer.
Bytes encodeMessage(MessageType type, const Bytes& payload) {
    Bytes m(3 + payload.size());
    m[0] = static_cast<std::uint8_t>(type);
    m[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    m[2] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), m.begin() + 3);
    return m;
}

Bench::Bench(const Scenario& sc, std::string dir, EventLog& log)
    : sc_(sc), dir_(std::move(dir)), log_(log), dut_(sc, *this, log) {}

Bench::~Bench() { close(); }

// Milliseconds on the steady clock, so setting the system time neither delays timers nor fires
// them early.
double Bench::nowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

// Keyed by the absolute due time, so the first entry is the next to run: 50 ms asked for at 1200
// is stored under 1250.
void Bench::after(double ms, std::function<void()> fn) { timers_.emplace(nowMs() + ms, std::move(fn)); }

// True when at least one connected sideband client took the whole frame, false when there is none
// or each write failed. A failed client does not keep the others from getting the frame.
bool Bench::send(const Bytes& frame) {
    bool sent = false;
    for (auto& a : adapters_) {
        if (!a.config.sideband || a.clientFd < 0) continue;
        const Bytes m = encodeMessage(MessageType::Data, frame);
        // Dropping the client here could re-enter the DUT's parser; shut the
        // socket down instead, and the loop sees it closed on its next pass.
        if (writeAll(a.clientFd, m.data(), m.size())) sent = true;
        else ::shutdown(a.clientFd, SHUT_RDWR);
    }
    return sent;
}

int Bench::listenOn(const std::string& path) {
    sockaddr_un addr{};
    // A path exactly as long as sun_path is refused too, because the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof(addr.sun_path))
        throw BenchError("socket path too long (" + std::to_string(path.size()) + " bytes): " + path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw BenchError(sysError("socket"));
    ::unlink(path.c_str());  // a socket left behind by an earlier bench
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || ::listen(fd, 8) < 0) {
        // The text is built before the socket is closed, as close may overwrite errno.
        const auto msg = sysError("cannot listen on " + path);
        ::close(fd);
        throw BenchError(msg);
    }
    return fd;
}

void Bench::open() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_)) throw BenchError("cannot create the bench directory " + dir_);
    const std::string adaptersPath = dir_ + "/adapters";
    ::unlink(adaptersPath.c_str());  // not ready until written anew
    // Set before the first socket exists, so that close() still cleans up when a later step
    // throws.
    opened_ = true;

    for (const auto& config : sc_.adapters) {
        Adapter a;
        a.config = config;
        if (tcp_) {
            const LoopbackListener l = listenLoopback();
            a.listenFd = l.fd;
            a.port = l.port;
            a.listing = loopbackAddress(l.port);
        } else {
            a.path = dir_ + "/" + config.socket;
            a.listing = config.socket;
        }
        // Stored before listenOn can throw, so close() finds the adapter and removes its path. The
        // descriptor has to go into the stored copy, not into the local one.
        adapters_.push_back(a);
        if (!tcp_) adapters_.back().listenFd = listenOn(adapters_.back().path);
    }
    fixturePath_ = dir_ + "/fixture.sock";
    fixtureFd_ = listenOn(fixturePath_);
    if (tcp_) {
        const LoopbackListener l = listenLoopback();
        fixtureTcpFd_ = l.fd;
        writeFileAtomically(dir_ + "/fixture.tcp", loopbackAddress(l.port) + "\n");
    }

    std::optional<int> scpiPort = scpiPort_;
    // In TCP mode the scope is served even if no port was chosen. The port that listen() returns
    // is the one published and logged, not the one asked for.
    if (tcp_ && !scpiPort) scpiPort = 0;
    if (scpiPort) {
        scope_ = std::make_unique<scope::Server>(sc_.scope, [this](unsigned lane) { return dut_.laneTx(lane); }, log_);
        scpiPort = scope_->listen(*scpiPort);
        writeFileAtomically(dir_ + "/scpi.tcp", loopbackAddress(*scpiPort) + "\n");
    }

    // One line per adapter, its description and address with a tab between. This file is written
    // last: whoever finds it can count on the adapter and fixture sockets listening and the other
    // address files being in place.
    std::string list;
    for (const auto& a : adapters_) list += a.config.description + '\t' + a.listing + '\n';
    writeFileAtomically(adaptersPath, list);

    LogEvent names = LogEvent::array();
    for (const auto& a : adapters_) names.push_back(a.config.description);
    LogEvent ready{{"dir", dir_}, {"adapters", names}};
    if (scpiPort) ready["scpi"] = "TCPIP::127.0.0.1::" + std::to_string(*scpiPort) + "::SOCKET";
    log_.write("ready", ready);
    if (scope_) scope_->start();
    dut_.start();
}

// The flag makes a second call do nothing, as when the destructor follows an explicit close().
void Bench::close() noexcept {
    if (!opened_) return;
    opened_ = false;
    if (scope_) {
        scope_->stop();
        ::unlink((dir_ + "/scpi.tcp").c_str());
    }
    ::unlink((dir_ + "/adapters").c_str());
    ::unlink((dir_ + "/adapters.tmp").c_str());
    ::unlink((dir_ + "/fixture.tcp").c_str());
    for (auto& a : adapters_) {
        if (a.clientFd >= 0) ::close(a.clientFd);
        if (a.listenFd >= 0) ::close(a.listenFd);
        if (!a.path.empty()) ::unlink(a.path.c_str());
        a.clientFd = a.listenFd = -1;
    }
    for (auto& c : fixtureClients_) ::close(c.fd);
    fixtureClients_.clear();
    if (fixtureFd_ >= 0) {
        ::close(fixtureFd_);
        ::unlink(fixturePath_.c_str());
        fixtureFd_ = -1;
    }
    if (fixtureTcpFd_ >= 0) ::close(fixtureTcpFd_);
    fixtureTcpFd_ = -1;
}

void Bench::acceptClient(Adapter& a) {
    const int fd = ::accept4(a.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A stalled engine must not stall the bench for ever.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (tcp_) setNoDelay(fd);
    a.clientFd = fd;
    // A fresh client starts with an empty buffer, or leftover bytes would be read as the head of
    // its first message.
    a.in.clear();
    // No one else gets in while this client is there: with no listener a
    // connection attempt fails at once, as opening an adapter in use does.
    ::close(a.listenFd);
    a.listenFd = -1;
    log_.write("client", {{"adapter", a.config.description}, {"state", "connected"}});
}

// Over TCP, where path is empty, the same port is bound again, because the adapters file still
// lists it.
void Bench::listenAgain(Adapter& a) {
    if (a.listenFd >= 0) return;
    a.listenFd = a.path.empty() ? listenLoopback(a.port).fd : listenOn(a.path);
}

// A null reason is an ordinary disconnect and logs no bad_message. The buffer is cleared here, so
// a caller in the middle of parsing must stop using its offsets and payload pointer. dut_ is told
// last, when clientFd is already -1 and send() skips this adapter.
void Bench::dropClient(Adapter& a, const char* why) {
    if (a.clientFd < 0) return;
    if (why) log_.write("bad_message", {{"adapter", a.config.description}, {"reason", why}});
    ::close(a.clientFd);
    a.clientFd = -1;
    a.in.clear();
    listenAgain(a);
    log_.write("client", {{"adapter", a.config.description}, {"state", "disconnected"}});
    if (a.config.sideband) dut_.onClientGone();
}

void Bench::readClient(Adapter& a) {
    std::uint8_t buf[4096];
    // One read per pass. Anything beyond 4096 bytes stays in the socket, and the next poll reports
    // it again. Zero means the peer has closed, and is handled like a real error.
    const ssize_t n = ::recv(a.clientFd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        dropClient(a);
        return;
    }
    a.in.insert(a.in.end(), buf, buf + n);
    handleMessages(a);
}

// Takes each complete message off the front of the buffer and keeps the rest for the next read.
// With a message of 5 payload bytes followed by 2 more bytes, pos moves to 8, the 2 bytes are too
// few for a header, and the first 8 are erased.
void Bench::handleMessages(Adapter& a) {
    std::size_t pos = 0;
    while (a.clientFd >= 0 && a.in.size() - pos >= 3) {
        const std::uint8_t type = a.in[pos];
        const std::size_t len = (std::size_t{a.in[pos + 1]} << 8) | a.in[pos + 2];
        // The type is checked before waiting for the payload, so a stream out of step is dropped
        // at its header rather than after up to 65535 more bytes.
        if (type != static_cast<std::uint8_t>(MessageType::Data) &&
            type != static_cast<std::uint8_t>(MessageType::Break)) {
            dropClient(a, "unknown message type");
            return;
        }
        if (a.in.size() - pos < 3 + len) break;
        const std::uint8_t* payload = a.in.data() + pos + 3;
        pos += 3 + len;
        if (type == static_cast<std::uint8_t>(MessageType::Break)) {
            if (len != 1 || payload[0] > 1) {
                dropClient(a, "malformed BREAK");
                return;
            }
            // On an adapter without sideband, messages are still checked and consumed, but nothing
            // reaches dut_.
            if (a.config.sideband) dut_.onBreak(payload[0] == 1);
        } else if (a.config.sideband && len > 0) {
            dut_.onBytes(payload, len);
        }
    }
    // After a drop the buffer is already empty and pos would lie past its end.
    if (a.clientFd >= 0) a.in.erase(a.in.begin(), a.in.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Unlike an adapter's, this listener stays open, so several fixture clients can be connected at
// once.
void Bench::acceptFixture(int listenFd) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    fixtureClients_.push_back({fd, {}});
}

// True keeps the client for more input, false asks run() to close it. A connection carries one
// request: the first line is the flag, a trailing carriage return is ignored, and the reply is
// sent before the close.
bool Bench::readFixture(FixtureClient& c) {
    char buf[256];
    const ssize_t n = ::recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    c.line.append(buf, static_cast<std::size_t>(n));
    const auto nl = c.line.find('\n');
    // An unfinished line may grow to 1023 bytes. At 1024 the client is closed without a reply.
    if (nl == std::string::npos) return c.line.size() < 1024;
    std::string flag = c.line.substr(0, nl);
    if (!flag.empty() && flag.back() == '\r') flag.pop_back();
    const std::string reply = std::to_string(dut_.fixture(flag)) + "\n";
    writeAll(c.fd, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    return false;
}

void Bench::runTimers() {
    while (!timers_.empty() && timers_.begin()->first <= nowMs()) {
        // Taken out of the map before it runs, since the callback may call after() and change
        // timers_. The clock is read anew each round, so a timer it sets for now runs in this same
        // pass.
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

void Bench::run(int stopFd) {
    for (;;) {
        runTimers();
        // Rebuilt each pass, because an adapter is watched through either its listener or its
        // client, and fixture clients come and go. Entry k of what describes entry k of fds.
        std::vector<pollfd> fds;
        // Index map: kind 0 = stop, 1 = adapter listen, 2 = adapter client,
        // 3 = fixture listen, 4 = fixture client.
        std::vector<std::pair<int, std::size_t>> what;
        fds.push_back({stopFd, POLLIN, 0});
        what.push_back({0, 0});
        for (std::size_t i = 0; i < adapters_.size(); ++i) {
            if (adapters_[i].clientFd >= 0) {
                fds.push_back({adapters_[i].clientFd, POLLIN, 0});
                what.push_back({2, i});
            } else {
                fds.push_back({adapters_[i].listenFd, POLLIN, 0});
                what.push_back({1, i});
            }
        }
        fds.push_back({fixtureFd_, POLLIN, 0});
        what.push_back({3, 0});
        if (fixtureTcpFd_ >= 0) {
            fds.push_back({fixtureTcpFd_, POLLIN, 0});
            what.push_back({3, 0});
        }
        for (std::size_t i = 0; i < fixtureClients_.size(); ++i) {
            fds.push_back({fixtureClients_[i].fd, POLLIN, 0});
            what.push_back({4, i});
        }
        int timeout = -1;
        if (!timers_.empty()) {
            const double wait = timers_.begin()->first - nowMs();
            // Rounded up: 0.3 ms left becomes 1. Cut to 0, poll would return at once and the loop
            // would spin until the timer was due. With no timers, -1 waits for a socket alone.
            timeout = wait <= 0 ? 0 : static_cast<int>(std::ceil(wait));
        }
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw BenchError(sysError("poll"));
        }
        // Finished clients are only noted during the loop, because later entries of what still
        // refer to fixtureClients_ by index. Clients accepted meanwhile go to the end and shift
        // nothing.
        std::vector<std::size_t> fixtureDone;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            // Hang-ups and errors go to the same handlers as data, whose recv then reports the end
            // of the connection.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto [kind, i] = what[k];
            switch (kind) {
            case 0: return;
            case 1: acceptClient(adapters_[i]); break;
            case 2:
                // An earlier handler in this pass may have dropped this client, and its descriptor
                // must then not be read.
                if (adapters_[i].clientFd == fds[k].fd) readClient(adapters_[i]);
                break;
            case 3: acceptFixture(fds[k].fd); break;
            case 4:
                if (!readFixture(fixtureClients_[i])) fixtureDone.push_back(i);
                break;
            }
        }
        // From the back, so the remaining indexes stay right: with 0 and 2 done, erasing 0 first
        // would move client 2 to place 1.
        for (auto it = fixtureDone.rbegin(); it != fixtureDone.rend(); ++it) {
            ::close(fixtureClients_[*it].fd);
            fixtureClients_.erase(fixtureClients_.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
}

}  // namespace tarvex::sim
