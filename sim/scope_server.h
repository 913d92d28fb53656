#pragma once
// The simulated scope on a TCP port of 127.0.0.1: raw-socket SCPI, one
// thread per client connection, so a slow or stuck client never holds up the
// bench's loop or another client. It reads the DUT only through
// Dut::laneTx(). Lifecycle: listen(), start(), stop() (also run by the
// destructor; joins every thread).
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "event_log.h"
#include "scope_scpi.h"

namespace tarvex::sim::scope {

class Server {
public:
    Server(const Scenario::Scope& knobs, LaneSource lanes, EventLog& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); returns the port. Throws
    // BenchError when it cannot.
    int listen(int port);
    void start();
    void stop() noexcept;

private:
    struct Client {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(int fd, unsigned id, Client& self);
    void reap(bool all);
    // Waits up to ms for stop(); true when stopping.
    bool stopping(int ms) const;

    SharedFaults faults_;
    LaneSource lanes_;
    EventLog& log_;
    int listenFd_ = -1;
    int stopRead_ = -1, stopWrite_ = -1;
    std::thread acceptThread_;
    std::mutex clientsMutex_;
    std::list<Client> clients_;
    unsigned nextId_ = 0;
};

}  // namespace tarvex::sim::scope
