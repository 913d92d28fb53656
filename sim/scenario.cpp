/*
 * Turns JSON text into a bench scenario by laying it over the built-in defaults, so a document
 * needs to give just what differs. parseScenario() hands the sections it finds to their readers,
 * which take keys through Obj, convert them with the checking as...() functions and write into the
 * one Scenario. A problem is thrown as Bad with its path inside the document and leaves as a
 * ScenarioError that also names the file, so a caller gets a complete scenario or none. Once
 * loaded, linkConfiguration() and receiverOf() combine the stored settings into the values a
 * device reports.
 */
#include "scenario.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "scope_scpi.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::sim {

namespace {

using json = nlohmann::json;

// Thrown while walking the document; the caller adds the file name.
struct Bad {
    // Path to the offending value, with list positions as numbers, such as "/phy/lock/1".
    std::string place;
    std::string reason;
};

// Walks one JSON object, refusing keys nobody asked for so that a typo in a
// scenario is an error rather than a silently ignored setting.
class Obj {
public:
    // Keeps a reference to the JSON, which must therefore outlive this object. The type check
    // comes first, so later code can look up and iterate keys without testing again.
    Obj(const json& j, std::string place) : j_(j), place_(std::move(place)) {
        if (!j_.is_object()) throw Bad{where(), "expected an object"};
    }

    // The top level has an empty place, which makes its children "/phy" rather than "//phy";
    // where() turns the empty place into "/" for messages.
    std::string at(const std::string& key) const { return place_ + "/" + key; }
    std::string where() const { return place_.empty() ? "/" : place_; }

    // Marks the key as known even when it is absent. An explicit JSON null still gives a non-null
    // pointer, so readers that treat null as "not given" test is_null() themselves. The pointer
    // leads into the document and is not owned.
    const json* get(const std::string& key) {
        known_.insert(key);
        auto it = j_.find(key);
        if (it == j_.end()) return nullptr;
        return &*it;
    }

    // Has to run after the last get(), because a key not asked for by then is refused. It stops at
    // the first such key.
    void finish() const {
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!known_.count(it.key())) throw Bad{at(it.key()), "unknown key"};
    }

private:
    const json& j_;
    std::string place_;
    std::set<std::string> known_;
};

bool asBool(const json& j, const std::string& place) {
    if (!j.is_boolean()) throw Bad{place, "expected true or false"};
    return j.get<bool>();
}

double asNumber(const json& j, const std::string& place, double lo, double hi) {
    if (!j.is_number()) throw Bad{place, "expected a number"};
    const double v = j.get<double>();
    // Written as a negated range test so that a NaN, which fails both comparisons, would be
    // refused as well.
    if (!(v >= lo && v <= hi)) {
        std::ostringstream os;
        os << "expected a number from " << lo << " to " << hi;
        throw Bad{place, os.str()};
    }
    return v;
}

// 64 bits whatever the platform's long: seeds and byte counts exceed 32.
std::int64_t asInt(const json& j, const std::string& place, std::int64_t lo, std::int64_t hi) {
    // A number written with a fraction or exponent is a float to the JSON library, so 5.0 is
    // refused here although its value is whole.
    if (!j.is_number_integer()) {
        std::ostringstream os;
        os << "expected an integer " << lo << " to " << hi;
        throw Bad{place, os.str()};
    }
    const std::int64_t v = j.get<std::int64_t>();
    if (v < lo || v > hi) {
        std::ostringstream os;
        os << "expected an integer " << lo << " to " << hi;
        throw Bad{place, os.str()};
    }
    return v;
}

std::string asString(const json& j, const std::string& place) {
    if (!j.is_string()) throw Bad{place, "expected a string"};
    return j.get<std::string>();
}

// Register values: "0x..." hex strings (up to 128 bits) or plain integers.
RegValue asValue(const json& j, const std::string& place, unsigned maxBits = 128) {
    // A plain integer goes through 64 bits, so wider values have to be written as hex strings. The
    // first test takes what the parser stores as unsigned, the second a non-negative number held
    // as signed. The result is then checked against maxBits, whichever form it came from.
    RegValue v = 0;
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<long long>() >= 0)) {
        v = j.get<unsigned long long>();
    } else if (j.is_string()) {
        const auto s = j.get<std::string>();
        // A bare "0x" has size 2 and is refused here, so at least one digit follows the prefix.
        if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
            throw Bad{place, "expected a hex string \"0x...\""};
        // Counts digits, leading zeros included, so 33 digits are refused even where the value
        // would fit. This keeps the loop below from shifting bits out at the top.
        if (s.size() - 2 > 32) throw Bad{place, "value wider than 128 bits"};
        for (std::size_t i = 2; i < s.size(); ++i) {
            const char c = s[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else throw Bad{place, "expected a hex string \"0x...\""};
            // Each digit moves the earlier ones up by four bits: "0x1f" gives 1, then 1 * 16 + 15
            // = 31.
            v = (v << 4) | d;
        }
    } else {
        throw Bad{place, "expected a hex string \"0x...\" or a non-negative integer"};
    }
    // With maxBits 32, 0xFFFFFFFF shifts to 0 and passes while 0x100000000 shifts to 1 and is
    // refused. At 128 the test is skipped, as shifting a built-in integer by its full width is
    // undefined; the digit limit already bounds that case.
    if (maxBits < 128 && (v >> maxBits) != 0) {
        throw Bad{place, "value wider than " + std::to_string(maxBits) + " bits"};
    }
    return v;
}

// The list holds lane numbers, not flags: [1] gives {false, true}, [] gives neither lane, and a
// repeated number changes nothing.
std::array<bool, 2> asLanes(const json& j, const std::string& place) {
    if (!j.is_array()) throw Bad{place, "expected a list of lanes (0, 1)"};
    std::array<bool, 2> lanes{false, false};
    for (std::size_t i = 0; i < j.size(); ++i)
        lanes[asInt(j[i], place + "/" + std::to_string(i), 0, 1)] = true;
    return lanes;
}

// "0", 0, "ERR ", "!CMD", "never", four characters, or "0x..." hex.
std::optional<std::uint32_t> asCode(const json& j, const std::string& place) {
    if (j.is_number_integer()) return static_cast<std::uint32_t>(asInt(j, place, 0, 0xFFFFFFFFL));
    if (!j.is_string()) throw Bad{place, "expected a completion code"};
    const auto s = j.get<std::string>();
    // An empty result stands for an operation that never completes, which is different from code
    // 0.
    if (s == "never") return std::nullopt;
    if (s == "0") return 0u;
    // Hex has to be tried before the four-character form: "0x1F" is also four characters long, and
    // this order makes it 31 rather than an opcode. A string such as "0xZZ" is refused by
    // asValue() and does not fall through.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return static_cast<std::uint32_t>(asValue(j, place, 32));
    if (s.size() == 4) return sb::opcodeValue(s);
    throw Bad{place, "expected 0, \"never\", four characters or \"0x...\""};
}

void readAdapters(const json& j, const std::string& place, Scenario& sc) {
    if (!j.is_array()) throw Bad{place, "expected a list of adapters"};
    // A list given in the document replaces the default adapters instead of adding to them, so an
    // empty list leaves none.
    sc.adapters.clear();
    int sidebands = 0;
    std::set<std::string> sockets;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const auto p = place + "/" + std::to_string(i);
        Obj o(j[i], p);
        AdapterConfig a;
        const json* d = o.get("description");
        if (!d) throw Bad{p, "missing \"description\""};
        a.description = asString(*d, o.at("description"));
        if (a.description.find_first_of("\t\n\r") != std::string::npos)
            throw Bad{o.at("description"), "tabs and line ends are not allowed"};
        const json* s = o.get("socket");
        if (!s) throw Bad{p, "missing \"socket\""};
        a.socket = asString(*s, o.at("socket"));
        // The name becomes a file inside the bench directory, so a slash, "." or ".." would point
        // elsewhere. The two fixed names are reserved.
        if (a.socket.empty() || a.socket.find('/') != std::string::npos || a.socket == "." ||
            a.socket == ".." || a.socket == "adapters" || a.socket == "fixture.sock" ||
            a.socket.find_first_of("\t\n\r") != std::string::npos)
            throw Bad{o.at("socket"), "expected a plain file name other than \"adapters\" and \"fixture.sock\""};
        // insert() reports false for a name already in the set; two adapters cannot share one
        // socket file.
        if (!sockets.insert(a.socket).second) throw Bad{o.at("socket"), "socket name used twice"};
        // Without a role the adapter stays silent, the default of AdapterConfig::sideband.
        if (const json* r = o.get("role")) {
            const auto role = asString(*r, o.at("role"));
            if (role == "sideband") a.sideband = true;
            else if (role != "silent") throw Bad{o.at("role"), "expected \"sideband\" or \"silent\""};
        }
        // The counter rises just for sideband adapters, so the second one is refused and any
        // number of silent ones is allowed. Having no sideband adapter at all is accepted.
        if (a.sideband && ++sidebands > 1) throw Bad{o.at("role"), "only one adapter can carry the sideband"};
        o.finish();
        sc.adapters.push_back(a);
    }
}

void readFixture(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    if (auto* v = o.get("cable")) sc.fixture.cable = asBool(*v, o.at("cable"));
    if (auto* v = o.get("mux")) sc.fixture.mux = asBool(*v, o.at("mux"));
    if (auto* v = o.get("mode")) {
        const auto m = asString(*v, o.at("mode"));
        if (m == "tbt3") sc.fixture.tbt3Mode = true;
        else if (m == "usb4") sc.fixture.tbt3Mode = false;
        else throw Bad{o.at("mode"), "expected \"usb4\" or \"tbt3\""};
    }
    if (auto* v = o.get("fail")) {
        // Building the Obj first refuses anything but an object before the loop walks its entries.
        // The names are free; just the numbers are checked, 0 to 255.
        Obj f(*v, o.at("fail"));
        for (auto it = v->begin(); it != v->end(); ++it) {
            f.get(it.key());
            sc.fixture.fail[it.key()] = static_cast<int>(asInt(it.value(), f.at(it.key()), 0, 255));
        }
    }
    o.finish();
}

void readDut(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    auto& d = sc.dut;
    if (auto* v = o.get("vendor_id")) d.vendorId = asValue(*v, o.at("vendor_id"), 32);
    if (auto* v = o.get("device_id")) d.deviceId = asValue(*v, o.at("device_id"), 32);
    if (auto* v = o.get("retimers")) d.retimers = static_cast<unsigned>(asInt(*v, o.at("retimers"), 0, 15));
    if (auto* v = o.get("lanes")) d.lanes = asLanes(*v, o.at("lanes"));
    if (auto* v = o.get("gen3")) d.gen3 = asBool(*v, o.at("gen3"));
    if (auto* v = o.get("tbt3")) d.tbt3 = asBool(*v, o.at("tbt3"));
    // A null leaves the option empty, and linkConfiguration() then derives the register from the
    // lane, gen3 and tbt3 settings. A given value replaces that result entirely.
    if (auto* v = o.get("link_config"); v && !v->is_null()) d.linkConfig = asValue(*v, o.at("link_config"), 32);
    if (auto* v = o.get("phy_ops")) d.phyOps = asBool(*v, o.at("phy_ops"));
    o.finish();
}

void readLink(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    // Times are in milliseconds and the upper limit of 3.6e6 is one hour. The duration may be 0,
    // but the interval below starts at 1 so that it cannot be zero.
    if (auto* v = o.get("broadcast_for_ms")) sc.link.broadcastForMs = asNumber(*v, o.at("broadcast_for_ms"), 0, 3.6e6);
    if (auto* v = o.get("broadcast_every_ms"))
        sc.link.broadcastEveryMs = asNumber(*v, o.at("broadcast_every_ms"), 1, 3.6e6);
    if (auto* v = o.get("answer_broadcasts")) sc.link.answerBroadcasts = asBool(*v, o.at("answer_broadcasts"));
    o.finish();
}

// Rules are appended in document order, which matters because the first rule that matches an
// operation decides.
void readOperations(const json& j, const std::string& place, Scenario& sc) {
    if (!j.is_array()) throw Bad{place, "expected a list of rules"};
    for (std::size_t i = 0; i < j.size(); ++i) {
        const auto p = place + "/" + std::to_string(i);
        Obj o(j[i], p);
        OpRule r;
        // An OpRule starts with no code, meaning it never completes. A rule that leaves "code" out
        // should complete with 0, so that is set before the keys are read; "never" below empties
        // it again.
        r.code = 0u;
        const json* op = o.get("opcode");
        if (!op) throw Bad{p, "missing \"opcode\""};
        const auto name = asString(*op, o.at("opcode"));
        if (name.size() != 4) throw Bad{o.at("opcode"), "expected four characters"};
        r.opcode = sb::opcodeValue(name);
        if (auto* v = o.get("target")) {
            r.target = asString(*v, o.at("target"));
            bool ok = r.target == "any" || r.target == "router" || r.target == "retimer";
            // The order of the tests protects std::stoi: the size test excludes an empty number,
            // the digit test excludes other text, and the limit of two digits rules out overflow.
            // "retimer15" passes, "retimer16" fails on range and "retimer123" on length.
            if (!ok && r.target.rfind("retimer", 0) == 0 && r.target.size() > 7) {
                const auto num = r.target.substr(7);
                ok = num.find_first_not_of("0123456789") == std::string::npos && num.size() <= 2 &&
                     std::stoi(num) >= 1 && std::stoi(num) <= 15;
            }
            if (!ok) throw Bad{o.at("target"), "expected \"any\", \"router\", \"retimer\" or \"retimer1\" to \"retimer15\""};
        }
        if (auto* v = o.get("code")) r.code = asCode(*v, o.at("code"));
        if (auto* v = o.get("delay_ms")) r.delayMs = asNumber(*v, o.at("delay_ms"), 0, 3.6e6);
        if (auto* v = o.get("metadata")) r.metadata = asValue(*v, o.at("metadata"));
        if (auto* v = o.get("data")) r.data = asValue(*v, o.at("data"));
        // The limit of 2^30 fits in the long this is stored in, even where long has 32 bits.
        if (auto* v = o.get("times")) r.times = asInt(*v, o.at("times"), 0, std::int64_t{1} << 30);
        o.finish();
        sc.operations.push_back(r);
    }
}

void readTxffe(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    auto& t = sc.txffe;
    if (auto* v = o.get("requests")) {
        if (!v->is_array()) throw Bad{o.at("requests"), "expected a list of presets"};
        // The given presets form the whole list, in the order written.
        t.requests.clear();
        for (std::size_t i = 0; i < v->size(); ++i)
            t.requests.push_back(static_cast<unsigned>(asInt((*v)[i], o.at("requests") + "/" + std::to_string(i), 0, 15)));
    }
    if (auto* v = o.get("request_lanes")) t.requestLanes = asLanes(*v, o.at("request_lanes"));
    if (auto* v = o.get("lock_lanes")) t.lockLanes = asLanes(*v, o.at("lock_lanes"));
    if (auto* v = o.get("lane_swap")) t.laneSwap = asBool(*v, o.at("lane_swap"));
    // Null leaves this unset, which stays distinguishable from [], an explicit choice of no lanes.
    if (auto* v = o.get("bert_lanes"); v && !v->is_null()) t.bertLanes = asLanes(*v, o.at("bert_lanes"));
    if (auto* v = o.get("answer_requests")) t.answerRequests = asBool(*v, o.at("answer_requests"));
    if (auto* v = o.get("tx_preset")) t.txPreset = static_cast<unsigned>(asInt(*v, o.at("tx_preset"), 0, 15));
    if (auto* v = o.get("poll_every_ms")) t.pollEveryMs = asNumber(*v, o.at("poll_every_ms"), 1, 10000);
    o.finish();
}

void readBer(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    auto& b = sc.ber;
    if (auto* v = o.get("errors")) b.errors = asValue(*v, o.at("errors"), 32);
    if (auto* v = o.get("burst_resets")) b.burstResets = asValue(*v, o.at("burst_resets"), 16);
    if (auto* v = o.get("units_per_second"); v && !v->is_null())
        b.unitsPerSecond = asNumber(*v, o.at("units_per_second"), 0, 1e12);
    if (auto* v = o.get("sw_errors")) {
        // Both counters must be given, in contrast to the lane lists, where leaving out a lane
        // number means false.
        if (!v->is_array() || v->size() != 2) throw Bad{o.at("sw_errors"), "expected two counters [lane 0, lane 1]"};
        for (std::size_t i = 0; i < 2; ++i)
            b.swErrors[i] = static_cast<unsigned>(asInt((*v)[i], o.at("sw_errors") + "/" + std::to_string(i), 0, 15));
    }
    o.finish();
}

void readPhy(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    if (auto* v = o.get("registers")) {
        Obj r(*v, o.at("registers"));
        for (auto it = v->begin(); it != v->end(); ++it) {
            r.get(it.key());
            // JSON keys are strings, so the key is wrapped as a JSON value to reuse the hex
            // parser: "0x1000" is address 4096, while "4096" is refused. Two spellings of one
            // address, such as "0x10" and "0x010", reach the same entry, and the later one in key
            // order stays.
            const auto addr = static_cast<std::uint32_t>(asValue(json(it.key()), r.at(it.key()), 32));
            sc.phy.registers[addr] = static_cast<std::uint32_t>(asValue(it.value(), r.at(it.key()), 32));
        }
    }
    if (auto* v = o.get("lock")) {
        if (!v->is_array() || v->size() != 2) throw Bad{o.at("lock"), "expected two states [lane 0, lane 1]"};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto p = o.at("lock") + "/" + std::to_string(i);
            const auto s = asString((*v)[i], p);
            // States are stored as they are read, so a bad second entry leaves the first already
            // changed. That does no harm because parseScenario() drops the whole scenario when a
            // reader throws.
            if (s == "locked") sc.phy.lock[i] = PhyLock::Locked;
            else if (s == "failed") sc.phy.lock[i] = PhyLock::Failed;
            else if (s == "none") sc.phy.lock[i] = PhyLock::None;
            else if (s == "lost") sc.phy.lock[i] = PhyLock::Lost;
            else throw Bad{p, "expected \"locked\", \"failed\", \"none\" or \"lost\""};
        }
    }
    if (auto* v = o.get("lost_after")) sc.phy.lostAfter = asInt(*v, o.at("lost_after"), 0, 1000000);
    o.finish();
}

void readFaults(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    auto& f = sc.faults;
    if (auto* v = o.get("drop")) f.drop = asNumber(*v, o.at("drop"), 0, 1);
    if (auto* v = o.get("corrupt")) f.corrupt = asNumber(*v, o.at("corrupt"), 0, 1);
    if (auto* v = o.get("late_ms")) f.lateMs = asNumber(*v, o.at("late_ms"), 0, 60000);
    // Unset means there is no such limit, which differs from 0; null keeps it unset.
    if (auto* v = o.get("silent_after"); v && !v->is_null())
        f.silentAfter = static_cast<std::uint64_t>(asInt(*v, o.at("silent_after"), 0, std::int64_t{1} << 40));
    // The upper limits of 2^40 and 2^62 stay within the signed 64 bits asInt() works in, so the
    // casts to unsigned lose nothing.
    if (auto* v = o.get("seed")) f.seed = static_cast<std::uint64_t>(asInt(*v, o.at("seed"), 0, std::int64_t{1} << 62));
    o.finish();
}

void readScope(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    auto& s = sc.scope;
    if (auto* v = o.get("delay_ms")) s.delayMs = asNumber(*v, o.at("delay_ms"), 0, 600000);
    if (auto* v = o.get("drop_after"); v && !v->is_null())
        s.dropAfter = static_cast<std::uint64_t>(asInt(*v, o.at("drop_after"), 0, std::int64_t{1} << 40));
    // An empty object is enough to switch the error on with the defaults of
    // Scenario::Scope::Error. Null or a missing key means no error.
    if (auto* v = o.get("error"); v && !v->is_null()) {
        Obj e(*v, o.at("error"));
        Scenario::Scope::Error err;
        if (auto* a = e.get("after")) {
            err.after = asString(*a, e.at("after"));
            // The check runs just when "after" is given. Leaving it out keeps the empty string,
            // which has its own meaning of every measurement query.
            if (!scope::isQueryHeader(err.after)) throw Bad{e.at("after"), "expected a query the scope knows"};
        }
        if (auto* c = e.get("code")) err.code = static_cast<int>(asInt(*c, e.at("code"), -32768, 32767));
        if (auto* m = e.get("message")) {
            err.message = asString(*m, e.at("message"));
            if (err.message.find_first_of("\"\r\n") != std::string::npos)
                throw Bad{e.at("message"), "expected text without quotes or line breaks"};
        }
        // Null and a missing key both mean unlimited, while 0 is a real count of no times.
        if (auto* t = e.get("times"); t && !t->is_null()) err.times = asInt(*t, e.at("times"), 0, std::int64_t{1} << 40);
        e.finish();
        s.error = err;
    }
    // Signed on purpose: a negative value makes the declared length shorter than it would be, a
    // positive one longer.
    if (auto* v = o.get("block_length_lie"))
        s.blockLengthLie = asInt(*v, o.at("block_length_lie"), -999999999, 999999999);
    // 64 << 20 is 67108864 bytes, or 64 MiB.
    if (auto* v = o.get("screenshot_min_bytes"))
        s.screenshotMinBytes = static_cast<std::uint64_t>(asInt(*v, o.at("screenshot_min_bytes"), 0, 64 << 20));
    o.finish();
}

// The receiver settings of a "margining" block or of one of its targets.
void readReceiver(Obj& o, ReceiverPatch& r) {
    if (auto* v = o.get("capabilities")) r.capabilities = asValue(*v, o.at("capabilities"), 64);
    if (auto* v = o.get("eye")) {
        const auto place = o.at("eye");
        if (!v->is_array() || v->size() != 2)
            throw Bad{place, "expected two lanes [lane 0, lane 1]"};
        for (std::size_t lane = 0; lane < 2; ++lane) {
            Obj e((*v)[lane], place + "/" + std::to_string(lane));
            auto& eye = r.eye[lane];
            // Pairs each key with the field it fills. All four keys are asked for whether present
            // or not, so e.finish() accepts any subset; an eye with just "high" leaves the other
            // three sides to the layer below.
            for (auto [key, side] : {std::pair{"high", &eye.high}, std::pair{"low", &eye.low},
                                     std::pair{"right", &eye.right}, std::pair{"left", &eye.left}})
                if (auto* m = e.get(key))
                    *side = static_cast<unsigned>(asInt(*m, e.at(key), 0, 127));
            e.finish();
        }
    }
    if (auto* v = o.get("fail_lanes")) r.failLanes = asLanes(*v, o.at("fail_lanes"));
    if (auto* v = o.get("dead_lanes")) r.deadLanes = asLanes(*v, o.at("dead_lanes"));
    if (auto* v = o.get("hw_margins")) {
        // The flag records that the key was present. With null the flag is set and the value stays
        // empty, so applying the patch clears a value set by an earlier layer.
        r.hwMarginsSet = true;
        if (!v->is_null())
            r.hwMargins = static_cast<std::uint32_t>(asValue(*v, o.at("hw_margins"), 32));
    }
}

// Target names are map keys that receiverOf() looks up by exact text, so a leading zero is
// refused: "retimer01" would never equal "retimer1". The size limits leave one or two digits,
// which keeps std::stoi from overflowing.
bool isTargetName(const std::string& name) {
    if (name == "router" || name == "retimer") return true;
    if (name.rfind("retimer", 0) != 0 || name.size() < 8 || name.size() > 9) return false;
    const auto num = name.substr(7);
    if (num.find_first_not_of("0123456789") != std::string::npos || num[0] == '0') return false;
    const int i = std::stoi(num);
    return i >= 1 && i <= 15;
}

// Settings outside "targets" change the shared receiver, those inside become patches over it. The
// built-in retimer eye would hide a shared one: with "eye" high 25 on lane 0 and no targets,
// retimer1 reads 25 because that built-in eye is cleared, where it would otherwise read 16.
void readMargining(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    ReceiverPatch base;
    readReceiver(o, base);
    base.applyTo(sc.margining.receiver);
    // An eye given for every device replaces the retimers' default one too.
    if (o.get("eye")) sc.margining.targets["retimer"].eye = {};
    // Targets are read after the clearing above; the other way round, an eye given for "retimer"
    // in the document would be wiped.
    if (auto* v = o.get("targets")) {
        Obj t(*v, o.at("targets"));
        for (auto it = v->begin(); it != v->end(); ++it) {
            t.get(it.key());
            if (!isTargetName(it.key()))
                throw Bad{t.at(it.key()),
                          "expected \"router\", \"retimer\" or \"retimer1\" to \"retimer15\""};
            Obj r(it.value(), t.at(it.key()));
            // The "retimer" entry already exists from the defaults, so sides left out keep their
            // built-in values unless a shared eye cleared them. Other names start from an empty
            // patch. The name check comes first because this lookup creates the entry.
            readReceiver(r, sc.margining.targets[it.key()]);
            r.finish();
        }
    }
    o.finish();
}

void readLog(const json& j, const std::string& place, Scenario& sc) {
    Obj o(j, place);
    if (auto* v = o.get("polls")) sc.logPolls = asBool(*v, o.at("polls"));
    o.finish();
}

std::string lineColumn(const std::string& text, std::size_t byte) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < text.size() && i + 1 < byte; ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

}  // namespace

RegValue Scenario::linkConfiguration() const {
    if (dut.linkConfig) return *dut.linkConfig;
    using namespace sb::linkcfg;
    // The 1 is a RegValue so that the shift happens in the register's type rather than in int.
    auto bit = [](unsigned n) { return RegValue{1} << n; };
    RegValue v = 0;
    // Enabled and requested are set together, so a lane that has just one of them can be described
    // only through link_config.
    if (dut.lanes[0]) v |= bit(kLane0Enabled) | bit(kLane0Requested);
    if (dut.lanes[1]) v |= bit(kLane1Enabled) | bit(kLane1Requested);
    if (dut.gen3) v |= bit(kGen3);
    v |= bit(kUsb4Sideband);
    if (dut.tbt3) v |= bit(kTbt3);
    return v;
}

// Lays the given settings over a receiver and leaves the rest. Eye sides merge one by one: a patch
// of high 25 over 20, 18, 10, 9 gives 25, 18, 10, 9. Lane sets are replaced as a whole, so [1]
// over lane 0 leaves lane 1 alone set.
void ReceiverPatch::applyTo(Receiver& r) const {
    if (capabilities) r.capabilities = *capabilities;
    for (std::size_t lane = 0; lane < 2; ++lane) {
        const auto& p = eye[lane];
        auto& e = r.eye[lane];
        e.high = p.high.value_or(e.high);
        e.low = p.low.value_or(e.low);
        e.right = p.right.value_or(e.right);
        e.left = p.left.value_or(e.left);
    }
    if (failLanes) r.failLanes = *failLanes;
    if (deadLanes) r.deadLanes = *deadLanes;
    if (hwMarginsSet) r.hwMargins = hwMargins;
}

Receiver Scenario::receiverOf(const std::string& device) const {
    // Works on a copy, so asking for one device does not change what another gets.
    Receiver r = margining.receiver;
    auto apply = [&](const std::string& name) {
        if (auto it = margining.targets.find(name); it != margining.targets.end())
            it->second.applyTo(r);
    };
    // The general entry goes first so that the device's own entry wins. With the defaults plus a
    // low of 5 for retimer1 on lane 0, the eye goes from 20, 18, 10, 9 to 16, 13, 8, 6 and then
    // 16, 5, 8, 6; the router stays at the first set. Names without an entry are skipped.
    if (device != "router") apply("retimer");
    apply(device);
    return r;
}

Scenario defaultScenario() {
    Scenario sc;
    sc.adapters = {{"Dual RS232-HS A", "adapter-a.sock", false},
                   {"Dual RS232-HS B", "adapter-b.sock", true}};
    // A healthy receiver: both HW and SW mode, two lanes at once, both
    // voltage and time margins independently, 32 (optional range 64) voltage
    // steps, 16 time steps, BER contours 1e-12 to 1e-4; an eye inside those
    // steps, a little wider on lane 1; every side of it different, and the
    // retimers' eye narrower than the router's, so a scan that mixes up a
    // lane, a side or a device shows it.
    using namespace sb::margin;
    sc.margining.receiver.capabilities =
        kMode.put(3) | kTwoLane.put(1) | kIndependentHighLow.put(2) | kTimeMargining.put(1) |
        kVoltageSteps.put(32) | kMaxVoltageOffset.put(20) | kOptionalRange.put(1) |
        kOptionalVoltageSteps.put(64) | kOptionalMaxVoltageOffset.put(100) |
        kIndependentLeftRight.put(2) | kTimeSteps.put(16) | kMaxTimeOffset.put(20) |
        kMinBerContour.put(0) | kMaxBerContour.put(16);
    // The values follow the field order of Eye: high, low, right, left.
    sc.margining.receiver.eye = {Eye{20, 18, 10, 9}, Eye{21, 19, 11, 10}};
    // This patch holds just an eye, so retimers share the capabilities set above.
    auto& retimerEye = sc.margining.targets["retimer"].eye;
    retimerEye[0] = {.high = 16, .low = 13, .right = 8, .left = 6};
    retimerEye[1] = {.high = 14, .low = 17, .right = 7, .left = 5};
    return sc;
}

Scenario parseScenario(const std::string& text, const std::string& name) {
    json doc;
    // json::parse_error derives from json::exception, so its handler has to stand first; in the
    // other order the line and column would never be reported.
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] parse error at ...: " prefix.
        if (auto pos = what.find(": syntax error"); pos != std::string::npos) what = what.substr(pos + 2);
        throw ScenarioError(name + ": " + lineColumn(text, e.byte) + ": " + what);
    } catch (const json::exception& e) {
        // Well-formed but not representable, such as a number too large.
        std::string what = e.what();
        // Cuts the library's bracketed exception tag and keeps the text after it.
        if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
        throw ScenarioError(name + ": " + what);
    }
    // The sections below overwrite parts of this, and a section that is absent keeps its defaults.
    // An empty object therefore gives the default scenario.
    Scenario sc = defaultScenario();
    try {
        Obj top(doc, "");
        // Sections are read in this table's order, not the document's. As each reader writes to
        // its own part of the scenario, the order decides just which of several errors is
        // reported. A new section needs an entry here, or top.finish() refuses its key.
        const std::vector<
            std::pair<const char*, std::function<void(const json&, const std::string&, Scenario&)>>>
            sections = {{"adapters", readAdapters},
                        {"fixture", readFixture},
                        {"dut", readDut},
                        {"link", readLink},
                        {"operations", readOperations},
                        {"txffe", readTxffe},
                        {"ber", readBer},
                        {"phy", readPhy},
                        {"faults", readFaults},
                        {"margining", readMargining},
                        {"log", readLog},
                        {"scope", readScope}};
        for (const auto& [key, read] : sections)
            if (const json* v = top.get(key)) read(*v, top.at(key), sc);
        top.finish();
    } catch (const Bad& b) {
        // Gives, for example, "bench.json: /phy/lock/1: expected a string".
        throw ScenarioError(name + ": " + b.place + ": " + b.reason);
    } catch (const json::exception& e) {
        throw ScenarioError(name + ": " + e.what());
    }
    return sc;
}

Scenario loadScenario(const std::string& path) {
    // Binary mode keeps line ends untranslated, so the byte positions in parse errors match the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError(path + ": cannot be read");
    std::ostringstream text;
    // An empty file inserts nothing, and the resulting empty text is then refused by the parser as
    // a syntax error.
    text << in.rdbuf();
    if (in.bad()) throw ScenarioError(path + ": cannot be read");
    return parseScenario(text.str(), path);
}

}  // namespace tarvex::sim
