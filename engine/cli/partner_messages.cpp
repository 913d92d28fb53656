/*
 * Matches the engine's printed lines against the shared message texts. Three predicates sort a
 * whole line into acknowledgement, operator prompt or preset question, comparing case-sensitively.
 * The table of marks serves a console reader instead, pairing a piece of text with the kind of
 * answer it calls for.
 */
#include "partner_messages.h"

namespace tarvex::partner {

namespace {

// The part both wordings of the preset question start with.
constexpr std::string_view kPresetQuestionStart = kPresetLoopQuestion.substr(0, 13);
static_assert(kPresetQuestionStart == "Set new TxFFE");
// Compared from index 1 because the console wording opens with a line end.
static_assert(kConsolePresetLoopQuestion.substr(1, kPresetQuestionStart.size()) ==
              kPresetQuestionStart);

}  // namespace

bool isEngineAcknowledgement(std::string_view line) {
    if (line == kTxComplianceReady || line == kReturningResults || line == kBertPresetsDone ||
        line == kPendingAckForExit)
        return true;
    // The preset follows the text after a space, so "Setting BERT preset to 5" matches and the
    // bare text does not. The size test must come first: it keeps the index in range.
    return line.size() > kSettingBertPreset.size() && line.starts_with(kSettingBertPreset) &&
           line[kSettingBertPreset.size()] == ' ';
}

bool isOperatorPrompt(std::string_view line) {
    return line == kStartTxFrequencyVariation || line == kTurnOnClockSwitch ||
           line == kPushEnterToStop || line == kBurstReadOrEnd;
}

bool isPresetLoopQuestion(std::string_view line) { return line == kPresetLoopQuestion; }

const std::vector<ConsolePromptMark>& consolePromptMarks() {
    static const std::vector<ConsolePromptMark> marks = {
        {kSetBertPreset, ConsoleAnswer::LineEnd},
        {kStartTxFrequencyVariation, ConsoleAnswer::LineEnd},
        {kTurnOnClockSwitch, ConsoleAnswer::LineEnd},
        {kPresetQuestionStart, ConsoleAnswer::Preset},
        // A shorter wording of the same question, answered alike.
        {"Set preset value", ConsoleAnswer::Preset},
    };
    return marks;
}

}  // namespace tarvex::partner
