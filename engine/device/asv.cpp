// Ashgrove variant: PHY register access, the link flow, the controller
// reset, and the test operations whose router side runs through the PHY:
// the pattern generator (transmitter compliance, crosstalk), electrical idle
// and the BER checker. Retimers get the plain port operations.
#include "device/asv.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/asv_phy_tables.h"
#include "device/semaphore_files.h"
#include "partner_messages.h"

namespace tarvex {

namespace {

// An offset within a lane's register block; ASV_START_BER adds the lane's base to it.
constexpr std::uint32_t kLockStatus = sb::phy::kLockStatus;

// The waits and gaps here are in seconds. The restart in ASV_TX_COMPLIANCE uses the first four
// constants; its 10 broadcasts with 3 ms gaps take at least 30 ms.
constexpr double kBreakHold = 0.2;
constexpr double kAfterBreak = 0.5;
constexpr int kRestartBroadcasts = 10;
constexpr double kBroadcastGap = 0.003;
// Applied separately to each of the two lock waits in ASV_START_BER, so the waits together can
// last about twice this long.
constexpr double kLockWait = 3.0;

using asv::berStart;
using asv::kBerLocked;
using asv::kBerStarted;
using asv::kCheckerCode;
using asv::kEndBerExit;
using asv::kLinkFlowBit;
using asv::kLinkFlowReg;
using asv::kPatternGenerator;
using asv::kPolynomial;
using asv::kPrbsStart;
using asv::kSquareStart;
using asv::kSquareWords;
using asv::PhyStep;

// The offset added to lane-relative PHY registers. Both gives 0, the same as lane 0, so code that
// means both lanes has to call this once per lane.
std::uint32_t laneBase(TestedLane lane) {
    return lane == TestedLane::Lane1 ? sb::phy::kLaneBlock : 0;
}

// These two tests rely on the numeric order of Pattern_Enum: PRBS31 to PRBS7 are 0 to 3 and SQ2 to
// SQ128 are 4 to 7. SLOS1 (15) is neither. The codes also index the pattern tables, so renumbering
// the enum would select wrong entries.
bool isPrbs(Pattern_Enum p) { return static_cast<int>(p) >= 0 && static_cast<int>(p) <= 3; }
bool isSquare(Pattern_Enum p) { return static_cast<int>(p) >= 4 && static_cast<int>(p) <= 7; }

std::string banner(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "    !!!!!!!!!!!!!!\n";
}

// The same frame as banner(), but with six spaces before the closing marks instead of four, so
// merging the two would change the printed text.
std::string detectionError(const std::string& what) {
    return "\n!!!!!!!!!!!!!    " + what + "      !!!!!!!!!!!!!!\n";
}

// A retimer's END_BER_TEST result: its BER is 0 without received units, and
// its error counter is reported as it reads.
void retimerBerResults(RegValue data, ResultSet& res, const std::string& prefix) {
    // Each unit is 32 bits, so 5 errors in 1000 units give 5 / 32000, printed as "1.56e-04". The
    // division is done in double, since integers would truncate it to 0.
    const RegValue dwords = sb::ber::kUnits.get(data);
    const RegValue errors = sb::ber::kErrors.get(data);
    res.emplace_back(prefix + "DWCTR", decValue(dwords));
    res.emplace_back(prefix + "ERRCTR", decValue(errors));
    char text[32] = "0.00e+00";
    if (dwords != 0)
        std::snprintf(text, sizeof text, "%.2e",
                      static_cast<double>(errors) / (32.0 * static_cast<double>(dwords)));
    res.emplace_back(prefix + "BER", text);
}

}  // namespace

// ------------------------------------------------------------ PHY access --

RegValue Device_ASV::phyRead(std::uint32_t addr) {
    // The request carries only the address (4 bytes), while the reply has room for address and
    // value (8 bytes). A reply without data reads as 0.
    const OperationResult r = operation({.name = "ASV_PHY_READ",
                                         .target = Target::router(),
                                         .opcode = sb::op::PHYR,
                                         .data = sb::phy::kAddress.put(addr),
                                         .dataLength = 4,
                                         .dataResultLength = 8});
    return r.data.value_or(0);
}

std::uint32_t Device_ASV::phyValue(std::uint32_t addr) {
    return static_cast<std::uint32_t>(sb::phy::kValue.get(phyRead(addr)));
}

// Both fields come from the reply, so ADDRESS is what the router returned and not a copy of the
// argument. The strings are decimal.
std::map<std::string, std::string> Device_ASV::ASVPHYR(std::uint32_t addr) {
    const RegValue data = phyRead(addr);
    return {{"ADDRESS", std::to_string(static_cast<std::uint32_t>(sb::phy::kAddress.get(data)))},
            {"VALUE", std::to_string(static_cast<std::uint32_t>(sb::phy::kValue.get(data)))}};
}

void Device_ASV::ASVPHYW(std::uint32_t addr, std::uint32_t value) {
    // Address and value travel in one 8-byte word, each placed by its own field descriptor.
    operation({.name = "ASV_PHY_WRITE",
               .target = Target::router(),
               .opcode = sb::op::PHYW,
               .data = sb::phy::kAddress.put(addr) | sb::phy::kValue.put(value),
               .dataLength = 8});
}

// Replaces bits hh down to ll of a PHY register and keeps the others, by reading the register and
// writing it back whole. The value is given unshifted and must fit the field: bits 5 to 4 accept 0
// to 3.
void Device_ASV::ASVPHYMW(std::uint32_t addr, std::uint32_t value, unsigned hh, unsigned ll) {
    // In 64 bits so that a field of all 32 bits has a bound too.
    if (hh < ll || hh > 31 || std::uint64_t(value) > (std::uint64_t(1) << (hh - ll + 1)) - 1)
        exit_error("\n!!!!!!!!!!!!!    ASV Read Modify Write input error    !!!!!!!!!!!!!!\n",
                   Failure::Input);
    const std::uint64_t one = 1;
    // For hh 5 and ll 4 this is 0x3F & ~0x0F = 0x30, and a value of 2 is then written as 0x20. The
    // 64-bit one keeps the shift by hh + 1 defined when hh is 31.
    const std::uint64_t field = ((one << (hh + 1)) - 1) & ~((one << ll) - 1);
    const std::uint32_t read = phyValue(addr);
    ASVPHYW(addr, static_cast<std::uint32_t>((read & ~field) | (std::uint64_t(value) << ll)));
}

// Plays a register table in order. One table serves both lanes, because base is added to every
// step not marked common, and it serves all PRBS patterns, because polynomial is ORed into the
// steps marked for it.
void Device_ASV::runSteps(std::span<const PhyStep> steps, std::uint32_t base,
                          std::uint32_t polynomial) {
    for (const PhyStep& s : steps) {
        const std::uint32_t addr = s.common ? s.reg : base + s.reg;
        const std::uint32_t value = s.polynomial ? s.value | polynomial : s.value;
        for (int i = 0; i < s.times; ++i) {
            // A step that covers the whole register is written directly, as there are no other
            // bits to preserve; narrower fields need the read first. Repeated steps do the full
            // access each time.
            if (s.hh == 31 && s.ll == 0)
                ASVPHYW(addr, value);
            else
                ASVPHYMW(addr, value, s.hh, s.ll);
        }
    }
}

// Maps a tested lane to the lane whose PHY block the router uses. The result is what laneBase()
// and ASV_END_BER_EXIT() expect, so it must be applied once and not again to a lane already
// mapped.
TestedLane Device_ASV::phyLane(TestedLane lane) const { return laneFor(Target::router(), lane); }

// The lane to put in the router's metadata word, which follows a different rule from phyLane(): a
// crossing at retimer 2 flips it, a crossing at the router alone does not. With Retimer2, lane 0
// becomes lane 1; with Router, it stays lane 0.
TestedLane Device_ASV::routerWordLane(TestedLane lane) const {
    const LaneSwap s = engine_.swapLanes;
    return s == LaneSwap::Retimer2 || s == LaneSwap::RouterAndRetimer2 ? otherLane(lane) : lane;
}

// ------------------------------------------------- link flow and reset --

void Device_ASV::clearLinkFlowBits() {
    // Both blocks are cleared whichever lane was tested, because the bit may have been set in
    // either one by a pattern start or by electrical idle.
    for (const std::uint32_t block : {0u, sb::phy::kLaneBlock})
        ASVPHYMW(block + kLinkFlowReg, 0, kLinkFlowBit, kLinkFlowBit);
}

// Brings the link up afresh and returns the number of retimers found. The bits left by an earlier
// test are cleared first, while the old link can still carry the PHY writes; the re-plug comes
// after.
int Device_ASV::doLinkFlow(bool lane0, bool lane1) {
    clearLinkFlowBits();
    LinkUnplugPlug(lane0, lane1, true);
    return EstablishLink(lane0, lane1, 0, TestedLane::Lane0, false);
}

void Device_ASV::CONTROLLER_INIT(bool checkLinkStat, bool skipPDexecutionCheck) {
    // The PHY is reached through router operations, so the bits are cleared only while the
    // sideband link is up. The base class reset runs in either case.
    if (connection_.check_SB_linkUp()) {
        try {
            clearLinkFlowBits();
        } catch (const FailureInErrorExit&) {
            // Already reported; the fixture still has to be reset.
        }
    }
    Device::CONTROLLER_INIT(checkLinkStat, skipPDexecutionCheck);
}

// ------------------------------------------------ transmitter compliance --

void Device_ASV::ASV_TX_COMPLIANCE(const PatternRequest& r) {
    // Starts the router's pattern generator: a TxFFE answer flow, the generator registers, a
    // sideband restart unless this is the clock switch test, then the closing flows the request
    // asks for. The crosstalk aggressor and transmitter compliance both use it.
    TestedLane adapter = r.lane;
    std::vector<TestedLane> lanes{TestedLane::Lane0, TestedLane::Lane1};
    // A single lane is mapped once here, and the mapped lane is used for the registers, the TxFFE
    // flows and the metadata word below. Both stays as it is in the flows and programs the two
    // blocks in turn.
    if (adapter != TestedLane::Both) {
        adapter = phyLane(adapter);
        lanes = {adapter};
    }

    const TxFlowRequest answer{
        .preset = r.preset, .lane = adapter, .lane0 = r.lane0, .lane1 = r.lane1,
        .bertFollows = false};
    // The preset is negotiated before the generator registers are touched. The same request is
    // kept for a possible second answer after the restart.
    TxFFE_answer_request(answer);

    const Pattern_Enum pattern = r.pattern;
    const auto code = static_cast<std::size_t>(pattern);
    for (const TestedLane lane : lanes) {
        const std::uint32_t base = laneBase(lane);
        if (isPrbs(pattern)) {
            runSteps(kPrbsStart, base, kPolynomial[code]);
        } else if (isSquare(pattern)) {
            // SQ2 has code 4, so subtracting 4 makes it entry 0 of the table and SQ128 (7) entry
            // 3.
            const auto& words = kSquareWords[code - 4];
            // The word's index goes into the upper half: the first is written as 0xE00A0000 plus
            // its data, the second as 0xE00B0000 plus its data. All go to the same register, so
            // the index is what tells them apart.
            for (std::uint32_t k = 0; k < words.size(); ++k)
                ASVPHYW(base + kPatternGenerator, 0xE0000000 + (0x0A + k) * 0x10000 + words[k]);
            // The start steps come after the words, so the generator does not start on a pattern
            // that is only partly loaded.
            runSteps(kSquareStart, base);
        } else {
            exit_error(banner("ASV Operation SET_TX_COMPLIANCE: unsupported ASV Pattern '" +
                              std::to_string(code) + "'"),
                       Failure::Input);
        }
    }

    if (!r.clockSwitchTest) {
        // The router takes the pattern once the sideband restarts: a break,
        // then a bring-up of both lanes without the re-plug.
        debugln("UART Idle (unplag-plag) started");
        // Set only on the lanes that send the pattern, and before the break, while the sideband
        // can still carry the write. The next doLinkFlow() or CONTROLLER_INIT() clears it.
        for (const TestedLane lane : lanes)
            ASVPHYMW(laneBase(lane) + kLinkFlowReg, 0, kLinkFlowBit, kLinkFlowBit);
        connection_.uartBreak(true);
        clock_.sleepFor(seconds(kBreakHold));
        // The preset the DUT will find requested on both lanes.
        auto& regs = connection_.localSbRegs();
        const auto preset = static_cast<unsigned>(r.preset);
        // Written while the break is held, so the preset is already in the local register when the
        // sideband comes back and the DUT can read it.
        regs.setRegisterValue(txffeAddr,
                              regs.reg(txffeAddr).value_or(LocalRegister{}).data |
                                  sb::txffe::presetField(preset, sb::txffe::kPresetShift, 0) |
                                  sb::txffe::presetField(preset, sb::txffe::kPresetShift, 1));
        connection_.uartBreak(false);
        // The line gets half a second to settle before the first broadcast.
        clock_.sleepFor(seconds(kAfterBreak));
        debugln("RT Broadcast started");
        for (int i = 0; i < kRestartBroadcasts; ++i) {
            connection_.write_SB_RT_broadcast(r.lane0, r.lane1, engine_.gen3_support,
                                              engine_.tbt3_support);
            clock_.sleepFor(seconds(kBroadcastGap));
        }
        // Both lanes are resumed even when the request enables just one.
        connection_.write_SB_LT_RESUME(0);
        connection_.write_SB_LT_RESUME(1);
        debugln("RT Broadcast done");
        // The name is only what the operation is called; the opcode is the transmitter compliance
        // one, sent now that the sideband is back.
        operation({.name = "LSM_DISABLE",
                   .target = Target::router(),
                   .opcode = sb::op::TXCM,
                   .metadata = ComplianceMetadata{.port = r.port,
                                                  .lane = adapter,
                                                  .pattern = pattern,
                                                  .preset = r.preset,
                                                  .modification = r.modification}
                                   .value()});
        // The answer flow is repeated because the restart came after the first one. Without a
        // restart there is no second answer, whatever closingFlows says.
        if (r.closingFlows == ClosingFlows::AnswerAndRequest) TxFFE_answer_request(answer);
    }
    // This request also runs in the clock switch test, where it follows the generator start
    // directly.
    if (r.closingFlows != ClosingFlows::None)
        TxFFE_do_request({.preset = r.preset,
                          .lane = adapter,
                          .lane0 = r.lane0,
                          .lane1 = r.lane1,
                          .lock = false,
                          .newPreset = r.modification,
                          .clockSwitch = true});
}

// Brings the link up, tells the router its test, then starts the devices that dutType selects. The
// router always gets its word first, even when just a retimer is tested.
Device::TxComplianceEntry Device_ASV::enterTxCompliance(const TxComplianceRequest& r) {
    const std::string name = "SET_TX_COMPLIANCE";
    const int retimers = doLinkFlow(r.lane0, r.lane1);

    auto metadata = [&](Target target) {
        ComplianceMetadata m = txComplianceMetadata(target, r);
        // The router's word needs its own lane rule; retimers keep the lane that
        // txComplianceMetadata() chose.
        if (target.isRouter()) m.lane = routerWordLane(r.lane);
        return m;
    };
    auto enter = [&](Target target, const ComplianceMetadata& m) {
        operation({.name = name, .target = target, .opcode = sb::op::TXCM, .metadata = m.value()});
    };
    // Sends the word to retimers 1 up to the count found, letting the caller alter each one first.
    // With no retimers nothing is sent.
    auto enterRetimers = [&](const std::function<void(int, ComplianceMetadata&)>& adjust) {
        for (int i = 1; i <= retimers; ++i) {
            ComplianceMetadata m = metadata(Target::retimer(i));
            adjust(i, m);
            enter(Target::retimer(i), m);
        }
    };
    // The router's pattern generator with both closing TxFFE flows.
    const PatternRequest pattern{.port = r.port,
                                 .lane0 = r.lane0,
                                 .lane1 = r.lane1,
                                 .lane = r.lane,
                                 .pattern = r.pattern,
                                 .preset = r.preset,
                                 .modification = r.modification};

    enter(Target::router(), metadata(Target::router()));
    switch (r.dutType) {
    case dutType_Enum::Router:
        ASV_TX_COMPLIANCE(pattern);
        break;
    case dutType_Enum::Receptacle:
        // Without a retimer the router itself drives the receptacle, so it is tested as in the
        // Router case.
        if (retimers == 0)
            ASV_TX_COMPLIANCE(pattern);
        else
            enter(Target::retimer(0), metadata(Target::retimer(0)));
        break;
    case dutType_Enum::All:
        // The router's path restarts the sideband, so the retimers are told only after it has
        // finished.
        ASV_TX_COMPLIANCE(pattern);
        enterRetimers([](int, ComplianceMetadata&) {});
        break;
    case dutType_Enum::TxFrequencyVariation: {
        // Retimer 1 sends SQ2 and the further ones SQ4, each keeping its Tx
        // modification; the router starts once the instrument measures.
        enterRetimers([](int i, ComplianceMetadata& m) {
            m.pattern = i == 1 ? Pattern_Enum::SQ2 : Pattern_Enum::SQ4;
        });
        // Placed between the retimers and the router, so the retimers are already sending when the
        // program waits for the instrument.
        semaphoreRead(std::string(partner::kStartTxFrequencyVariation));
        PatternRequest measured = pattern;
        measured.modification = false;
        // Skips the break and the bring-up, which would disturb the retimers that are already
        // sending.
        measured.clockSwitchTest = true;
        ASV_TX_COMPLIANCE(measured);
        break;
    }
    default:
        unsupportedDutType(name, r.dutType);
    }

    // Read after the pattern path, which changes this register itself. The flags are ORed in for
    // the enabled lanes only, so the other bits, the preset among them, are kept.
    auto& regs = connection_.localSbRegs();
    RegValue txffe = regs.reg(txffeAddr).value_or(LocalRegister{}).data;
    if (r.lane0) txffe |= sb::txffe::flag(sb::txffe::kClockSwitchDone, 0);
    if (r.lane1) txffe |= sb::txffe::flag(sb::txffe::kClockSwitchDone, 1);
    regs.setRegisterValue(txffeAddr, txffe);

    // The pattern generator's path ran its own TxFFE flows; the preset loop's
    // requests report ClockSwitchDone.
    return {.retimers = retimers, .closingFlows = false, .loopClockSwitch = true};
}

// ------------------------------------------------------- electrical idle --

void Device_ASV::routerElectricalIdle(TestedLane tested) {
    const LaneSwap s = engine_.swapLanes;
    const bool routerSwap = s == LaneSwap::Router || s == LaneSwap::RouterAndRetimer2;
    auto idle = [this](std::uint32_t base) {
        ASVPHYMW(base + kLinkFlowReg, 1, kLinkFlowBit, kLinkFlowBit);
        ASVPHYMW(base + 0x01C, 1, 1, 1);
    };
    // With the router's lanes swapped both blocks are set, lane 1's first.
    if (tested == TestedLane::Lane1 || (tested == TestedLane::Lane0 && routerSwap))
        idle(sb::phy::kLaneBlock);
    if (tested == TestedLane::Lane0 || (tested == TestedLane::Lane1 && routerSwap)) idle(0);
}

void Device_ASV::ENTER_EI_TEST(const LinkRequest& r) {
    const std::string name = "ENTER_EIDLE_TEST";
    println("Starting " + name + " Port Operation");
    // The link flow has to come first: it clears the very bit that routerElectricalIdle() sets.
    const int retimers = doLinkFlow(r.lane0, r.lane1);
    const int port = r.port;
    const TestedLane adapter = r.lane;
    // The router is told with the transmitter compliance opcode; its PHY
    // does the rest.
    operation({.name = name,
               .target = Target::router(),
               .opcode = sb::op::TXCM,
               .metadata =
                   ComplianceMetadata{.port = port, .lane = routerWordLane(adapter)}.value()});
    const dutType_Enum dutType = r.dutType;
    const std::vector<Target> targets = dutTargets(dutType, retimers);
    if (targets.empty()) unsupportedDutType(name, dutType);
    // The router goes idle through its PHY registers and the retimers through their own opcode, in
    // the order dutTargets() gives.
    for (const Target t : targets) {
        if (t.isRouter())
            routerElectricalIdle(adapter);
        else
            operation({.name = name,
                       .target = t,
                       .opcode = sb::op::EEIT,
                       .metadata = metadataFor(t, port, adapter).value()});
    }
}

// --------------------------------------------------- receiver compliance --

bool Device_ASV::checkTxFFEswap(const LockTrial& t) {
    const Target router = Target::router();
    const Target next = Target::retimer(0);
    rxcm("LSM_DISABLE", router, t.port, t.operationLane, true);
    rxcm("SET_RX_COMPLIANCE", next, t.port, t.operationLane, true);
    // A failed answer flow counts as no lock and ends this trial only; the caller goes on with the
    // next lane.
    if (!TxFFE_answer_request(lockTrialTxFlow(t))) {
        printLockVerdict(t, false);
        return false;
    }
    TxFFE_do_request(lockTrialRxFlow(t));
    return lockTrialCountStarts(next, t);
}

// Finds a swap by enabling one lane and seeing which lane locks. Lane 0 is enabled first, and lane
// 1 only if nothing locked, so a detection takes two trials or four.
Device::SwapDecision Device_ASV::runSwapDetection(const RxComplianceRequest& request) {
    const TestedLane tested = request.lane;
    println("\n*** Check TxFFE Lanes Swap Detection started ***\n");
    // Removed before the first trial, so a detection that fails leaves no earlier result for a
    // later run to use.
    if (const auto removed = removeFile(swapTxFFEPath(), clock_); !removed)
        exit_error("\nERROR: Removing the TxFFE lane swap file failed - " + removed.error() + "\n",
                   Failure::Input);

    constexpr auto L0 = TestedLane::Lane0;
    constexpr auto L1 = TestedLane::Lane1;
    int retimers = 0;
    // Both lanes of a phase are tried, each on a link of its own.
    auto phase = [&](bool lane0, bool lane1, TestedLane txffeLane) {
        std::array<bool, 2> locked{};
        for (const TestedLane operationLane : {L0, L1}) {
            // A fresh link keeps one trial's settings from influencing the next. The retimer count
            // of the last bring-up is the one returned.
            retimers = doLinkFlow(lane0, lane1);
            locked[static_cast<std::size_t>(laneCode(operationLane))] =
                checkTxFFEswap({.lane0 = lane0,
                                .lane1 = lane1,
                                .port = request.port,
                                .pattern = request.pattern,
                                .preset = request.preset,
                                .retimers = retimers,
                                .operationLane = operationLane,
                                .txffeLane = txffeLane});
        }
        return locked;
    };
    // Which lane locked decides the swap; a tested lane that did not lock
    // (with the enabled lane's own) is refused.
    auto judge = [&](std::array<bool, 2> locked, const std::string& enabled,
                     TestedLane enabledLane) -> std::optional<bool> {
        // With both lanes locked, the trial cannot tell which one the negotiation belongs to.
        if (locked[0] && locked[1])
            exit_error(detectionError("Check TxFFE Lane Swap failed (" + enabled +
                                      " Enabled, Both Lanes Locked)"),
                       Failure::Dut);
        for (const TestedLane l : {L0, L1}) {
            if (!locked[static_cast<std::size_t>(laneCode(l))]) continue;
            const std::string which = "Lane" + std::to_string(laneCode(l));
            // With lane 1 tested and lane 0 locked the run stops, even if the lock itself would
            // have given a clear answer.
            if (tested != l)
                exit_error(detectionError("Tested Lane not equal to locked lane (" + enabled +
                                          " Enabled, " + which + " Locked)"),
                           Failure::Input);
            // True means swapped: with lane 0 enabled, a lock on lane 1 gives true and a lock on
            // lane 0 gives false. No lock at all gives an empty result, which sends the caller to
            // the next phase.
            return l != enabledLane;
        }
        return std::nullopt;
    };

    std::optional<bool> swap = judge(phase(true, false, L0), "Lane0", L0);
    if (!swap) {
        swap = judge(phase(false, true, L1), "Lane1", L1);
        if (!swap)
            exit_error(
                detectionError("Check TxFFE Lane Swap failed (Lane1 Enabled, No Lanes Locked)"),
                Failure::Dut);
    }
    println(*swap ? "\n*** TxFFE Lanes Swap found ***\n"
                  : "\n*** TxFFE Lanes Swap not found ***\n");
    // Saved only after a clear verdict, so the file does not hold a guess.
    writeSwapTxFFE(*swap);
    return {.swap = *swap, .retimers = retimers};
}

int Device_ASV::SET_RX_COMPLIANCE(const RxComplianceRequest& r) {
    const std::string name = "SET_RX_COMPLIANCE";
    println("Starting " + name + " Port Operation @ Port" + std::to_string(r.port));
    // Comes before the link flow below because detection re-plugs the link for its own trials.
    // Detection alone stops after this step and reports the retimer count from those trials.
    const SwapDecision decision = applySwapMode(r);
    if (r.swapDetection == SwapDetectionMode::DetectOnly) return decision.retimers;

    const int retimers = doLinkFlow(r.lane0, r.lane1);
    const Target router = Target::router();
    operation({.name = name,
               .target = router,
               .opcode = sb::op::RXCM,
               .metadata = ComplianceMetadata{.port = router.port(r.port),
                                              .lane = routerWordLane(r.lane)}
                               .value()});
    if (r.crosstalk) {
        // Both router lanes send PRBS31 as the aggressor.
        println("Crosstalk Enable");
        // Started after the router has its receiver word and before the retimers are told. No
        // closing flows are wanted, because the receiver's own TxFFE flows follow at the end of
        // this method.
        ASV_TX_COMPLIANCE({.port = r.port,
                           .lane0 = r.lane0,
                           .lane1 = r.lane1,
                           .lane = TestedLane::Both,
                           .pattern = Pattern_Enum::PRBS31,
                           .preset = r.preset,
                           .closingFlows = ClosingFlows::None});
    }
    // The router entered above, with its own word.
    const std::vector<Target> targets = dutTargets(r.dutType, retimers);
    if (targets.empty()) unsupportedDutType(name, r.dutType);
    // The router is skipped to avoid a second word that would replace the one sent above with its
    // own lane rule.
    for (const Target t : targets)
        if (!t.isRouter()) rxcm(name, t, r.port, r.lane);

    // The swap moves only the negotiation: with lane 0 tested and a swap found, the flows run on
    // lane 1 while the receivers stay set to lane 0.
    const TestedLane txffeLane = decision.swap ? otherLane(r.lane) : r.lane;
    TxFFE_answer_request(rxComplianceTxFlow(r, txffeLane));
    TxFFE_do_request(rxComplianceRxFlow(r, txffeLane));
    return retimers;
}

// ------------------------------------------------------------ BER counting --

void Device_ASV::START_BER_TEST(const BerRequest& r) {
    const std::string name = "START_BER_TEST";
    println("Starting " + name + " Port Operation");
    for (const Target t : countingTargets(name, r.dutType, r.retimers, TargetOrder::RouterFirst)) {
        if (t.isRouter()) {
            ASV_START_BER(r.lane, r.pattern);
            println("Router: " + name + " done");
        } else {
            startBerCounting(name, t, r);
        }
    }
}

// Sets up the router's checker and returns only once it has a steady lock. The pattern is checked
// before any register is written, and its code (0 to 3) then picks the checker's entry.
void Device_ASV::ASV_START_BER(TestedLane tested, Pattern_Enum pattern) {
    const auto code = static_cast<std::size_t>(pattern);
    if (!isPrbs(pattern))
        exit_error(banner("Operation START_BER_TEST: unsupported ASV Pattern '" +
                          std::to_string(code) + "'"),
                   Failure::Input);
    const TestedLane lane = phyLane(tested);
    const std::uint32_t base = laneBase(lane);
    runSteps(berStart(kCheckerCode[code]), base);

    // The two status bits come back as one number: 1 is locked, 2 is failed, 3 is both and 0 is
    // neither.
    const auto lockState = [&] {
        return static_cast<unsigned>(sb::phy::kLockState.get(phyValue(base + kLockStatus)));
    };
    // The checker is shut down before the error is reported. The lane is already mapped, so it is
    // passed on as it is.
    auto fail = [&](const char* what) {
        ASV_END_BER_EXIT(lane);
        exit_error(std::string("\nERROR: ASV RX Lock ") + what + "\n", Failure::Dut);
    };
    // First wait: the locked bit (bit 7), read back to back.
    auto deadline = clock_.now() + seconds(kLockWait);
    for (;;) {
        if (clock_.now() >= deadline) fail("Timeout");
        // Tests the locked bit alone, so a state of 3 also ends this wait; the failed bit is
        // judged in the second one.
        if (lockState() & 1) break;
    }
    runSteps(kBerLocked, base);
    // Second wait: locked without the failed bit (bit 8), twice in a row.
    deadline = clock_.now() + seconds(kLockWait);
    // Holds the latest reading, so that a timeout can tell a failed lock from a missing one.
    // Starting at 0, it reports "Timeout" if no reading was made.
    unsigned s = 0;
    for (;;) {
        if (clock_.now() >= deadline) fail(s & 2 ? "Failed" : "Timeout");
        s = lockState();
        if (s == 1) {
            // The second reading replaces the first, so a lock that drops at once sends the loop
            // round again, and the deadline check sees the newer state.
            s = lockState();
            if (s == 1) break;
        }
    }
    runSteps(kBerStarted, base);
}

// Reads the counters without stopping the checker; END_BER_TEST does that afterwards through
// ASV_END_BER_EXIT().
Device_ASV::RouterCounters Device_ASV::ASV_END_BER(TestedLane tested) {
    const std::uint32_t base = laneBase(phyLane(tested));
    const RegValue errorsLow = phyValue(base + sb::phy::kErrorsLow);
    const RegValue errorsHigh = phyValue(base + sb::phy::kErrorsHigh);
    const RegValue receivedLow = phyValue(base + sb::phy::kReceivedLow);
    const RegValue receivedHigh = phyValue(base + sb::phy::kReceivedHigh);
    RouterCounters c;
    // Each half was widened to RegValue when it was read, so the high half can be shifted by 32
    // without losing its bits.
    c.errors = (errorsHigh << 32) | errorsLow;
    // The counter counts 40-bit symbols; the result is in 32-bit units.
    c.received = ((receivedHigh << 32) | receivedLow) * 40 / 32;
    c.ber = berText(c.errors, c.received);
    return c;
}

ResultSet Device_ASV::END_BER_TEST(const BerRequest& r) {
    const std::string name = "END_BER_TEST";
    const TestedLane lane = r.lane;
    const dutType_Enum dutType = r.dutType;
    println("Starting " + name + " Port Operation");
    // Asked with zero retimers, this tests the DUT type alone. The router's checker is shut down
    // before the error, so that it is not left running.
    if (dutTargets(dutType, 0).empty()) {
        ASV_END_BER_EXIT(phyLane(lane));
        unsupportedDutType(name, dutType);
    }
    ResultSet res;
    bool router = false;
    for (const Target t : countingTargets(name, dutType, r.retimers, TargetOrder::RouterFirst)) {
        if (t.isRouter()) {
            router = true;
            const RouterCounters c = ASV_END_BER(lane);
            // The router's results carry no prefix, while each retimer's names begin with its own,
            // so they can share one result set.
            res.emplace_back("DWCTR", decValue(c.received));
            res.emplace_back("ERRCTR", decValue(c.errors));
            res.emplace_back("BER", c.ber);
            continue;
        }
        retimerBerResults(endBerCounters(name, t, r.port, lane), res, t.resultPrefix());
    }
    printResults(res);
    // Runs after all counters have been read and printed, and only if the router was among the
    // counting targets.
    if (router) ASV_END_BER_EXIT(phyLane(lane));
    return res;
}

// Expects a lane already mapped by phyLane(), as both the failure path of ASV_START_BER and
// END_BER_TEST pass it.
void Device_ASV::ASV_END_BER_EXIT(TestedLane lane) {
    runSteps(kEndBerExit, laneBase(lane));
}

}  // namespace tarvex
