#pragma once
// The bench's event log: one JSON object per line, flushed per line, with a
// running sequence number and the time since the bench started. Written from
// the bench's loop and from the simulated scope's connections: one lock.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "transport/reg_value.h"

namespace tarvex::sim {

using LogEvent = nlohmann::ordered_json;

class EventLog {
public:
    // An empty path logs nothing.
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool ok() const { return path_.empty() || file_ != nullptr; }

    // Writes {"seq":..,"t":..,"ev":ev, ...fields}.
    void write(const std::string& ev, const LogEvent& fields = LogEvent::object());

private:
    std::string path_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    unsigned long long seq_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Hex text of a register value, as the log writes values ("0x..").
inline std::string hex(RegValue v) { return hexValue(v); }
// Frame bytes as one lower-case hex string without separators.
std::string hexBytes(const Bytes& b);

}  // namespace tarvex::sim
