// The bench's TCP offer (--tcp) from the Linux side: adapter lines that name
// loopback ports, which the sim backend connects to, and fixture.tcp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list rather than an exception, so a missing file
// shows up in the caller's size check. A final newline adds no empty entry: two newline-ended
// lines give two.
std::vector<std::string> lines(const fs::path& file) {
    std::ifstream f(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

int portOf(const std::string& address) {
    const std::string prefix = "tcp:127.0.0.1:";
    EXPECT_EQ(address.rfind(prefix, 0), 0u) << address;
    return std::stoi(address.substr(prefix.size()));
}

// One fixture command over the TCP port, as a Windows controller sends it.
std::string fixtureOverTcp(int port, const std::string& flag) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    const std::string line = flag + "\n";
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send, reported here, instead
    // of a SIGPIPE that would end the whole test program.
    EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    // The end of the reply is the peer closing the connection (or recv failing), so the newline
    // stays in the result and a connection held open would block here.
    std::string reply;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) reply.push_back(c);
    ::close(fd);
    return reply;
}

TEST(BenchTcp, AdaptersAndFixtureOnLoopbackPorts) {
    // The process id keeps simultaneous runs apart. Leftovers are cleared because an old adapters
    // file would end the wait below at once.
    const fs::path dir = fs::temp_directory_path() / ("tarvex-tcp-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    Process bench({Paths::bench(), "--dir", (dir / "bench").string(), "--tcp", "--log",
                   (dir / "events.jsonl").string()});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(dir / "bench" / "adapters") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto adapters = lines(dir / "bench" / "adapters");
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].substr(0, adapters[0].find('\t')), "Dual RS232-HS A");
    portOf(adapters[0].substr(adapters[0].find('\t') + 1));
    const auto fixture = lines(dir / "bench" / "fixture.tcp");
    ASSERT_EQ(fixture.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "bench" / "fixture.sock")) << "Unix clients keep their socket";

    EXPECT_EQ(fixtureOverTcp(portOf(fixture[0]), "-disconnect_porta"), "0\n");

    // The Linux engine's sim backend follows the tcp: lines.
    Process engine({Paths::engine(), "-O", "CONTROLLER_INIT", "-Sp",
                    (dir / "sem" / "semaphore.txt").string()},
                   {"TARVEX_ADAPTER=sim:" + (dir / "bench").string(),
                    "Halden_GUI_path=" + Paths::fixture()});
    engine.closeInput();
    EXPECT_EQ(engine.finish(30s), 0) << engine.err();
    EXPECT_TRUE(inOrder(engine.out(), {"FTDI Init Done", "CONTROLLER_INIT", "FTDI Connection Closed"}))
        << engine.out();
    // The check for fixture.tcp has to stand between stopping the bench and remove_all, which
    // would delete the file anyway and make the check meaningless.
    bench.terminate();
    EXPECT_FALSE(fs::exists(dir / "bench" / "fixture.tcp")) << "removed with the bench";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvex::e2e
