// tarvex-fixture-sim FLAG: the fixture controller of a simulated bench. Finds
// the bench through TARVEX_ADAPTER=sim:<dir>, hands the flag to
// <dir>/fixture.sock and exits with the status the bench answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& msg) {
    std::cerr << "tarvex-fixture-sim: " << msg << std::endl;
    return 1;
}

}  // namespace

// Exits with 2 for wrong usage, 1 for a failure on this side, and otherwise with the status the
// bench sent.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tarvex-fixture-sim FLAG   (with TARVEX_ADAPTER=sim:<bench directory>)" << std::endl;
        return 2;
    }
    const std::string flag = argv[1];
    // A line end closes the message to the bench, so a flag containing one would be split.
    if (flag.find('\n') != std::string::npos) return fail("a flag cannot contain a line end");
    const char* env = std::getenv("TARVEX_ADAPTER");
    const std::string adapter = env ? env : "";
    if (adapter.rfind("sim:", 0) != 0 || adapter.size() == 4)
        return fail("TARVEX_ADAPTER must be sim:<bench directory>");
    const std::string path = adapter.substr(4) + "/fixture.sock";

    sockaddr_un addr{};
    // The path must leave room for the terminating null, which the copy below includes.
    if (path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail("cannot reach the bench at " + path + ": " + std::strerror(errno));
    // A bench that stopped answering must not hang the engine for ever.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    const std::string line = flag + "\n";
    // MSG_NOSIGNAL makes a closed connection show up as an error here instead of ending the
    // process with SIGPIPE. A partial send counts as a failure too.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return fail(std::string("cannot send the flag: ") + std::strerror(errno));

    std::string reply;
    char c;
    // Reads up to the line end, the end of the connection, an error or 32 characters. The receive
    // timeout also ends the loop, and an empty reply is then reported as no status.
    while (reply.size() < 32) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') break;
        reply.push_back(c);
    }
    ::close(fd);
    // Only one to three decimal digits pass, so atoi cannot overflow.
    if (reply.empty() || reply.find_first_not_of("0123456789") != std::string::npos || reply.size() > 3)
        return fail("no status from the bench");
    // An exit status holds 8 bits: 300 would become 44.
    return std::atoi(reply.c_str()) & 0xFF;
}
