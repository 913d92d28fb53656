// Receiver compliance: crosstalk, the per-DUT-type entry into compliance
// mode, and the TxFFE lane swap detection carried between runs in swapTxFFE.
#include <string>

#include "device/device.h"
#include "device/semaphore_files.h"

namespace tarvex {

namespace {

constexpr RegValue kRXCM = opcodeValue("RXCM");
constexpr RegValue kTXCM = opcodeValue("TXCM");
constexpr RegValue kSBER = opcodeValue("SBER");
constexpr auto AT = packetType_Enum::AT;
constexpr auto RT = packetType_Enum::RT;

int otherLane(int lane) { return lane == 0 ? 1 : lane == 1 ? 0 : lane; }

const char* const kSwapLanes = "\n*** Skip TxFFE Lanes Swap Detection and Swap Lanes***\n";
const char* const kNoSwapLanes = "\n*** Skip TxFFE Lanes Swap Detection and Don't Swap Lanes***\n";
const char* const kSwapFound = "\n*** TxFFE Lanes Swap found ***\n";
const char* const kSwapNotFound = "\n*** TxFFE Lanes Swap not found ***\n";

std::string swapError(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "      !!!!!!!!!!!!!!\n";
}

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const auto from = s.find_first_not_of(blanks);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}

}  // namespace

std::string Device::swapTxFFEPath() const {
    return tarvex::swapTxFFEPath(engine_.args.fileSemaphorePath);
}

void Device::writeSwapTxFFE(bool swap) {
    std::string why;
    if (!writeTextFileAtomically(swapTxFFEPath(), swap ? "True" : "False", &why))
        exit_error("\nERROR: Writing the TxFFE lane swap file failed - " + why + "\n");
}

bool Device::applySwapMode(int adapter) {
    const std::string& mode = engine_.TxFFESwapDetectionMode;
    if (mode == "Detect" || mode == "DetectOnly") return runSwapDetection(adapter);
    if (mode == "UseLastDetection") {
        const std::string path = swapTxFFEPath();
        if (!fileExists(path))
            exit_error(swapError("Check TxFFE Lane Swap Detection result not found"));
        const auto content = readTextFile(path);
        const std::string value = content ? trimmed(*content) : std::string{};
        if (value == "True") {
            println(kSwapLanes);
            return true;
        }
        if (value == "False") {
            println(kNoSwapLanes);
            return false;
        }
        fatal(swapError("Check TxFFE Lane Swap Detection result unreadable in " + path +
                             " ('" + (content ? *content : std::string{}) + "')"));
    }
    if (mode == "ForceSwap") {
        writeSwapTxFFE(true);
        println(kSwapLanes);
        return true;
    }
    if (mode == "ForceNoSwap") {
        writeSwapTxFFE(false);
        println(kNoSwapLanes);
    }
    return false;
}

bool Device::runSwapDetection(int adapter) {
    println("\n*** Check TxFFE Lanes Swap Detection started ***\n");
    removeUntilGone(swapTxFFEPath(), clock_, 0.1);
    const LockTrialContext caller = trial_;

    // One trial on a freshly brought-up link with the phase's lanes.
    auto trial = [&](bool lane0, bool lane1, int operationLane, int txffeLane) {
        LinkUnplugPlug(lane0, lane1, true);
        const int retimers =
            EstablishLink(lane0, lane1, caller.port, operationLane, engine_.earlyOperation);
        trial_ = {lane0, lane1, caller.port, caller.pattern, retimers};
        return checkTxFFEswap(operationLane, txffeLane);
    };

    bool swap = false;
    // Phase A: lane 0 only; the DUT negotiates on whichever lane it locks.
    const bool lockA0 = trial(true, false, 0, 0);
    const bool lockA1 = !lockA0 && trial(true, false, 1, 0);
    if (lockA0) {
        if (adapter == 1)
            exit_error(swapError("Tested Lane not equal to locked lane (Lane0 Enabled, Lane0 Locked)"));
        println(kSwapNotFound);
    } else if (lockA1) {
        if (adapter == 0)
            exit_error(swapError("Tested Lane not equal to locked lane (Lane0 Enabled, Lane1 Locked)"));
        swap = true;
        println(kSwapFound);
    } else {
        // Phase B: both lanes, negotiating on lane 1.
        const bool lockB0 = trial(true, true, 0, 1);
        const bool lockB1 = !lockB0 && trial(true, true, 1, 1);
        if (lockB1) {
            if (adapter == 0)
                exit_error(swapError("Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane1 Locked)"));
            println(kSwapNotFound);
        } else if (lockB0) {
            if (adapter == 1)
                exit_error(swapError("Tested Lane not equal to Locked Lane (Lane1 Enabled, Lane0 Locked)"));
            swap = true;
            println(kSwapFound);
        } else {
            exit_error(swapError("Check TxFFE Lane Swap failed (Lane1 Enabled, No Lanes Locked)"));
        }
    }
    writeSwapTxFFE(swap);
    const int retimers = trial_.retimers;
    trial_ = caller;
    trial_.retimers = retimers;
    return swap;
}

bool Device::checkTxFFEswap(int adapterOperation, int adapterTxffe) {
    const auto& t = trial_;
    const bool viaRetimer = t.retimers != 0;
    const RegValue routerMeta =
        ComplianceMetadata{.port = t.port, .lane = routerLane(adapterOperation)}.value();
    const RegValue retimerMeta = ComplianceMetadata{.port = 0, .lane = adapterOperation}.value();

    if (adapterTxffe == 1)
        operation("LSM_DISABLE", 0, AT, kRXCM,
                  ComplianceMetadata{.port = t.port, .lane = routerLane(otherLane(adapterOperation))}
                      .value(),
                  4, std::nullopt, 0, 0, 0, true);
    if (!viaRetimer) {
        operation("SET_RX_COMPLIANCE", 0, AT, kRXCM, routerMeta, 4, std::nullopt, 0, 0, 0, true);
    } else {
        operation("LSM_DISABLE", 0, AT, kRXCM, routerMeta, 4, std::nullopt, 0, 0, 0, true);
        operation("SET_RX_COMPLIANCE", 0, RT, kRXCM, retimerMeta, 4, std::nullopt, 0, 0, 0, true);
    }

    const std::string lane = "Check Lane" + std::to_string(adapterOperation);
    if (!TxFFE_answer_request(engine_.preset, adapterTxffe, t.lane0, t.lane1, false)) {
        println(lane + " - No Lock");
        return false;
    }
    TxFFE_do_request(engine_.preset, adapterTxffe, t.lane0, t.lane1, true, false);

    const RegValue pattern = RegValue(static_cast<unsigned>(t.pattern) & 0xF) << 9;
    const bool started =
        viaRetimer ? operation("START_BER_TEST", 0, RT, kSBER, retimerMeta | pattern, 4,
                               std::nullopt, 0, 0, 0, true)
                         .success
                   : operation("START_BER_TEST", 0, AT, kSBER, routerMeta | pattern, 4,
                               std::nullopt, 0, 0, 0, true)
                         .success;
    if (!started) {
        println(lane + " - No Lock");
        return false;
    }
    println(lane + " - Locked");
    return true;
}

int Device::SET_RX_COMPLIANCE(bool lane0, bool lane1, int port, int adapter,
                              dutType_Enum dutType, Pattern_Enum pattern,
                              bool doTxffeAnswerRequest) {
    println("Starting SET_RX_COMPLIANCE Port Operation @ Port" + std::to_string(port));
    trial_ = {lane0, lane1, port, pattern, 0};
    const bool swap = applySwapMode(adapter);
    if (engine_.TxFFESwapDetectionMode == "DetectOnly") return trial_.retimers;

    LinkUnplugPlug(lane0, lane1, true);
    const int retimers = EstablishLink(lane0, lane1, port, adapter, engine_.earlyOperation);
    trial_.retimers = retimers;

    if (engine_.xTalk)
        operation("TX_XTALK", 0, AT, kTXCM, ComplianceMetadata{.port = port, .lane = 7}.value(), 4);

    const RegValue routerMeta =
        ComplianceMetadata{.port = port, .lane = routerLane(adapter)}.value();
    switch (dutType) {
    case dutType_Enum::Router:
        operation("SET_RX_COMPLIANCE", 0, AT, kRXCM, routerMeta, 4);
        break;
    case dutType_Enum::Receptacle:
        if (retimers == 0) {
            operation("SET_RX_COMPLIANCE", 0, AT, kRXCM, routerMeta, 4);
        } else {
            operation("LSM_DISABLE", 0, AT, kRXCM, routerMeta, 4);
            operation("SET_RX_COMPLIANCE", 0, RT, kRXCM,
                      ComplianceMetadata{.port = 0, .lane = adapter}.value(), 4);
        }
        break;
    case dutType_Enum::All:
        operation("SET_RX_COMPLIANCE", 0, AT, kRXCM, routerMeta, 4);
        for (int i = 1; i <= retimers; ++i)
            operation("SET_RX_COMPLIANCE", i, RT, kRXCM,
                      ComplianceMetadata{.port = 0, .lane = retimerLane(i, adapter)}.value(), 4);
        break;
    default:
        unsupportedDutType("SET_RX_COMPLIANCE", dutType);
    }

    const int txffeLane = swap ? otherLane(adapter) : adapter;
    TxFFE_answer_request(engine_.preset, txffeLane, lane0, lane1, doTxffeAnswerRequest);
    TxFFE_do_request(engine_.preset, txffeLane, lane0, lane1, true, false);
    return retimers;
}

}  // namespace tarvex
