#pragma once
// A small SCPI scope for tests: a thread serving one connection at a time on
// the loopback, with the simulated scope's vocabulary (*IDN?, *OPC?,
// SYST:ERR?, :MEAS:SOUR CHAN<n>, the eye and jitter queries,
// :DISP:DATA? PNG) and knobs for the faults a plan must survive.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::test {

class FakeScope {
public:
    FakeScope();  // listening on 127.0.0.1, a free port
    ~FakeScope();
    FakeScope(const FakeScope&) = delete;
    FakeScope& operator=(const FakeScope&) = delete;

    int port() const { return port_; }
    std::string resource() const {
        return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
    }

    // Knobs, each for the measurement queries (:MEAS:...?) only.
    std::atomic<int> answerDelayMs{0};    // a slow answer
    std::atomic<int> dropConnections{0};  // this many queries close the connection unanswered
    std::atomic<int> queueErrors{0};      // this many queries leave -222 in the error queue
    std::atomic<bool> notANumber{false};  // answer "OVERLOAD"
    std::atomic<bool> measuresNothing{false};  // answer 9.91E37
    // The screenshot block: its size, and how far its length lies (+: more
    // than sent, -: less).
    std::atomic<std::size_t> blockBytes{2000};
    std::atomic<long> blockLengthLie{0};

    // Every line received, in order.
    std::vector<std::string> received() const;
    int connections() const { return connections_; }

private:
    void serve();
    bool handle(const std::string& line, std::string& reply);  // false: close the connection

    std::intptr_t listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::string> errors_;
    int source_ = 0;
    std::thread thread_;
};

}  // namespace tarvex::test
