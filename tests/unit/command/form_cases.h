/*
 * Builds three tables on call: commandLines for the command box and fields, presetCaptions for one
 * caption, and initCommands for the initialisation words. Many expected texts are derived from the
 * constants below by adding, removing or replacing a piece, so a change to one of those constants
 * moves a whole group of cases. Steps run in the order written, and the order shows in the result,
 * because an option that goes on later joins the end of the line. FormState's driver refuses a
 * step on a field that is hidden or lacks the choice, and the case then fails.
 */
#pragma once
// The form's cases, one table for two suites: form_state_test.cpp drives
// FormState without a window, tests/gui/tst_form.cpp drives the real window
// the same way. Each case starts from a fresh form, takes the user's steps,
// and states the command box text, what shows, and what fields hold and
// offer. Fields are named by their rows (form_rows.h).
#include <ostream>
#include <string>
#include <vector>

namespace form_cases {

// Rows fill the members by position, so a new member belongs at the end or each row has to change.
// Empty visibility or shows lists check nothing; the command text is compared in any case.
struct Case {
    // Ends up in the test's name with other characters turned into underscores, so "port 65"
    // becomes port_65. Names in one table must stay distinct after that.
    std::string name;
    // FormState's driver counts the fields of the Settings frame as off screen unless this is
    // true, so a step on one of them would fail the case.
    bool full = false;   // -debug
    // A vendor flag stands first after the program name, as in "TarvexToolCLI.exe -QN5  -Dp 0". It
    // also changes the fields: -QN5 hides Link and offers lanes 0 and 1 without All, and -asv
    // hides EarlyOperation even in full mode.
    std::string vendor;  // "", "-asv" or "-QN5"
    // "pick Field=choice", "click Field", "type Field=text" (then Tab).
    std::vector<std::string> steps;
    // Compared character for character, blanks included. A flag ends in a blank of its own, so the
    // line ends in one when a flag is last: kStart + " -P " does, kStart + " -Sw Retimer#2" does
    // not. The program must be spelled TarvexToolCLI.exe, since the FormState suite swaps that
    // word for its engine path to check commandText as well.
    std::string expected;  // the command box text
    // "Field" shown and usable, "!Field" hidden, "~Field" shown but greyed.
    std::vector<std::string> visibility;
    // "Field=text" what the field shows ("1"/"0" for a check box),
    // "Field:a|b" the choices it offers.
    std::vector<std::string> shows;
};

// Case names in failure output.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Erases each occurrence of part from its own copy of the text. The port cases pass "-Dp 0 " with
// the blank after it, so that a single blank stays between the program and -L0. A part that is not
// found leaves the text as it was, so a misspelt one gives back the unshortened line. The part
// must not be empty, or the loop would find it again forever.
inline std::string removed(std::string text, const std::string& part) {
    // After the erase the rest of the text has moved up to this position, so the search goes on
    // from the same place.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

// Swaps each occurrence of from, which must not be empty. The time cases fill the %1 in the
// receiver line with it: 25 typed and then erased still gives "-Wt 25", "abc" leaves the 10 the
// field started with, and 12.7 gives 12.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Were it to start at the same place, a
    // replacement that contains the searched text would be found again and the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// clang-format off
inline const std::string kStart =
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -D Receptacle";
// The fresh form after picking Operations: the options from -Tt to -Ps are gone, -Pa and -D have
// new values, and -O has joined the end. No blank follows the last value, so cases that add to it
// begin with one, as in " -M  -Pr 0 -De  -Ps " once PresetModification is ticked.
inline const std::string kOperations =
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE";
// The same form after picking RUN_HW_LANE_MARGINING, which drops -Pa and adds the margin options.
// -Mm L is in the line although the Margin field is hidden, so a hidden field does not mean a
// missing option. Picking Voltage changes -Mt to V and -Mm to H in their places.
inline const std::string kHwMargining =
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING -Mt T -Mm L -Mi Min -Mb 0";
// clang-format on

inline std::vector<Case> commandLines() {
    // clang-format off
    const std::string ber = "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt %1 -Se None -Pr 0 -X ";
    // A changed value keeps its place, but an option that went off comes back last: Single Lane
    // takes out -L1 and sets -L to 0, and Dual Lane then gives -L All in the old place and -L1 at
    // the end. Port 65 followed by 5 likewise puts -Dp 5 last. A field can also keep a choice its
    // option has lost: after Optional, another operation and back, RxVoltageOffsetRange still
    // shows Optional while -Mo is gone. Leaving the average unit interval test reopens both
    // choices of Usb4Tbt3 and Gen but keeps TBT3 and Gen 2, so -T stays.
    return {
        {"start", false, "", {}, kStart, {"ToolUsageMode", "Test", "TestedPort", "Usb4Tbt3", "Gen", "~Pattern",
         "~DutType", "SwapLanes", "Preset", "DeEmphasis", "PreShooting", "!Link", "!TestedLane", "!Operation",
         "!Crosstalk", "!EarlyOperation", "!PresetModification", "!Time", "!TxffeSwapDetection", "!MarginTest",
         "!IndependentMargin", "!Margin", "!BerLevelContour", "!RxVoltageOffsetRange", "!OffsetSteps",
         "!ErrorCounter"}, {"Pattern=SQ128", "DutType=Receptacle", "Test=Transmitter Equalization"}},
        {"start, full mode", true, "", {}, kStart, {"EarlyOperation", "FtdiName", "SbDebugMode", "FileSemaphore",
         "!ResultFilePath", "DebugPrint", "!Crosstalk", "!PresetModification", "DeEmphasis", "PreShooting"},
         {"ResultFilePath=C:\\temp\\results.txt"}},
        {"receiver BER", false, "", {"pick Test=Receiver BER"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None -Pr 0 -X ",
         {"Link", "TestedLane", "Time", "TxffeSwapDetection", "DutType", "Preset", "~Pattern", "!Crosstalk",
         "!DeEmphasis", "!PreShooting", "!PresetModification"}, {"TestedLane:0|1", "TestedLane=0", "Crosstalk=1"}},
        {"receiver BER, lane 1", false, "", {"pick Test=Receiver BER", "pick TestedLane=1"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 1 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None -Pr 0 -X ",
         {}, {}},
        {"average unit interval", false, "", {"pick Test=Transmitter Average Unit Interval"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS31 -Tt TX -D Router -T ", {"Usb4Tbt3", "Gen",
         "!Preset"}, {"Usb4Tbt3:TBT3", "Gen:Gen 2"}},
        {"average unit interval, then another test", false, "", {"pick Test=Transmitter Average Unit Interval",
         "pick Test=Transmitter UJ"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS15 -Tt TX -D Router -T ", {},
         {"Usb4Tbt3:USB4|TBT3", "Gen:Gen 3|Gen 2", "Usb4Tbt3=TBT3", "Gen=Gen 2"}},
        {"electrical idle", false, "", {"pick Test=Transmitter Electrical Idle Voltage"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Tt ENTER_EI_TEST -D Receptacle", {"Link",
         "TestedLane", "!Pattern", "!Preset"}, {"TestedLane:0|1"}},
        {"electrical idle, single lane", false, "", {"pick Test=Transmitter Electrical Idle Voltage",
         "pick Link=Single Lane"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L 0 -G3  -U Disabled -Tt ENTER_EI_TEST -D Receptacle", {}, {"TestedLane:0"}},
        {"txffe swap detection", false, "", {"pick Test=TxFFE Swap Detection"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt TXFFE_SWAP_DETECTION -D Router",
         {"!DutType", "!Time", "!TxffeSwapDetection", "!Preset"}, {}},
        {"tx frequency variation training", false, "", {"pick Test=Transmitter TX Frequency Variation Training"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS31 -Tt TXFREQVARTRAIN -D TxFrequencyVariation",
         {"~DutType"}, {"Usb4Tbt3:USB4", "DutType=TxFrequencyVariation"}},
        {"total jitter pattern pick", false, "", {"pick Test=Transmitter Total Jitter", "pick Pattern=SQ2"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ2 -Tt TX -D Router", {"Pattern"},
         {"Pattern:PRBS15|SQ2"}},
        {"operations", false, "", {"pick ToolUsageMode=Operations"}, kOperations, {"Operation", "!Test", "!Preset",
         "PresetModification", "Link", "TestedLane", "Pattern", "DutType", "!DeEmphasis", "!PreShooting", "!Margin"},
         {"Operation=SET_TX_COMPLIANCE"}},
        {"operations, modification ticked", false, "", {"pick ToolUsageMode=Operations", "click PresetModification"},
         kOperations + " -M  -Pr 0 -De  -Ps ", {"Preset", "DeEmphasis", "PreShooting"}, {"DeEmphasis=1"}},
        {"operations, modification ticked and unticked", false, "", {"pick ToolUsageMode=Operations",
         "click PresetModification", "click PresetModification"}, kOperations, {"!Preset", "!DeEmphasis",
         "!PreShooting"}, {}},
        {"operations, single lane", false, "", {"pick ToolUsageMode=Operations", "pick Link=Single Lane"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L 0 -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE", {},
         {"TestedLane:0", "TestedLane=0"}},
        {"operations, single then dual lane", false, "", {"pick ToolUsageMode=Operations", "pick Link=Single Lane",
         "pick Link=Dual Lane"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L All -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE -L1 ", {},
         {"TestedLane:0|1|All"}},
        {"operations, gen 2 and tbt3", false, "", {"pick ToolUsageMode=Operations", "pick Gen=Gen 2",
         "pick Usb4Tbt3=TBT3"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE -T ", {}, {}},
        {"receiver compliance operation", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=SET_RX_COMPLIANCE"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -D Router -O SET_RX_COMPLIANCE -X  -Se None -Pr 0",
         {"Preset", "Crosstalk", "TxffeSwapDetection", "!PresetModification"}, {"TestedLane:0|1"}},
        {"lane margin capabilities", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=READ_LANE_MARGIN_CAP"},
         "TarvexToolCLI.exe -L0  -L1  -G3  -U Disabled -D Router -O READ_LANE_MARGIN_CAP -L All", {"!TestedPort",
         "!Link", "!TestedLane", "!Usb4Tbt3", "!Gen", "!Pattern"}, {}},
        {"hardware margining", false, "", {"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING"},
         kHwMargining, {"!Margin", "MarginTest", "IndependentMargin", "BerLevelContour", "RxVoltageOffsetRange",
         "!OffsetSteps", "!ErrorCounter"}, {}},
        {"hardware margining, voltage", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=RUN_HW_LANE_MARGINING", "pick MarginTest=Voltage"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING -Mt V -Mm H -Mi Min -Mb 0",
         {"!Margin"}, {"Margin:High|Low", "IndependentMargin=Minimum between High and Low"}},
        {"hardware margining, either", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=RUN_HW_LANE_MARGINING", "pick MarginTest=Voltage",
         "pick IndependentMargin=Either High or Low"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING -Mt V -Mm H -Mi Either -Mb 0",
         {"Margin"}, {}},
        {"software margining", false, "", {"pick ToolUsageMode=Operations", "pick Operation=RUN_SW_LANE_MARGINING",
         "type OffsetSteps=3", "pick ErrorCounter=START"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_SW_LANE_MARGINING -Mt T -Mm L -Mf 3 -Me START",
         {"MarginTest", "!IndependentMargin", "!Margin", "OffsetSteps", "ErrorCounter", "!BerLevelContour"}, {}},
        {"either stays shown in another operation", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=RUN_HW_LANE_MARGINING", "pick IndependentMargin=Either Left or Right",
         "pick Operation=SET_TX_COMPLIANCE", "pick Margin=Right"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O SET_TX_COMPLIANCE -Pa PRBS31 -Mm R",
         {"Margin"}, {}},
        {"either stays shown in tests mode", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=RUN_HW_LANE_MARGINING", "pick IndependentMargin=Either Left or Right",
         "pick ToolUsageMode=Tests", "pick Margin=Right"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Receptacle -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -Mm R",
         {"Margin"}, {}},
        {"offset range optional", false, "", {"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
         "pick RxVoltageOffsetRange=Optional"}, kHwMargining + " -Mo ", {}, {}},
        {"offset range optional, off after another operation", false, "", {"pick ToolUsageMode=Operations",
         "pick Operation=RUN_HW_LANE_MARGINING", "pick RxVoltageOffsetRange=Optional",
         "pick Operation=SET_TX_COMPLIANCE", "pick Operation=RUN_HW_LANE_MARGINING"}, kHwMargining,
         {"RxVoltageOffsetRange"}, {"RxVoltageOffsetRange=Optional"}},
        {"QN5, start", false, "-QN5", {},
         "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -D Receptacle",
         {"TestedLane", "!Link"}, {"TestedLane:0|1"}},
        {"QN5, UJ", false, "-QN5", {"pick Test=Transmitter UJ"},
         "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router -Pr 0",
         {"TestedLane", "Preset"}, {"TestedLane:0|1"}},
        {"QN5, receiver BER offers no All", false, "-QN5", {"pick Test=Receiver BER"},
         "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None -Pr 0 -X ",
         {}, {"TestedLane:0|1"}},
        {"asv, start, full mode", true, "-asv", {},
         "TarvexToolCLI.exe -asv  -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -D Receptacle",
         {"!EarlyOperation"}, {}},
        {"asv, UJ, full mode", true, "-asv", {"pick Test=Transmitter UJ"},
         "TarvexToolCLI.exe -asv  -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router",
         {"!EarlyOperation", "!PresetModification"}, {}},
        {"full mode, UJ, modification ticked", true, "", {"pick Test=Transmitter UJ", "click PresetModification"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router -M  -Pr 0 -De  -Ps ",
         {"PresetModification", "Preset", "!DeEmphasis", "!PreShooting"}, {"PreShooting=1"}},
        {"full mode, early operation and debug print", true, "", {"click EarlyOperation", "click DebugPrint",
         "click EarlyOperation"}, kStart + " -P ", {}, {}},
        {"port 65", false, "", {"type TestedPort=65"}, removed(kStart, "-Dp 0 "), {}, {"TestedPort=65"}},
        {"port 64", false, "", {"type TestedPort=64"}, replaced(kStart, "-Dp 0 ", "-Dp 64 "), {}, {}},
        {"port x1", false, "", {"type TestedPort=x1"}, removed(kStart, "-Dp 0 "), {}, {"TestedPort="}},
        {"port emptied", false, "", {"type TestedPort="}, removed(kStart, "-Dp 0 "), {}, {"TestedPort="}},
        {"port 007", false, "", {"type TestedPort=007"}, replaced(kStart, "-Dp 0 ", "-Dp 007 "), {},
         {"TestedPort=007"}},
        {"port many digits", false, "", {"type TestedPort=000000000000000000000065"}, removed(kStart, "-Dp 0 "), {},
         {}},
        {"port 65 then 5", false, "", {"type TestedPort=65", "type TestedPort=5"}, removed(kStart,
         "-Dp 0 ") + " -Dp 5", {}, {}},
        {"time emptied keeps last value", false, "", {"pick Test=Receiver BER", "type Time=25", "type Time="},
         replaced(ber, "%1", "25"), {}, {"Time="}},
        {"time not a number", false, "", {"pick Test=Receiver BER", "type Time=abc"}, replaced(ber, "%1", "10"), {},
         {}},
        {"time with a fraction", false, "", {"pick Test=Receiver BER", "type Time=12.7"}, replaced(ber, "%1", "12"),
         {}, {"Time=12.7"}},
        {"FTDI name", true, "", {"type FtdiName=Dual RS232-HS A"}, kStart + " -Nf \"Dual RS232-HS A\"", {},
         {"FtdiName=\"Dual RS232-HS A\""}},
        {"FTDI name already quoted", true, "", {"type FtdiName=\"\"Dual A\""}, kStart + " -Nf \"Dual A\"", {},
         {"FtdiName=\"Dual A\""}},
        {"FTDI name erased", true, "", {"type FtdiName=Dual RS232-HS A", "type FtdiName="}, kStart, {}, {"FtdiName="}},
        {"SB debug mode", true, "", {"pick SbDebugMode=Full"}, replaced(kStart, "-U Disabled", "-U Full"), {}, {}},
        {"file semaphore", true, "", {"click FileSemaphore"}, kStart + " -S  -Sp C:\\temp\\results.txt",
         {"ResultFilePath"}, {}},
        {"file semaphore, path emptied", true, "", {"click FileSemaphore", "type ResultFilePath="}, kStart + " -S ",
         {"ResultFilePath"}, {}},
        {"file semaphore, other path", true, "", {"click FileSemaphore", "type ResultFilePath=D:\\x.txt"},
         kStart + " -S  -Sp D:\\x.txt", {}, {}},
        {"file semaphore unticked", true, "", {"click FileSemaphore", "click FileSemaphore"}, kStart,
         {"!ResultFilePath"}, {}},
        {"swap lanes", false, "", {"pick SwapLanes=Retimer#2"}, kStart + " -Sw Retimer#2", {}, {}},
        {"preset pick", false, "", {"pick Preset=7"}, replaced(kStart, "-Pr 0", "-Pr 7"), {}, {"Preset=7"}},
        {"crosstalk unticked in full mode", true, "", {"pick Test=Receiver BER", "click Crosstalk"},
         "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None -Pr 0",
         {"Crosstalk"}, {}},
    };
    // clang-format on
}

// The FormState suite runs these without full mode and without a vendor, so the steps can use only
// fields that are on screen there.
struct CaptionCase {
    std::string name;
    std::vector<std::string> steps;
    // The whole caption, with its capitals and closing colon.
    std::string caption;  // of the Preset field
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the
// struct.
inline void PrintTo(const CaptionCase& c, std::ostream* out) { *out << c.name; }

// The caption follows the chosen task even while the field is out of sight: plain Operations hides
// Preset, yet its caption is still checked. A receiver test and SET_RX_COMPLIANCE share one text,
// the transmitter pair another, and START_BER_TEST gets the bare "Preset:".
inline std::vector<CaptionCase> presetCaptions() {
    return {
        {"transmitter test", {}, "Receptacle Type C preset:"},
        {"receiver test", {"pick Test=Receiver BER"}, "Generator Preset:"},
        {"tx operation", {"pick ToolUsageMode=Operations"}, "Receptacle Type C preset:"},
        {"rx operation",
         {"pick ToolUsageMode=Operations", "pick Operation=SET_RX_COMPLIANCE"},
         "Generator Preset:"},
        {"other operation",
         {"pick ToolUsageMode=Operations", "pick Operation=START_BER_TEST"},
         "Preset:"},
    };
}

// The stored initialisation command: what Init Controller gives the engine
// after its program path.
struct InitCase {
    std::string name;
    // As in Case, steps on fields of the Settings frame need this to be true.
    bool full = false;
    std::string vendor;
    std::vector<std::string> steps;
    // One entry a word, compared in order. Values stand bare, so a name with blanks is a single
    // entry without quotes.
    std::vector<std::string> arguments;
};

inline void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

// Joins two word lists, left before right. Both operands are standard types, so the operator is
// found by plain lookup from inside this namespace and not through its arguments. The left list is
// a copy, which leaves base and start unchanged for the next row.
inline std::vector<std::string> operator+(std::vector<std::string> words,
                                          const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

inline std::vector<InitCase> initCommands() {
    // Ends in "-U" without its value on purpose: each row adds the word that belongs there, such
    // as "Disabled" or "Full", before anything else.
    const std::vector<std::string> base = {
        "-Dp", "0", "-L0", "-L1", "-L", "All", "-G3", "-O", "CONTROLLER_INIT", "-U"};
    const std::vector<std::string> start = base + std::vector<std::string>{"Disabled"};
    // Only some fields reach this command: a new port, link or mode leaves "-Dp 0" and "-L All" as
    // they are, while SbDebugMode changes the word after -U and FtdiName the pair at the end.
    // Typing "A B", picking Traffic and typing C leaves one pair, -Nf C, behind Traffic. Erasing
    // the name takes out -Nf together with its value, so a later pick of Commands still lands
    // right after -U.
    return {
        {"start", false, "", {}, start},
        {"asv", false, "-asv", {}, std::vector<std::string>{"-asv"} + start},
        {"form changes leave it alone",
         true,
         "",
         {"pick ToolUsageMode=Operations", "pick Link=Single Lane", "type TestedPort=5"},
         start},
        {"asv, SB debug full",
         true,
         "-asv",
         {"pick SbDebugMode=Full"},
         std::vector<std::string>{"-asv"} + base + std::vector<std::string>{"Full"}},
        {"FTDI name",
         true,
         "",
         {"type FtdiName=Dual RS232-HS A"},
         start + std::vector<std::string>{"-Nf", "Dual RS232-HS A"}},
        {"FTDI name replaced",
         true,
         "",
         {"type FtdiName=A B", "pick SbDebugMode=Traffic", "type FtdiName=C"},
         base + std::vector<std::string>{"Traffic", "-Nf", "C"}},
        {"FTDI name erased", true, "", {"type FtdiName=Dual RS232-HS A", "type FtdiName="}, start},
        {"FTDI name erased mid-line",
         true,
         "",
         {"type FtdiName=A", "pick SbDebugMode=Full",
          "type FtdiName=", "pick SbDebugMode=Commands"},
         base + std::vector<std::string>{"Commands"}},
        {"FTDI name empty without one before", true, "", {"type FtdiName="}, start},
    };
}

}  // namespace form_cases
