/*
 * Turns text into values: a resource string into a Resource, an *IDN? answer into an Identity and
 * a measurement's answer into a double. Blanks around the input are trimmed first. Bad input gives
 * an empty optional or empty fields, not a ScpiError.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "scpi.h"

namespace tarvex::scpi {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Gives at least one part, even for empty text, so front() and back() are valid on the result.
// Neighbouring separators give an empty part. The parts are views into s, and sep must not be
// empty.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + sep.size());
    }
}

}  // namespace

std::optional<Resource> parseResource(std::string_view text, std::string& error) {
    const std::string shape =
        "expected TCPIP::host::port::SOCKET (raw socket) or TCPIP::host[::inst0]::INSTR (VXI-11)";
    const auto parts = split(trim(text), "::");
    const std::string board = upper(parts.front());
    // The prefix test must precede the digit test, which starts at the sixth character: "tcpip0"
    // passes, "TCPIPX" does not.
    if (parts.size() < 3 || board.rfind("TCPIP", 0) != 0 ||
        !std::all_of(board.begin() + 5, board.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        error = "'" + std::string(text) + "': " + shape;
        return std::nullopt;
    }
    Resource r;
    r.text = std::string(trim(text));
    r.host = std::string(parts[1]);
    if (r.host.empty()) {
        error = "'" + std::string(text) + "': no host";
        return std::nullopt;
    }
    const std::string cls = upper(parts.back());
    if (cls == "SOCKET" && parts.size() == 4) {
        r.kind = Resource::Kind::Socket;
        const auto p = parts[2];
        int port = 0;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
        // from_chars stops at the first character that does not fit, so "5025x" would read as 5025
        // without the check on end.
        if (ec != std::errc{} || end != p.data() + p.size() || port < 1 || port > 65535) {
            error = "'" + std::string(text) + "': the port '" + std::string(p) +
                    "' is no number 1 to 65535";
            return std::nullopt;
        }
        r.port = port;
        return r;
    }
    if (cls == "INSTR" && (parts.size() == 3 || parts.size() == 4)) {
        r.kind = Resource::Kind::Vxi11;
        // Three parts leave the default device name in place. "TCPIP::host::::INSTR" has an empty
        // third part and is refused below.
        if (parts.size() == 4) r.device = std::string(parts[2]);
        if (r.device.empty()) {
            error = "'" + std::string(text) + "': an empty device name";
            return std::nullopt;
        }
        return r;
    }
    // Reached for an unknown class and for a known one with the wrong number of parts, such as
    // "TCPIP::host::SOCKET".
    error = "'" + std::string(text) + "': " + shape;
    return std::nullopt;
}

Identity parseIdentity(std::string_view answer) {
    Identity id;
    id.raw = std::string(trim(answer));
    std::string* fields[] = {&id.maker, &id.model, &id.serial, &id.firmware};
    // rest is a view into id.raw, so raw must not change while the fields are filled.
    std::string_view rest = id.raw;
    for (std::size_t i = 0; i < 4 && !rest.empty(); ++i) {
        // The firmware takes whatever follows the third comma.
        const auto comma = i < 3 ? rest.find(',') : std::string_view::npos;
        *fields[i] = std::string(trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return id;
}

std::optional<double> parseNumber(std::string_view answer) {
    std::string_view s = trim(answer);
    // from_chars takes no leading '+', which instruments often send, as in "+1.234E-03".
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be the number: "42 V" stops at the blank and gives none.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace tarvex::scpi
