/*
 * Joins a pseudo-terminal to an adapter's Unix socket and carries bytes both ways in one poll
 * loop. The constructor opens both ends of the terminal, connects the socket and makes the stop
 * pipe; run() then serves them until a side closes or fails, or stop() writes to the pipe.
 * Terminal bytes are wrapped as a type byte, a two-byte length and the payload. The socket's
 * stream is buffered until whole messages can be unwrapped.
 */
#include "pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace tarvex::test {

namespace {

constexpr std::uint8_t kData = 0x01;

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // The master is non-blocking: when the terminal's buffer is full, wait up to a second
            // for room and try again, without a limit on tries.
            pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 1000);
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

PtyBridge::PtyBridge(const std::string& socketPath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("posix_openpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
    device_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open " + device_);
    // Raw from the start: an echoing terminal would hand the DUT's bytes
    // back to the bench before the engine has set its own mode.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // ">=" leaves room for the terminating zero, which the copy below includes.
    if (socketPath.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + socketPath);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("connect " + socketPath);
    if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
}

PtyBridge::~PtyBridge() {
    for (int fd : {socket_, slave_, master_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

// The byte is never read from the pipe, so a stop() before run() still counts and any later run()
// returns at once.
void PtyBridge::stop() { (void)!::write(stop_[1], "s", 1); }

void PtyBridge::run() {
    for (;;) {
        pollfd p[3] = {{master_, POLLIN, 0}, {socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked first, so a stop wins over bytes still waiting. For the other two, any event
        // counts, so a hangup also reaches the read that ends the loop.
        if (p[2].revents) return;
        if (p[0].revents && !toBench()) return;
        if (p[1].revents && !toTerminal()) return;
    }
}

bool PtyBridge::toBench() {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    // The length goes high byte first: 300 bytes give 01 2C. One read's 4096 at most fits the two
    // bytes.
    std::vector<char> msg{static_cast<char>(kData), static_cast<char>(n >> 8),
                          static_cast<char>(n & 0xFF)};
    msg.insert(msg.end(), buf, buf + n);
    return writeAll(socket_, msg.data(), msg.size());
}

bool PtyBridge::toTerminal() {
    char buf[4096];
    const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && errno == EINTR;
    fromBench_.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    // One recv may hold several messages or part of one. With 01 00 02 41 42 01 00, the first
    // message takes five bytes and the last two wait for the next call.
    while (fromBench_.size() - at >= 3) {
        const auto type = static_cast<std::uint8_t>(fromBench_[at]);
        const std::size_t len = (std::size_t{static_cast<std::uint8_t>(fromBench_[at + 1])} << 8) |
                                static_cast<std::uint8_t>(fromBench_[at + 2]);
        if (fromBench_.size() - at < 3 + len) break;
        // Other message types are dropped, but their length is still skipped to keep the stream in
        // step.
        if (type == kData && !writeAll(master_, fromBench_.data() + at + 3, len)) return false;
        at += 3 + len;
    }
    fromBench_.erase(0, at);
    return true;
}

std::string adapterSocket(const std::string& benchDir, const std::string& description) {
    // Each line is a description, a tab and a socket file name; the first match wins. An
    // unreadable list ends in the same exception as a missing entry.
    std::ifstream list(benchDir + "/adapters");
    for (std::string line; std::getline(list, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab) == description)
            return benchDir + "/" + line.substr(tab + 1);
    }
    throw std::runtime_error("no adapter \"" + description + "\" in " + benchDir + "/adapters");
}

}  // namespace tarvex::test
