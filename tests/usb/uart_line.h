#pragma once
// Test-only: the UART of one FTDI channel, its far end joined to a simulated
// bench's adapter socket (the bench's DATA and BREAK messages), as the
// fixture's cable joins a real adapter to the DUT's sideband. The line runs
// at the rate the host set: bytes cross it one by one at ten bits each, and
// only at the bench's 1,000,000 baud (within 3 %) do they reach the other
// side intact; at any other rate they are lost and counted.
//
// Not thread-safe: the emulations that own a line serialise access.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarvex::usbtest {

using SteadyClock = std::chrono::steady_clock;

// What a line saw of its host, for the suites' checks.
struct LineLog {
    std::vector<std::uint32_t> divisors;            // the chip's baud divisors as received
    std::vector<unsigned> bauds;                    // every rate set, in order
    std::vector<std::uint16_t> lineProperties;      // FTDI SET_DATA values, break bit cleared
    std::vector<unsigned> latenciesMs;              // every latency timer value set
    std::vector<std::uint16_t> flowControl;         // FTDI SET_FLOW_CTRL modes
    std::vector<std::chrono::microseconds> breaks;  // how long each break was held
    unsigned resets = 0, rxPurges = 0, txPurges = 0;
    unsigned benchConnections = 0;
    std::size_t bytesToBench = 0, bytesFromBench = 0;
    // Lost: the line ran at another rate than the bench's.
    std::size_t bytesLostToBench = 0, bytesLostFromBench = 0;
    std::size_t packetsToHost = 0;  // bulk-in packets, each with its two status bytes
    std::size_t longReads = 0;      // bulk-in transfers that carried more than one packet
};

class UartLine {
public:
    static constexpr unsigned kBenchBaud = 1000000;

    // `benchSocket`: the bench adapter's socket file; empty: the channel is
    // wired to nothing (a second adapter on the PC).
    explicit UartLine(std::string benchSocket);
    ~UartLine();
    UartLine(const UartLine&) = delete;
    UartLine& operator=(const UartLine&) = delete;

    // The host opened the channel: the far end connects to the bench.
    // False when the bench cannot be reached.
    bool connect();
    void disconnect();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const std::uint8_t* p, std::size_t n);
    void setBreak(bool on);
    void setBaud(unsigned baud);
    void setLineProperties(std::uint16_t value);
    void setLatency(unsigned ms);
    void setFlowControl(std::uint16_t mode);
    void reset();
    void purgeRx();
    void purgeTx();

    // Reads what the bench sent (call when the socket is readable); false
    // when the bench closed the connection.
    bool receive();
    // How many bytes have crossed the line by `now`, and takes up to `max` of them.
    std::size_t arrived(SteadyClock::time_point now) const;
    std::string take(std::size_t max, SteadyClock::time_point now);

    // Each message of the bench finds this many bytes of 0x00 already waiting
    // in the chip (as when the host has not read for a while): outside a
    // frame, where the engine must pass over them.
    void setBacklog(std::size_t bytes) { backlog_ = bytes; }

    unsigned latencyMs() const { return latencyMs_; }
    bool rateMatchesBench() const;
    const LineLog& log() const { return log_; }
    LineLog& log() { return log_; }

private:
    struct InFlight {
        std::uint8_t byte;
        SteadyClock::time_point at;  // when its stop bit has crossed
    };

    void sendMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n);

    std::string socketPath_;
    int fd_ = -1;
    unsigned baud_ = 9600;
    unsigned latencyMs_ = 16;
    std::size_t backlog_ = 0;
    bool breakOn_ = false;
    SteadyClock::time_point breakSince_{};
    SteadyClock::time_point lineFreeAt_{};
    std::string fromBench_;  // a partial message
    std::deque<InFlight> rx_;
    LineLog log_;
};

}  // namespace tarvex::usbtest
