#pragma once
// A bench scenario: what the simulated bench serves and how its DUT behaves.
// Built-in defaults describe a healthy bench (two adapters, a router with one
// retimer, both lanes, Gen3, every operation succeeding, TxFFE locking, a
// receiver eye inside its margining steps).
// sim/README.md documents the JSON form.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/reg_value.h"

namespace tarvex::sim {

struct AdapterConfig {
    std::string description;
    std::string socket;  // file name inside the bench directory
    bool sideband = false;
};

// One rule of "operations": the first rule that matches an operation start
// decides how it completes.
struct OpRule {
    std::uint32_t opcode = 0;
    std::string target = "any";          // any, router, retimer, retimer<i>
    std::optional<std::uint32_t> code;   // absent: never completes
    double delayMs = 0;
    std::optional<RegValue> metadata;
    std::optional<RegValue> data;
    std::optional<long> times;           // absent: unlimited
};

// The router's PHY lock status per lane; Lost reads locked for the first
// `lostAfter` reads of the register, then not locked.
enum class PhyLock { Locked, Failed, None, Lost };

// A receiver's eye on one lane: how many offset steps it takes on each side,
// voltage (high, low) and timing (right, left), before errors appear.
struct Eye {
    unsigned high = 0, low = 0, right = 0, left = 0;

    unsigned side(bool timing, bool highRight) const {
        return timing ? (highRight ? right : left) : (highRight ? high : low);
    }
};

// What one device's receiver reports to lane margining.
struct Receiver {
    RegValue capabilities = 0;
    std::array<Eye, 2> eye{};
    std::array<bool, 2> failLanes{false, false};  // errors even at offset 0
    std::array<bool, 2> deadLanes{false, false};  // counters read 15 at any offset
    std::optional<std::uint32_t> hwMargins;       // RHMG result bits 32-63 as given
};

// A "margining" block: the receiver settings it gives, leaving the rest.
struct ReceiverPatch {
    struct EyePatch {
        std::optional<unsigned> high, low, right, left;
    };
    std::optional<RegValue> capabilities;
    std::array<EyePatch, 2> eye{};
    std::optional<std::array<bool, 2>> failLanes;
    std::optional<std::array<bool, 2>> deadLanes;
    bool hwMarginsSet = false;  // a null here goes back to margins from the eye
    std::optional<std::uint32_t> hwMargins;

    void applyTo(Receiver& r) const;
};

struct Scenario {
    std::vector<AdapterConfig> adapters;

    struct Fixture {
        bool cable = true;
        bool mux = true;
        bool tbt3Mode = false;
        std::map<std::string, int> fail;
    } fixture;

    struct Dut {
        RegValue vendorId = 0x1234;
        RegValue deviceId = 0x5678;
        unsigned retimers = 1;
        std::array<bool, 2> lanes{true, true};
        bool gen3 = true;
        bool tbt3 = false;
        std::optional<RegValue> linkConfig;
        bool phyOps = true;
    } dut;

    struct Link {
        double broadcastForMs = 1000;
        double broadcastEveryMs = 20;
        bool answerBroadcasts = true;
    } link;

    std::vector<OpRule> operations;

    struct TxFFE {
        std::vector<unsigned> requests;
        std::array<bool, 2> requestLanes{true, true};
        std::array<bool, 2> lockLanes{true, true};
        bool laneSwap = false;
        std::optional<std::array<bool, 2>> bertLanes;
        bool answerRequests = true;
        unsigned txPreset = 0;
        double pollEveryMs = 10;
    } txffe;

    struct Ber {
        RegValue errors = 0;
        RegValue burstResets = 0;
        std::optional<double> unitsPerSecond;
        std::array<unsigned, 2> swErrors{0, 0};
    } ber;

    struct Phy {
        std::map<std::uint32_t, std::uint32_t> registers;
        std::array<PhyLock, 2> lock{PhyLock::Locked, PhyLock::Locked};
        long lostAfter = 1;
    } phy;

    struct Faults {
        double drop = 0;
        double corrupt = 0;
        double lateMs = 0;
        std::optional<std::uint64_t> silentAfter;
        std::uint64_t seed = 1;
    } faults;

    // Every device's receiver starts from `receiver`; a retimer then takes the
    // "retimer" entry of `targets`, and every device its own entry ("router",
    // "retimer<i>").
    struct Margining {
        Receiver receiver;
        std::map<std::string, ReceiverPatch> targets;
    } margining;

    bool logPolls = false;

    // The simulated scope's faults, for tests of instrument clients.
    struct Scope {
        double delayMs = 0;                      // every answer this late
        std::optional<std::uint64_t> dropAfter;  // a connection closed instead of its answer n + 1
        // An error queued after a query: `after` (a query header, empty: every
        // measurement query), `times` (absent: always).
        struct Error {
            std::string after;
            int code = -230;
            std::string message = "Data corrupt or stale";
            std::optional<std::int64_t> times;
        };
        std::optional<Error> error;
        std::int64_t blockLengthLie = 0;       // added to a block's declared length
        std::uint64_t screenshotMinBytes = 0;  // screenshots padded to this size
    } scope;

    // Register 12 as the DUT reports it.
    RegValue linkConfiguration() const;
    // The receiver of the device named `device` ("router", "retimer1", ...).
    Receiver receiverOf(const std::string& device) const;
};

Scenario defaultScenario();

// A scenario file that cannot be used: what() is "<file>: <place>: <reason>".
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Scenario loadScenario(const std::string& path);
// The same from text; `name` stands for the file in messages.
Scenario parseScenario(const std::string& text, const std::string& name);

}  // namespace tarvex::sim
