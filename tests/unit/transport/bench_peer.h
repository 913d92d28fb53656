#pragma once
// A small simulated bench for the transport tests: a temporary bench
// directory with an adapters file and one listening Unix socket per adapter,
// served by one thread. It records every message the engine sends and answers
// DATA messages through a scripted responder.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

namespace tarvex::test {

class BenchPeer {
public:
    struct Adapter {
        std::string description;
        bool listening = true;  // false: listed, but nothing serves its socket
    };
    // Returns the bytes to send back for one DATA message from the engine.
    using Responder = std::function<Bytes(const Bytes& frame)>;

    explicit BenchPeer(std::vector<Adapter> adapters);
    BenchPeer(std::initializer_list<const char*> descriptions);
    ~BenchPeer();
    BenchPeer(const BenchPeer&) = delete;
    BenchPeer& operator=(const BenchPeer&) = delete;

    const std::string& dir() const { return dir_; }
    // "sim:<dir>", for TARVEX_ADAPTER.
    std::string selector() const { return "sim:" + dir_; }

    void setResponder(Responder r);
    // A DUT with these AT register values: answers AT reads, accepts AT writes.
    static Responder registers(std::vector<std::pair<unsigned, RegValue>> values);

    // Sends raw bytes (whole messages or not) on the open connection.
    void sendRaw(const Bytes& bytes);
    // Sends UART bytes to the engine as one DATA message.
    void sendData(const Bytes& uart);
    // Closes the engine's connection from the bench's side.
    void dropConnection();

    std::vector<Bytes> dataMessages() const;
    std::vector<Bytes> breakMessages() const;
    // Index of the adapter that was connected last (-1: none yet).
    int connectedAdapter() const;
    bool connectionClosed() const;
    // Waits until the engine has sent at least n DATA messages (false on timeout).
    bool waitForData(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForClose(std::chrono::milliseconds timeout) const;

private:
    void serve();
    void onMessage(std::uint8_t type, const Bytes& payload);

    std::string dir_;
    std::vector<int> listeners_;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    Responder responder_;
    int conn_ = -1;
    int connectedAdapter_ = -1;
    bool closed_ = false;
    std::vector<Bytes> data_;
    std::vector<Bytes> breaks_;
};

}  // namespace tarvex::test
