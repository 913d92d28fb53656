/*
 * Holds the texts the form offers and the facts tied to them. A picked text is itself the key: a
 * hash turns it into an engine value, and membership in a named list decides which pattern, DUT
 * type, lane count or extra property goes with it. The variables are inline, so all sources that
 * include the header share one object of each, initialized in the order written; a list built from
 * named constants must therefore stand below them. A new test needs a place in TX_TESTS or
 * RX_TESTS, an engine code, one pattern group and one DUT type group.
 */
#pragma once
// The window's vocabulary: every choice list, the test and operation tables,
// and the maps from field text to engine option value. Data only; the rules
// that read them are in gui.cpp.
#include <QHash>
#include <QString>
#include <QStringList>

namespace form_tables {

inline const QString ENGINE_PROGRAM_NAME = QStringLiteral("TarvexToolCLI.exe");
// %1 is a placeholder for QString::arg(); shown without that call, the title would contain the two
// characters themselves.
inline const QString WINDOW_TITLE = QStringLiteral("Tarvex Tool (Version %1)");
inline const QString DEFAULT_WINDOW_BACKGROUND = QStringLiteral("#ECECEC");
inline constexpr int FRAME_BASE_WIDTH = 1;

// Text, unlike the numeric limit below, so comparing the two needs a conversion first.
inline const QString TESTED_PORT_DEFAULT = QStringLiteral("0");
inline constexpr int TESTED_PORT_MAX = 64;  // the engine itself stops at 63
inline constexpr long long DEFAULT_TIME_VALUE = 10;
// The doubled backslashes are C++ escapes; the string itself holds single ones, as in
// C:\temp\results.txt.
inline const QString RESULT_FILE_DEFAULT_PATH = QStringLiteral("C:\\temp\\results.txt");

inline const QString TESTS_MODE = QStringLiteral("Tests");
inline const QString OPERATIONS_MODE = QStringLiteral("Operations");
// Built from the two constants above, so a comparison with TESTS_MODE or OPERATIONS_MODE keeps
// matching the listed entry if its wording changes.
inline const QStringList USAGE_MODES = {TESTS_MODE, OPERATIONS_MODE};

inline const QString DUAL_LANE = QStringLiteral("Dual Lane");
inline const QString SINGLE_LANE = QStringLiteral("Single Lane");
inline const QStringList ACTIVE_LANES = {DUAL_LANE, SINGLE_LANE};

inline const QString USB4 = QStringLiteral("USB4");
inline const QString TBT3 = QStringLiteral("TBT3");
inline const QStringList THUNDERBOLT_GEN = {USB4, TBT3};

inline const QString GEN3 = QStringLiteral("Gen 3");
inline const QString GEN2 = QStringLiteral("Gen 2");
inline const QStringList GENERATIONS = {GEN3, GEN2};
// The keys are the constants listed in GENERATIONS, so "Gen 3" gives true and "Gen 2" false.
// QHash::value() also gives false for a text that is no key, which reads the same as Gen 2; use
// contains() where the two must be told apart.
inline const QHash<QString, bool> GENERATION_TO_ARG = {{GEN3, true}, {GEN2, false}};

inline const QStringList PATTERNS = {
    QStringLiteral("PRBS31"), QStringLiteral("PRBS15"), QStringLiteral("PRBS9"), QStringLiteral("PRBS7"),
    QStringLiteral("SQ128"),  QStringLiteral("SQ32"),   QStringLiteral("SQ4"),   QStringLiteral("SQ2"),
};
// A subset of PATTERNS, spelled the same way, for the tests in TESTS_SUPPORTS_PATTERN. A text
// added here should be in PATTERNS too, or the two lists stop agreeing on what a pattern is.
inline const QStringList TESTS_PATTERNS = {QStringLiteral("PRBS15"), QStringLiteral("SQ2")};

inline const QStringList DUT_TYPES = {QStringLiteral("Router"), QStringLiteral("All"), QStringLiteral("Receptacle")};
inline const QStringList SWAP_LANE_TYPES = {QStringLiteral("None"), QStringLiteral("Router"),
                                            QStringLiteral("Retimer#2"), QStringLiteral("Router+Retimer#2")};
// Sixteen texts in numeric order, so the entry at index n reads n: index 10 holds "10". Sorting
// them as strings would break this, since "10" sorts before "2".
inline const QStringList PRESETS = {
    QStringLiteral("0"),  QStringLiteral("1"),  QStringLiteral("2"),  QStringLiteral("3"),
    QStringLiteral("4"),  QStringLiteral("5"),  QStringLiteral("6"),  QStringLiteral("7"),
    QStringLiteral("8"),  QStringLiteral("9"),  QStringLiteral("10"), QStringLiteral("11"),
    QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14"), QStringLiteral("15"),
};
inline const QStringList TXFFE_SWAP_DETECTION_TYPES = {QStringLiteral("None"), QStringLiteral("Detect"),
                                                       QStringLiteral("UseLastDetection"),
                                                       QStringLiteral("ForceSwap"), QStringLiteral("ForceNoSwap")};

inline const QStringList MARGIN_TESTS = {QStringLiteral("Time"), QStringLiteral("Voltage")};
// The keys repeat the texts of MARGIN_TESTS as literals, so a change of wording has to be made in
// both places; otherwise the lookup finds no entry and value() returns a null string.
inline const QHash<QString, QString> MARGIN_TEST_TO_ARG = {{QStringLiteral("Time"), QStringLiteral("T")},
                                                          {QStringLiteral("Voltage"), QStringLiteral("V")}};
inline const QStringList TIMES = {QStringLiteral("Left"), QStringLiteral("Right")};
inline const QStringList VOLTAGES = {QStringLiteral("High"), QStringLiteral("Low")};
// One map serves both margin directions, and "L" stands for Low as well as for Left. The letter
// alone is therefore ambiguous: it takes the T or V from MARGIN_TEST_TO_ARG to tell them apart, as
// in V with L for Low and T with L for Left.
inline const QHash<QString, QString> MARGIN_TO_ARG = {
    {QStringLiteral("High"), QStringLiteral("H")}, {QStringLiteral("Low"), QStringLiteral("L")},
    {QStringLiteral("Left"), QStringLiteral("L")}, {QStringLiteral("Right"), QStringLiteral("R")}};
// The same three choices as in INDEPENDENT_MARGIN_VOLTAGE and in the same order, worded for Left
// and Right; the entries at one index in the two lists share an engine value.
inline const QStringList INDEPENDENT_MARGIN_TIMING = {QStringLiteral("Minimum between Left and Right"),
                                                      QStringLiteral("Either Left or Right"),
                                                      QStringLiteral("Both Left and Right")};
inline const QStringList INDEPENDENT_MARGIN_VOLTAGE = {QStringLiteral("Minimum between High and Low"),
                                                       QStringLiteral("Either High or Low"),
                                                       QStringLiteral("Both High and Low")};
// Six captions fold into three values, so both "Either High or Low" and "Either Left or Right"
// give "Either". The value does not say which direction was meant, and it cannot be mapped back to
// a single caption.
inline const QHash<QString, QString> INDEPENDENT_MARGIN_TO_ARG = {
    {QStringLiteral("Minimum between High and Low"), QStringLiteral("Min")},
    {QStringLiteral("Minimum between Left and Right"), QStringLiteral("Min")},
    {QStringLiteral("Either High or Low"), QStringLiteral("Either")},
    {QStringLiteral("Either Left or Right"), QStringLiteral("Either")},
    {QStringLiteral("Both High and Low"), QStringLiteral("Both")},
    {QStringLiteral("Both Left and Right"), QStringLiteral("Both")}};
inline const QStringList VOLTAGE_OFFSET_RANGES = {QStringLiteral("Mandatory"), QStringLiteral("Optional")};
// False is both the value for Mandatory and what QHash::value() returns for an unknown text, so a
// misspelled key would pass for Mandatory without any sign.
inline const QHash<QString, bool> VOLTAGE_OFFSET_TO_ARG = {{QStringLiteral("Mandatory"), false},
                                                           {QStringLiteral("Optional"), true}};
inline const QStringList ERROR_COUNTERS = {QStringLiteral("NOP"), QStringLiteral("CLEAR"), QStringLiteral("START"),
                                           QStringLiteral("STOP")};
inline const QStringList SB_DEBUG_MODES = {QStringLiteral("Disabled"), QStringLiteral("Commands"),
                                           QStringLiteral("Traffic"), QStringLiteral("Full")};

// Tests, in the order the Test drop-down lists them.
inline const QString TX_EQUALIZATION = QStringLiteral("Transmitter Equalization");
// These texts are compared exactly, including case, as with the small c in "calibration" here. The
// tables below use the constant and follow a new wording by themselves; a text saved under the old
// wording would no longer match.
inline const QString TX_PRESET_CALIBRATION = QStringLiteral("Transmitter Preset calibration");
inline const QString TX_MIN_UI = QStringLiteral("Transmitter Minimum Unit Interval");
inline const QString TX_SSC_DOWN_SPREAD_RANGE = QStringLiteral("Transmitter SSC Down Spread Range");
inline const QString TX_SSC_DOWN_SPREAD_RATE = QStringLiteral("Transmitter SSC Down Spread Rate");
inline const QString TX_SSC_PHASE_DEVIATION = QStringLiteral("Transmitter SSC Phase Deviation");
inline const QString TX_SSC_SLEW_RATE = QStringLiteral("Transmitter SSC Slew Rate");
// One of two transmitter tests with an engine code of their own, TXFREQVARTRAIN; the other is
// TX_ELECTRICAL_IDLE. The remaining eighteen share the code TX, so the engine code does not
// identify the test.
inline const QString TX_FREQ_VARIATION_TRAINING = QStringLiteral("Transmitter TX Frequency Variation Training");
inline const QString TX_RISE_FALL_TIME = QStringLiteral("Transmitter Rise/Fall Time");
inline const QString TX_TOTAL_JITTER = QStringLiteral("Transmitter Total Jitter");
inline const QString TX_UJ = QStringLiteral("Transmitter UJ");
inline const QString TX_UDJ = QStringLiteral("Transmitter UDJ");
inline const QString TX_DDJ = QStringLiteral("Transmitter DDJ");
inline const QString TX_LOW_FREQ_UDJ = QStringLiteral("Transmitter Low Frequency UDJ");
inline const QString TX_DCD = QStringLiteral("Transmitter DCD");
inline const QString TX_AC_COMMON_MODE = QStringLiteral("Transmitter AC Common Mode");
inline const QString TX_EYE_DIAGRAM = QStringLiteral("Transmitter Eye Diagram");
inline const QString TX_RETURN_LOSS = QStringLiteral("Transmitter Return Loss");
inline const QString TX_AVERAGE_UI = QStringLiteral("Transmitter Average Unit Interval");
inline const QString TX_ELECTRICAL_IDLE = QStringLiteral("Transmitter Electrical Idle Voltage");
inline const QString RX_BER = QStringLiteral("Receiver BER");
inline const QString RX_BURST = QStringLiteral("Receiver Multi Error-Burst Test");
inline const QString RX_FREQ_VARIATION_TRAINING = QStringLiteral("Receiver Signal Frequency Variation Training");
inline const QString RX_RETURN_LOSS = QStringLiteral("Receiver Return Loss");
// Grouped with the receiver tests in spite of its wording, so it takes on whatever is decided by
// membership in RX_TESTS, such as its place in TESTS_POPUPING_RESULTS.
inline const QString TXFFE_SWAP_DETECTION = QStringLiteral("TxFFE Swap Detection");

inline const QStringList TX_TESTS = {
    TX_EQUALIZATION,  TX_PRESET_CALIBRATION, TX_MIN_UI,        TX_SSC_DOWN_SPREAD_RANGE,
    TX_SSC_DOWN_SPREAD_RATE, TX_SSC_PHASE_DEVIATION, TX_SSC_SLEW_RATE, TX_FREQ_VARIATION_TRAINING,
    TX_RISE_FALL_TIME, TX_TOTAL_JITTER,     TX_UJ,            TX_UDJ,
    TX_DDJ,           TX_LOW_FREQ_UDJ,       TX_DCD,           TX_AC_COMMON_MODE,
    TX_EYE_DIAGRAM,   TX_RETURN_LOSS,        TX_AVERAGE_UI,    TX_ELECTRICAL_IDLE,
};
inline const QStringList RX_TESTS = {RX_BER, RX_BURST, RX_FREQ_VARIATION_TRAINING, RX_RETURN_LOSS,
                                     TXFFE_SWAP_DETECTION};
// Joins copies of the two lists, transmitter tests first: indexes 0 to 19 come from TX_TESTS and
// RX_BER is at 20. Adding a transmitter test moves the index of each receiver test, so a test is
// better identified by its text than by its position.
inline const QStringList TESTS = TX_TESTS + RX_TESTS;

// Engine code of each test (-Tt).
inline const QHash<QString, QString> TEST_COMMAND_VALUES = {
    {TX_EQUALIZATION, QStringLiteral("TX")},
    {TX_PRESET_CALIBRATION, QStringLiteral("TX")},
    {TX_MIN_UI, QStringLiteral("TX")},
    {TX_SSC_DOWN_SPREAD_RANGE, QStringLiteral("TX")},
    {TX_SSC_DOWN_SPREAD_RATE, QStringLiteral("TX")},
    {TX_SSC_PHASE_DEVIATION, QStringLiteral("TX")},
    {TX_SSC_SLEW_RATE, QStringLiteral("TX")},
    {TX_FREQ_VARIATION_TRAINING, QStringLiteral("TXFREQVARTRAIN")},
    {TX_RISE_FALL_TIME, QStringLiteral("TX")},
    {TX_TOTAL_JITTER, QStringLiteral("TX")},
    {TX_UJ, QStringLiteral("TX")},
    {TX_UDJ, QStringLiteral("TX")},
    {TX_DDJ, QStringLiteral("TX")},
    {TX_LOW_FREQ_UDJ, QStringLiteral("TX")},
    {TX_DCD, QStringLiteral("TX")},
    {TX_AC_COMMON_MODE, QStringLiteral("TX")},
    {TX_EYE_DIAGRAM, QStringLiteral("TX")},
    {TX_RETURN_LOSS, QStringLiteral("TX")},
    {TX_AVERAGE_UI, QStringLiteral("TX")},
    {TX_ELECTRICAL_IDLE, QStringLiteral("ENTER_EI_TEST")},
    {RX_BER, QStringLiteral("RXBER")},
    {RX_BURST, QStringLiteral("RXBURST")},
    {RX_FREQ_VARIATION_TRAINING, QStringLiteral("RXFREQVAR")},
    {RX_RETURN_LOSS, QStringLiteral("RXRL")},
    {TXFFE_SWAP_DETECTION, QStringLiteral("TXFFE_SWAP_DETECTION")},
};

// Pattern of each test.
inline const QStringList TESTS_USING_PRBS15 = {TX_PRESET_CALIBRATION, TX_UJ, TX_UDJ, TX_DDJ,
                                               TX_LOW_FREQ_UDJ, TX_DCD, RX_FREQ_VARIATION_TRAINING};
// The five pattern groups split the tests without overlap: 7 use PRBS15, 2 SQ128, 14 PRBS31, 1
// lets the user pick and 1 uses none, which makes the 25 in TESTS. Keep each test in exactly one
// group, or its pattern becomes undefined or depends on which list is asked first.
inline const QStringList TESTS_USING_SQ128 = {TX_EQUALIZATION, TX_RISE_FALL_TIME};
inline const QStringList TESTS_USING_PRBS31 = {
    TX_MIN_UI,         TX_SSC_DOWN_SPREAD_RANGE, TX_SSC_DOWN_SPREAD_RATE, TX_SSC_PHASE_DEVIATION,
    TX_SSC_SLEW_RATE,  TX_FREQ_VARIATION_TRAINING, TX_AC_COMMON_MODE,     TX_EYE_DIAGRAM,
    TX_RETURN_LOSS,    TX_AVERAGE_UI,            RX_BER,                  RX_BURST,
    RX_RETURN_LOSS,    TXFFE_SWAP_DETECTION,
};
inline const QStringList TESTS_SUPPORTS_PATTERN = {TX_TOTAL_JITTER};  // the user picks from TESTS_PATTERNS
inline const QStringList TESTS_NOT_USING_PATTERN = {TX_ELECTRICAL_IDLE};

// DUT type of each test.
inline const QStringList TESTS_USING_DUT_TYPE_ROUTER = {
    TX_PRESET_CALIBRATION, TX_MIN_UI,       TX_SSC_DOWN_SPREAD_RANGE, TX_SSC_DOWN_SPREAD_RATE,
    TX_SSC_PHASE_DEVIATION, TX_SSC_SLEW_RATE, TX_TOTAL_JITTER,        TX_UJ,
    TX_UDJ,                TX_DDJ,          TX_LOW_FREQ_UDJ,          TX_DCD,
    TX_AC_COMMON_MODE,     TX_EYE_DIAGRAM,  TX_RETURN_LOSS,           TX_AVERAGE_UI,
    RX_BURST,              TXFFE_SWAP_DETECTION,
};
// The four DUT type groups also cover each test once: 18 for Router, 2 for All, 4 for Receptacle
// and 1 in a group of its own, 25 in total.
inline const QStringList TESTS_USING_DUT_TYPE_ALL = {RX_BER, RX_FREQ_VARIATION_TRAINING};
inline const QStringList TESTS_USING_DUT_TYPE_RECEPTACLE = {TX_EQUALIZATION, TX_RISE_FALL_TIME, TX_ELECTRICAL_IDLE,
                                                            RX_RETURN_LOSS};
// Kept apart from the Router, All and Receptacle groups, so a lookup that asks only those three
// finds no DUT type for this test.
inline const QStringList TESTS_USING_DUT_TYPE_TX_FREQ_VARIATION = {TX_FREQ_VARIATION_TRAINING};

// Presets and transmitter modifications.
inline const QStringList TX_TESTS_SUPPORTS_MODIFICATION = {TX_EQUALIZATION, TX_PRESET_CALIBRATION};
// A subset of TX_TESTS_SUPPORTS_MODIFICATION: the preset calibration is in both lists, which
// leaves TX_EQUALIZATION as the one test that supports modification together with its properties.
inline const QStringList TX_TESTS_DOESNT_SUPPORT_MODIFICATION_PROPERTIES = {TX_PRESET_CALIBRATION};
inline const QStringList RX_TESTS_SUPPORTS_PRESET = {RX_BER, RX_BURST, RX_FREQ_VARIATION_TRAINING};

inline const QStringList TESTS_SUPPORTS_XTALK = {RX_BER, RX_BURST, RX_FREQ_VARIATION_TRAINING, RX_RETURN_LOSS};
// Holds the five receiver tests and TX_ELECTRICAL_IDLE, written out by name. Unlike
// TESTS_POPUPING_RESULTS it does not follow RX_TESTS, so a new receiver test limited to one lane
// must be added here as well.
inline const QStringList TESTS_SUPPORTS_SINGLE_LANE_ONLY = {TX_ELECTRICAL_IDLE, RX_BER, RX_BURST,
                                                            RX_FREQ_VARIATION_TRAINING, RX_RETURN_LOSS,
                                                            TXFFE_SWAP_DETECTION};
// Takes its entries from RX_TESTS, so a test added there is included here without a further edit.
inline const QStringList TESTS_POPUPING_RESULTS = RX_TESTS;

// Link speed a test allows.
inline const QStringList TESTS_USB4_ONLY = {TX_FREQ_VARIATION_TRAINING, RX_FREQ_VARIATION_TRAINING};
inline const QStringList TESTS_TBT3_GEN2_ONLY = {TX_AVERAGE_UI};
// Tests with a Time(sec) field and a DUT Type / TxFFE Swap Detection field.
inline const QStringList RX_TESTS_WITHOUT_TIME = {RX_RETURN_LOSS, TXFFE_SWAP_DETECTION};
// TXFFE_SWAP_DETECTION is also in the Router group above, so finding a DUT type for a test does
// not mean that the test has a field for it; this list has to be asked separately.
inline const QStringList RX_TESTS_WITHOUT_DUT_TYPE = {TXFFE_SWAP_DETECTION};

// Operations, in the order the Operation drop-down lists them.
inline const QString CONTROLLER_INIT = QStringLiteral("CONTROLLER_INIT");
inline const QString SET_TX_COMPLIANCE = QStringLiteral("SET_TX_COMPLIANCE");
inline const QString SET_RX_COMPLIANCE = QStringLiteral("SET_RX_COMPLIANCE");
inline const QString START_BER_TEST = QStringLiteral("START_BER_TEST");
inline const QString END_BER_TEST = QStringLiteral("END_BER_TEST");
inline const QString END_BURST_TEST = QStringLiteral("END_BURST_TEST");
inline const QString READ_BURST_TEST = QStringLiteral("READ_BURST_TEST");
// The same text as the engine code of the test TX_ELECTRICAL_IDLE. The test's map entry is a
// literal of its own, so changing this constant leaves the test's code as it was.
inline const QString ENTER_EI_TEST = QStringLiteral("ENTER_EI_TEST");
inline const QString READ_LANE_MARGIN_CAP = QStringLiteral("READ_LANE_MARGIN_CAP");
inline const QString RUN_HW_LANE_MARGINING = QStringLiteral("RUN_HW_LANE_MARGINING");
inline const QString RUN_SW_LANE_MARGINING = QStringLiteral("RUN_SW_LANE_MARGINING");
inline const QString READ_SW_MARGIN_ERR = QStringLiteral("READ_SW_MARGIN_ERR");

// CONTROLLER_INIT has a constant but no entry here, so the drop-down does not offer it.
inline const QStringList OPERATIONS = {
    SET_TX_COMPLIANCE, SET_RX_COMPLIANCE,    START_BER_TEST,        END_BER_TEST,
    END_BURST_TEST,    READ_BURST_TEST,      ENTER_EI_TEST,         READ_LANE_MARGIN_CAP,
    RUN_HW_LANE_MARGINING, RUN_SW_LANE_MARGINING, READ_SW_MARGIN_ERR,
};
inline const QStringList OPERATIONS_SUPPORTS_PATTERN = {SET_TX_COMPLIANCE, SET_RX_COMPLIANCE, START_BER_TEST};
// SET_TX_COMPLIANCE offers its preset only while modification is ticked.
inline const QStringList OPERATIONS_SUPPORTS_PRESET = {SET_TX_COMPLIANCE, SET_RX_COMPLIANCE};
// Together with OPERATIONS_SUPPORTS_MODIFICATIONS this splits OPERATIONS_SUPPORTS_PRESET in two:
// SET_RX_COMPLIANCE has its preset at once, SET_TX_COMPLIANCE only after the tick. An operation
// added to the preset list belongs in one of the two as well.
inline const QStringList OPERATIONS_SUPPORTS_PRESET_WITHOUT_MODIFICATION = {SET_RX_COMPLIANCE};
inline const QStringList OPERATIONS_SUPPORTS_MODIFICATIONS = {SET_TX_COMPLIANCE};
inline const QStringList OPERATIONS_SUPPORTS_XTALK = {SET_RX_COMPLIANCE};
inline const QStringList OPERATIONS_SUPPORTS_TXFFE_SWAP_DETECTION = {SET_RX_COMPLIANCE};
// In this and the next two lists the entries are operations, although the names say tests; looking
// up a text from TESTS finds nothing in them.
inline const QStringList TESTS_NOT_USING_PORT = {READ_LANE_MARGIN_CAP, READ_SW_MARGIN_ERR};
inline const QStringList TESTS_NOT_USING_LANE = {READ_LANE_MARGIN_CAP};
inline const QStringList TESTS_NOT_USING_GEN_USB4_TBT3 = {START_BER_TEST, END_BER_TEST, END_BURST_TEST,
                                                          READ_BURST_TEST, READ_LANE_MARGIN_CAP};
inline const QStringList OPERATIONS_SUPPORTS_RUN_HW_LANE_MARGINING = {RUN_HW_LANE_MARGINING};
inline const QStringList OPERATIONS_SUPPORTS_RUN_SW_LANE_MARGINING = {RUN_SW_LANE_MARGINING};
// The union of the two single-entry lists above, for what both kinds of margining share. It is
// written out separately, so a change to either list has to be repeated here.
inline const QStringList OPERATIONS_SUPPORTS_RUN_HW_SW_LANE_MARGINING = {RUN_HW_LANE_MARGINING,
                                                                         RUN_SW_LANE_MARGINING};
inline const QStringList OPERATIONS_SUPPORTS_SINGLE_LANE_ONLY = {SET_RX_COMPLIANCE, START_BER_TEST, END_BER_TEST,
                                                                 END_BURST_TEST,    READ_BURST_TEST, ENTER_EI_TEST};
// Seven of the eleven operations. SET_TX_COMPLIANCE, SET_RX_COMPLIANCE, START_BER_TEST and
// ENTER_EI_TEST are left out.
inline const QStringList OPERATIONS_POPUPING_RESULTS = {END_BER_TEST,          END_BURST_TEST,
                                                        READ_BURST_TEST,       READ_LANE_MARGIN_CAP,
                                                        RUN_HW_LANE_MARGINING, RUN_SW_LANE_MARGINING,
                                                        READ_SW_MARGIN_ERR};

// Preset captions.
inline const QString PRESET_LABEL_TX = QStringLiteral("Receptacle Type C preset:");
// The colon is part of the caption here and in its two neighbours, so adding one when the label is
// set would show it twice.
inline const QString PRESET_LABEL_RX = QStringLiteral("Generator Preset:");
inline const QString PRESET_LABEL_DEFAULT = QStringLiteral("Preset:");

}  // namespace form_tables
