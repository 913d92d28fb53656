// Lane margining: the capability query, the hardware and software margining
// runs, and the software margining error counters.
#include <string>

#include "device/device.h"
#include "device/margining_decode.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

namespace {

// Capability fields run past bit 31 of the value, so a four-byte read would lose the upper ones.
constexpr int kCapabilityLength = 8;  // data register, RDCP
constexpr int kHwResultLength = 8;    // data register, RHMG
// Data register, RSMG. Two bytes hold the whole offset field (bits 6-12); a
// DUT that fills only the low byte reads back exactly as with one.
constexpr int kSwResultLength = 2;
constexpr int kSwErrorsLength = 4;  // metadata register, RDSW

}  // namespace

// Runs one port operation on each device the request names and hands each answer to decode, which
// appends its entries to one shared result set. The operation is taken by value because each pass
// overwrites its target; the rest stays as the caller built it.
ResultSet Device::queryEachTarget(PortOperation op, const MarginQueryRequest& request,
                                  const MarginDecode& decode) {
    println("Starting " + op.name + " Port Operation");
    ResultSet res;
    for (const Target t : countingTargets(op.name, request.dutType, request.retimers,
                                          TargetOrder::RouterFirst, LoneReceptacle::Retimer0)) {
        op.target = t;
        // The prefix keeps the devices apart in the shared set: the router's keys have none, while
        // those of retimer 2 start with "Ret2_".
        decode(operation(op), res, t.resultPrefix());
    }
    printResults(res);
    return res;
}

ResultSet Device::READ_LANE_MARGIN_CAP(const MarginQueryRequest& request) {
    return queryEachTarget(
        {.name = "READ_LANE_MARGIN_CAP",
         .opcode = sb::op::RDCP,
         .dataResultLength = kCapabilityLength},
        request, [](const OperationResult& result, ResultSet& res, const std::string& prefix) {
            // A missing data result decodes as 0, which still gives a full set of entries, with
            // the mode "Reserved".
            margining::capabilityEntries(result.data.value_or(0), res, prefix);
        });
}

// The counters come back in the metadata register, so the request sets a metadata length and the
// decoder reads that register instead of the data.
ResultSet Device::READ_SW_MARGIN_ERR(const MarginQueryRequest& request) {
    return queryEachTarget(
        {.name = "READ_SW_MARGIN_ERR",
         .opcode = sb::op::RDSW,
         .metadataResultLength = kSwErrorsLength},
        request, [](const OperationResult& result, ResultSet& res, const std::string& prefix) {
            margining::swErrorEntries(result.metadata.value_or(0), res, prefix);
        });
}

// Returns the retimer count found by bringUpLink. The targets, the lane select and the lane state
// machine handling all depend on it, so this has to run before marginEachTarget.
int Device::bringUpForMargining(const LinkRequest& link, bool crosstalk) {
    const int retimers = bringUpLink(link);
    // The crosstalk aggressor: the router's transmitters on both lanes send
    // a pattern (the HW run asks for it whether or not -X was given).
    if (crosstalk)
        operation(
            {.name = "TX_XTALK",
             .target = Target::router(),
             .opcode = sb::op::TXCM,
             .metadata = ComplianceMetadata{.port = link.port, .lane = TestedLane::Both}.value()});
    TxFFE_answer_request({.preset = 0,
                          .lane = link.lane,
                          .lane0 = link.lane0,
                          .lane1 = link.lane1,
                          .bertFollows = false});
    TxFFE_do_request({.preset = 0,
                      .lane = link.lane,
                      .lane0 = link.lane0,
                      .lane1 = link.lane1,
                      .lock = true,
                      .newPreset = false,
                      .clockSwitch = true});
    return retimers;
}

// Does more than list the targets: it can also stop a lane state machine, so it belongs once in a
// run, ahead of the first margining step.
std::vector<Target> Device::enterMarginingTargets(const std::string& operationName,
                                                  const LinkRequest& link, int retimers) {
    // Retimer0 sends a receptacle run to retimer index 0 even on a link without retimers;
    // marginLaneSelect allows for that when it picks the lane.
    auto targets =
        dutTargets(link.dutType, retimers, TargetOrder::RouterFirst, LoneReceptacle::Retimer0);
    if (targets.empty()) unsupportedDutType(operationName, link.dutType);
    // Behind retimers the router's lane state machine stops before the
    // retimer next to the tester margins its receiver.
    if (link.dutType == dutType_Enum::Receptacle && retimers > 0) lsmDisable(link.port, link.lane);
    return targets;
}

TestedLane Device::marginLaneSelect(Target target, TestedLane lane, dutType_Enum dutType,
                                    int retimers) const {
    // Retimer index 0 never swaps lanes, so a receptacle without retimers is looked up as the
    // router instead. With a router swap Lane0 then goes out as Lane1, although the operation
    // itself is still addressed to retimer 0.
    const bool loneReceptacle = dutType == dutType_Enum::Receptacle && retimers == 0;
    return laneFor(loneReceptacle ? Target::router() : target, lane);
}

// Gives the raw capability word of one device, neither decoded nor printed; 0 also stands for a
// missing data result.
RegValue Device::readMarginCapability(Target target) {
    return operation({.name = "READ_LANE_MARGIN_CAP", .target = target, .opcode = sb::op::RDCP,
                      .dataResultLength = kCapabilityLength})
        .data.value_or(0);
}

// Sends the step without asking for a result register, so the DUT's echo of the request is not
// read back.
void Device::swMarginStep(Target target, const margining::SwRequest& request) {
    operation({.name = "RUN_SW_LANE_MARGINING", .target = target, .opcode = sb::op::RSMG,
               .metadata = request.metadata()});
}

// Sends the whole operation, opcode included, just as swMarginStep does. It therefore requests a
// step of its own and does not fetch the answer to an earlier one.
RegValue Device::swMarginStepResult(Target target, const margining::SwRequest& request) {
    return operation({.name = "RUN_SW_LANE_MARGINING",
                      .target = target,
                      .opcode = sb::op::RSMG,
                      .metadata = request.metadata(),
                      .dataResultLength = kSwResultLength})
        .data.value_or(0);
}

RegValue Device::readSwMarginErrors(Target target) {
    return operation({.name = "READ_SW_MARGIN_ERR", .target = target, .opcode = sb::op::RDSW,
                      .metadataResultLength = kSwErrorsLength})
        .metadata.value_or(0);
}

// The margins arrive in the data register of the same operation that requests the run, so no
// second query follows.
RegValue Device::hwMarginStep(Target target, const margining::HwRequest& request) {
    return operation({.name = "RUN_HW_LANE_MARGINING", .target = target, .opcode = sb::op::RHMG,
                      .metadata = request.metadata(), .dataResultLength = kHwResultLength})
        .data.value_or(0);
}

ResultSet Device::marginEachTarget(const std::string& name, const LinkRequest& link, int retimers,
                                   const MarginStep& step) {
    ResultSet res;
    // The target list is built once, before the loop body first runs, so its side effects come
    // before every step.
    for (const Target t : enterMarginingTargets(name, link, retimers))
        step(t, marginLaneSelect(t, link.lane, link.dutType, retimers), res, t.resultPrefix());
    printResults(res);
    return res;
}

MarginingRun Device::RUN_HW_LANE_MARGINING(const MarginingRequest& r) {
    const std::string name = "RUN_HW_LANE_MARGINING";
    println("Starting " + name + " Port Operation");
    const int retimers = bringUpForMargining(r.link, true);
    // Information only: a reserved code goes out all the same.
    println(margining::berLevelLine(r.berLevel));

    margining::HwRequest request{.test = r.test,
                                 .side = r.side,
                                 .berLevel = r.berLevel,
                                 .optionalRange = r.optionalRange,
                                 .independent = r.independent};
    return {marginEachTarget(
                name, r.link, retimers,
                [&](Target t, TestedLane laneSelect, ResultSet& res, const std::string& prefix) {
                    // The request is shared by all passes and only its lane changes, because a
                    // swap can apply to one device and not to the next. With a router swap and DUT
                    // type All, Lane0 goes to the router as Lane1 and to the retimers as Lane0.
                    request.lane = laneSelect;
                    margining::hwResultEntries(hwMarginStep(t, request), request, res, prefix);
                }),
            retimers};
}

MarginingRun Device::RUN_SW_LANE_MARGINING(const MarginingRequest& r) {
    const std::string name = "RUN_SW_LANE_MARGINING";
    println("Starting " + name + " Port Operation");
    const int retimers = bringUpForMargining(r.link, false);

    margining::SwRequest request{.test = r.test,
                                 .side = r.side,
                                 .optionalRange = r.optionalRange,
                                 .offset = r.offset,
                                 .errorCounter = r.errorCounter};
    return {marginEachTarget(
                name, r.link, retimers,
                [&](Target t, TestedLane laneSelect, ResultSet& res, const std::string& prefix) {
                    request.lane = laneSelect;
                    // These entries hold only the fields the DUT echoes. The error counts are not
                    // among them; READ_SW_MARGIN_ERR reads those.
                    margining::swResultEntries(swMarginStepResult(t, request), r.test, res, prefix);
                }),
            retimers};
}

}  // namespace tarvex
