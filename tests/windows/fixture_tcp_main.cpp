// tarvex-fixture-tcp FLAG: the fixture controller of a simulated bench for
// Windows, where there are no Unix-domain sockets. Finds the bench through
// TARVEX_D2XX_BENCH (or TARVEX_ADAPTER=sim:<dir>), hands the flag to the
// port that <dir>/fixture.tcp names, and exits with the status the bench
// answers.
#include <cstdio>
#include <fstream>
#include <string>

#include "loopback_client.h"

namespace {

int fail(const std::string& msg) {
    std::fprintf(stderr, "tarvex-fixture-tcp: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvex-fixture-tcp FLAG   (with TARVEX_D2XX_BENCH=<bench directory>)\n");
        return 2;
    }
    const std::string flag = argv[1];
    if (flag.find('\n') != std::string::npos) return fail("a flag cannot contain a line end");
    const auto dir = tarvex::standin::benchDirectory();
    if (!dir) return fail("TARVEX_D2XX_BENCH names no bench directory");
    std::ifstream in(*dir + "/fixture.tcp", std::ios::binary);
    std::string address;
    std::getline(in, address);
    if (!address.empty() && address.back() == '\r') address.pop_back();
    const auto port = tarvex::standin::loopbackPort(address);
    if (!port) return fail("no loopback address in " + *dir + "/fixture.tcp");
    const SOCKET s = tarvex::standin::connectLoopback(*port);
    if (s == INVALID_SOCKET) return fail("cannot reach the bench at " + address);
    // A bench that stopped answering must not hang the engine for ever.
    const DWORD timeoutMs = 30000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                 sizeof timeoutMs);
    const std::string line = flag + "\n";
    if (!tarvex::standin::sendAll(s, line.data(), line.size()))
        return fail("cannot send the flag");
    std::string reply;
    char c = 0;
    while (reply.size() < 32 && ::recv(s, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
    ::closesocket(s);
    if (reply.empty() || reply.size() > 3 ||
        reply.find_first_not_of("0123456789") != std::string::npos)
        return fail("no status from the bench");
    return std::atoi(reply.c_str()) & 0xFF;
}
