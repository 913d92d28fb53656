#include "device/device.h"

#include <exception>

#include "exits.h"

namespace tarvex {

namespace {

constexpr const char* kBanner = "!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!!!!!!!!!!!!!!!!!!ERROR!!!";

std::string destinationLabel(int retimerIndex, packetType_Enum packetType) {
    return packetType == packetType_Enum::RT ? "RT(" + std::to_string(retimerIndex) + ") " : "AT ";
}

}  // namespace

std::string Device::failureMessage(const std::string& what) {
    return std::string("\n\n") + kBanner + "\n" + what + "\n" + kBanner + "\n\n";
}

RegValue ComplianceMetadata::value() const {
    return RegValue(port & 0x3F) | RegValue(lane & 0x7) << 6 | RegValue(pattern & 0xF) << 9 |
           RegValue(preset & 0xF) << 13 | RegValue(modification) << 17 |
           RegValue(deemphasis) << 18 | RegValue(preshoot) << 19;
}

Device::Device(Sideband& connection, EngineValues& engine, Clock& clock, std::istream& in,
               std::ostream& out, std::ostream& err)
    : connection_(connection), engine_(engine), clock_(clock), in_(in), out_(out), err_(err) {}

Device::~Device() = default;

void Device::println(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
}

void Device::debugln(const std::string& line) {
    if (engine_.debugprint) println(line);
}

int Device::routerLane(int lane) const {
    const auto& swap = engine_.args.swap_lanes;
    if ((lane == 0 || lane == 1) && (swap == "Router" || swap == "Router+Retimer#2")) return 1 - lane;
    return lane;
}

int Device::retimerLane(int retimerIndex, int lane) const {
    const auto& swap = engine_.args.swap_lanes;
    if (retimerIndex >= 2 && (lane == 0 || lane == 1) &&
        (swap == "Retimer#2" || swap == "Router+Retimer#2"))
        return 1 - lane;
    return lane;
}

void Device::unsupportedDutType(const std::string& operationName, dutType_Enum dutType) {
    fatal("\n!!!!!!!!!!!!!    Operation " + operationName + ": unsupported dut type '" +
               std::to_string(static_cast<int>(dutType)) + "'    !!!!!!!!!!!!!!\n");
}

void Device::fatal(const std::string& msg) {
    exit_error(msg);
    throw EngineExit{1};  // only an override that broke its contract gets here
}

void Device::exit_error(const std::string& msg) {
    out_.flush();
    err_ << msg;
    err_.flush();
    if (inErrorExit_) {
        // A failure inside the exit's own clean-up: the outer exit never gets
        // control back, so release the adapter here.
        connection_.close();
        throw EngineExit{1};
    }
    inErrorExit_ = true;
    try {
        if (engine_.args.stopExitOnError)
            semaphoreWrite("Pending Ack for Disconnect and Exit", "Pending Ack for Disconnect and Exit");
        CONTROLLER_INIT(false, true);
    } catch (const std::exception& e) {
        // Still close the adapter: a failed reset must not keep the run alive.
        err_ << "\nERROR: controller reset after an error failed - " << e.what() << "\n";
        err_.flush();
    }
    connection_.close();
    throw EngineExit{1};
}

OperationResult Device::operation(const std::string& name, int retimerIndex,
                                  packetType_Enum packetType, RegValue opcode,
                                  std::optional<RegValue> metadata, int metadataLength,
                                  std::optional<RegValue> data, int dataLength,
                                  int MetadataResultLength, int DataResultLength,
                                  bool skipErrors) {
    const bool rt = packetType == packetType_Enum::RT;
    const std::string label = destinationLabel(retimerIndex, packetType);
    const std::string prefix = label + "Operation " + name;
    const auto index = static_cast<unsigned>(retimerIndex);
    auto write = [&](unsigned addr, RegValue v, unsigned size) {
        if (rt)
            connection_.write_SB_RT(index, addr, v, size);
        else
            connection_.write_SB_AT(addr, v, size);
    };
    auto read = [&](unsigned addr, unsigned size) {
        return rt ? connection_.read_SB_RT(index, addr, size) : connection_.read_SB_AT(addr, size);
    };

    try {
        if (metadata) {
            debugln(prefix + " Write Metadata(" + std::to_string(metadataLength) +
                    "): " + hexPadded(*metadata, metadataLength));
            write(metadataAddr, *metadata, static_cast<unsigned>(metadataLength));
        }
        if (data) {
            debugln(prefix + " Write Data(" + std::to_string(dataLength) +
                    "):" + hexPadded(*data, dataLength));
            write(dataAddr, *data, static_cast<unsigned>(dataLength));
        }
        debugln(prefix + " Write Opcode(" + std::to_string(opcodeLength) +
                "):" + hexPadded(opcode, opcodeLength));
        write(opcodeAddr, opcode, opcodeLength);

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
                if (skipErrors) return {};
                exit_error("\nERROR: " + prefix + ": Set Operation Timeout\n");
            }
            clock_.sleepUntil(nextPoll);
            code = read(opcodeAddr, opcodeLength);
            nextPoll = clock_.now() + seconds(maxResponseTime);
            if (code != opcode) break;
        }

        if (code == kNoCmdCode)
            exit_error("\n!!!!    ERROR 0x444d4321- UNSUPPORTED OPERATION (" + label + ": " + name +
                       ")    !!!!\n");
        if (code == kErrCode) {
            if (skipErrors) return {};
            exit_error("\n!!!!    ERROR 0x20525245 - OPERATION EXECUTION FAILED (" + label + ": " +
                       name + ")    !!!!\n");
        }
        if (code != 0) {
            if (skipErrors) return {};
            exit_error("\n!!!!    UNKNOWN OPERATION ERROR    !!!!   (operation  " + label + ": " +
                       name + ", opcode:" + hexPadded(opcode, opcodeLength) +
                       ",  returned:" + hexPadded(code, opcodeLength) + ")\n");
        }

        OperationResult result;
        result.success = true;
        if (skipErrors) return result;
        if (MetadataResultLength > 0) {
            result.metadata = read(metadataAddr, static_cast<unsigned>(MetadataResultLength));
            debugln(prefix + " Read Metadata(" + std::to_string(MetadataResultLength) +
                    "):" + hexPadded(*result.metadata, MetadataResultLength));
        }
        if (DataResultLength > 0) {
            result.data = read(dataAddr, static_cast<unsigned>(DataResultLength));
            debugln(prefix + " Read Data(" + std::to_string(DataResultLength) +
                    "):" + hexPadded(*result.data, DataResultLength));
        }
        return result;
    } catch (const std::exception& e) {
        fatal(failureMessage(e.what()));
    }
}

void Device::CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) {
    println("CONTROLLER_INIT starting");
    connection_.PD_CableConnect(false, skipPDexecutionCheck);
    connection_.PD_SBU_MUX_enable(true);
    // Plain USB4 whatever -T says: the reset returns the fixture to its default.
    connection_.PD_Set_mode(false);
    if (checkLinkStat && connection_.check_SB_linkUp())
        exit_error("\n!!!!    ERROR: PD Disconnect Failed, exiting.    !!!!\n");
    clock_.sleepFor(seconds(0.5));
    connection_.PD_CableConnect(true, skipPDexecutionCheck);
    if (checkLinkStat && !connection_.check_SB_linkUp(3))
        exit_error("\n!!!!    ERROR: PD Connect Failed, exiting.    !!!!\n");
    println("CONTROLLER_INIT done\n");
}

}  // namespace tarvex
