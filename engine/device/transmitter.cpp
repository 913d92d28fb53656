// Transmitter compliance: the per-DUT-type entry into compliance mode, the
// TxFFE flows that follow it, and the operator's preset loop.
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/device.h"
#include "partner_messages.h"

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

ComplianceMetadata Device::txComplianceMetadata(Target target,
                                                const TxComplianceRequest& r) const {
    ComplianceMetadata m = metadataFor(target, r.port, r.lane);
    m.pattern = r.pattern;
    m.preset = r.preset;
    m.modification = r.modification;
    m.deemphasis = r.deemphasis;
    m.preshoot = r.preshoot;
    return m;
}

void Device::SET_TX_COMPLIANCE(const TxComplianceRequest& r) {
    println("Starting SET_TX_COMPLIANCE Port Operation @ Port" + std::to_string(r.port));
    const TxComplianceEntry entry = enterTxCompliance(r);

    // With Tx modifications a DUT other than a plain router stays in
    // compliance mode for the operator's preset loop.
    const bool loop = r.modification && r.dutType != dutType_Enum::Router;
    if (entry.closingFlows) {
        if (entry.retimers > 0 && r.dutType != dutType_Enum::Receptacle)
            TxFFE_answer_request(
                {.preset = r.preset, .lane = r.lane, .lane0 = r.lane0, .lane1 = r.lane1,
                 .bertFollows = false});
        RxFlowRequest closing = txComplianceFlow(r, entry, r.preset);
        closing.lock = entry.clockSwitch && !loop;
        closing.newPreset = entry.requestPreset;
        closing.clockSwitch = closing.lock;
        TxFFE_do_request(closing);
        clock_.sleepFor(seconds(kSettleBeforeMeasurement));
    }
    if (engine_.args.fileSemaphore)
        semaphoreWrite(std::string(partner::kTxComplianceReady), "Ready");
    if (!loop) return;

    // Each new preset is requested from the DUT's transmitter through the
    // TxFFE register, without lock.
    presetLoop([&](int next) { TxFFE_do_request(txComplianceFlow(r, entry, next)); });
}

RxFlowRequest Device::txComplianceFlow(const TxComplianceRequest& r,
                                       const TxComplianceEntry& entry, int preset) const {
    return {.preset = preset,
            .lane = r.lane,
            .lane0 = r.lane0,
            .lane1 = r.lane1,
            .lock = false,
            .newPreset = true,
            .clockSwitch = entry.loopClockSwitch,
            .extras = entry.extras};
}

Device::TxComplianceEntry Device::enterTxCompliance(const TxComplianceRequest& r) {
    const int retimers = bringUpLink(r.link());

    // The word each target gets: its port and lane fields (the -Sw rule
    // decides the lane per target), the same pattern, preset and Tx
    // modifications for all.
    auto metadata = [&](Target target) { return txComplianceMetadata(target, r); };
    auto enter = [&](Target target, const ComplianceMetadata& m) {
        operation({.name = "SET_TX_COMPLIANCE",
                   .target = target,
                   .opcode = sb::op::TXCM,
                   .metadata = m.value()});
    };

    TxComplianceEntry entry{.retimers = retimers};
    switch (r.dutType) {
    case dutType_Enum::Router: {
        ComplianceMetadata m = metadata(Target::router());
        // A router behind retimers takes its Tx modification through the
        // TxFFE negotiation rather than in the compliance word.
        if (r.modification && retimers > 0) {
            m.modification = false;
            entry.requestPreset = true;
        }
        enter(Target::router(), m);
        break;
    }
    case dutType_Enum::Receptacle:
        for (const Target t : dutTargets(r.dutType, retimers)) {
            if (!t.isRouter()) {
                // The router's lane state machine stops before the retimer
                // next to the tester takes the link into compliance.
                lsmDisable(r.port, r.lane);
                entry.clockSwitch = false;
            }
            enter(t, metadata(t));
        }
        break;
    case dutType_Enum::All:
        for (const Target t : dutTargets(r.dutType, retimers)) enter(t, metadata(t));
        break;
    case dutType_Enum::TxFrequencyVariation:
        lsmDisable(r.port, TestedLane::Both);
        // Retimer 1 sends SQ2 and the further ones SQ4; the router starts
        // only once the operator's instrument is measuring.
        for (const Target t : dutTargets(dutType_Enum::All, retimers, TargetOrder::RetimersFirst)) {
            ComplianceMetadata m = metadata(t);
            if (t.isRouter()) {
                semaphoreRead(std::string(partner::kStartTxFrequencyVariation));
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
    return entry;
}

void Device::presetLoop(const std::function<void(int)>& request) {
    // In console mode semaphoreRead prints the prompt and reads one line.
    for (;;) {
        const std::string reply =
            engine_.args.fileSemaphore
                ? semaphoreRead(std::string(partner::kPresetLoopQuestion))
                : semaphoreRead(std::string(partner::kConsolePresetLoopQuestion));
        const auto next = presetReply(reply);
        if (!next) return;
        println(reply);
        request(*next);
    }
}

}  // namespace tarvex
