#pragma once
// What the engine says to its partner (the operator at the console, the
// window, or a plan runner in semaphore mode), written once: the engine
// prints these and every partner recognises them from here, so rewording one
// cannot leave a partner waiting. Each is printed as a line of its own.
//
// Two kinds. An acknowledgement tells the partner something and waits until
// it is taken (semaphore mode: the file it wrote is deleted; console mode: a
// line end). A prompt asks the partner to act and waits for its answer
// (semaphore mode: a file the partner writes; console mode: a line).
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::partner {

// ---- acknowledgements ------------------------------------------------------

// Transmitter compliance is entered: the instrument may measure (semaphore mode).
inline constexpr std::string_view kTxComplianceReady =
    "SET_TX_COMPLIANCE Started, Ready for Measurement";
// The result lines follow in the semaphore file.
inline constexpr std::string_view kReturningResults = "Returning results";
// The BERT followed every preset of the TxFFE negotiation.
inline constexpr std::string_view kBertPresetsDone = "Done";
// An error with -Ex: the link stays up until this is taken.
inline constexpr std::string_view kPendingAckForExit = "Pending Ack for Disconnect and Exit";
// "<message> <preset>": the BERT is to follow the DUT's preset. Semaphore
// mode says kSettingBertPreset (with the preset as the file's content),
// console mode kSetBertPreset.
inline constexpr std::string_view kSettingBertPreset = "Setting BERT preset to";
inline constexpr std::string_view kSetBertPreset = "Set BERT preset to";

// ---- prompts ---------------------------------------------------------------

// Transmitter frequency variation: the router starts once the operator's
// instrument measures.
inline constexpr std::string_view kStartTxFrequencyVariation =
    "Start Tx Frequency Variation Measurement and Push <Enter>";
// RXFREQVAR: the clock switch, before the BER counting starts.
inline constexpr std::string_view kTurnOnClockSwitch = "Turn On the Clock Switch";
// -Wm: the BER test counts until the partner answers.
inline constexpr std::string_view kPushEnterToStop = "Push <Enter> to stop the test";
// -Wm: the burst test reads its counters on "READ", reads and ends on
// kBurstEndAnswer (in any case), ended input reading as that too.
inline constexpr std::string_view kBurstReadOrEnd =
    "Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit";
inline constexpr std::string_view kBurstEndAnswer = "END";

// The preset loop (run_rows.h: presetLoop): a preset 0..15 is requested from
// the DUT next, anything else ends the loop. Semaphore mode asks
// kPresetLoopQuestion; console mode asks kConsolePresetLoopQuestion, whose
// text starts and ends with a line end of its own.
inline constexpr std::string_view kPresetLoopQuestion =
    "Set new TxFFE preset value or Stop the test";
inline constexpr std::string_view kConsolePresetLoopQuestion =
    "\nSet new TxFFE preset value (in range 0-15) or any other key for exit\n";

// What a semaphore-mode partner reads: whole lines as the engine prints them.
bool isEngineAcknowledgement(std::string_view line);  // one of the acknowledgements above
bool isOperatorPrompt(std::string_view line);  // one of the prompts above but the preset question
bool isPresetLoopQuestion(std::string_view line);  // kPresetLoopQuestion

// ---- the console's partner ---------------------------------------------------

// How a partner reading the console (the window) answers a line: with a bare
// line end, or with a preset from the operator.
enum class ConsoleAnswer { LineEnd, Preset };

// A line holding `text` in any case asks for `answer`; one line may hold
// several. In order: the line-end prompts, then the preset questions.
struct ConsolePromptMark {
    std::string_view text;
    ConsoleAnswer answer;
};
const std::vector<ConsolePromptMark>& consolePromptMarks();

}  // namespace tarvex::partner
