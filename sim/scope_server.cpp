/*
 * Serves scope sessions over TCP, with one accepting thread and one thread per client.
 * acceptLoop() adds a Client and starts serve(), which collects bytes into lines, passes them to
 * its own Session and sends the answers. The threads share clients_, the fault count and a stop
 * pipe whose readable end ends their waits. listen() must come before start(), because it creates
 * the descriptors the loops poll.
 */
#include "scope_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "bench.h"
#include "loopback.h"

namespace tarvex::sim::scope {

namespace {

// A line longer than this is no command: the client is dropped.
constexpr std::size_t kMaxLine = 1 << 20;

// A send may take only part of the data, so it loops. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE; an expired send timeout also ends in false.
bool sendAll(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// What the log shows of an answer: its text, or the block's size.
LogEvent describeAnswer(const std::string& answer) {
    // The logged size includes the block's header and the closing newline.
    if (!answer.empty() && answer.front() == '#') return LogEvent{{"block", answer.size()}};
    std::string text = answer;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

Server::Server(const Scenario::Scope& knobs, LaneSource lanes, EventLog& log)
    : faults_(knobs), lanes_(std::move(lanes)), log_(log) {}

Server::~Server() { stop(); }

int Server::listen(int port) {
    const LoopbackListener l = listenLoopback(port);
    // Stored before the pipe is made, so stop() still closes the socket if pipe2 fails.
    listenFd_ = l.fd;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw BenchError(std::string("pipe: ") + std::strerror(errno));
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    return l.port;
}

void Server::start() { acceptThread_ = std::thread([this] { acceptLoop(); }); }

void Server::stop() noexcept {
    // The byte is not read back, so the pipe stays readable and wakes every thread that polls it.
    if (stopWrite_ >= 0) {
        const char c = 's';
        [[maybe_unused]] auto n = ::write(stopWrite_, &c, 1);
    }
    // The accepting thread is joined first so that no client can be added after reap(true). The
    // descriptors close last because clients poll stopRead_ until they end. A second call finds
    // nothing left to do.
    if (acceptThread_.joinable()) acceptThread_.join();
    reap(true);
    for (int* fd : {&listenFd_, &stopRead_, &stopWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Doubles as a sleep that stop() can cut short.
bool Server::stopping(int ms) const {
    pollfd p{stopRead_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void Server::reap(bool all) {
    std::lock_guard lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (all || it->done) {
            // Joining under the lock cannot deadlock on it, since serve() does not take
            // clientsMutex_. The join must precede erase: destroying a joinable thread terminates
            // the program.
            if (it->thread.joinable()) it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{stopRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        // Finished clients are collected when the next connection arrives, or at stop().
        reap(false);
        if (!(fds[1].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setNoDelay(fd);
        // A client that stops reading must not hold its thread for ever.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        std::lock_guard lock(clientsMutex_);
        // A list keeps its elements in place, so the reference handed to the thread stays valid as
        // clients come and go.
        Client& c = clients_.emplace_back();
        const unsigned id = ++nextId_;
        c.thread = std::thread([this, fd, id, &c] { serve(fd, id, c); });
    }
}

void Server::serve(int fd, unsigned id, Client& self) {
    log_.write("scpi_client", {{"client", id}, {"state", "connected"}});
    Session session(lanes_, faults_);
    const auto& knobs = faults_.knobs;
    std::uint64_t answers = 0;
    std::string in;
    const char* why = "closed";
    for (bool open = true; open;) {
        pollfd fds[2] = {{stopRead_, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            why = "bench stopped";
            break;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // TCP keeps no line boundaries: a line may arrive in pieces, or several at once, so the
        // unfinished rest stays in the buffer.
        in.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while (open && (nl = in.find('\n')) != std::string::npos) {
            std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string answer = session.handle(line);
            LogEvent e{{"client", id}, {"command", line}};
            if (answer.empty()) {
                log_.write("scpi", e);
                continue;
            }
            // Counted per connection, by answered lines. With dropAfter = 2, the third line that
            // has an answer is run and logged, but the connection closes instead of replying.
            if (knobs.dropAfter && answers >= *knobs.dropAfter) {
                log_.write("scpi", e);
                why = "dropped";
                open = false;
                break;
            }
            // Rounded up so that a delay of 0.2 ms waits 1 ms rather than none.
            if (knobs.delayMs > 0 && stopping(static_cast<int>(std::ceil(knobs.delayMs)))) {
                why = "bench stopped";
                open = false;
                break;
            }
            e["answer"] = describeAnswer(answer);
            log_.write("scpi", e);
            if (!sendAll(fd, answer)) {
                open = false;
                break;
            }
            ++answers;
        }
        // Complete lines are already removed, so this measures only the unfinished one.
        if (in.size() > kMaxLine) {
            why = "line too long";
            break;
        }
    }
    ::close(fd);
    log_.write("scpi_client", {{"client", id}, {"state", "disconnected"}, {"reason", why}});
    // Set last, so that a join by reap(false) waits only for this function to return.
    self.done = true;
}

}  // namespace tarvex::sim::scope
