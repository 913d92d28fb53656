/*
 * Writes events as JSON lines to a file opened, and emptied, at construction. Each write builds
 * its line and flushes it under the mutex, so lines from different threads do not mix and their
 * sequence numbers follow file order.
 */
#include "event_log.h"

#include <cmath>

namespace tarvex::sim {

EventLog::EventLog(const std::string& path) : path_(path) {
    if (!path_.empty()) file_ = std::fopen(path_.c_str(), "w");
}

EventLog::~EventLog() {
    if (file_) std::fclose(file_);
}

void EventLog::write(const std::string& ev, const LogEvent& fields) {
    if (!file_) return;
    std::lock_guard lock(mutex_);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    LogEvent line;
    line["seq"] = ++seq_;
    // Milliseconds with one decimal: 12345 us becomes 123.45, rounds to 123 and is logged as 12.3.
    line["t"] = std::round(static_cast<double>(us) / 100.0) / 10.0;
    line["ev"] = ev;
    // A caller's field named seq, t or ev would replace the value set above.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

std::string hexBytes(const Bytes& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (auto c : b) {
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
    }
    return s;
}

}  // namespace tarvex::sim
