#pragma once
// The vocabulary of USB4 port operations: where one goes (Target), what it
// carries (PortOperation, ComplianceMetadata), what comes back
// (OperationResult), and which devices a DUT type names (dutTargets). The
// runner that sends them is Device::operation; the opcodes and the layouts
// of the words they carry are in transport/sideband_vocabulary.h.
#include <optional>
#include <string>
#include <vector>

#include "transport/reg_value.h"
#include "transport/sideband_vocabulary.h"
#include "types.h"

namespace tarvex {

// The device a port operation addresses: the router at the other end of the
// sideband (administrative transactions, AT) or a retimer by index (retimer
// transactions, RT). Index 0 is the retimer next to the tester, which the
// Receptacle operations address whatever the retimer count; indexes 1 to N
// count the retimers of the whole link.
class Target {
public:
    static constexpr Target router() { return Target(packetType_Enum::AT, 0); }
    static constexpr Target retimer(int index) { return Target(packetType_Enum::RT, index); }

    constexpr packetType_Enum packetType() const { return packetType_; }
    constexpr int index() const { return index_; }  // 0 for the router
    constexpr bool isRouter() const { return packetType_ == packetType_Enum::AT; }
    // The metadata port field: the DUT port for the router, 0 for a retimer.
    constexpr int port(int dutPort) const { return isRouter() ? dutPort : 0; }
    // "AT " or "RT(<index>) ", the label of the runner's messages.
    std::string label() const;
    // "" for the router and retimer index 0, "Ret<index>_" for retimers
    // 1 to N: the key prefix of results read from several devices at once.
    std::string resultPrefix() const;

    friend constexpr bool operator==(Target, Target) = default;

private:
    constexpr Target(packetType_Enum packetType, int index)
        : packetType_(packetType), index_(index) {}
    packetType_Enum packetType_;
    int index_;
};

// The lane swap rule of -Sw for the lane field sent to `target`: the router
// swaps for Router and Router+Retimer#2, retimers 2 and up for Retimer#2 and
// Router+Retimer#2, retimer indexes 0 and 1 never. Both lanes never swap.
TestedLane laneFor(Target target, TestedLane lane, LaneSwap swap);

// The order of the devices a DUT type names when it names several (All).
enum class TargetOrder { RouterFirst, RetimersFirst };
// Receptacle on a link without retimers. The compliance and counting
// operations then address the router; the margining queries address
// retimer index 0 whatever the count.
enum class LoneReceptacle { Router, Retimer0 };

// The devices that a DUT type names on a link with `retimers` retimers:
// Router: the router. Receptacle: retimer index 0 (see LoneReceptacle when
// there is none). All: the router and retimers 1 to N in ascending order.
// Empty for a type that port operations do not address (TxFrequencyVariation):
// the caller reports it as unsupported.
std::vector<Target> dutTargets(dutType_Enum dutType, int retimers,
                               TargetOrder order = TargetOrder::RouterFirst,
                               LoneReceptacle lone = LoneReceptacle::Router);

// Fields of the compliance metadata word; unused fields stay 0.
struct ComplianceMetadata {
    int port = 0;
    TestedLane lane = TestedLane::Lane0;
    Pattern_Enum pattern = Pattern_Enum::PRBS31;
    int preset = 0;
    bool modification = false;
    bool deemphasis = false;
    bool preshoot = false;
    RegValue value() const;
};

// One USB4 port operation: opcode, the registers written before it and the
// result registers read after it. Build it with designated initialisers,
// naming only what the operation uses:
//   operation({.name = "END_BER_TEST", .target = t, .opcode = sb::op::EBER,
//              .metadata = meta, .dataResultLength = 8})
struct PortOperation {
    std::string name{};  // for messages only
    Target target = Target::router();
    RegValue opcode = 0;
    std::optional<RegValue> metadata{};  // written when present (0 is present)
    int metadataLength = 4;              // every metadata word in use is 4 bytes
    std::optional<RegValue> data{};      // written when present
    int dataLength = 0;
    int metadataResultLength = 0;  // bytes of the metadata register read back; 0: none
    int dataResultLength = 0;      // bytes of the data register read back; 0: none
    // Report a timeout, "ERR " or an unknown completion as a failed result
    // instead of ending the run; no result registers are read then. "!CMD"
    // ends the run either way.
    bool skipErrors = false;
};

// What the runner returns. Without skipErrors only a success ever returns
// (failures end the run), so `success` is then always true.
struct OperationResult {
    bool success = false;
    std::optional<RegValue> metadata;
    std::optional<RegValue> data;
    // The opcode's first write went unacknowledged and it was written again:
    // the operation may have run twice (Sideband::writeOpcode).
    bool opcodeWrittenAgain = false;
    explicit operator bool() const { return success; }
};

}  // namespace tarvex
