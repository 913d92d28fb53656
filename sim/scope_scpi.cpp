/*
 * Parses SCPI lines and answers them from the scope model. Session::handle() splits a line into
 * units, run() separates header from parameter, and commandOf() looks the header up in a fixed
 * table. run() then acts on the session's source lane and error queue, or calls measurement() and
 * screenshot(), which read the lane afresh through lanes_. Configured errors are added after a
 * command has run, drawing on a count that sessions share through SharedFaults.
 */
#include "scope_scpi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "scope_model.h"

#ifndef TARVEX_SIM_VERSION
// Fallback for builds that define no version; it ends the identity() answer.
#define TARVEX_SIM_VERSION "0.0.0"
#endif

namespace tarvex::sim::scope {

namespace {

// The error queue holds this many; a further error replaces the last with -350.
constexpr std::size_t kQueueSize = 10;

// The cast to unsigned char matters: std::toupper is undefined for negative char values.
std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A mnemonic as SCPI writes it: the capitals are its short form, the whole
// word its long form; either matches, in any case.
bool matches(std::string_view word, std::string_view mnemonic) {
    // "HEIGht" gives the short form "HEIG", so "heig" and "height" match while "HEIGH" does not.
    std::string shortForm;
    for (char c : mnemonic)
        if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))) shortForm += c;
    const std::string w = upper(word);
    return w == shortForm || w == upper(mnemonic);
}

// The path views point at string literals, so they stay valid for the static table's life.
struct Entry {
    std::vector<std::string_view> path;
    bool query;
    Command command;
};

// A command and its query are separate entries told apart by the query flag, as with
// MEASure:SOURce. A header missing in one form is unknown in that form.
const std::vector<Entry>& table() {
    static const std::vector<Entry> t{
        {{"SYSTem", "ERRor"}, true, Command::ErrorQuery},
        {{"SYSTem", "ERRor", "NEXT"}, true, Command::ErrorQuery},
        {{"MEASure", "SOURce"}, false, Command::Source},
        {{"MEASure", "SOURce"}, true, Command::SourceQuery},
        {{"MEASure", "EYE", "HEIGht"}, true, Command::EyeHeight},
        {{"MEASure", "EYE", "WIDTh"}, true, Command::EyeWidth},
        {{"MEASure", "JITTer", "TJ"}, true, Command::Jitter},
        {{"DISPlay", "DATA"}, true, Command::Screenshot},
    };
    return t;
}

bool isMeasurement(Command c) { return c == Command::EyeHeight || c == Command::EyeWidth || c == Command::Jitter; }

// "CHAN<n>" or "CHANnel<n>": the lane n.
std::optional<unsigned> channelOf(std::string_view param) {
    const std::string p = upper(param);
    std::string_view digits;
    // The long form is tested first because it also starts with "CHAN": otherwise "CHANNEL1" would
    // leave "NEL1" and be refused. digits points into p, so p must stay alive.
    if (p.starts_with("CHANNEL")) digits = std::string_view(p).substr(7);
    else if (p.starts_with("CHAN")) digits = std::string_view(p).substr(4);
    else return std::nullopt;
    // Exactly one digit, 0 or 1, which keeps source_ a valid lane; "CHAN2" and "CHAN01" are
    // refused.
    if (digits.size() != 1 || digits[0] < '0' || digits[0] > '1') return std::nullopt;
    return static_cast<unsigned>(digits[0] - '0');
}

}  // namespace

std::optional<Command> commandOf(std::string_view header) {
    header = trim(header);
    if (header.empty()) return std::nullopt;
    // Common commands are compared whole, question mark included, and have no short form.
    if (header.front() == '*') {
        static const std::array<std::pair<std::string_view, Command>, 6> common{{{"*IDN?", Command::Idn},
                                                                                  {"*RST", Command::Reset},
                                                                                  {"*CLS", Command::Clear},
                                                                                  {"*OPC", Command::Complete},
                                                                                  {"*OPC?", Command::CompleteQuery},
                                                                                  {"*WAI", Command::Wait}}};
        const std::string h = upper(header);
        for (const auto& [name, c] : common)
            if (h == name) return c;
        return std::nullopt;
    }
    const bool query = header.back() == '?';
    if (query) header.remove_suffix(1);
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);
    std::vector<std::string_view> words;
    while (true) {
        const auto colon = header.find(':');
        // Without a further colon the count is npos, which takes the rest. A doubled colon yields
        // an empty word, which matches no mnemonic.
        words.push_back(header.substr(0, colon));
        if (colon == std::string_view::npos) break;
        header.remove_prefix(colon + 1);
    }
    for (const auto& e : table()) {
        // Equal lengths are required before the word loop, so e.path[i] stays in range.
        if (e.query != query || e.path.size() != words.size()) continue;
        bool all = true;
        for (std::size_t i = 0; i < words.size() && all; ++i) all = matches(words[i], e.path[i]);
        if (all) return e.command;
    }
    return std::nullopt;
}

// Both tests are needed: "*RST" is known but no query, and "FOO?" ends like a query but is
// unknown.
bool isQueryHeader(std::string_view header) {
    const auto c = commandOf(header);
    return c && trim(header).ends_with('?');
}

std::string identity() { return std::string("Tarvex,SIMSCOPE-4,SIM0001,") + TARVEX_SIM_VERSION; }

Session::Session(LaneSource lanes, SharedFaults& faults) : lanes_(std::move(lanes)), faults_(faults) {
    // An empty or unrecognised header leaves errorAfter_ unset, and run() then applies the fault
    // to the measurement queries.
    if (faults_.knobs.error && !faults_.knobs.error->after.empty()) errorAfter_ = commandOf(faults_.knobs.error->after);
}

// When ten entries wait, the newest is overwritten and this error is lost; the older nine stay
// readable in order.
void Session::queue(int code, const std::string& message) {
    std::string entry = std::to_string(code) + ",\"" + message + "\"";
    if (errors_.size() >= kQueueSize) errors_.back() = "-350,\"Queue overflow\"";
    else errors_.push_back(std::move(entry));
}

// Units run left to right on the same session, so "MEAS:SOUR CHAN1;:MEAS:EYE:HEIG?" measures lane
// 1. Empty units are skipped without an error.
std::string Session::handle(std::string_view line) {
    std::string out;
    // Units separated by ';' (no quoted parameters in this vocabulary).
    while (true) {
        const auto semi = line.find(';');
        const std::string_view unit = trim(line.substr(0, semi));
        if (!unit.empty())
            if (auto answer = run(unit)) out += *answer + "\n";
        if (semi == std::string_view::npos) break;
        line.remove_prefix(semi + 1);
    }
    return out;
}

std::optional<std::string> Session::run(std::string_view unit) {
    const auto space = unit.find_first_of(" \t");
    const std::string_view header = unit.substr(0, space);
    // The npos case is handled apart because substr(npos) would throw.
    const std::string_view param = space == std::string_view::npos ? std::string_view{} : trim(unit.substr(space));
    const auto command = commandOf(header);
    if (!command) {
        queue(-113, "Undefined header");
        return std::nullopt;
    }
    const Command c = *command;
    // The screenshot's parameter is optional and may only be PNG; the source's is required,
    // checked in its case below.
    const bool takesParam = c == Command::Source || c == Command::Screenshot;
    if (!takesParam && !param.empty()) {
        queue(-108, "Parameter not allowed");
        return std::nullopt;
    }

    std::optional<std::string> answer;
    switch (c) {
    case Command::Idn: answer = identity(); break;
    // Resets the lane only; queued errors survive until *CLS, which in turn leaves the lane alone.
    case Command::Reset: source_ = 0; break;
    case Command::Clear: errors_.clear(); break;
    case Command::Complete:
    case Command::Wait: break;  // every command here has finished when it returns
    case Command::CompleteQuery: answer = "1"; break;
    case Command::ErrorQuery:
        if (errors_.empty()) {
            answer = "0,\"No error\"";
        } else {
            // Oldest first, and reading an entry removes it.
            answer = errors_.front();
            errors_.pop_front();
        }
        break;
    case Command::Source:
        if (param.empty()) {
            queue(-109, "Missing parameter");
        } else if (const auto lane = channelOf(param)) {
            source_ = *lane;
        } else {
            queue(-224, "Illegal parameter value");
        }
        break;
    case Command::SourceQuery: answer = "CHAN" + std::to_string(source_); break;
    case Command::EyeHeight:
    case Command::EyeWidth:
    case Command::Jitter: answer = measurement(c); break;
    case Command::Screenshot:
        if (!param.empty() && upper(param) != "PNG") {
            queue(-224, "Illegal parameter value");
            break;
        }
        answer = screenshot();
        break;
    }

    // Runs after the switch, so the injected error comes on top of the normal answer. Units
    // refused above with -113 or -108 have already returned and use up none of the count.
    if (const auto& e = faults_.knobs.error; e && (errorAfter_ ? c == *errorAfter_ : isMeasurement(c))) {
        // Take one from the shared count unless it is unlimited (-1) or spent.
        std::int64_t left = faults_.errorsLeft.load();
        bool take = left < 0;
        // A failed exchange reloads left, so the loop checks again whether any remain. With one
        // left and two sessions competing, one moves it to 0 and the other stops.
        while (!take && left > 0 && !(take = faults_.errorsLeft.compare_exchange_weak(left, left - 1))) {
        }
        if (take) queue(e->code, e->message);
    }
    return answer;
}

// The lane is read at each call, so a preset change shows in the next query.
std::string Session::measurement(Command c) {
    const auto eye = measure(source_, lanes_(source_));
    if (!eye) return kNoMeasurement;
    switch (c) {
    case Command::EyeHeight: return formatFigure(eye->heightMv);
    case Command::EyeWidth: return formatFigure(eye->widthUi);
    default: return formatFigure(eye->jitterPs);
    }
}

std::string Session::screenshot() {
    const auto png = eyePng(source_, measure(source_, lanes_(source_)), 640, 400,
                            static_cast<std::size_t>(faults_.knobs.screenshotMinBytes));
    // The declared length may lie (a test knob); the bytes sent are the image.
    const std::int64_t declared =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(png.size()) + faults_.knobs.blockLengthLie, 0, 999999999);
    // The block header is '#', the number of length digits, then the length: 51234 bytes give
    // "#551234". The cap of 999999999 keeps the digit count to a single digit.
    const std::string len = std::to_string(declared);
    std::string block = "#" + std::to_string(len.size()) + len;
    block.append(reinterpret_cast<const char*>(png.data()), png.size());
    return block;
}

}  // namespace tarvex::sim::scope
