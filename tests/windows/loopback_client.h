#pragma once
// Test-only Windows stand-ins reach the simulated bench over TCP on the
// loopback address: "tcp:127.0.0.1:PORT" names a port (the bench's adapter
// list, fixture.tcp), and a bench directory comes from the environment.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace tarvex::standin {

// TARVEX_D2XX_BENCH, or the directory of TARVEX_ADAPTER=sim:<dir>.
inline std::optional<std::string> benchDirectory() {
    if (const char* d = std::getenv("TARVEX_D2XX_BENCH"); d && *d) return std::string(d);
    if (const char* a = std::getenv("TARVEX_ADAPTER")) {
        const std::string s(a);
        if (s.rfind("sim:", 0) == 0 && s.size() > 4) return s.substr(4);
    }
    return std::nullopt;
}

// The port of "tcp:127.0.0.1:PORT"; nothing but the loopback address.
inline std::optional<unsigned short> loopbackPort(const std::string& address) {
    const std::string prefix = "tcp:127.0.0.1:";
    if (address.rfind(prefix, 0) != 0 || address.size() == prefix.size() ||
        address.size() > prefix.size() + 5 ||
        address.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::strtoul(address.c_str() + prefix.size(), nullptr, 10);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<unsigned short>(port);
}

inline bool startWinsock() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

// A connected socket with Nagle's delay off, or INVALID_SOCKET.
inline SOCKET connectLoopback(unsigned short port) {
    if (!startWinsock()) return INVALID_SOCKET;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

inline bool sendAll(SOCKET s, const char* p, std::size_t n) {
    while (n > 0) {
        const int sent = ::send(s, p, static_cast<int>(n), 0);
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace tarvex::standin
