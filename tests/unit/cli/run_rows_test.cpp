// What each -O and -Tt name is, and the engine's messages to its partner:
// the facts a partner (window, plan runner, plan checker) takes from the
// engine's command-line library instead of restating them.
#include "run_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "option_table.h"
#include "partner_messages.h"

namespace tarvex {
namespace {

// Both option lists are compared with == against the row names, so adding, dropping or reordering
// a row on one side alone fails here. The two tables are also looked up separately:
// SET_TX_COMPLIANCE is an operation and TX is a test, and neither may be found through the other
// table's lookup.
TEST(RunRows, AreTheOperationAndTestChoicesInOrder) {
    EXPECT_EQ(findOption("-O")->choices, runNames(operationRows()));
    EXPECT_EQ(findOption("-Tt")->choices, runNames(testRows()));
    ASSERT_TRUE(findTestRow("RXBER"));
    EXPECT_FALSE(findTestRow("SET_TX_COMPLIANCE"));
    EXPECT_FALSE(findOperationRow("TX"));
}

// One run and whether it must wait: set changes only what differs from a default Args, and waits
// is the expected answer.
struct PartnerCase {
    const char* name;
    std::function<void(Args&)> set;
    bool waits;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PartnerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PartnerCase& c, std::ostream* os) { *os << c.name; }

class WaitsForPartner : public testing::TestWithParam<PartnerCase> {};

TEST_P(WaitsForPartner, ByRowOrOption) {
    Args a;
    GetParam().set(a);
    EXPECT_EQ(waitsForPartner(a), GetParam().waits);
}

// Waiting can come from the row alone, as with TX or RXFREQVAR, or from an option beside it, as
// with timeManual, stopExitOnError or dutType. The last argument turns each name into part of the
// test name, so names must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Runs, WaitsForPartner,
    testing::Values(
        PartnerCase{"NothingChosen", [](Args&) {}, false},
        PartnerCase{"TxTest", [](Args& a) { a.test = "TX"; }, true},
        PartnerCase{"TxOperation", [](Args& a) { a.operation = "SET_TX_COMPLIANCE"; }, true},
        PartnerCase{"ClockSwitch", [](Args& a) { a.test = "RXFREQVAR"; }, true},
        PartnerCase{"FrequencyVariationTraining", [](Args& a) { a.test = "TXFREQVARTRAIN"; }, true},
        PartnerCase{"TimedBer", [](Args& a) { a.test = "RXBER"; }, false},
        PartnerCase{"ManualBer",
                    [](Args& a) {
                        // The same row as TimedBer, which does not wait. Only timeManual differs,
                        // so this pair shows that the option decides and not the RXBER row.
                        a.test = "RXBER";
                        a.timeManual = true;
                    },
                    true},
        PartnerCase{"AcknowledgedErrorExit",
                    [](Args& a) {
                        a.operation = "CONTROLLER_INIT";
                        a.stopExitOnError = true;
                    },
                    true},
        PartnerCase{"FrequencyVariationDut",
                    [](Args& a) {
                        a.operation = "SET_RX_COMPLIANCE";
                        a.dutType = "TxFrequencyVariation";
                    },
                    true},
        PartnerCase{"MarginCapability", [](Args& a) { a.operation = "READ_LANE_MARGIN_CAP"; },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks both tables by pointer, so a row added to either one is covered without a change here.
TEST(RunRows, PresetLoopOnlyWhereTheTransmitterIsEntered) {
    for (const auto* rows : {&operationRows(), &testRows()}) {
        for (const auto& r : *rows) {
            const bool transmitter =
                r.name == "SET_TX_COMPLIANCE" || r.name == "TX" || r.name == "TXFREQVARTRAIN";
            // Equality checks both directions: a listed row that loses the flag fails, and so does
            // an unlisted row that gains it. A new row with a preset loop must therefore be named
            // above.
            EXPECT_EQ(r.presetLoop, transmitter) << r.name;
            // Every run that may ask for a preset waits for its partner.
            if (r.presetLoop) {
                // The reverse is not required. RXFREQVAR waits for its partner, as the ClockSwitch
                // case shows, yet has no preset loop.
                EXPECT_TRUE(r.waitsForPartner) << r.name;
            }
        }
    }
}

// One line of engine output and the answer expected from each of the three classifiers. In the
// cases below at most one flag is true, and a line with none is either plain output or a near
// miss.
struct LineCase {
    const char* name;
    std::string line;
    bool acknowledgement;
    bool prompt;
    bool presetQuestion;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PartnerLines : public testing::TestWithParam<LineCase> {};

// All three classifiers see each line, so a line that is right for one but also accepted by
// another still fails.
TEST_P(PartnerLines, AreClassifiedWhole) {
    const auto& c = GetParam();
    EXPECT_EQ(partner::isEngineAcknowledgement(c.line), c.acknowledgement);
    EXPECT_EQ(partner::isOperatorPrompt(c.line), c.prompt);
    EXPECT_EQ(partner::isPresetLoopQuestion(c.line), c.presetQuestion);
}

// Near misses mark the limits of a match. "Done " fails because of its trailing blank, and the
// clock switch prompt fails in lower case. The BERT message is matched up to and including the
// blank after "to": an empty preset still counts, while "to7" does not.
INSTANTIATE_TEST_SUITE_P(
    SemaphoreMode, PartnerLines,
    testing::Values(
        LineCase{"Ready", "SET_TX_COMPLIANCE Started, Ready for Measurement", true, false, false},
        LineCase{"Results", "Returning results", true, false, false},
        LineCase{"Done", "Done", true, false, false},
        LineCase{"PendingExit", "Pending Ack for Disconnect and Exit", true, false, false},
        LineCase{"SettingBertPreset", "Setting BERT preset to 7", true, false, false},
        LineCase{"SettingBertPresetEmpty", "Setting BERT preset to ", true, false, false},
        LineCase{"SettingBertPresetGlued", "Setting BERT preset to7", false, false, false},
        LineCase{"ConsoleBertPreset", "Set BERT preset to 7", false, false, false},
        LineCase{"DoneWithBlank", "Done ", false, false, false},
        LineCase{"FrequencyVariation", "Start Tx Frequency Variation Measurement and Push <Enter>",
                 false, true, false},
        LineCase{"ClockSwitch", "Turn On the Clock Switch", false, true, false},
        LineCase{"StopTest", "Push <Enter> to stop the test", false, true, false},
        LineCase{"Burst",
                 "Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit",
                 false, true, false},
        LineCase{"ClockSwitchOtherCase", "turn on the clock switch", false, false, false},
        LineCase{"PresetQuestion", "Set new TxFFE preset value or Stop the test", false, false,
                 true},
        LineCase{"ConsolePresetQuestion",
                 "Set new TxFFE preset value (in range 0-15) or any other key for exit", false,
                 false, false},
        LineCase{"ResultLine", "ERRCTR:0x0", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every console prompt the window answers carries a mark of its answer, so a
// reworded prompt cannot go unanswered.
TEST(ConsolePromptMarks, FindEveryConsolePrompt) {
    using partner::ConsoleAnswer;
    // Collects the answer of every mark found anywhere in the line instead of stopping at the
    // first. Comparing the result with a one-element vector thus also catches a prompt that
    // matches two marks.
    const auto answersOf = [](std::string_view line) {
        std::vector<ConsoleAnswer> found;
        for (const auto& mark : partner::consolePromptMarks())
            if (line.find(mark.text) != std::string_view::npos) found.push_back(mark.answer);
        return found;
    };
    // Kept in a named string because the list below holds only a view of it; a temporary would be
    // gone before the loop body ran. The " 3" completes the prompt with a preset number.
    const std::string bert = std::string(partner::kSetBertPreset) + " 3";
    for (const std::string_view line :
         {std::string_view(bert), partner::kStartTxFrequencyVariation, partner::kTurnOnClockSwitch})
        EXPECT_EQ(answersOf(line), std::vector{ConsoleAnswer::LineEnd}) << line;
    for (const std::string_view line :
         {partner::kPresetLoopQuestion, partner::kConsolePresetLoopQuestion})
        EXPECT_EQ(answersOf(line), std::vector{ConsoleAnswer::Preset}) << line;
    // The semaphore form of the BERT preset is the runner's, not a console prompt.
    EXPECT_TRUE(answersOf(std::string(partner::kSettingBertPreset) + " 3").empty());
}

}  // namespace
}  // namespace tarvex
