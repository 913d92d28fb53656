#pragma once
// The bench process: the bench directory with one Unix socket per adapter and
// fixture.sock (or, with TCP offered, a loopback port per adapter and
// fixture.tcp beside fixture.sock), one event loop (poll) that serves them
// and runs the DUT's timers. Lifecycle: open() creates everything and writes "adapters" last;
// run() serves until the stop descriptor becomes readable; close() (also run
// by the destructor, harmless twice) removes "adapters" and the sockets.
// Everything runs on the calling thread, except the simulated scope (when
// offered), which serves its clients on threads of its own and reads the DUT
// through Dut::laneTx().
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dut.h"
#include "event_log.h"
#include "scenario.h"
#include "scope_server.h"

namespace tarvex::sim {

class BenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Messages of the adapter socket (both directions): type, big-endian length,
// payload.
enum class MessageType : std::uint8_t { Data = 0x01, Break = 0x02 };
Bytes encodeMessage(MessageType type, const Bytes& payload);

class Bench : public DutHost {
public:
    Bench(const Scenario& sc, std::string dir, EventLog& log);
    ~Bench() override;
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Before open(): adapters on TCP ports of 127.0.0.1 instead of sockets,
    // the fixture on one as well (fixture.tcp names it).
    void offerTcp() { tcp_ = true; }
    // Before open(): the simulated scope on 127.0.0.1:port (0: a free port;
    // scpi.tcp names it). A TCP bench offers it on a free port unless asked
    // for another.
    void offerScpi(int port) { scpiPort_ = port; }
    void open();
    void run(int stopFd);
    void close() noexcept;

    double nowMs() const override;
    void after(double ms, std::function<void()> fn) override;
    bool send(const Bytes& frame) override;

private:
    struct Adapter {
        AdapterConfig config;
        std::string path;     // the socket file; empty on TCP
        std::string listing;  // what the adapters line names: socket file or tcp: address
        int port = 0;         // TCP: the port it listens on again after a client
        // Listening only while no client is connected: a second connection is
        // refused, as a real adapter cannot be opened twice.
        int listenFd = -1;
        int clientFd = -1;
        Bytes in;
    };
    struct FixtureClient {
        int fd = -1;
        std::string line;
    };

    int listenOn(const std::string& path);
    void acceptClient(Adapter& a);
    void listenAgain(Adapter& a);
    void readClient(Adapter& a);
    void dropClient(Adapter& a, const char* why = nullptr);
    void handleMessages(Adapter& a);
    void acceptFixture(int listenFd);
    bool readFixture(FixtureClient& c);  // false when done with the client
    void runTimers();

    const Scenario& sc_;
    std::string dir_;
    EventLog& log_;
    Dut dut_;
    std::vector<Adapter> adapters_;
    std::string fixturePath_;
    int fixtureFd_ = -1;
    int fixtureTcpFd_ = -1;
    bool tcp_ = false;
    std::vector<FixtureClient> fixtureClients_;
    std::multimap<double, std::function<void()>> timers_;
    bool opened_ = false;
    std::optional<int> scpiPort_;
    std::unique_ptr<scope::Server> scope_;  // after dut_: gone before it
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tarvex::sim
