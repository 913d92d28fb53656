#pragma once
// The main window's form as data: one row per field, one row per test, one
// row per operation, and the choice lists and value maps they use. The
// window builds its elements from the field rows, FormState its values,
// Clear and rules from all three, and the tests their field names. Adding a
// field, a test or an operation is adding a row (and, for a field with a
// rule of its own, a Rule and its case in FormState).
//
// Plain C++: no toolkit. Texts are the window's own, byte for byte; option
// names, and the choices and defaults the window shares with the engine,
// are the engine's option table's (tarvex_cli).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.h"

namespace form {

using Choices = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Fields

// In the order the window lists them: Functions, then Properties, then
// Settings, each frame top to bottom.
enum class Field {
    ToolUsageMode,
    Test,
    Operation,
    TestedPort,
    Link,
    TestedLane,
    Usb4Tbt3,
    Gen,
    EarlyOperation,
    Pattern,
    DutType,
    SwapLanes,
    Preset,
    PresetModification,
    DeEmphasis,
    PreShooting,
    TxffeSwapDetection,
    Crosstalk,
    Time,
    MarginTest,
    IndependentMargin,
    Margin,
    BerLevelContour,
    RxVoltageOffsetRange,
    OffsetSteps,
    ErrorCounter,
    FtdiName,
    SbDebugMode,
    FileSemaphore,
    ResultFilePath,
    DebugPrint,
};
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::DebugPrint) + 1;

// The frame that holds a field. Settings is on screen in full mode only.
enum class Frame { Functions, Properties, Settings };

enum class Element {
    DropDown,     // events: selection
    TextField,    // events: pointer leaving, Return, Tab, focus in and out
    WholeNumber,  // a text field holding a whole number; a text that is no number changes nothing
    CheckBox,     // events: click
};

enum class OptionForm {
    None,         // feeds no option directly (its rule sets others)
    Value,        // option followed by the field's value
    Flag,         // option alone: on for a ticked box, or as the rule says for a text
    QuotedValue,  // as Value; the command line shows the value in double quotes
};

// What a field's event runs. General: the option follows the field.
enum class Rule {
    General,
    UsageMode,
    Test,
    Operation,
    TestedPort,
    Link,
    Usb4Tbt3,
    Gen,
    Preset,
    PresetModification,
    MarginTest,
    IndependentMargin,
    Margin,
    RxVoltageOffsetRange,
    FtdiName,
    SbDebugMode,
    FileSemaphore,
    ResultFilePath,
};

// Value maps: field text to option value.
template <typename T>
using ValueMap = std::pair<std::string_view, T>;
using Codes = std::span<const ValueMap<std::string_view>>;

struct FieldRow {
    Field field;
    std::string_view name;  // the element's object name; tests find fields by it
    Frame frame;
    std::string_view caption;
    Element element;
    std::string_view option;  // the engine's, from its option table; empty: none
    OptionForm form;
    Codes codes;  // what the option sends for the field's text (nothing for a text
                  // not in the map); empty: the value itself
    ValueHolder::Value start;  // at creation, and again after Clear
    Choices choices;           // of a drop-down list, at creation and after Clear
    int width;                 // characters; 0 for a check box
    Rule rule;
};

// The engine's option for a setting, by its name in the engine's option
// table (its dest, e.g. "dutPort" gives "-Dp").
std::string_view engineOption(std::string_view dest);

// Every field, in Field order.
std::span<const FieldRow> fieldRows();
const FieldRow& row(Field field);
const FieldRow* findField(std::string_view name);

// ---------------------------------------------------------------------------
// Tests and operations

// Whose preset the Preset field sets, and so its caption.
enum class Direction { None, Transmitter, Receiver };

enum class PresetUse {
    None,
    OnRequest,  // a transmitter test whose preset shows in QN5 mode, or once Preset Modification is
                // ticked (full mode)
    Generator,  // the generator's preset
    Modification,  // preset and modification, with De-Emphasis and Pre-Shooting
    ModificationWithoutProperties,
};

enum class LinkSpeed { Any, Usb4Only, Tbt3Gen2Only };

struct TestRow {
    std::string_view name;  // as the Test drop-down lists it
    std::string_view code;  // -Tt
    Direction direction;
    std::string_view pattern;  // forced (greyed); empty: no pattern
    bool patternPick = false;  // the user picks from TESTS_PATTERNS instead
    std::string_view dutType;  // forced
    PresetUse preset = PresetUse::None;
    bool crosstalk = false;
    bool oneLane = false;  // Tested Lane offers no "All"
    LinkSpeed speed = LinkSpeed::Any;
    bool time = false;           // Time(sec) offered (receiver tests)
    bool swapDetection = false;  // TxFFE Swap Detection and DUT Type offered (receiver tests)
    bool summary = false;        // result lines collected into a summary box
};

enum class OperationPreset { None, WhileModifying, Always };
enum class Margining { None, Hardware, Software };

struct OperationRow {
    std::string_view name;
    Direction direction = Direction::None;
    bool pattern = false;
    OperationPreset preset = OperationPreset::None;
    bool modification = false;
    bool crosstalk = false;
    bool swapDetection = false;
    bool port = false;       // Tested Port
    bool lanes = false;      // Link and Tested Lane
    bool linkSpeed = false;  // USB4 / TBT3 and Gen
    Margining margining = Margining::None;
    bool oneLane = false;
    bool summary = false;
};

// Transmitter tests, then receiver tests, in drop-down order.
std::span<const TestRow> testRows();
std::span<const OperationRow> operationRows();
const TestRow* findTest(std::string_view name);
const OperationRow* findOperation(std::string_view name);

// ---------------------------------------------------------------------------
// Texts the rules compare and set

inline constexpr std::string_view ENGINE_PROGRAM_NAME = "TarvexToolCLI.exe";

inline constexpr std::string_view TESTS_MODE = "Tests";
inline constexpr std::string_view OPERATIONS_MODE = "Operations";
inline constexpr std::string_view DUAL_LANE = "Dual Lane";
inline constexpr std::string_view SINGLE_LANE = "Single Lane";
inline constexpr std::string_view LANE_0 = "0";
inline constexpr std::string_view LANE_1 = "1";
inline constexpr std::string_view LANE_ALL = "All";
inline constexpr std::string_view USB4 = "USB4";
inline constexpr std::string_view TBT3 = "TBT3";
inline constexpr std::string_view GEN3 = "Gen 3";
inline constexpr std::string_view GEN2 = "Gen 2";
inline constexpr std::string_view MARGIN_TIME = "Time";
inline constexpr std::string_view MARGIN_VOLTAGE = "Voltage";

inline constexpr std::string_view CONTROLLER_INIT = "CONTROLLER_INIT";
inline constexpr std::string_view SET_TX_COMPLIANCE = "SET_TX_COMPLIANCE";
inline constexpr std::string_view TX_EQUALIZATION = "Transmitter Equalization";

inline constexpr std::string_view PRESET_LABEL_TX = "Receptacle Type C preset:";
inline constexpr std::string_view PRESET_LABEL_RX = "Generator Preset:";
inline constexpr std::string_view PRESET_LABEL_DEFAULT = "Preset:";

inline constexpr int TESTED_PORT_MAX = 64;  // the engine itself stops at 63
inline constexpr long long DEFAULT_TIME_VALUE = 10;
inline constexpr std::string_view RESULT_FILE_DEFAULT_PATH = "C:\\temp\\results.txt";

// Choice lists.
inline const Choices USAGE_MODES = {"Tests", "Operations"};
inline const Choices ACTIVE_LANES = {"Dual Lane", "Single Lane"};
inline const Choices THUNDERBOLT_GEN = {"USB4", "TBT3"};
inline const Choices GENERATIONS = {"Gen 3", "Gen 2"};
inline const Choices PATTERNS = {"PRBS31", "PRBS15", "PRBS9", "PRBS7",
                                 "SQ128",  "SQ32",   "SQ4",   "SQ2"};
inline const Choices TESTS_PATTERNS = {"PRBS15", "SQ2"};
inline const Choices DUT_TYPES = {"Router", "All", "Receptacle"};
inline const Choices MARGIN_TESTS = {"Time", "Voltage"};
inline const Choices TIMES = {"Left", "Right"};
inline const Choices VOLTAGES = {"High", "Low"};
inline const Choices INDEPENDENT_MARGIN_TIMING = {"Minimum between Left and Right",
                                                  "Either Left or Right", "Both Left and Right"};
inline const Choices INDEPENDENT_MARGIN_VOLTAGE = {"Minimum between High and Low",
                                                   "Either High or Low", "Both High and Low"};
inline const Choices VOLTAGE_OFFSET_RANGES = {"Mandatory", "Optional"};

inline constexpr ValueMap<std::string_view> MARGIN_TEST_TO_ARG[] = {{"Time", "T"},
                                                                    {"Voltage", "V"}};
inline constexpr ValueMap<std::string_view> MARGIN_TO_ARG[] = {
    {"High", "H"}, {"Low", "L"}, {"Left", "L"}, {"Right", "R"}};
inline constexpr ValueMap<std::string_view> INDEPENDENT_MARGIN_TO_ARG[] = {
    {"Minimum between High and Low", "Min"}, {"Minimum between Left and Right", "Min"},
    {"Either High or Low", "Either"},        {"Either Left or Right", "Either"},
    {"Both High and Low", "Both"},           {"Both Left and Right", "Both"}};
// Flags whose field holds text.
inline constexpr ValueMap<bool> GENERATION_TO_ARG[] = {{"Gen 3", true}, {"Gen 2", false}};
inline constexpr ValueMap<bool> VOLTAGE_OFFSET_TO_ARG[] = {{"Mandatory", false},
                                                           {"Optional", true}};

// The value that text maps to; empty when the map does not hold it.
template <typename T, std::size_t N>
constexpr std::optional<T> lookup(const ValueMap<T> (&map)[N], std::string_view text) {
    for (const auto& [key, value] : map)
        if (key == text) return value;
    return std::nullopt;
}

}  // namespace form
