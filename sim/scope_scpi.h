#pragma once
// The simulated scope's command language: one session per client connection,
// fed one line at a time, answering what a raw-socket SCPI instrument
// answers. Headers are case-insensitive in their short or long form
// (":MEAS:EYE:HEIG?" or ":MEASure:EYE:HEIGht?"), the leading colon optional;
// several commands may share a line, separated by ';'. Each session has its
// own source channel and error queue, so parallel clients do not disturb
// each other.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dut.h"
#include "scenario.h"

namespace tarvex::sim::scope {

enum class Command {
    Idn,
    Reset,
    Clear,
    Complete,       // *OPC (no answer)
    CompleteQuery,  // *OPC?
    Wait,
    ErrorQuery,
    Source,
    SourceQuery,
    EyeHeight,
    EyeWidth,
    Jitter,
    Screenshot,
};

// The command a header names (without its parameters); nullopt when unknown.
std::optional<Command> commandOf(std::string_view header);
// True for a header that names a query the scope answers.
bool isQueryHeader(std::string_view header);

// "Tarvex,SIMSCOPE-4,SIM0001,<version>".
std::string identity();

// The lanes as the DUT transmits on them, read at each measurement.
using LaneSource = std::function<LaneTx(unsigned lane)>;

// Faults shared by every session of one scope (how many errors are left to queue).
struct SharedFaults {
    explicit SharedFaults(const Scenario::Scope& k)
        : knobs(k), errorsLeft(k.error && k.error->times ? *k.error->times : -1) {}
    Scenario::Scope knobs;
    std::atomic<std::int64_t> errorsLeft;  // -1: no limit
};

class Session {
public:
    Session(LaneSource lanes, SharedFaults& faults);

    // One line from the client, without its line end: the bytes to send
    // back (each answer ended by "\n"), empty when nothing is answered.
    std::string handle(std::string_view line);

    unsigned source() const { return source_; }
    std::size_t queuedErrors() const { return errors_.size(); }

private:
    std::optional<std::string> run(std::string_view unit);
    void queue(int code, const std::string& message);
    std::string measurement(Command c);
    std::string screenshot();

    LaneSource lanes_;
    SharedFaults& faults_;
    std::optional<Command> errorAfter_;  // nullopt: every measurement query
    unsigned source_ = 0;
    std::deque<std::string> errors_;
};

}  // namespace tarvex::sim::scope
