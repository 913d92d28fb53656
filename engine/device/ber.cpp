// Bit-error and burst-error counting on a link left in receiver compliance.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex {

namespace {

// The retimer index of an RT transaction has room for 15 retimers.
constexpr int kMaxRetimers = 15;

}  // namespace

// Gives the text of the failure, or nothing when the counters can be used. It doesn't end the run
// itself: the callers decide that, and they decide differently for ending a count and for reading
// one.
std::optional<std::string> Device::lostCount(const std::string& name, const Target& t,
                                             const OperationResult& result) {
    // Both signs are needed. Zeros after a single opcode write stand as a real reading, and
    // non-zero data is kept even after a second write. A reply without data counts as zero.
    if (!result.opcodeWrittenAgain || result.data.value_or(0) != 0) return std::nullopt;
    return "\nERROR: " + t.label() + "Operation " + name +
           ": counters read back all zero after the opcode was written a second time (the "
           "first write was not acknowledged), so the count was most likely ended twice and "
           "the measurement is lost\n";
}

// Errors per bit, at 32 bits a dword: 5 errors in 1000000 dwords are 5 / 32000000, shown as
// "1.56e-07".
std::string berText(RegValue errors, RegValue dwords) {
    // Tested first, so that nothing is divided by zero; with no dwords even an error count of
    // 65535 gives "-".
    if (dwords == 0) return "-";
    if (errors >= 65535) return "Overflow";
    char text[32];
    std::snprintf(text, sizeof text, "%.2e",
                  static_cast<double>(errors) / (32.0 * static_cast<double>(dwords)));
    return text;
}

// Appends to `res`, so one set collects several devices, their rows told apart by `prefix`. Both
// counters come from the same reply and belong to the same moment.
void Device::getBerResults(RegValue dataResult, ResultSet& res, const std::string& prefix) {
    const RegValue dwords = sb::ber::kUnits.get(dataResult);
    const RegValue errors = sb::ber::kErrors.get(dataResult);
    res.emplace_back(prefix + "DWCTR", decValue(dwords));
    res.emplace_back(prefix + "ERRCTR", decValue(errors));
    res.emplace_back(prefix + "BER", berText(errors, dwords));
}

void Device::getBurstResults(RegValue dataResult, ResultSet& res, const std::string& prefix) {
    res.emplace_back(prefix + "DWCTR", decValue(sb::ber::kUnits.get(dataResult)));
    res.emplace_back(prefix + "BRSTRSTCTR", decValue(sb::ber::kBurstResets.get(dataResult)));
    res.emplace_back(prefix + "ERRCTR", decValue(sb::ber::kBurstErrors.get(dataResult)));
}

void Device::START_BER_TEST(const BerRequest& r) {
    const std::string name = "START_BER_TEST";
    println("Starting " + name + " Port Operation");
    // Retimers are asked for first here and the router first in END_BER_TEST, so where both count,
    // the router's interval lies within the retimers'.
    for (const Target t : countingTargets(name, r.dutType, r.retimers, TargetOrder::RetimersFirst))
        startBerCounting(name, t, r);
}

void Device::startBerCounting(const std::string& name, Target t, const BerRequest& r) {
    auto meta = metadataFor(t, r.port, r.lane);
    // Only the start carries the pattern; the operation that ends the count sends just port and
    // lane.
    meta.pattern = r.pattern;
    operation({.name = name, .target = t, .opcode = sb::op::SBER, .metadata = meta.value()});
    // The retimer next to the tester is the last one counted from the router.
    const int number = t.index() > 0 ? t.index() : r.retimers;
    // With 3 retimers, index 0 is printed as Retimer#3, while index 2 stays Retimer#2.
    println(t.isRouter() ? "Router: " + name + " done"
                         : "Retimer#" + std::to_string(number) + ": " + name + " done");
}

ResultSet Device::END_BER_TEST(const BerRequest& r) {
    const std::string name = "END_BER_TEST";
    println("Starting " + name + " Port Operation");
    ResultSet res;
    // A lost count ends the run inside this loop, before printResults, so counters already read
    // from earlier targets are not printed.
    for (const Target t : countingTargets(name, r.dutType, r.retimers, TargetOrder::RouterFirst))
        getBerResults(endBerCounters(name, t, r.port, r.lane), res, t.resultPrefix());
    printResults(res);
    return res;
}

RegValue Device::endBerCounters(const std::string& name, Target t, int port, TestedLane lane) {
    const auto result = operation({.name = name,
                                   .target = t,
                                   .opcode = sb::op::EBER,
                                   .metadata = metadataFor(t, port, lane).value(),
                                   .dataResultLength = 8});
    if (const auto lost = lostCount(name, t, result)) exit_error(*lost, Failure::Dut);
    return result.data.value_or(0);
}

ResultSet Device::END_BURST_TEST(const BerRequest& request) {
    return burstOperation("END_BURST_TEST", sb::op::BBER, request);
}

ResultSet Device::READ_BURST_TEST(const BerRequest& request) {
    return burstOperation("READ_BURST_TEST", sb::op::RBER, request);
}

// The opcode selects more than the operation: it also decides whether a lost count is fatal.
ResultSet Device::burstOperation(const std::string& name, RegValue opcode, const BerRequest& r) {
    println("Starting " + name + " Port Operation");
    ResultSet res;
    for (const Target t :
         countingTargets(name, r.dutType, r.retimers, TargetOrder::RetimersFirst)) {
        const auto result = operation({.name = name,
                                       .target = t,
                                       .opcode = opcode,
                                       .metadata = metadataFor(t, r.port, r.lane).value(),
                                       .dataResultLength = 12});
        // Only BBER ends the run here. For RBER the zeros go into the results as read.
        if (const auto lost = lostCount(name, t, result); lost && opcode == sb::op::BBER)
            exit_error(*lost, Failure::Dut);
        getBurstResults(result.data.value_or(0), res, t.resultPrefix());
    }
    printResults(res);
    return res;
}

std::vector<Target> Device::countingTargets(const std::string& name, dutType_Enum dutType,
                                            int retimersCtr, TargetOrder order,
                                            LoneReceptacle lone) {
    // Asked with no retimers, so the type is judged alone and a bad type is reported before a bad
    // count.
    if (dutTargets(dutType, 0).empty()) unsupportedDutType(name, dutType);
    // 0 and 15 pass; -1 and 16 end the run before the callers' loops send any operation.
    if (retimersCtr < 0 || retimersCtr > kMaxRetimers)
        exit_error("\n!!!!!!!!!!!!!    Operation " + name + ": retimer count " +
                       std::to_string(retimersCtr) + " out of range 0-15    !!!!!!!!!!!!!!\n",
                   Failure::Input);
    return dutTargets(dutType, retimersCtr, order, lone);
}

}  // namespace tarvex
