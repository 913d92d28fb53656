#include "location.h"

#include <cstdlib>
#include <regex>

#include "user_folders.h"

namespace tarvex::store {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool isUrl(const std::string& s) {
    return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

// "postgresql://user:secret@host" -> the span of "secret" (after the
// scheme, before the last '@' of the authority).
std::optional<std::pair<std::size_t, std::size_t>> urlPassword(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const auto at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start) return std::nullopt;
    const auto colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return std::nullopt;
    return std::make_pair(colon, at);  // ':' .. '@'
}

// password=VALUE in a URL's query or a key=value string.
const std::regex& passwordParameter() {
    static const std::regex re(R"((^|[?&\s])password\s*=\s*('([^'\\]|\\.)*'|[^&\s]*))",
                               std::regex::icase);
    return re;
}

}  // namespace

std::string Location::shown() const {
    return kind == Kind::Postgres ? withoutPassword(target) : target;
}

std::string Location::scrubbed(std::string text) const {
    if (kind != Kind::Postgres) return text;
    const std::string secret = passwordOf(target);
    if (secret.empty()) return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string defaultSqlitePath() {
    const auto folder = userDataFolder();
    return folder.empty() ? std::string() : (folder / "results.sqlite").string();
}

Location locationFrom(const std::string& text) {
    if (text.empty()) return {Location::Kind::Sqlite, defaultSqlitePath()};
    if (text == "off") return {Location::Kind::Off, {}};
    if (isUrl(text)) return {Location::Kind::Postgres, text};
    if (text.rfind("sqlite:", 0) == 0) return {Location::Kind::Sqlite, text.substr(7)};
    return {Location::Kind::Sqlite, text};
}

Location locationFromEnvironment() { return locationFrom(env("TARVEX_STORE")); }

bool writingWanted() {
    const std::string store = env("TARVEX_STORE");
    if (store == "off") return false;
    return !store.empty() || !env("TARVEX_RESULTS").empty();
}

std::string withoutPassword(const std::string& url) {
    std::string out = url;
    if (const auto span = urlPassword(out)) out.erase(span->first, span->second - span->first);
    out = std::regex_replace(out, passwordParameter(), "$1");
    // The separators the removed parameter leaves.
    for (const auto& [from, to] : {std::pair{"?&", "?"}, std::pair{"&&", "&"}})
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from))
            out.replace(at, 2, to);
    while (!out.empty() && (out.back() == '&' || out.back() == '?' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string passwordOf(const std::string& url) {
    if (const auto span = urlPassword(url)) return url.substr(span->first + 1, span->second - span->first - 1);
    std::smatch m;
    if (std::regex_search(url, m, passwordParameter())) {
        std::string v = m[2].str();
        if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

}  // namespace tarvex::store
