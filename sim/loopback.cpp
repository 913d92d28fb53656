/*
 * Opens listening TCP sockets that only this machine can reach and reports the port each one got,
 * which loopbackAddress turns into the text clients use. The caller owns the returned descriptor
 * and must close it.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bench.h"

namespace tarvex::sim {

LoopbackListener listenLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw BenchError(std::string("socket: ") + std::strerror(errno));
    // The port named in the adapter list, once more: its last connection
    // may still linger in TIME_WAIT.
    const int one = 1;
    if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free port while binding, and getsockname writes it back into
    // addr for the return value.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 8) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        // The text is built before the close, which could overwrite errno.
        const std::string msg = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        ::close(fd);
        throw BenchError(msg);
    }
    return {fd, ntohs(addr.sin_port)};
}

std::string loopbackAddress(int port) { return "tcp:127.0.0.1:" + std::to_string(port); }

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace tarvex::sim
