// Transmitter compliance: the per-DUT-type entry into compliance mode, the
// TxFFE flows that follow it, and the operator's preset loop.
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/device.h"

namespace tarvex {

namespace {

constexpr double kSettleBeforeMeasurement = 1.0;

// The operator's preset reply: a decimal integer 0 to 15, blanks (and the
// line end a semaphore reply may carry) around it allowed. Anything else,
// of any length or bytes, is no preset.
std::optional<int> presetReply(std::string_view reply) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!reply.empty() && blank(reply.front())) reply.remove_prefix(1);
    while (!reply.empty() && blank(reply.back())) reply.remove_suffix(1);
    bool negative = false;
    if (!reply.empty() && (reply.front() == '+' || reply.front() == '-')) {
        negative = reply.front() == '-';
        reply.remove_prefix(1);
    }
    if (reply.empty()) return std::nullopt;
    int value = 0;
    for (const char c : reply) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Past the range already: the rest of the digits cannot bring it back.
        if (value > 15) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

ComplianceMetadata Device::txComplianceMetadata(Target target, int port, TestedLane adapter,
                                                Pattern_Enum pattern, int preset,
                                                bool modification, bool deemphasis,
                                                bool preshoot) const {
    ComplianceMetadata m = metadataFor(target, port, adapter);
    m.pattern = pattern;
    m.preset = preset;
    m.modification = modification;
    m.deemphasis = deemphasis;
    m.preshoot = preshoot;
    return m;
}

void Device::SET_TX_COMPLIANCE(bool lane0, bool lane1, int port, TestedLane adapter,
                               Pattern_Enum pattern, int preset, bool modification, bool deemphasis,
                               bool preshoot, dutType_Enum dutType) {
    println("Starting SET_TX_COMPLIANCE Port Operation @ Port" + std::to_string(port));
    LinkUnplugPlug(lane0, lane1, true);
    const int retimers = EstablishLink(lane0, lane1, port, adapter, engine_.earlyOperation);

    // The word each target gets: its port and lane fields (the -Sw rule
    // decides the lane per target), the same pattern, preset and Tx
    // modifications for all.
    auto metadata = [&](Target target) {
        return txComplianceMetadata(target, port, adapter, pattern, preset, modification,
                                    deemphasis, preshoot);
    };
    auto enter = [&](Target target, const ComplianceMetadata& m) {
        operation({.name = "SET_TX_COMPLIANCE",
                   .target = target,
                   .opcode = sb::op::TXCM,
                   .metadata = m.value()});
    };

    bool clockSwitch = true;
    // A router behind retimers takes its Tx modification through the TxFFE
    // negotiation rather than in the compliance word.
    bool modificationByTxffe = false;
    switch (dutType) {
    case dutType_Enum::Router: {
        ComplianceMetadata m = metadata(Target::router());
        if (modification && retimers > 0) {
            m.modification = false;
            modificationByTxffe = true;
        }
        enter(Target::router(), m);
        break;
    }
    case dutType_Enum::Receptacle:
        for (const Target t : dutTargets(dutType, retimers)) {
            if (!t.isRouter()) {
                // The router's lane state machine stops before the retimer
                // next to the tester takes the link into compliance.
                lsmDisable(port, adapter);
                clockSwitch = false;
            }
            enter(t, metadata(t));
        }
        break;
    case dutType_Enum::All:
        for (const Target t : dutTargets(dutType, retimers)) enter(t, metadata(t));
        break;
    case dutType_Enum::TxFrequencyVariation:
        lsmDisable(port, TestedLane::Both);
        // Retimer 1 sends SQ2 and the further ones SQ4; the router starts
        // only once the operator's instrument is measuring.
        for (const Target t : dutTargets(dutType_Enum::All, retimers, TargetOrder::RetimersFirst)) {
            ComplianceMetadata m = metadata(t);
            if (t.isRouter()) {
                semaphoreRead("Start Tx Frequency Variation Measurement and Push <Enter>");
                m.modification = false;
            } else if (t.index() == 1) {
                m.pattern = Pattern_Enum::SQ2;
            } else {
                m.pattern = Pattern_Enum::SQ4;
                m.modification = false;
            }
            enter(t, m);
        }
        break;
    }

    if (retimers > 0 && dutType != dutType_Enum::Receptacle)
        TxFFE_answer_request(preset, adapter, lane0, lane1, false);
    const bool loop = modification && dutType != dutType_Enum::Router;
    const bool lock = clockSwitch && !loop;
    TxFFE_do_request(preset, adapter, lane0, lane1, lock, modificationByTxffe);

    clock_.sleepFor(seconds(kSettleBeforeMeasurement));
    if (engine_.args.fileSemaphore)
        semaphoreWrite("SET_TX_COMPLIANCE Started, Ready for Measurement", "Ready");
    if (!loop) return;

    // The DUT stays in compliance mode; each new preset is requested from its
    // transmitter through the TxFFE register, without lock or clock switch.
    presetLoop(
        [&](int next) { TxFFE_do_request(next, adapter, lane0, lane1, false, true); });
}

void Device::presetLoop(const std::function<void(int)>& request) {
    // In console mode semaphoreRead prints the prompt and reads one line.
    for (;;) {
        const std::string reply =
            engine_.args.fileSemaphore
                ? semaphoreRead("Set new TxFFE preset value or Stop the test")
                : semaphoreRead(
                      "\nSet new TxFFE preset value (in range 0-15) or any other key for exit\n");
        const auto next = presetReply(reply);
        if (!next) return;
        println(reply);
        request(*next);
    }
}

}  // namespace tarvex
