#pragma once
// The DUT driver: issues USB4 port operations over the sideband, brings the
// link up, negotiates TxFFE presets, talks to the operator and prints results.
// One driver per run, created after the connection is open and used on the
// main thread only. It does not own the connection but closes it in its
// error exit. Every operation is virtual: the vendor variants replace some,
// and calls between operations always reach the replacing version.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "options.h"
#include "transport/reg_value.h"
#include "transport/sideband.h"
#include "types.h"

namespace tarvex {

// Ordered key/value result entries, printed as "key:value" lines.
using ResultSet = std::vector<std::pair<std::string, std::string>>;

// What the port-operation runner returns. Without skipErrors only a success
// ever returns (failures end the run), so `success` is then always true.
struct OperationResult {
    bool success = false;
    std::optional<RegValue> metadata;
    std::optional<RegValue> data;
    explicit operator bool() const { return success; }
};

// Four ASCII characters in reading order, first character least significant.
constexpr RegValue opcodeValue(const char (&code)[5]) {
    return RegValue(static_cast<unsigned char>(code[0])) |
           RegValue(static_cast<unsigned char>(code[1])) << 8 |
           RegValue(static_cast<unsigned char>(code[2])) << 16 |
           RegValue(static_cast<unsigned char>(code[3])) << 24;
}

// Fields of the compliance metadata word; unused fields stay 0.
struct ComplianceMetadata {
    int port = 0;
    int lane = 0;
    int pattern = 0;
    int preset = 0;
    bool modification = false;
    bool deemphasis = false;
    bool preshoot = false;
    RegValue value() const;
};

class Device {
public:
    static constexpr unsigned opcodeAddr = 8;
    static constexpr unsigned metadataAddr = 9;
    static constexpr unsigned linkConfigurationAddr = 12;
    static constexpr unsigned txffeAddr = 13;
    static constexpr unsigned dataAddr = 18;
    static constexpr unsigned opcodeLength = 4;
    static constexpr double maxResponseTime = 0.1;

    static constexpr RegValue kErrCode = 0x20525245;   // "ERR "
    static constexpr RegValue kNoCmdCode = 0x444D4321;  // "!CMD"

    Device(Sideband& connection, EngineValues& engine, Clock& clock, std::istream& in = std::cin,
           std::ostream& out = std::cout, std::ostream& err = std::cerr);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Error exit: message to standard error, optional operator acknowledgement
    // (-Ex), controller reset, connection closed, then EngineExit{1}.
    [[noreturn]] virtual void exit_error(const std::string& msg);

    virtual void semaphoreWrite(const std::string& text, const std::string& data);
    virtual std::string semaphoreRead(const std::string& text);
    virtual void printResults(const ResultSet& res);

    // One USB4 port operation. With skipErrors false it returns only on
    // success; with skipErrors true it reports timeouts, "ERR " and unknown
    // codes as success == false and reads no result registers.
    virtual OperationResult operation(const std::string& name, int retimerIndex,
                                      packetType_Enum packetType, RegValue opcode,
                                      std::optional<RegValue> metadata = std::nullopt,
                                      int metadataLength = 0,
                                      std::optional<RegValue> data = std::nullopt,
                                      int dataLength = 0, int MetadataResultLength = 0,
                                      int DataResultLength = 0, bool skipErrors = false);

    virtual bool TxFFE_answer_request(int defaultPreset, int testedLane, bool lane0, bool lane1,
                                      bool state = true);
    virtual void TxFFE_do_request(int preset, int testedLane, bool lane0, bool lane1, bool lock,
                                  bool state = true,
                                  std::optional<bool> ClockSwitch = std::nullopt);
    virtual void setBertPreset(const std::string& preset);

    virtual void setLinkCapability(bool lane0, bool lane1);
    virtual void checkDutCapability(bool lane0, bool lane1);
    virtual void LinkUnplugPlug(bool lane0, bool lane1, bool configuration = true);
    virtual int EstablishLink(bool lane0, bool lane1, int port, int adapter, bool earlyOperation);
    virtual void lsmDisable(int port, int adapter);

    virtual int SET_RX_COMPLIANCE(bool lane0, bool lane1, int port, int adapter,
                                  dutType_Enum dutType, Pattern_Enum pattern,
                                  bool doTxffeAnswerRequest = true);
    virtual bool checkTxFFEswap(int adapterOperation, int adapterTxffe);

    virtual void START_BER_TEST(int port, int adapter, Pattern_Enum pattern,
                                dutType_Enum dutType, int retimersCtr);
    virtual ResultSet END_BER_TEST(int port, int adapter, dutType_Enum dutType, int retimersCtr);
    virtual ResultSet END_BURST_TEST(int port, int adapter, dutType_Enum dutType,
                                     int retimersCtr);
    virtual ResultSet READ_BURST_TEST(int port, int adapter, dutType_Enum dutType,
                                      int retimersCtr);

    virtual void CONTROLLER_INIT(bool checkLinkStat = true, bool skipPDexecutionCheck = false);

    Sideband& connection() { return connection_; }
    EngineValues& engine() { return engine_; }

    // The error-exit message for a library failure that escaped an operation.
    static std::string failureMessage(const std::string& what);
    // True once console input has ended: no operator answer can ever arrive.
    bool operatorInputClosed() const { return !engine_.args.fileSemaphore && in_.eof(); }

protected:
    // Lane swap rule of option -Sw: the lane field for the router, and for a
    // retimer index (index 0 and 1 are never swapped). Lane 7 never swaps.
    int routerLane(int lane) const;
    int retimerLane(int retimerIndex, int lane) const;

    // exit_error for the places that must not fall through: a call through the
    // virtual table is not known to the compiler never to return.
    [[noreturn]] void fatal(const std::string& msg);

    // Prints one whole line to the output and flushes it.
    void println(const std::string& line);
    void debugln(const std::string& line);
    [[noreturn]] void unsupportedDutType(const std::string& operationName, dutType_Enum dutType);

    std::string swapTxFFEPath() const;
    // swapTxFFE handling of SET_RX_COMPLIANCE before the link is brought up;
    // returns the swap flag.
    bool applySwapMode(int adapter);
    bool runSwapDetection(int adapter);
    void writeSwapTxFFE(bool swap);

    // One target's BER / burst entries, keys prefixed with `prefix`.
    static void getBerResults(RegValue dataResult, ResultSet& res, const std::string& prefix = "");
    static void getBurstResults(RegValue dataResult, ResultSet& res,
                                const std::string& prefix = "");
    // Ends the run for a DUT type or retimer count the counting operations
    // cannot serve, before any port operation.
    void checkCountingTargets(const std::string& operationName, dutType_Enum dutType,
                              int retimersCtr);
    ResultSet burstOperation(const std::string& name, RegValue opcode, int port, int adapter,
                             dutType_Enum dutType, int retimersCtr);

    // The link the swap detection's lock trial runs on.
    struct LockTrialContext {
        bool lane0 = false;
        bool lane1 = false;
        int port = 0;
        Pattern_Enum pattern = Pattern_Enum::PRBS15;
        int retimers = 0;
    };
    LockTrialContext trial_;

    Sideband& connection_;
    EngineValues& engine_;
    Clock& clock_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;

private:
    std::string readOperatorLine();
    bool inErrorExit_ = false;
};

// "0.00e+00" style: two decimals, signed exponent of at least two digits;
// "-" without received units, "Overflow" once the error counter saturated.
std::string berText(RegValue errors, RegValue dwords);

}  // namespace tarvex
