/*
 * Carries bytes between a host-side channel and a bench socket while imitating the timing of a
 * serial wire. Outgoing bytes become typed messages with a length and leave at once. Incoming
 * messages are cut out of the stream, and each byte is queued with the moment its stop bit would
 * have crossed, so a reader gets only what has arrived by the time it names. The rate last set
 * decides whether data crosses in either direction, and most calls also leave a trace in the log.
 * No thread or timer runs here, so the owner has to call for reception when the socket is
 * readable.
 */
#include "uart_line.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvex::usbtest {

namespace {

// Message types on the bench socket. Each message is one type byte, a length of two bytes with the
// high byte first, then the payload.
constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kBreak = 0x02;
// Start bit, eight data bits, stop bit: the engine's 8N1.
constexpr unsigned kBitsPerByte = 10;

}  // namespace

UartLine::UartLine(std::string benchSocket) : socketPath_(std::move(benchSocket)) {}

UartLine::~UartLine() { disconnect(); }

// Connecting twice is harmless: a line that already has a socket keeps it, and benchConnections
// does not grow.
bool UartLine::connect() {
    if (fd_ >= 0) return true;
    if (socketPath_.empty()) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes.
    if (socketPath_.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The bench listens again a moment after its previous client left.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            ++log_.benchConnections;
            return true;
        }
        // A refused connection or a socket file not there yet is retried, 100 tries 10 ms apart,
        // so about one second in all. Other errors end the wait at once.
        if (errno != ECONNREFUSED && errno != ENOENT) break;
        ::usleep(10000);
    }
    ::close(fd);
    return false;
}

void UartLine::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fromBench_.clear();
    rx_.clear();
    // The socket is already gone, so this sends nothing. It still ends the break, so that its
    // length reaches the log and the next connection starts with the line released.
    if (breakOn_) setBreak(false);
}

// Callers keep n within 0xFFFF, since only two length bytes are sent: 300 goes out as 0x01 0x2C.
void UartLine::sendMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n) {
    if (fd_ < 0) return;
    std::string msg{static_cast<char>(type), static_cast<char>(n >> 8),
                    static_cast<char>(n & 0xFF)};
    msg.append(reinterpret_cast<const char*>(p), n);
    for (std::size_t done = 0; done < msg.size();) {
        // The socket may take only part of a message, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t w = ::send(fd_, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the bench went away; receive() notices
        done += static_cast<std::size_t>(w);
    }
}

bool UartLine::rateMatchesBench() const {
    // Within 3 % both ways, as a UART receiver samples a frame.
    return baud_ * 100 >= kBenchBaud * 97 && baud_ * 100 <= kBenchBaud * 103;
}

void UartLine::send(const std::uint8_t* p, std::size_t n) {
    if (!rateMatchesBench()) {
        log_.bytesLostToBench += n;
        return;
    }
    log_.bytesToBench += n;
    // One message per 64 KiB at most: the length field has 16 bits.
    for (std::size_t at = 0; at < n; at += 0xFFFF)
        sendMessage(kData, p + at, std::min<std::size_t>(0xFFFF, n - at));
}

void UartLine::setBreak(bool on) {
    // Repeating the current state neither restarts the clock nor sends a message, so one break
    // gives one log entry, written when it is released.
    if (on == breakOn_) return;
    breakOn_ = on;
    const auto now = SteadyClock::now();
    if (on) {
        breakSince_ = now;
    } else {
        log_.breaks.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(now - breakSince_));
    }
    const std::uint8_t state = on ? 1 : 0;
    sendMessage(kBreak, &state, 1);
}

void UartLine::setBaud(unsigned baud) {
    baud_ = baud;
    log_.bauds.push_back(baud);
}

void UartLine::setLineProperties(std::uint16_t value) { log_.lineProperties.push_back(value); }

void UartLine::setLatency(unsigned ms) {
    latencyMs_ = ms;
    log_.latenciesMs.push_back(ms);
}

void UartLine::setFlowControl(std::uint16_t mode) { log_.flowControl.push_back(mode); }

void UartLine::reset() {
    ++log_.resets;
    // fromBench_ stays as it is: it may hold the front part of a message, and dropping that would
    // make the rest be read as a new header.
    rx_.clear();
}

void UartLine::purgeRx() {
    ++log_.rxPurges;
    rx_.clear();
}

// There is nothing to drop, because send() hands its bytes to the socket before it returns.
void UartLine::purgeTx() { ++log_.txPurges; }

bool UartLine::receive() {
    if (fd_ < 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    // Nothing to read at the moment is no loss of the connection, so the caller may go on polling.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    fromBench_.append(buf, static_cast<std::size_t>(n));
    const auto now = SteadyClock::now();
    // At 1,000,000 baud a byte takes 10,000 ns. The rate is the divisor, so it must not be zero
    // when data comes in.
    const auto byteTime = std::chrono::nanoseconds(1000000000ull * kBitsPerByte / baud_);
    std::size_t at = 0;
    while (fromBench_.size() - at >= 3) {
        const auto type = static_cast<std::uint8_t>(fromBench_[at]);
        const std::size_t len = (std::size_t{static_cast<std::uint8_t>(fromBench_[at + 1])} << 8) |
                                static_cast<std::uint8_t>(fromBench_[at + 2]);
        if (fromBench_.size() - at < 3 + len) break;
        if (type == kData) {
            if (!rateMatchesBench()) {
                log_.bytesLostFromBench += len;
            } else {
                log_.bytesFromBench += len;
                // An idle line starts counting from now, a busy one goes on after its last byte.
                // Three bytes on an idle line at 1,000,000 baud are due 10, 20 and 30 µs from now,
                // so arrived() gives 2 after 25 µs.
                if (lineFreeAt_ < now) lineFreeAt_ = now;
                for (std::size_t i = 0; i < backlog_; ++i) rx_.push_back({0x00, now});
                for (std::size_t i = 0; i < len; ++i) {
                    lineFreeAt_ += byteTime;
                    rx_.push_back({static_cast<std::uint8_t>(fromBench_[at + 3 + i]), lineFreeAt_});
                }
            }
        }
        // Messages of other types are stepped over by their length, which keeps the stream
        // aligned.
        at += 3 + len;
    }
    // What is left is an incomplete message, kept at the front for the next call to complete.
    fromBench_.erase(0, at);
    return true;
}

std::size_t UartLine::arrived(SteadyClock::time_point now) const {
    std::size_t n = 0;
    while (n < rx_.size() && rx_[n].at <= now) ++n;
    return n;
}

std::string UartLine::take(std::size_t max, SteadyClock::time_point now) {
    std::string out;
    // Bytes leave strictly from the front, so one that is still crossing holds back those queued
    // behind it.
    while (out.size() < max && !rx_.empty() && rx_.front().at <= now) {
        out.push_back(static_cast<char>(rx_.front().byte));
        rx_.pop_front();
    }
    return out;
}

}  // namespace tarvex::usbtest
