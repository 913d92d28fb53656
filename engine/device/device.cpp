#include "device/device.h"

#include <exception>

#include "exits.h"
#include "interrupt.h"
#include "partner_messages.h"

namespace tarvex {

namespace {

constexpr const char* kBanner = "!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!";

}  // namespace

std::string Device::failureMessage(const std::string& what) {
    return std::string("\n\n") + kBanner + "\n" + what + "\n" + kBanner + "\n\n";
}

Device::Device(Sideband& connection, EngineValues& engine, Clock& clock, std::istream& in,
               std::ostream& out, std::ostream& err, ResultSink results)
    : connection_(connection),
      engine_(engine),
      clock_(clock),
      in_(in),
      out_(out),
      err_(err),
      results_(std::move(results)) {}

Device::~Device() = default;

void Device::println(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
}

void Device::debugln(const std::string& line) {
    if (engine_.debugprint) println(line);
}

TestedLane Device::laneFor(Target target, TestedLane lane) const {
    return tarvex::laneFor(target, lane, engine_.swapLanes);
}

ComplianceMetadata Device::metadataFor(Target target, int port, TestedLane lane) const {
    return {.port = target.port(port), .lane = laneFor(target, lane)};
}

OperationResult Device::rxcm(const std::string& name, Target target, int port, TestedLane lane,
                             bool skipErrors) {
    return operation({.name = name,
                      .target = target,
                      .opcode = sb::op::RXCM,
                      .metadata = metadataFor(target, port, lane).value(),
                      .skipErrors = skipErrors});
}

void Device::unsupportedDutType(const std::string& operationName, dutType_Enum dutType) {
    exit_error("\n!!!!!!!!!!!!!    Operation " + operationName + ": unsupported dut type '" +
                   std::to_string(static_cast<int>(dutType)) + "'    !!!!!!!!!!!!!!\n",
               Failure::Input);
}

void Device::exit_error(const std::string& msg, Failure failure) {
    // The run's end is in hand: a signal from now on ends it at once, and
    // the pauses of the reset run their full length.
    Interruption::takeUp(msg, failure);
    out_.flush();
    err_ << msg;
    err_.flush();
    if (inErrorExit_) {
        // A failure inside the exit's own reset goes back to the outer exit,
        // which closes the adapter; a variant's reset may catch it to go on
        // with the steps that remain. After the reset, nothing is left to do.
        if (resetRunning_) throw FailureInErrorExit{};
        closeKeepingCause();
    }
    inErrorExit_ = true;
    errorCause_ = msg;
    errorFailure_ = failure;
    resetRunning_ = true;
    try {
        // -Ex holds the link for inspection; after a signal nobody is
        // there to acknowledge, so it is left as it is.
        if (!(interrupted_ && engine_.args.stopExitOnError)) resetAfterError();
    } catch (const FailureInErrorExit&) {
        // Reported where it happened; the adapter is closed below.
    } catch (const EngineExit& e) {
        // The transport ended the run during the reset: its status, this cause.
        throw EngineExit{e.status, msg, failure};
    } catch (const std::exception& e) {
        // Still close the adapter: a failed reset must not keep the run alive.
        err_ << "\nERROR: controller reset after an error failed - " << e.what() << "\n";
        err_.flush();
    }
    resetRunning_ = false;
    closeKeepingCause();
}

void Device::closeKeepingCause() {
    try {
        connection_.close();
    } catch (const EngineExit& e) {
        throw EngineExit{e.status, errorCause_, errorFailure_};
    }
    throw EngineExit{1, errorCause_, errorFailure_};
}

void Device::exit_interrupted(int signal) {
    interrupted_ = true;
    exit_error(interruptedMessage(signal), Failure::Interrupted);
}

void Device::resetAfterError() {
    if (engine_.args.stopExitOnError)
        semaphoreWrite(std::string(partner::kPendingAckForExit),
                       std::string(partner::kPendingAckForExit));
    CONTROLLER_INIT(false, true);
}

OperationResult Device::operation(const PortOperation& op) {
    const Target target = op.target;
    const std::string label = target.label();
    const std::string& name = op.name;
    const std::string prefix = label + "Operation " + name;
    const auto index = static_cast<unsigned>(target.index());
    auto write = [&](unsigned addr, RegValue v, int size) {
        if (target.isRouter())
            connection_.write_SB_AT(addr, v, static_cast<unsigned>(size));
        else
            connection_.write_SB_RT(index, addr, v, static_cast<unsigned>(size));
    };
    auto read = [&](unsigned addr, int size) {
        return target.isRouter() ? connection_.read_SB_AT(addr, static_cast<unsigned>(size))
                                 : connection_.read_SB_RT(index, addr, static_cast<unsigned>(size));
    };
    const RegValue opcode = op.opcode;

    try {
        if (op.metadata) {
            debugln(prefix + " Write Metadata(" + std::to_string(op.metadataLength) +
                    "): " + hexPadded(*op.metadata, op.metadataLength));
            write(metadataAddr, *op.metadata, op.metadataLength);
        }
        if (op.data) {
            debugln(prefix + " Write Data(" + std::to_string(op.dataLength) +
                    "):" + hexPadded(*op.data, op.dataLength));
            write(dataAddr, *op.data, op.dataLength);
        }
        debugln(prefix + " Write Opcode(" + std::to_string(opcodeLength) +
                "):" + hexPadded(opcode, opcodeLength));
        const bool writtenAgain =
            connection_.writeOpcode(!target.isRouter(), index, opcodeAddr, opcode, opcodeLength);

        // The DUT replaces the opcode with a completion code. First poll at
        // once, then at least maxResponseTime after the previous read
        // returned. The deadline (3 s after the opcode write) is judged
        // before the wait, so a poll already due when it passes still runs.
        const auto written = clock_.now();
        const auto deadline = written + seconds(3);
        auto nextPoll = written;
        RegValue code = opcode;
        for (;;) {
            if (clock_.now() >= deadline) {
                if (op.skipErrors) return {};
                exit_error("\nERROR: " + prefix + ": Set Operation Timeout\n", Failure::Dut);
            }
            clock_.sleepUntil(nextPoll);
            code = read(opcodeAddr, opcodeLength);
            nextPoll = clock_.now() + seconds(maxResponseTime);
            if (code != opcode) break;
        }

        if (code == sb::kNoCmdCode)
            exit_error("\n!!!!    ERROR 0x444d4321- UNSUPPORTED OPERATION (" + label + ": " + name +
                           ")    !!!!\n",
                       Failure::Dut);
        if (code == sb::kErrCode) {
            if (op.skipErrors) return {};
            exit_error("\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (" + label + ": " +
                           name + ")    !!!!\n",
                       Failure::Dut);
        }
        if (code != 0) {
            if (op.skipErrors) return {};
            exit_error("\n!!!!    UNKNOWN OPERATION ERROR    !!!!   (operation  " + label + ": " +
                           name + ", opcode:" + hexPadded(opcode, opcodeLength) +
                           ",  returned:" + hexPadded(code, opcodeLength) + ")\n",
                       Failure::Dut);
        }

        OperationResult result;
        result.success = true;
        result.opcodeWrittenAgain = writtenAgain;
        if (op.skipErrors) return result;
        if (op.metadataResultLength > 0) {
            result.metadata = read(metadataAddr, op.metadataResultLength);
            debugln(prefix + " Read Metadata(" + std::to_string(op.metadataResultLength) +
                    "):" + hexPadded(*result.metadata, op.metadataResultLength));
        }
        if (op.dataResultLength > 0) {
            result.data = read(dataAddr, op.dataResultLength);
            debugln(prefix + " Read Data(" + std::to_string(op.dataResultLength) +
                    "):" + hexPadded(*result.data, op.dataResultLength));
        }
        return result;
    } catch (const std::exception& e) {
        exit_error(failureMessage(e.what()), Failure::Dut);
    }
}

void Device::CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) {
    println("CONTROLLER_INIT starting");
    connection_.PD_CableConnect(false, skipPDexecutionCheck);
    connection_.PD_SBU_MUX_enable(true);
    // Plain USB4 whatever -T says: the reset returns the fixture to its default.
    connection_.PD_Set_mode(false);
    if (checkLinkStat && connection_.check_SB_linkUp())
        exit_error("\n!!!!    ERROR: PD Disconnect Failed, exiting.    !!!!\n", Failure::Dut);
    clock_.sleepFor(seconds(0.5));
    connection_.PD_CableConnect(true, skipPDexecutionCheck);
    if (checkLinkStat && !connection_.check_SB_linkUp(3))
        exit_error("\n!!!!    ERROR: PD Connect Failed, exiting.    !!!!\n", Failure::Dut);
    println("CONTROLLER_INIT done\n");
}

}  // namespace tarvex
