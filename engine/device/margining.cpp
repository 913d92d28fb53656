// Lane margining: the capability query, the hardware and software margining
// runs, and the software margining error counters.
#include <string>

#include "device/device.h"
#include "device/margining_decode.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

namespace {

constexpr int kCapabilityLength = 8;  // data register, RDCP
constexpr int kHwResultLength = 8;    // data register, RHMG
// Data register, RSMG. Two bytes hold the whole offset field (bits 6-12); a
// DUT that fills only the low byte reads back exactly as with one.
constexpr int kSwResultLength = 2;
constexpr int kSwErrorsLength = 4;  // metadata register, RDSW

}  // namespace

int Device::marginingRetimers() const {
    return engine_.dutType == dutType_Enum::All ? engine_.retimersCtr.value_or(0) : 0;
}

ResultSet Device::queryEachTarget(PortOperation op, const MarginDecode& decode) {
    println("Starting " + op.name + " Port Operation");
    ResultSet res;
    for (const Target t : countingTargets(op.name, engine_.dutType, marginingRetimers(),
                                          TargetOrder::RouterFirst, LoneReceptacle::Retimer0)) {
        op.target = t;
        decode(operation(op), res, t.resultPrefix());
    }
    printResults(res);
    return res;
}

ResultSet Device::READ_LANE_MARGIN_CAP() {
    return queryEachTarget(
        {.name = "READ_LANE_MARGIN_CAP", .opcode = sb::op::RDCP,
         .dataResultLength = kCapabilityLength},
        [](const OperationResult& result, ResultSet& res, const std::string& prefix) {
            margining::capabilityEntries(result.data.value_or(0), res, prefix);
        });
}

ResultSet Device::READ_SW_MARGIN_ERR() {
    return queryEachTarget(
        {.name = "READ_SW_MARGIN_ERR", .opcode = sb::op::RDSW,
         .metadataResultLength = kSwErrorsLength},
        [](const OperationResult& result, ResultSet& res, const std::string& prefix) {
            margining::swErrorEntries(result.metadata.value_or(0), res, prefix);
        });
}

int Device::bringUpForMargining(int port, bool lane0, bool lane1, TestedLane lane,
                                bool crosstalk) {
    LinkUnplugPlug(lane0, lane1);
    const int retimers = EstablishLink(lane0, lane1, port, lane, engine_.earlyOperation);
    // The crosstalk aggressor: the router's transmitters on both lanes send
    // a pattern (the HW run asks for it whether or not -X was given).
    if (crosstalk)
        operation({.name = "TX_XTALK",
                   .target = Target::router(),
                   .opcode = sb::op::TXCM,
                   .metadata = ComplianceMetadata{.port = port, .lane = TestedLane::Both}.value()});
    TxFFE_answer_request(0, lane, lane0, lane1, false);
    TxFFE_do_request(0, lane, lane0, lane1, true, false);
    return retimers;
}

std::vector<Target> Device::enterMarginingTargets(const std::string& operationName, int port,
                                                  TestedLane lane, int retimers) {
    const dutType_Enum dutType = engine_.dutType;
    auto targets =
        dutTargets(dutType, retimers, TargetOrder::RouterFirst, LoneReceptacle::Retimer0);
    if (targets.empty()) unsupportedDutType(operationName, dutType);
    // Behind retimers the router's lane state machine stops before the
    // retimer next to the tester margins its receiver.
    if (dutType == dutType_Enum::Receptacle && retimers > 0) lsmDisable(port, lane);
    return targets;
}

TestedLane Device::marginLaneSelect(Target target, TestedLane lane, int retimers) const {
    const bool loneReceptacle = engine_.dutType == dutType_Enum::Receptacle && retimers == 0;
    return laneFor(loneReceptacle ? Target::router() : target, lane);
}

RegValue Device::readMarginCapability(Target target) {
    return operation({.name = "READ_LANE_MARGIN_CAP", .target = target, .opcode = sb::op::RDCP,
                      .dataResultLength = kCapabilityLength})
        .data.value_or(0);
}

void Device::swMarginStep(Target target, const margining::SwRequest& request) {
    operation({.name = "RUN_SW_LANE_MARGINING", .target = target, .opcode = sb::op::RSMG,
               .metadata = request.metadata()});
}

RegValue Device::readSwMarginErrors(Target target) {
    return operation({.name = "READ_SW_MARGIN_ERR", .target = target, .opcode = sb::op::RDSW,
                      .metadataResultLength = kSwErrorsLength})
        .metadata.value_or(0);
}

RegValue Device::hwMarginStep(Target target, const margining::HwRequest& request) {
    return operation({.name = "RUN_HW_LANE_MARGINING", .target = target, .opcode = sb::op::RHMG,
                      .metadata = request.metadata(), .dataResultLength = kHwResultLength})
        .data.value_or(0);
}

ResultSet Device::marginEachTarget(PortOperation op, int port, TestedLane lane, int retimers,
                                   const MarginMetadata& metadataFor, const MarginDecode& decode) {
    ResultSet res;
    for (const Target t : enterMarginingTargets(op.name, port, lane, retimers)) {
        op.target = t;
        op.metadata = metadataFor(marginLaneSelect(t, lane, retimers));
        decode(operation(op), res, t.resultPrefix());
    }
    return res;
}

MarginingRun Device::RUN_HW_LANE_MARGINING(int port, bool lane0, bool lane1, TestedLane lane,
                                           MarginTest Timing1Voltage0Test,
                                           MarginSide HighRight1LowLeft0Margin, int BerLevelContour,
                                           bool OptionalVoltageOffsetRangeEnable,
                                           MarginIndependent marginIndependent) {
    const std::string name = "RUN_HW_LANE_MARGINING";
    println("Starting " + name + " Port Operation");
    const int retimers = bringUpForMargining(port, lane0, lane1, lane, true);
    // Information only: a reserved code goes out all the same.
    println(margining::berLevelLine(BerLevelContour));

    margining::HwRequest request{.test = Timing1Voltage0Test,
                                 .side = HighRight1LowLeft0Margin,
                                 .berLevel = BerLevelContour,
                                 .optionalRange = OptionalVoltageOffsetRangeEnable,
                                 .independent = marginIndependent};
    const ResultSet res = marginEachTarget(
        {.name = name, .opcode = sb::op::RHMG, .dataResultLength = kHwResultLength}, port, lane,
        retimers,
        [&](TestedLane laneSelect) {
            request.lane = laneSelect;
            return request.metadata();
        },
        [&](const OperationResult& result, ResultSet& entries, const std::string& prefix) {
            margining::hwResultEntries(result.data.value_or(0), request, entries, prefix);
        });
    printResults(res);
    return {res, retimers};
}

MarginingRun Device::RUN_SW_LANE_MARGINING(int port, TestedLane lane,
                                           MarginTest Timing1Voltage0Test,
                                           MarginSide HighRight1LowLeft0Margin,
                                           bool OptionalVoltageOffsetRangeEnable,
                                           int VoltageTimeOffset, ErrorCounter errorCounter) {
    const std::string name = "RUN_SW_LANE_MARGINING";
    println("Starting " + name + " Port Operation");
    const int retimers =
        bringUpForMargining(port, engine_.lane0, engine_.lane1, lane, false);

    margining::SwRequest request{.test = Timing1Voltage0Test,
                                 .side = HighRight1LowLeft0Margin,
                                 .optionalRange = OptionalVoltageOffsetRangeEnable,
                                 .offset = VoltageTimeOffset,
                                 .errorCounter = errorCounter};
    const ResultSet res = marginEachTarget(
        {.name = name, .opcode = sb::op::RSMG, .dataResultLength = kSwResultLength}, port, lane,
        retimers,
        [&](TestedLane laneSelect) {
            request.lane = laneSelect;
            return request.metadata();
        },
        [&](const OperationResult& result, ResultSet& entries, const std::string& prefix) {
            margining::swResultEntries(result.data.value_or(0), Timing1Voltage0Test, entries,
                                       prefix);
        });
    printResults(res);
    return {res, retimers};
}

}  // namespace tarvex
