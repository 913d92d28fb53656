/*
 * Works out which devices a port operation goes to, how each is named in messages and result keys,
 * and which lane it is sent. dutTargets turns a DUT type into Targets, and laneFor then adjusts
 * the lane for each of them. ComplianceMetadata::value packs the compliance fields into one word.
 */
#include "device/port_operation.h"

#include "transport/sideband_vocabulary.h"

namespace tarvex {

std::string Target::label() const {
    return isRouter() ? "AT " : "RT(" + std::to_string(index_) + ") ";
}

std::string Target::resultPrefix() const {
    return !isRouter() && index_ > 0 ? "Ret" + std::to_string(index_) + "_" : "";
}

TestedLane laneFor(Target target, TestedLane lane, LaneSwap swap) {
    // With a swap for Retimer2, retimer 3 gets Lane1 for Lane0, while the router and retimer 1
    // keep Lane0.
    const bool swapped =
        target.isRouter() ? swap == LaneSwap::Router || swap == LaneSwap::RouterAndRetimer2
                          : target.index() >= 2 &&
                                (swap == LaneSwap::Retimer2 || swap == LaneSwap::RouterAndRetimer2);
    return swapped ? otherLane(lane) : lane;
}

std::vector<Target> dutTargets(dutType_Enum dutType, int retimers, TargetOrder order,
                               LoneReceptacle lone) {
    switch (dutType) {
    case dutType_Enum::Router:
        return {Target::router()};
    case dutType_Enum::Receptacle:
        // The lone setting matters only when there are no retimers.
        if (retimers > 0 || lone == LoneReceptacle::Retimer0) return {Target::retimer(0)};
        return {Target::router()};
    case dutType_Enum::All: {
        std::vector<Target> targets;
        if (order == TargetOrder::RouterFirst) targets.push_back(Target::router());
        // Starts at 1 because index 0 is kept for receptacle operations; with no retimers, All
        // comes down to the router alone.
        for (int i = 1; i <= retimers; ++i) targets.push_back(Target::retimer(i));
        if (order == TargetOrder::RetimersFirst) targets.push_back(Target::router());
        return targets;
    }
    default:
        return {};
    }
}

RegValue ComplianceMetadata::value() const {
    namespace c = sb::compliance;
    return c::kPort.put(static_cast<unsigned>(port)) |
           c::kLane.put(static_cast<unsigned>(laneCode(lane))) |
           c::kPattern.put(static_cast<unsigned>(pattern)) |
           c::kPreset.put(static_cast<unsigned>(preset)) | c::kModification.put(modification) |
           c::kDeemphasis.put(deemphasis) | c::kPreshoot.put(preshoot);
}

}  // namespace tarvex
