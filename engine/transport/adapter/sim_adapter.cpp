// The simulated bench's adapter: a Unix-domain stream socket (or a loopback
// TCP port, "tcp:127.0.0.1:PORT") per adapter,
// listed in <bench>/adapters. Both directions carry messages of a type byte
// (0x01 DATA, 0x02 BREAK), a big-endian 16-bit length and the payload.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "partner_file.h"
#include "system_error_text.h"
#include "transport/adapter/backends.h"
#include "transport/adapter/rx_queue.h"

namespace tarvex {

namespace {

// Each message opens with one of these two type bytes. DATA goes in both directions, while BREAK
// is only ever sent: parse() treats a received one as a failure.
constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kBreak = 0x02;
// The largest payload the 16-bit length field can state. write() splits longer buffers at this
// size.
constexpr std::size_t kMaxPayload = 0xFFFF;
constexpr const char* kTcpPrefix = "tcp:";
// How long an adapter's bench may refuse a connection before the adapter
// counts as in use (see SimAdapter::open).
constexpr std::chrono::milliseconds kInUseGrace{1000};

#ifdef MSG_NOSIGNAL
// Sending to a peer that has closed raises SIGPIPE, which by default ends the process. With this
// flag send() fails with EPIPE instead, and sendAll() turns that into an AdapterError. Where the
// flag does not exist, SO_NOSIGPIPE is set on the socket at connect time.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// One line of the adapters file. socketFile is either a "tcp:" name or a path that open() resolves
// against the bench directory.
struct BenchAdapter {
    std::string description;
    std::string socketFile;
};

// Receiving takes three steps: waitForData() sleeps until the socket has something, getStatus()
// drains the socket and unpacks the messages into rx_, and read() hands out those bytes. A receive
// failure is stored in failure_ and is thrown by getStatus() only once rx_ is empty. Sending
// bypasses all of this and goes straight to the socket through sendAll().
class SimAdapter final : public AdapterDriver {
public:
    explicit SimAdapter(std::string benchDir) : dir_(std::move(benchDir)) {
        if (::pipe(wake_) != 0) throw AdapterError("pipe: " + errnoText(errno));
        // Both ends must be non-blocking: waitForData() empties the pipe by reading until a read
        // fails, and interruptWait() must not hang when the pipe is full.
        for (int fd : wake_) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    ~SimAdapter() override {
        close();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    unsigned createDeviceInfoList() override {
        // Reads the file again on every call. If that throws, the previous list and listed_ stay
        // as they were.
        adapters_ = readAdapters();
        listed_ = true;
        return static_cast<unsigned>(adapters_.size());
    }

    DeviceInfoDetail getDeviceInfoDetail(unsigned listIndex) override {
        if (!listed_) createDeviceInfoList();
        if (listIndex >= adapters_.size())
            throw AdapterError("no device at list index " + std::to_string(listIndex));
        return {adapters_[listIndex].description, listIndex};
    }

    void open(unsigned index) override {
        if (!listed_) createDeviceInfoList();
        if (fd_ >= 0) throw AdapterError("the adapter is already open");
        if (index >= adapters_.size())
            throw AdapterError("DEVICE_NOT_FOUND (the bench has no adapter with index " +
                               std::to_string(index) + ")");
        const BenchAdapter& adapter = adapters_[index];
        const bool tcp = adapter.socketFile.rfind(kTcpPrefix, 0) == 0;
        // A relative socket file is joined to the bench directory; an absolute one replaces it, as
        // path's operator/ does.
        const std::string where =
            tcp ? adapter.socketFile
                : (std::filesystem::path(dir_) / adapter.socketFile).string();
        // A bench refuses a connection while another client holds the adapter,
        // and for the moment it takes to listen again after one has let go (its
        // socket is then briefly absent): asked again for a while before the
        // adapter counts as in use.
        const auto giveUp = std::chrono::steady_clock::now() + kInUseGrace;
        for (;;) {
            const int result = tcp ? connectLoopback(where) : connectUnix(where);
            if (result >= 0) {
                fd_ = result;
                return;
            }
            // The connect functions return either a descriptor, which is never negative, or the
            // negated errno. Errors they throw themselves, such as a path that is too long, leave
            // this loop at once and are not retried.
            const int err = -result;
            // ENOENT counts as a refusal only for a Unix socket, whose file can be missing for a
            // moment. If it is still missing when the grace period ends, the message is "cannot
            // connect", not "in use".
            const bool refused = err == ECONNREFUSED || (!tcp && err == ENOENT);
            // The deadline is checked after an attempt, so at least one is always made. With 10 ms
            // pauses, a steady refusal is retried up to about 100 times.
            if (!refused || std::chrono::steady_clock::now() >= giveUp) {
                if (err == ECONNREFUSED)
                    throw AdapterError("DEVICE_NOT_OPENED (\"" + adapter.description +
                                       "\" is in use: its bench refuses a second connection, " +
                                       where + ": " + errnoText(err) + ")");
                throw AdapterError("cannot connect to " + where + ": " + errnoText(err));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The configuration calls reach no bench: they only need an open adapter.
    void getDeviceInfo() override { requireOpen(); }
    void resetDevice() override { requireOpen(); }
    void setBaudRate(unsigned) override { requireOpen(); }
    void setDataCharacteristics(WordLength, StopBits, Parity) override { requireOpen(); }
    void setRts() override { requireOpen(); }
    void setFlowControl(FlowControl, std::uint8_t, std::uint8_t) override { requireOpen(); }
    void setLatencyTimer(std::chrono::milliseconds) override { requireOpen(); }

    bool waitForData(std::chrono::microseconds max) override {
        // A stored failure counts as data, so that the caller goes on to getStatus(), which
        // reports it.
        if (rxAvailable() > 0 || failure_) return true;
        if (fd_ < 0) return false;
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
#ifdef __linux__
        // ppoll() takes seconds and nanoseconds separately: 1,500,000 µs becomes 1 s and
        // 500,000,000 ns.
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(max);
        const timespec ts{
            static_cast<time_t>(s.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(max - s).count())};
        const int n = ::ppoll(p, 2, &ts, nullptr);
#else
        // poll() counts whole milliseconds, so the time is rounded up: 1500 µs waits 2 ms and 1 µs
        // waits 1 ms, where rounding down would turn short waits into a busy loop. Zero stays
        // zero.
        const int n = ::poll(p, 2, static_cast<int>((max.count() + 999) / 1000));
#endif
        // The pipe is emptied here, otherwise old wake-up bytes would end every later wait at
        // once.
        if (n > 0 && p[1].revents) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        // Any event on the socket counts, including a hang-up or error, which getStatus() then
        // finds when it reads. A wake-up alone, a timeout or an interrupted poll gives false.
        return n > 0 && p[0].revents != 0;
    }

    // The byte stays in the pipe until a wait consumes it, so an interrupt sent just before
    // polling starts is not lost. If the pipe is full the write fails harmlessly, because the pipe
    // is readable already.
    void interruptWait() override { (void)!::write(wake_[1], "w", 1); }

    AdapterStatus getStatus() override {
        requireOpen();
        drainSocket();
        // Bytes that arrived before a failure are still delivered first.
        if (rxAvailable() == 0 && failure_) throw AdapterError(*failure_);
        return {rxAvailable(), 0, 0};
    }

    // Does not touch the socket: it returns at most what earlier getStatus() calls have unpacked,
    // possibly nothing.
    Bytes read(std::size_t n) override {
        requireOpen();
        return rx_.take(n);
    }

    std::size_t write(const Bytes& bytes) override {
        requireOpen();
        // 70000 bytes go out as two DATA messages, of 65535 and 4465 bytes; the second header is
        // 01 11 71. An empty buffer sends nothing.
        for (std::size_t at = 0; at < bytes.size(); at += kMaxPayload) {
            const std::size_t n = std::min(kMaxPayload, bytes.size() - at);
            Bytes msg{kData, static_cast<std::uint8_t>(n >> 8),
                      static_cast<std::uint8_t>(n & 0xFF)};
            msg.insert(msg.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            sendAll(msg);
        }
        return bytes.size();
    }

    // A BREAK message has a one-byte payload: 1 switches the break on, 0 switches it off.
    void setBreakOn() override { sendAll({kBreak, 0x00, 0x01, 0x01}); }
    void setBreakOff() override { sendAll({kBreak, 0x00, 0x01, 0x00}); }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::vector<BenchAdapter> readAdapters() const {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!fs::is_directory(dir_, ec))
            throw AdapterError("the bench directory " + dir_ + " does not exist");
        const fs::path listPath = fs::path(dir_) / "adapters";
        const PartnerFile file = readPartnerFile(listPath.string());
        if (file.status == PartnerFile::Status::Refused) throw AdapterError(file.error);
        if (!file.ok())
            throw AdapterError("the bench directory " + dir_ + " has no adapters file");
        std::istringstream in(file.content);
        std::vector<BenchAdapter> list;
        std::string line;
        // Empty lines are skipped but still counted, so the number in an error matches the file.
        // They take up no adapter index.
        for (unsigned lineNo = 1; std::getline(in, line); ++lineNo) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            // The first tab separates the fields. The description may be empty, the socket file
            // may not.
            const auto tab = line.find('\t');
            if (tab == std::string::npos || tab + 1 == line.size())
                throw AdapterError("line " + std::to_string(lineNo) + " of " + listPath.string() +
                                   " is not \"description<TAB>socket file\"");
            list.push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
        return list;
    }

    // "tcp:127.0.0.1:PORT": the bench's loopback port; nothing but the
    // loopback address is accepted, the adapter list being outside input.
    // The connected socket, or minus the error of the connection attempt.
    static int connectUnix(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path must also hold the terminating zero, which the copy below includes, so a path
        // of exactly that size is refused too.
        if (path.size() >= sizeof(addr.sun_path))
            throw AdapterError("socket path too long: " + path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int type = SOCK_STREAM;
#ifdef SOCK_CLOEXEC
        type |= SOCK_CLOEXEC;  // the fixture controller child must not hold the adapter
#endif
        const int fd = ::socket(AF_UNIX, type, 0);
        if (fd < 0) throw AdapterError("socket: " + errnoText(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            // errno is saved first because close() may overwrite it.
            const int err = errno;
            ::close(fd);
            return -err;
        }
#ifdef SO_NOSIGPIPE
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        return fd;
    }

    static int connectLoopback(const std::string& name) {
        const std::string rest = name.substr(std::strlen(kTcpPrefix));
        const std::string host = "127.0.0.1:";
        unsigned port = 0;
        const bool ok = rest.rfind(host, 0) == 0 && rest.size() > host.size() &&
                        rest.size() <= host.size() + 5 &&
                        rest.find_first_not_of("0123456789", host.size()) == std::string::npos &&
                        (port = static_cast<unsigned>(std::stoul(rest.substr(host.size())))) > 0 &&
                        port < 65536;
        if (!ok) throw AdapterError("not a loopback address: " + name);
        int type = SOCK_STREAM;
#ifdef SOCK_CLOEXEC
        type |= SOCK_CLOEXEC;
#endif
        const int fd = ::socket(AF_INET, type, 0);
        if (fd < 0) throw AdapterError("socket: " + errnoText(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            ::close(fd);
            return -err;
        }
        // Without this, Nagle's algorithm could hold back small messages, such as a 4-byte BREAK,
        // while earlier data is unacknowledged.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        return fd;
    }

    void requireOpen() const {
        if (fd_ < 0) throw AdapterError("DEVICE_NOT_OPENED");
    }

    std::size_t rxAvailable() const { return rx_.size(); }

    void sendAll(const Bytes& msg) {
        requireOpen();
        std::size_t sent = 0;
        while (sent < msg.size()) {
            // send() may take only part of the message, so the loop continues from the first
            // unsent byte. A message cut short would make the bench read payload as a header.
            const ssize_t n = ::send(fd_, msg.data() + sent, msg.size() - sent, kSendFlags);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw AdapterError("write to the bench failed: " + errnoText(errno));
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads whatever the socket holds without blocking and parses whole messages.
    void drainSocket() {
        std::uint8_t buf[4096];
        while (!failure_) {
            // Only this call is non-blocking; the socket itself stays blocking, so sendAll() waits
            // when the bench reads slowly.
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                parse(buf, static_cast<std::size_t>(n));
                continue;
            }
            // Zero bytes means the bench has closed its side. EAGAIN means only that nothing is
            // left for now, so it ends the loop without recording a failure.
            if (n == 0) {
                failure_ = "the bench closed the connection";
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failure_ = "read from the bench failed: " + errnoText(errno);
            }
            break;
        }
    }

    // recv() may cut the stream anywhere, so header_ and remaining_ carry an unfinished message
    // over to the next call. If 01 00 05 arrives with two payload bytes, those two go to rx_ at
    // once, remaining_ is 3, and the next chunk continues as payload.
    void parse(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n && !failure_; ++i) {
            if (header_.size() < 3) {
                header_.push_back(p[i]);
                if (header_.size() < 3) continue;
                if (header_[0] != kData) {
                    failure_ =
                        header_[0] == kBreak
                            ? std::string(
                                  "the bench sent a BREAK message, which only the engine sends")
                            : "the bench sent a message of unknown type 0x" +
                                  hexPadded(header_[0], 1).substr(2);
                    return;
                }
                // Big-endian: length bytes 01 02 give 258. An empty message is complete with its
                // header, so the next byte starts a new one.
                remaining_ = (std::size_t{header_[1]} << 8) | header_[2];
                if (remaining_ == 0) header_.clear();
                continue;
            }
            const std::size_t take = std::min(remaining_, n - i);
            rx_.append(p + i, take);
            remaining_ -= take;
            // One less than was taken, because the loop's own ++i adds the last step.
            i += take - 1;
            if (remaining_ == 0) header_.clear();
        }
    }

    std::string dir_;
    std::vector<BenchAdapter> adapters_;
    // Kept apart from adapters_ so that an empty list also counts as read.
    bool listed_ = false;
    int fd_ = -1;
    // Read end first, then write end.
    int wake_[2] = {-1, -1};

    // Receive side, used by the receive thread only.
    Bytes header_;
    // Payload bytes of the current message still to come; meaningful only while header_ holds all
    // three bytes.
    std::size_t remaining_ = 0;
    RxQueue rx_;
    // Once set, draining and parsing stop, so the first failure is the one reported.
    std::optional<std::string> failure_;
};

}  // namespace

// Does not look at the bench directory yet; a missing one is reported when the adapters are first
// listed.
std::unique_ptr<AdapterDriver> makeSimAdapter(const std::string& benchDir) {
    return std::make_unique<SimAdapter>(benchDir);
}

}  // namespace tarvex
