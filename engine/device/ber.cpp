// Bit-error and burst-error counting on a link left in receiver compliance.
#include <cstdio>
#include <string>
#include <vector>

#include "device/device.h"

namespace tarvex {

namespace {

constexpr RegValue kSBER = opcodeValue("SBER");
constexpr RegValue kEBER = opcodeValue("EBER");
constexpr RegValue kBBER = opcodeValue("BBER");
constexpr RegValue kRBER = opcodeValue("RBER");
constexpr auto AT = packetType_Enum::AT;
constexpr auto RT = packetType_Enum::RT;
// The retimer index of an RT transaction has room for 15 retimers.
constexpr int kMaxRetimers = 15;

constexpr RegValue bits(RegValue v, unsigned low, unsigned width) {
    return (v >> low) & ((RegValue(1) << width) - 1);
}

std::string retimerPrefix(int i) { return "Ret" + std::to_string(i) + "_"; }

}  // namespace

std::string berText(RegValue errors, RegValue dwords) {
    if (dwords == 0) return "-";
    if (errors >= 65535) return "Overflow";
    char text[32];
    std::snprintf(text, sizeof text, "%.2e",
                  static_cast<double>(errors) / (32.0 * static_cast<double>(dwords)));
    return text;
}

void Device::getBerResults(RegValue dataResult, ResultSet& res, const std::string& prefix) {
    const RegValue dwords = bits(dataResult, 0, 48);
    const RegValue errors = bits(dataResult, 48, 16);
    res.emplace_back(prefix + "DWCTR", decValue(dwords));
    res.emplace_back(prefix + "ERRCTR", decValue(errors));
    res.emplace_back(prefix + "BER", berText(errors, dwords));
}

void Device::getBurstResults(RegValue dataResult, ResultSet& res, const std::string& prefix) {
    res.emplace_back(prefix + "DWCTR", decValue(bits(dataResult, 0, 48)));
    res.emplace_back(prefix + "BRSTRSTCTR", decValue(bits(dataResult, 48, 16)));
    res.emplace_back(prefix + "ERRCTR", decValue(bits(dataResult, 64, 32)));
}

void Device::START_BER_TEST(int port, int adapter, Pattern_Enum pattern, dutType_Enum dutType,
                            int retimersCtr) {
    const std::string name = "START_BER_TEST";
    println("Starting " + name + " Port Operation");
    checkCountingTargets(name, dutType, retimersCtr);
    const int p = static_cast<int>(pattern);
    auto router = [&] {
        operation(name, 0, AT, kSBER,
                  ComplianceMetadata{.port = port, .lane = routerLane(adapter), .pattern = p}.value(), 4);
        println("Router: " + name + " done");
    };
    auto retimer = [&](int index, int number) {
        operation(name, index, RT, kSBER,
                  ComplianceMetadata{.port = 0, .lane = retimerLane(index, adapter), .pattern = p}.value(),
                  4);
        println("Retimer#" + std::to_string(number) + ": " + name + " done");
    };
    if (dutType == dutType_Enum::All) {
        for (int i = 1; i <= retimersCtr; ++i) retimer(i, i);
        router();
    } else if (dutType == dutType_Enum::Receptacle && retimersCtr > 0) {
        retimer(0, retimersCtr);
    } else {
        router();
    }
}

ResultSet Device::END_BER_TEST(int port, int adapter, dutType_Enum dutType, int retimersCtr) {
    const std::string name = "END_BER_TEST";
    println("Starting " + name + " Port Operation");
    checkCountingTargets(name, dutType, retimersCtr);
    auto read = [&](int index, packetType_Enum type, int lane) {
        const int metaPort = type == AT ? port : 0;
        return operation(name, index, type, kEBER,
                         ComplianceMetadata{.port = metaPort, .lane = lane}.value(), 4,
                         std::nullopt, 0, 0, 8)
            .data.value_or(0);
    };
    ResultSet res;
    if (dutType == dutType_Enum::All) {
        const RegValue router = read(0, AT, routerLane(adapter));
        std::vector<RegValue> retimers;
        for (int i = 1; i <= retimersCtr; ++i) retimers.push_back(read(i, RT, retimerLane(i, adapter)));
        getBerResults(router, res);
        for (int i = 1; i <= retimersCtr; ++i) getBerResults(retimers[i - 1], res, retimerPrefix(i));
    } else if (dutType == dutType_Enum::Receptacle && retimersCtr > 0) {
        getBerResults(read(0, RT, adapter), res);
    } else {
        getBerResults(read(0, AT, routerLane(adapter)), res);
    }
    printResults(res);
    return res;
}

ResultSet Device::END_BURST_TEST(int port, int adapter, dutType_Enum dutType, int retimersCtr) {
    return burstOperation("END_BURST_TEST", kBBER, port, adapter, dutType, retimersCtr);
}

ResultSet Device::READ_BURST_TEST(int port, int adapter, dutType_Enum dutType, int retimersCtr) {
    return burstOperation("READ_BURST_TEST", kRBER, port, adapter, dutType, retimersCtr);
}

ResultSet Device::burstOperation(const std::string& name, RegValue opcode, int port, int adapter,
                                 dutType_Enum dutType, int retimersCtr) {
    println("Starting " + name + " Port Operation");
    checkCountingTargets(name, dutType, retimersCtr);
    ResultSet res;
    auto read = [&](int index, packetType_Enum type, int lane, const std::string& prefix) {
        const int metaPort = type == AT ? port : 0;
        const auto result = operation(name, index, type, opcode,
                                      ComplianceMetadata{.port = metaPort, .lane = lane}.value(), 4,
                                      std::nullopt, 0, 0, 12);
        getBurstResults(result.data.value_or(0), res, prefix);
    };
    if (dutType == dutType_Enum::All) {
        for (int i = 1; i <= retimersCtr; ++i) read(i, RT, retimerLane(i, adapter), retimerPrefix(i));
        read(0, AT, routerLane(adapter), "");
    } else if (dutType == dutType_Enum::Receptacle && retimersCtr > 0) {
        read(0, RT, adapter, "");
    } else {
        read(0, AT, routerLane(adapter), "");
    }
    printResults(res);
    return res;
}

void Device::checkCountingTargets(const std::string& name, dutType_Enum dutType, int retimersCtr) {
    if (dutType != dutType_Enum::Router && dutType != dutType_Enum::Receptacle &&
        dutType != dutType_Enum::All)
        unsupportedDutType(name, dutType);
    if (retimersCtr < 0 || retimersCtr > kMaxRetimers)
        exit_error("\n!!!!!!!!!!!!!    Operation " + name + ": retimer count " +
                   std::to_string(retimersCtr) + " out of range 0-15    !!!!!!!!!!!!!!\n");
}

}  // namespace tarvex
