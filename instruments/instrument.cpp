/*
 * Runs commands and queries against one instrument over a Link that the factory opens on first
 * use. write, query and queryBlock each pass a whole exchange to once, which closes the link on a
 * ScpiError and repeats the exchange after a drop. fill appends received bytes to buffer_, and
 * readLine and queryBlock take exactly one answer from its front. buffer_ belongs to the current
 * link, so the two are reset together.
 */
#include <algorithm>
#include <cctype>

#include "scpi.h"

namespace tarvex::scpi {

namespace {

// An answer line longer than this is no answer: the stream is lost.
constexpr std::size_t kLineCap = 1 << 20;

std::string ms(std::chrono::milliseconds t) { return std::to_string(t.count()) + " ms"; }

}  // namespace

Instrument::Instrument(Resource r, std::chrono::milliseconds timeout, LinkFactory factory)
    : resource_(std::move(r)), timeout_(timeout), factory_(std::move(factory)) {}

void Instrument::connect() {
    if (!link_) {
        // If the factory throws, link_ stays null and the next call tries to connect again.
        buffer_.clear();
        link_ = factory_(resource_, timeout_);
    }
}

void Instrument::close() {
    link_.reset();
    buffer_.clear();
}

// The reference dies with close(), so each attempt must fetch it anew and not keep it across a
// retry.
Link& Instrument::link() {
    connect();
    return *link_;
}

// Runs one exchange; a connection that drops under it is made again once
// and the exchange repeated. A timeout or a broken answer closes the link:
// what comes late must not be taken for the next answer.
template <class F>
auto Instrument::once(F&& f) -> decltype(f()) {
    // Attempt 0 is the first run and attempt 1 the only repeat. The repeat runs f from its start
    // and sends the command again, so f must keep no state from a failed run.
    for (int attempt = 0;; ++attempt) {
        try {
            return f();
        } catch (const ScpiError& e) {
            // Closing comes before the kind is looked at, so a rethrown error also leaves no link
            // and no half-read answer behind.
            close();
            if (e.kind() != ScpiError::Kind::Dropped) throw;
            if (attempt == 1)
                throw ScpiError(ScpiError::Kind::Dropped,
                                std::string(e.what()) + " (again after one reconnect)");
        }
    }
}

void Instrument::timedOut(std::string_view command, const std::string& what) {
    throw ScpiError(ScpiError::Kind::Timeout, resource_.text + ": " + what + " to '" +
                                                  std::string(command) + "' (waited " +
                                                  ms(timeout_) + ")");
}

std::size_t Instrument::fill(Clock::time_point deadline) {
    char chunk[65536];
    // One receive only, which may bring less than an answer or more than one; callers loop until
    // they have enough.
    const std::size_t n = link().receive(chunk, sizeof chunk, deadline);
    buffer_.append(chunk, n);
    return n;
}

std::string Instrument::readLine(std::string_view command) {
    // One deadline covers the whole line, so bytes that trickle in do not extend the wait.
    const auto deadline = Clock::now() + timeout_;
    std::size_t scanned = 0;
    for (;;) {
        const auto nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // The bytes searched so far hold no newline, so the next find starts after them and a long
        // answer is not rescanned with each chunk.
        scanned = buffer_.size();
        if (scanned > kLineCap)
            throw ScpiError(ScpiError::Kind::Protocol,
                            resource_.text + ": the answer to '" + std::string(command) +
                                "' runs past " + std::to_string(kLineCap) + " bytes without a line end");
        try {
            fill(deadline);
        } catch (const ScpiError& e) {
            // Only a timeout is reworded. A Dropped error must reach once unchanged, or there
            // would be no reconnect.
            if (e.kind() == ScpiError::Kind::Timeout)
                timedOut(command, buffer_.empty() ? "no answer" : "no line end in the answer");
            throw;
        }
    }
}

void Instrument::write(std::string_view command) {
    once([&] {
        link().send(std::string(command) + "\n", Clock::now() + timeout_);
        return 0;
    });
}

std::string Instrument::query(std::string_view command) {
    return once([&] {
        link().send(std::string(command) + "\n", Clock::now() + timeout_);
        return readLine(command);
    });
}

// Reads the header, then the data, then the line end. For "#15hello\n" the digit 1 says the length
// has one digit, that digit gives 5, three header bytes are erased, "hello" is taken and the
// newline is dropped.
std::vector<unsigned char> Instrument::queryBlock(std::string_view command, std::size_t cap) {
    return once([&] {
        link().send(std::string(command) + "\n", Clock::now() + timeout_);
        const std::string who = resource_.text + ": the block answering '" + std::string(command) + "'";
        auto protocol = [&](const std::string& what) -> ScpiError {
            return ScpiError(ScpiError::Kind::Protocol, who + " " + what);
        };
        // Each wait restarts as bytes arrive: a large block on a slow link is
        // no timeout, a stalled one is.
        auto need = [&](std::size_t n, const char* what) {
            // Makes sure at least n bytes are buffered without taking them, so indexes below n are
            // valid afterwards.
            while (buffer_.size() < n) {
                try {
                    fill(Clock::now() + timeout_);
                } catch (const ScpiError& e) {
                    if (e.kind() == ScpiError::Kind::Timeout)
                        throw ScpiError(ScpiError::Kind::Timeout,
                                        who + " " + what + " (waited " + ms(timeout_) + ")");
                    throw;
                }
            }
        };
        need(2, "did not start");
        // The quoted start ends at the first newline or after 20 characters; without a newline
        // find gives npos and min picks 20.
        if (buffer_[0] != '#')
            throw protocol("is no definite-length block (it starts '" +
                           buffer_.substr(0, std::min<std::size_t>(buffer_.find('\n'), 20)) + "')");
        // "#0" opens an indefinite-length block, which carries no length to read, so it is refused
        // as well.
        if (buffer_[1] < '1' || buffer_[1] > '9')
            throw protocol("is no definite-length block (#" + buffer_.substr(1, 1) + ")");
        const std::size_t digits = static_cast<std::size_t>(buffer_[1] - '0');
        need(2 + digits, "has no complete length");
        // At most nine digits are read, so the length stays at or below 999999999 and cannot
        // overflow.
        std::size_t length = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = buffer_[2 + i];
            if (!std::isdigit(static_cast<unsigned char>(c)))
                throw protocol("has a length that is no number");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // This must come before reserve, so that a length claimed by the answer cannot ask for
        // more memory than the cap.
        if (length > cap)
            throw protocol("holds " + std::to_string(length) + " bytes, above the cap of " +
                           std::to_string(cap));
        buffer_.erase(0, 2 + digits);
        std::vector<unsigned char> data;
        data.reserve(length);
        while (data.size() < length) {
            // Data that arrived along with the header is used up before anything more is received.
            if (buffer_.empty()) {
                try {
                    fill(Clock::now() + timeout_);
                } catch (const ScpiError& e) {
                    if (e.kind() == ScpiError::Kind::Timeout)
                        throw ScpiError(ScpiError::Kind::Timeout,
                                        who + " ended after " + std::to_string(data.size()) +
                                            " of the " + std::to_string(length) +
                                            " bytes its length gives (waited " + ms(timeout_) + ")");
                    throw;
                }
            }
            // Bytes past the block stay buffered: with 5 bytes wanted and 6 held, 5 are taken and
            // the line end remains.
            const std::size_t take = std::min(length - data.size(), buffer_.size());
            data.insert(data.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
            buffer_.erase(0, take);
        }
        // The answer's line end follows the data at once; anything else
        // means the length was short of the data.
        need(1, "has no line end");
        // The second byte is awaited only after '\r'. Asking for two bytes when the answer ends in
        // a bare '\n' would wait until the timeout.
        if (buffer_[0] == '\r') need(2, "has no line end");
        const std::size_t skip = buffer_[0] == '\r' ? 1 : 0;
        if (buffer_[skip] != '\n')
            throw protocol("is longer than its length of " + std::to_string(length) + " bytes");
        buffer_.erase(0, skip + 1);
        return data;
    });
}

Identity Instrument::identify() { return parseIdentity(query("*IDN?")); }

// The wait for the answer is bounded by timeout_, so an operation that outlasts it ends in a
// Timeout error and a closed link.
void Instrument::waitComplete() {
    const std::string a = query("*OPC?");
    const auto v = parseNumber(a);
    if (!v || *v != 1)
        throw ScpiError(ScpiError::Kind::Instrument,
                        resource_.text + ": *OPC? answered '" + a + "', not 1");
}

std::vector<std::string> Instrument::drainErrors() {
    std::vector<std::string> errors;
    // An instrument that keeps answering errors is bounded by its queue.
    for (int i = 0; i < 64; ++i) {
        const std::string a = query("SYST:ERR?");
        const auto comma = a.find(',');
        // Without a comma the whole answer is taken as the code, so a bare "0" also ends the loop.
        // An answer whose code is no number is kept as an error.
        const auto code = parseNumber(std::string_view(a).substr(0, comma));
        if (code && *code == 0) return errors;
        errors.push_back(a);
    }
    // Reached after 64 answers without a zero code; the caller gets those 64.
    return errors;
}

}  // namespace tarvex::scpi
