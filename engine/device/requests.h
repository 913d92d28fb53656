#pragma once
// The named requests of the driver's long operations. The dispatcher builds
// each one once from the engine values; an operation reads its request and
// nothing else of the options. What holds for the whole run stays with the
// engine values: the debug switch, the -Sw swap rule, the semaphore mode and
// its folder, -Ex, and what every link bring-up advertises and starts with
// (the speed capabilities -G3/-T and the -P preset of the tester's
// transmitters).
#include <functional>

#include "types.h"

namespace tarvex {

// A link brought up for an operation and the devices it addresses.
struct LinkRequest {
    int port = 0;
    bool lane0 = false;  // the lanes the link comes up with
    bool lane1 = false;
    TestedLane lane = TestedLane::Both;  // the tested lane
    dutType_Enum dutType = dutType_Enum::Router;
    bool earlyOperation = false;  // the router's lane state machine stopped before the bring-up
};

// SET_TX_COMPLIANCE: the devices of `dutType` send `pattern` with `preset`
// on the tested lane, with the Tx modifications of the compliance word.
struct TxComplianceRequest {
    int port = 0;
    bool lane0 = false;
    bool lane1 = false;
    TestedLane lane = TestedLane::Both;  // the tested lane (the adapter)
    dutType_Enum dutType = dutType_Enum::Router;
    bool earlyOperation = false;
    Pattern_Enum pattern = Pattern_Enum::PRBS15;
    int preset = 0;
    bool modification = false;
    bool deemphasis = false;
    bool preshoot = false;

    LinkRequest link() const { return {port, lane0, lane1, lane, dutType, earlyOperation}; }
};

// SET_RX_COMPLIANCE: the receivers of `dutType` enter compliance on the
// tested lane, after the -Se mode's decision, and the TxFFE flows follow.
struct RxComplianceRequest {
    int port = 0;
    bool lane0 = false;
    bool lane1 = false;
    TestedLane lane = TestedLane::Both;
    dutType_Enum dutType = dutType_Enum::Router;
    bool earlyOperation = false;
    Pattern_Enum pattern = Pattern_Enum::PRBS15;  // what the lock trials count
    int preset = 0;                               // the TxFFE flows' start preset
    bool crosstalk = false;                       // the router's aggressor on both lanes (-X)
    SwapDetectionMode swapDetection = SwapDetectionMode::None;
    // The BERT follows the presets the answering TxFFE flow applies.
    bool bertFollowsPresets = true;

    LinkRequest link() const { return {port, lane0, lane1, lane, dutType, earlyOperation}; }
};

// The answering TxFFE flow (TxFlow): our transmitters take the presets the
// DUT's receivers request until they lock.
struct TxFlowRequest {
    int preset = 0;                      // applied on both lanes at the start
    TestedLane lane = TestedLane::Both;  // the tested lane: whose lock is the verdict
    bool lane0 = false;                  // the lanes taking part
    bool lane1 = false;
    // The BERT is set to the start preset and to every preset answered on
    // the tested lane, and with -Fs "Done" is written at the end.
    bool bertFollows = true;
};

// What a vendor adds to the requesting TxFFE flow: RxActive set with the
// requested presets, and a command after each store that reports
// ClockSwitchDone.
struct RxFlowExtras {
    bool rxActive = false;
    std::function<void()> clockSwitchStored{};
};

// The requesting TxFFE flow (RxFlow): the DUT's transmitters take `preset`,
// or only hear that our receivers locked.
struct RxFlowRequest {
    int preset = 0;
    TestedLane lane = TestedLane::Both;  // names the lanes in the progress lines
    bool lane0 = false;
    bool lane1 = false;
    bool lock = false;         // RxLocked reported
    bool newPreset = true;     // `preset` requested; false: lock and clock switch reported at once
    bool clockSwitch = false;  // ClockSwitchDone reported
    RxFlowExtras extras{};
};

// The counting operations (START_BER_TEST, END_BER_TEST, END_BURST_TEST,
// READ_BURST_TEST) on a link left in receiver compliance.
struct BerRequest {
    int port = 0;
    TestedLane lane = TestedLane::Both;
    Pattern_Enum pattern = Pattern_Enum::PRBS15;  // START_BER_TEST only
    dutType_Enum dutType = dutType_Enum::Router;
    int retimers = 0;  // the count an earlier bring-up found (retimersCtr)
};

// The two margining queries: the devices of `dutType`, for DUT type All
// the retimers an earlier run handed over.
struct MarginQueryRequest {
    dutType_Enum dutType = dutType_Enum::Router;
    int retimers = 0;
};

// The two margining runs: the link and the margin asked of every device.
struct MarginingRequest {
    LinkRequest link{};
    MarginTest test = MarginTest::Timing;
    MarginSide side = MarginSide::LowLeft;
    bool optionalRange = false;
    // RUN_HW_LANE_MARGINING
    int berLevel = 0;
    MarginIndependent independent = MarginIndependent::Both;
    // RUN_SW_LANE_MARGINING
    int offset = 0;
    ErrorCounter errorCounter = ErrorCounter::Nop;
};

}  // namespace tarvex
