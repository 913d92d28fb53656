/*
 * Plays a line-based SCPI instrument on the loopback, so that client tests run against a real TCP
 * connection. The constructor opens the listening socket and then starts a thread, which accepts
 * one connection at a time, cuts the input into lines and has each line turned into a reply or a
 * hang-up. The knobs and counters shared with the test are atomics and the list of received lines
 * is under a mutex, while the error queue and the source channel belong to that thread alone and
 * outlive a connection.
 */
#include "fake_scope.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Sock = SOCKET;
static void closeSock(Sock s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using Sock = int;
static void closeSock(Sock s) { ::close(s); }
#endif

namespace tarvex::test {

namespace {

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Whether `s` can be read within `ms`.
bool readable(Sock s, int ms) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, ms * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
#endif
}

void sendAll(Sock s, const std::string& data) {
    std::size_t done = 0;
    // send may take only part of the data, so the loop goes on from what was taken.
    while (done < data.size()) {
#ifdef _WIN32
        const int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
#else
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test process.
        const auto n = ::send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
#endif
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

FakeScope::FakeScope() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    Sock s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads back which.
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = static_cast<std::intptr_t>(s);
    // Started last, because the thread reads listener_. The socket listens by then, so a client
    // may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

FakeScope::~FakeScope() {
    // The flag comes first so that join can end, and the socket is closed only once the thread no
    // longer uses it. A slow answer in progress is waited out here.
    stop_ = true;
    thread_.join();
    closeSock(static_cast<Sock>(listener_));
}

std::vector<std::string> FakeScope::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void FakeScope::serve() {
    const Sock listener = static_cast<Sock>(listener_);
    while (!stop_) {
        // The short wait brings the loop back to stop_ about every 20 ms, where a blocking accept
        // would keep the destructor waiting.
        if (!readable(listener, 20)) continue;
        Sock c = ::accept(listener, nullptr, nullptr);
        ++connections_;
        std::string in;
        bool open = true;
        while (open && !stop_) {
            if (!readable(c, 20)) continue;
            char buf[4096];
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            // One read may bring several lines or part of one; the unfinished rest stays in `in`
            // for the next read.
            for (auto nl = in.find('\n'); open && nl != std::string::npos; nl = in.find('\n')) {
                std::string line = in.substr(0, nl);
                in.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::string reply;
                open = handle(line, reply);
                if (open && !reply.empty()) sendAll(c, reply);
            }
        }
        closeSock(c);
    }
}

bool FakeScope::handle(const std::string& line, std::string& reply) {
    {
        // Held only for the push, so received() is not blocked during an answer delay.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
    }
    const std::string h = upper(line);
    auto is = [&](std::initializer_list<const char*> forms) {
        return std::any_of(forms.begin(), forms.end(), [&](const char* f) { return h == f; });
    };
    if (is({"*IDN?"})) {
        reply = "Tarvex,SIMSCOPE-4,SIM0001,1.1.2\n";
    } else if (is({"*OPC?"})) {
        reply = "1\n";
    } else if (is({"*RST", "*CLS", "*WAI"})) {
        if (h == "*CLS") errors_.clear();
    } else if (is({"SYST:ERR?", ":SYST:ERR?", "SYSTEM:ERROR?", ":SYSTEM:ERROR?"})) {
        if (errors_.empty()) {
            reply = "0,\"No error\"\n";
        } else {
            reply = errors_.front() + "\n";
            errors_.erase(errors_.begin());
        }
    } else if (h.rfind(":MEAS:SOUR CHAN", 0) == 0 || h.rfind(":MEASURE:SOURCE CHAN", 0) == 0) {
        // Reads the digits after the last "CHAN"; without digits atoi gives 0.
        source_ = std::atoi(h.c_str() + h.rfind("CHAN") + 4);
    } else if (is({":MEAS:EYE:HEIG?", ":MEAS:EYE:WIDT?", ":MEAS:JITT:TJ?"})) {
        // Checked before the other knobs, so a dropped query neither waits nor queues an error.
        if (dropConnections > 0) {
            --dropConnections;
            return false;
        }
        if (answerDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
        if (queueErrors > 0) {
            --queueErrors;
            errors_.push_back("-222,\"Data out of range\"");
        }
        // The height depends on the source, so a test can tell whether the channel arrived: 120.5
        // on channel 0, 130.5 on channel 1.
        const double v = h == ":MEAS:EYE:HEIG?"   ? 120.5 + 10 * source_
                         : h == ":MEAS:EYE:WIDT?" ? 0.62
                                                  : 21.25;
        reply = notANumber        ? std::string("OVERLOAD\n")
                : measuresNothing ? std::string("9.91E37\n")
                                  : std::to_string(v) + "\n";
    } else if (is({":DISP:DATA? PNG"})) {
        std::string data = "\x89PNG\r\n\x1a\n";
        data.resize(blockBytes, 'x');
        // Only the declared number lies. With 2000 bytes and a lie of -100 the reply starts
        // "#41900", yet all 2000 bytes and the newline follow.
        const long told = static_cast<long>(data.size()) + blockLengthLie;
        const std::string len = std::to_string(told);
        reply = "#" + std::to_string(len.size()) + len + data + "\n";
    } else {
        errors_.push_back("-113,\"Undefined header\"");
    }
    return true;
}

}  // namespace tarvex::test
