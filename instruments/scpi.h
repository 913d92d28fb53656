#pragma once
// SCPI instruments (scopes, BERTs) as a plan talks to them: the resource
// string, the link under it (a raw socket on every system; VXI-11 through
// liblxi on Linux; the installed VISA library on Windows) and IEEE 488.2 as
// instruments speak it: answers ended by a newline, *IDN?, *OPC?, the error
// queue, definite-length blocks. Every wait is bounded by the instrument's
// timeout; every failure is a ScpiError naming the resource.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::scpi {

using Clock = std::chrono::steady_clock;

struct Resource {
    enum class Kind { Socket, Vxi11 };
    Kind kind = Kind::Socket;
    std::string text;            // as given
    std::string host;
    int port = 0;                // Socket
    std::string device = "inst0";  // Vxi11
};

// "TCPIP[n]::host::port::SOCKET" or "TCPIP[n]::host[::device]::INSTR"; none
// with `error` saying why.
std::optional<Resource> parseResource(std::string_view text, std::string& error);

// Why this build or system cannot reach such a resource ("" when it can):
// VXI-11 needs liblxi (Linux) or an installed VISA library (Windows).
std::string supportProblem(const Resource& r);

struct Identity {
    std::string raw;  // the *IDN? answer
    std::string maker, model, serial, firmware;
};
// "maker,model,serial,firmware"; fields the answer lacks stay empty.
Identity parseIdentity(std::string_view answer);

// A measurement's answer as a number ("+1.234E-03", " 42 "), none when it is
// not one.
std::optional<double> parseNumber(std::string_view answer);

// What instruments answer for "nothing measured" (9.91E37 and up).
constexpr double kNoMeasurement = 9.9e37;

class ScpiError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable,  // refused, the name does not resolve, no answer to connecting
        Unsupported,  // no link for this resource in this build
        Timeout,      // no (complete) answer in time
        Dropped,      // the connection ended under us (again, after one reconnect)
        Protocol,     // an answer that breaks the rules: a block that lies or is too big
        Instrument,   // the instrument said no (*OPC? not 1)
    };
    ScpiError(Kind k, const std::string& what) : std::runtime_error(what), kind_(k) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The byte stream to one instrument. Each call waits at most until its
// deadline (ScpiError Timeout); a peer that closed or reset is Dropped.
class Link {
public:
    virtual ~Link() = default;
    virtual void send(std::string_view bytes, Clock::time_point deadline) = 0;
    // At least one byte, at most `n`.
    virtual std::size_t receive(char* buf, std::size_t n, Clock::time_point deadline) = 0;
};

// Connects to `r` (throws ScpiError Unreachable or Unsupported).
using LinkFactory =
    std::function<std::unique_ptr<Link>(const Resource& r, std::chrono::milliseconds timeout)>;
std::unique_ptr<Link> openLink(const Resource& r, std::chrono::milliseconds timeout);

class Instrument {
public:
    Instrument(Resource r, std::chrono::milliseconds timeout, LinkFactory factory = openLink);

    // Connects now (otherwise the first command does).
    void connect();
    void close();
    bool connected() const { return link_ != nullptr; }

    // A command without an answer; "\n" is added.
    void write(std::string_view command);
    // A query's answer line, without its "\r\n".
    std::string query(std::string_view command);
    // A query answered by a definite-length block "#<n><len><data>"; a block
    // longer than `cap` fails before any of it is read, one whose length
    // lies fails (the connection is closed: the next command starts afresh).
    std::vector<unsigned char> queryBlock(std::string_view command, std::size_t cap);

    Identity identify();  // *IDN?
    void waitComplete();  // *OPC? answered 1
    // SYST:ERR? until it answers 0: the errors' texts as the instrument gave
    // them ("-113,\"Undefined header\""), oldest first.
    std::vector<std::string> drainErrors();

    const Resource& resource() const { return resource_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    template <class F>
    auto once(F&& f) -> decltype(f());
    Link& link();
    std::string readLine(std::string_view command);
    std::size_t fill(Clock::time_point deadline);
    [[noreturn]] void timedOut(std::string_view command, const std::string& what);

    Resource resource_;
    std::chrono::milliseconds timeout_;
    LinkFactory factory_;
    std::unique_ptr<Link> link_;
    std::string buffer_;  // received, not yet taken
};

}  // namespace tarvex::scpi
