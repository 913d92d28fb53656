// The raw socket link (TCPIP::host::port::SOCKET): POSIX sockets, or
// Winsock on Windows. Non-blocking, every wait bounded by poll/select.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "links.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace tarvex::scpi {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
int lastError() { return WSAGetLastError(); }
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool dropped(int e) { return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN; }
void closeSocket(Socket s) { closesocket(s); }
std::string errorText(int e) {
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(e), 0, buf, sizeof buf, nullptr);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(e) : s;
}
void startSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
void setNonBlocking(Socket s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
int lastError() { return errno; }
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
bool dropped(int e) { return e == ECONNRESET || e == EPIPE || e == ECONNABORTED; }
void closeSocket(Socket s) { ::close(s); }
std::string errorText(int e) { return std::strerror(e); }
void startSockets() {}
void setNonBlocking(Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

// Waits until `s` can be read (or written); false when the deadline passed.
bool waitFor(Socket s, bool forWrite, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
#ifdef _WIN32
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        fd_set errors = set;
        timeval tv{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
        const int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
        if (n > 0) return true;
        if (n == 0 && Clock::now() >= deadline) return false;
#else
        pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the call that follows says what is wrong
#endif
    }
}

class SocketLink : public Link {
public:
    explicit SocketLink(Socket s) : s_(s) {}
    ~SocketLink() override { closeSocket(s_); }
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    void send(std::string_view bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
#ifdef _WIN32
            const int n = ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
            const auto n = ::send(s_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const int e = lastError();
            if (!wouldBlock(e) && e != EINTR) throw failure(e, "sending");
            if (!waitFor(s_, true, deadline))
                throw ScpiError(ScpiError::Kind::Timeout, "the instrument takes no more input");
        }
    }

    std::size_t receive(char* buf, std::size_t size, Clock::time_point deadline) override {
        // Waiting first: an answer is rarely there yet when it is asked for,
        // and a receive that would block costs a call for nothing.
        for (;;) {
            if (!waitFor(s_, false, deadline))
                throw ScpiError(ScpiError::Kind::Timeout, "no answer");
#ifdef _WIN32
            const int n = ::recv(s_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
#else
            const auto n = ::recv(s_, buf, size, 0);
#endif
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0)
                throw ScpiError(ScpiError::Kind::Dropped, "the instrument closed the connection");
            const int e = lastError();
            if (!wouldBlock(e) && e != EINTR) throw failure(e, "receiving");
        }
    }

private:
    static ScpiError failure(int e, const char* doing) {
        return ScpiError(dropped(e) ? ScpiError::Kind::Dropped : ScpiError::Kind::Unreachable,
                         std::string(doing) + ": " + errorText(e));
    }
    Socket s_;
};

}  // namespace

std::unique_ptr<Link> openSocketLink(const Resource& r, std::chrono::milliseconds timeout) {
    startSockets();
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(r.port);
    if (const int e = getaddrinfo(r.host.c_str(), port.c_str(), &hints, &found); e != 0 || !found)
        throw ScpiError(ScpiError::Kind::Unreachable,
                        r.text + ": the name '" + r.host + "' does not resolve" +
#ifdef _WIN32
                            " (" + errorText(e) + ")");
#else
                            " (" + gai_strerror(e) + ")");
#endif
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == kNoSocket) {
            why = errorText(lastError());
            continue;
        }
        setNonBlocking(s);
        // Commands and answers are small: each goes out at once.
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        int rc = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        int e = rc == 0 ? 0 : lastError();
        if (rc != 0 && wouldBlock(e)) {
            if (!waitFor(s, true, deadline)) {
                closeSocket(s);
                why = "no answer to connecting within " + std::to_string(timeout.count()) + " ms";
                continue;
            }
            socklen_t len = sizeof e;
            e = 0;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        }
        if (e == 0) {
            freeaddrinfo(found);
            return std::make_unique<SocketLink>(s);
        }
        why = errorText(e);
        closeSocket(s);
    }
    freeaddrinfo(found);
    throw ScpiError(ScpiError::Kind::Unreachable, r.text + ": cannot connect: " + why);
}

}  // namespace tarvex::scpi
