/*
 * Holds the fixed descriptions of the form's fields, tests and operations, and hands them out
 * whole, by position or by name. The field rows are put together on first use: option names come
 * from the engine's option table, as do many choices and start values, while the test and
 * operation tables are compile-time constants that fill two of the lists. Field rows must stand in
 * the order of the Field enum, because row() uses the enum value as an index; the builder checks
 * this and throws if it is broken. The tables are constant once built, so the pointers and spans
 * given out stay valid while the program runs.
 */
#include "form/form_rows.h"

#include <array>
#include <stdexcept>

#include "option_table.h"

namespace form {

namespace {

// These three helpers fix the kind of a start value in the rows below, so that text, a whole
// number and a tick cannot be mixed up by an implicit conversion, such as a character pointer
// turning into a bool.
ValueHolder::Value text(std::string_view value) { return std::string(value); }
ValueHolder::Value number(long long value) { return value; }
ValueHolder::Value flag(bool value) { return value; }

// The engine's row for the setting a field feeds: the option's name and,
// where the window offers just what the engine takes, its choices and
// default.
const tarvex::OptionSpec& engine(std::string_view dest) {
    // A plain search by the engine's setting name, run for each cell that asks. A name the engine
    // does not know throws instead of leaving a blank cell, so a mistyped row shows at the first
    // use of the field rows and not as an option quietly missing from the command line.
    for (const tarvex::OptionSpec& option : tarvex::optionTable())
        if (option.dest == dest) return option;
    throw std::logic_error("no engine option for " + std::string(dest));
}
// Only a shorter name, to keep the rows narrow.
std::string_view opt(std::string_view dest) { return engineOption(dest); }
// A copy of the engine's list, so the form's choices follow the engine's table without a second
// list to keep in step. Use it only where the window offers exactly what the engine takes; a
// narrower or reordered list, as for Pattern, is named in the row itself.
Choices engineChoices(std::string_view dest) { return engine(dest).choices; }
ValueHolder::Value engineText(std::string_view dest) { return engine(dest).defaultText; }
ValueHolder::Value engineNumber(std::string_view dest) {
    // The engine keeps its defaults as text. std::stoll throws if the text does not begin with a
    // number, so this helper is for whole-number options only.
    return std::stoll(engine(dest).defaultText);
}
// A whole-number option offered as a list: its range.
Choices engineRange(std::string_view dest) {
    Choices range;
    // Both ends are included: a minimum of 0 and a maximum of 3 would give the four choices "0",
    // "1", "2" and "3". An option without a minimum or maximum makes value() throw, which stops
    // the rows from being built. If the minimum were above the maximum, the list would be empty.
    for (int n = engine(dest).min.value(); n <= engine(dest).max.value(); ++n)
        range.push_back(std::to_string(n));
    return range;
}

// The Test field's option sends the test's code.
Codes testCodes() {
    // Static, so the pairs are made once and outlive any view of them that a row keeps. Each test
    // name leads to one code but not the other way round: "TX" stands behind 18 of the names, so
    // going back from a code to a test needs a further choice, which loadArguments makes by trying
    // each in turn.
    static const std::vector<ValueMap<std::string_view>> codes = [] {
        std::vector<ValueMap<std::string_view>> table;
        for (const TestRow& test : testRows()) table.emplace_back(test.name, test.code);
        return table;
    }();
    return codes;
}

// The one table of fields that the lookups below read. A new field needs its place in the Field
// enum and a row at the same place here. Rows with an empty option and the form None
// (ToolUsageMode, Link, Usb4Tbt3) send nothing under their own name. Where the codes are empty,
// the shown text is what a value option sends; otherwise the codes translate it, as "TX" does for
// the transmitter tests.
const std::vector<FieldRow>& fields() {
    using enum Field;
    using enum Frame;
    using enum Element;
    using enum OptionForm;
    using R = Rule;
    // Built on the first call and kept. The language makes this happen once even if several
    // threads arrive together. If the builder throws, nothing is stored, and the next call runs it
    // again and meets the same error.
    static const std::vector<FieldRow> rows = [] {
        // Option names come from the engine's table, and choices and starts
        // too where the window offers just what the engine takes. The
        // window's own: Pattern (no SLOS1, PRBS31 first), DUT Type
        // (TxFrequencyVariation only through its test), Time (10 s, not the
        // engine's 3), the margin fields (words the rows map to the engine's
        // codes), the Result File path (the Windows bench's) and the Test and
        // Operation lists (their rows).
        // clang-format off
        std::vector<FieldRow> table = {
            // field, name (the element's object name), frame, caption, element, option, form, codes, start, choices, width, rule
            {ToolUsageMode,        "ToolUsageMode",        Functions,  "Tool Usage Mode:",            DropDown,    "",                                      None,        {},                        text("Operations"),                      USAGE_MODES,                             16, R::UsageMode},
            {Test,                 "Test",                 Functions,  "Test:",                       DropDown,    opt("test"),                             Value,       testCodes(),               text(TX_EQUALIZATION),                   {},                                      39, R::Test},
            {Operation,            "Operation",            Functions,  "Operation:",                  DropDown,    opt("operation"),                        Value,       {},                        text(CONTROLLER_INIT),                   {},                                      30, R::Operation},
            {TestedPort,           "TestedPort",           Functions,  "Tested Port:",                TextField,   opt("dutPort"),                          Value,       {},                        engineText("dutPort"),                   {},                                      10, R::TestedPort},
            {Link,                 "Link",                 Functions,  "Link:",                       DropDown,    "",                                      None,        {},                        text(DUAL_LANE),                         ACTIVE_LANES,                            16, R::Link},
            {TestedLane,           "TestedLane",           Functions,  "Tested Lane:",                DropDown,    opt("testedLane"),                       Value,       {},                        engineText("testedLane"),                {std::string(LANE_ALL)},                 16, R::General},
            {Usb4Tbt3,             "Usb4Tbt3",             Functions,  "USB4 / TBT3:",                DropDown,    "",                                      None,        {},                        text(USB4),                              THUNDERBOLT_GEN,                         16, R::Usb4Tbt3},
            {Gen,                  "Gen",                  Functions,  "Gen:",                        DropDown,    opt("gen3_support"),                     Flag,        {},                        text(GEN3),                              GENERATIONS,                             16, R::Gen},
            {EarlyOperation,       "EarlyOperation",       Functions,  "Early Operation:",            CheckBox,    opt("earlyOperation"),                   Flag,        {},                        flag(false),                             {},                                      0,  R::General},

            {Pattern,              "Pattern",              Properties, "Pattern:",                    DropDown,    opt("pattern"),                          Value,       {},                        text("PRBS31"),                          PATTERNS,                                16, R::General},
            {DutType,              "DutType",              Properties, "DUT Type:",                   DropDown,    opt("dutType"),                          Value,       {},                        engineText("dutType"),                   DUT_TYPES,                               16, R::General},
            {SwapLanes,            "SwapLanes",            Properties, "Swap Lanes:",                 DropDown,    opt("swap_lanes"),                       Value,       {},                        engineText("swap_lanes"),                engineChoices("swap_lanes"),             16, R::General},
            {Preset,               "Preset",               Properties, PRESET_LABEL_DEFAULT,          DropDown,    opt("preset"),                           Value,       {},                        engineNumber("preset"),                  engineRange("preset"),                   16, R::Preset},
            {PresetModification,   "PresetModification",   Properties, "Preset Modification Enable:", CheckBox,    opt("modification"),                     Flag,        {},                        flag(false),                             {},                                      0,  R::PresetModification},
            {DeEmphasis,           "DeEmphasis",           Properties, "De-Emphasis Enable:",         CheckBox,    opt("deemphasis"),                       Flag,        {},                        flag(false),                             {},                                      0,  R::General},
            {PreShooting,          "PreShooting",          Properties, "Pre-Shooting Enable:",        CheckBox,    opt("preshoot"),                         Flag,        {},                        flag(false),                             {},                                      0,  R::General},
            {TxffeSwapDetection,   "TxffeSwapDetection",   Properties, "TxFFE Swap Detection:",       DropDown,    opt("TxFFESwapDetectionMode"),           Value,       {},                        engineText("TxFFESwapDetectionMode"),    engineChoices("TxFFESwapDetectionMode"), 16, R::General},
            {Crosstalk,            "Crosstalk",            Properties, "Crosstalk Enable:",           CheckBox,    opt("xTalk"),                            Flag,        {},                        flag(true),                              {},                                      0,  R::General},
            {Time,                 "Time",                 Properties, "Time(sec):",                  WholeNumber, opt("time"),                             Value,       {},                        number(DEFAULT_TIME_VALUE),              {},                                      10, R::General},
            {MarginTest,           "MarginTest",           Properties, "Margin Test:",                DropDown,    opt("marginingTest"),                    Value,       MARGIN_TEST_TO_ARG,        text(MARGIN_TIME),                       MARGIN_TESTS,                            16, R::MarginTest},
            {IndependentMargin,    "IndependentMargin",    Properties, "Independent Margin:",         DropDown,    opt("marginIndependent"),                Value,       INDEPENDENT_MARGIN_TO_ARG, text(INDEPENDENT_MARGIN_TIMING.front()), INDEPENDENT_MARGIN_TIMING,               30, R::IndependentMargin},
            {Margin,               "Margin",               Properties, "Margin:",                     DropDown,    opt("margin"),                           Value,       MARGIN_TO_ARG,             text(TIMES.front()),                     TIMES,                                   16, R::Margin},
            {BerLevelContour,      "BerLevelContour",      Properties, "BER Level Contour:",          WholeNumber, opt("berLevel"),                         Value,       {},                        engineNumber("berLevel"),                {},                                      10, R::General},
            {RxVoltageOffsetRange, "RxVoltageOffsetRange", Properties, "Rx Voltage Offset Range:",    DropDown,    opt("optionalVoltageOffsetRangeEnable"), Flag,        {},                        text("Mandatory"),                       VOLTAGE_OFFSET_RANGES,                   16, R::RxVoltageOffsetRange},
            {OffsetSteps,          "OffsetSteps",          Properties, "Offset Steps:",               WholeNumber, opt("voltageTimeOffset"),                Value,       {},                        engineNumber("voltageTimeOffset"),       {},                                      10, R::General},
            {ErrorCounter,         "ErrorCounter",         Properties, "Error Counter:",              DropDown,    opt("errorCounter"),                     Value,       {},                        engineText("errorCounter"),              engineChoices("errorCounter"),           16, R::General},

            {FtdiName,             "FtdiName",             Settings,   "FTDI Name:",                  TextField,   opt("ftdiName"),                         QuotedValue, {},                        text(""),                                {},                                      10, R::FtdiName},
            {SbDebugMode,          "SbDebugMode",          Settings,   "SB Debug Mode:",              DropDown,    opt("sbDebugMode"),                      Value,       {},                        engineText("sbDebugMode"),               engineChoices("sbDebugMode"),            11, R::SbDebugMode},
            {FileSemaphore,        "FileSemaphore",        Settings,   "File Semaphore:",             CheckBox,    opt("fileSemaphore"),                    Flag,        {},                        flag(false),                             {},                                      0,  R::FileSemaphore},
            {ResultFilePath,       "ResultFilePath",       Settings,   "Result File path:",           TextField,   opt("fileSemaphorePath"),                Value,       {},                        text(RESULT_FILE_DEFAULT_PATH),          {},                                      40, R::ResultFilePath},
            {DebugPrint,           "DebugPrint",           Settings,   "Debug Print:",                CheckBox,    opt("debugprint"),                       Flag,        {},                        flag(false),                             {},                                      0,  R::General},
        };
        // clang-format on
        // The Test and Operation lists come from their own rows.
        for (const TestRow& test : testRows())
            table[static_cast<std::size_t>(Test)].choices.emplace_back(test.name);
        // The names are added in table order, so the order of kOperations is the order the user
        // sees, and likewise for kTests and the Test list. The rows are reached by their enum
        // value here, before the order is checked just below.
        for (const OperationRow& operation : operationRows())
            table[static_cast<std::size_t>(Operation)].choices.emplace_back(operation.name);
        // row() trusts position alone, so a row in the wrong place would give one field another's
        // caption, option and rule. For example, if Link were moved above TestedPort, the entry at
        // TestedPort's index would carry the field Link and the builder would throw. The check
        // covers the rows present; an enum value past the last row is caught by at() in row().
        for (std::size_t i = 0; i < table.size(); ++i)
            if (static_cast<std::size_t>(table[i].field) != i)
                throw std::logic_error("field rows out of Field order");
        return table;
    }();
    return rows;
}

// Short names for the tables below.
constexpr auto Transmitter = Direction::Transmitter;
constexpr auto Receiver = Direction::Receiver;
// How a test uses the preset. Three tests name none of these and keep the member's own default:
// Transmitter Electrical Idle Voltage, Receiver Return Loss and TxFFE Swap Detection. Generator is
// used by the three receiver tests that also set a time, and OnRequest by transmitter tests alone.
constexpr auto OnRequest = PresetUse::OnRequest;
constexpr auto Generator = PresetUse::Generator;
constexpr auto Modification = PresetUse::Modification;
// Used by "Transmitter Preset calibration" alone; plain Modification is likewise used by one test,
// the one named TX_EQUALIZATION.
constexpr auto ModificationWithoutProperties = PresetUse::ModificationWithoutProperties;
// Limits on the link a test may run on. Usb4Only stands on the two frequency variation training
// tests, one for each direction, and Tbt3Gen2Only on "Transmitter Average Unit Interval". A test
// that names neither keeps the member's default.
constexpr auto Usb4Only = LinkSpeed::Usb4Only;
constexpr auto Tbt3Gen2Only = LinkSpeed::Tbt3Gen2Only;
// Operations have their own preset kinds, apart from those of the tests. WhileModifying belongs to
// SET_TX_COMPLIANCE, the one operation that also sets modification, and Always to
// SET_RX_COMPLIANCE.
constexpr auto WhileModifying = OperationPreset::WhileModifying;
constexpr auto Always = OperationPreset::Always;
// Set only on RUN_HW_LANE_MARGINING and RUN_SW_LANE_MARGINING, one each. READ_SW_MARGIN_ERR leaves
// margining at its default in spite of its name.
constexpr auto Hardware = Margining::Hardware;
constexpr auto Software = Margining::Software;

// clang-format off
constexpr TestRow kTests[] = {
    {.name = TX_EQUALIZATION, .code = "TX", .direction = Transmitter, .pattern = "SQ128", .dutType = "Receptacle", .preset = Modification},
    {.name = "Transmitter Preset calibration", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = ModificationWithoutProperties},
    {.name = "Transmitter Minimum Unit Interval", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter SSC Down Spread Range", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter SSC Down Spread Rate", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter SSC Phase Deviation", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter SSC Slew Rate", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter TX Frequency Variation Training", .code = "TXFREQVARTRAIN", .direction = Transmitter, .pattern = "PRBS31", .dutType = "TxFrequencyVariation", .preset = OnRequest, .speed = Usb4Only},
    {.name = "Transmitter Rise/Fall Time", .code = "TX", .direction = Transmitter, .pattern = "SQ128", .dutType = "Receptacle", .preset = OnRequest},
    {.name = "Transmitter Total Jitter", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .patternPick = true, .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter UJ", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter UDJ", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter DDJ", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter Low Frequency UDJ", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter DCD", .code = "TX", .direction = Transmitter, .pattern = "PRBS15", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter AC Common Mode", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter Eye Diagram", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter Return Loss", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest},
    {.name = "Transmitter Average Unit Interval", .code = "TX", .direction = Transmitter, .pattern = "PRBS31", .dutType = "Router", .preset = OnRequest, .speed = Tbt3Gen2Only},
    {.name = "Transmitter Electrical Idle Voltage", .code = "ENTER_EI_TEST", .direction = Transmitter, .pattern = "", .dutType = "Receptacle", .oneLane = true},

    {.name = "Receiver BER", .code = "RXBER", .direction = Receiver, .pattern = "PRBS31", .dutType = "All", .preset = Generator, .crosstalk = true, .oneLane = true, .time = true, .swapDetection = true, .summary = true},
    {.name = "Receiver Multi Error-Burst Test", .code = "RXBURST", .direction = Receiver, .pattern = "PRBS31", .dutType = "Router", .preset = Generator, .crosstalk = true, .oneLane = true, .time = true, .swapDetection = true, .summary = true},
    {.name = "Receiver Signal Frequency Variation Training", .code = "RXFREQVAR", .direction = Receiver, .pattern = "PRBS15", .dutType = "All", .preset = Generator, .crosstalk = true, .oneLane = true, .speed = Usb4Only, .time = true, .swapDetection = true, .summary = true},
    {.name = "Receiver Return Loss", .code = "RXRL", .direction = Receiver, .pattern = "PRBS31", .dutType = "Receptacle", .crosstalk = true, .oneLane = true, .swapDetection = true, .summary = true},
    {.name = "TxFFE Swap Detection", .code = "TXFFE_SWAP_DETECTION", .direction = Receiver, .pattern = "PRBS31", .dutType = "Router", .oneLane = true, .summary = true},
};

// One row for each operation, naming only what applies to it. A member that is not named takes its
// default, so READ_LANE_MARGIN_CAP, which gives a summary and nothing else, asks for no port,
// lanes or link speed. The Operation field has no code table, so the name here is also the very
// word sent to the engine: changing it changes the command line, not just the list. The language
// requires the named members to keep the order in which the struct declares them.
constexpr OperationRow kOperations[] = {
    {.name = SET_TX_COMPLIANCE, .direction = Transmitter, .pattern = true, .preset = WhileModifying, .modification = true, .port = true, .lanes = true, .linkSpeed = true},
    {.name = "SET_RX_COMPLIANCE", .direction = Receiver, .pattern = true, .preset = Always, .crosstalk = true, .swapDetection = true, .port = true, .lanes = true, .linkSpeed = true, .oneLane = true},
    {.name = "START_BER_TEST", .pattern = true, .port = true, .lanes = true, .oneLane = true},
    {.name = "END_BER_TEST", .port = true, .lanes = true, .oneLane = true, .summary = true},
    {.name = "END_BURST_TEST", .port = true, .lanes = true, .oneLane = true, .summary = true},
    {.name = "READ_BURST_TEST", .port = true, .lanes = true, .oneLane = true, .summary = true},
    {.name = "ENTER_EI_TEST", .port = true, .lanes = true, .linkSpeed = true, .oneLane = true},
    {.name = "READ_LANE_MARGIN_CAP", .summary = true},
    {.name = "RUN_HW_LANE_MARGINING", .port = true, .lanes = true, .linkSpeed = true, .margining = Hardware, .summary = true},
    {.name = "RUN_SW_LANE_MARGINING", .port = true, .lanes = true, .linkSpeed = true, .margining = Software, .summary = true},
    {.name = "READ_SW_MARGIN_ERR", .lanes = true, .linkSpeed = true, .summary = true},
};
// clang-format on

}  // namespace

// Throws for a name the engine's table lacks, as the rows do. The view points at the text inside
// the engine's own entry, so it is good for as long as that table is. Code outside the rows uses
// it as well: sourceOf asks for the lane and tbt3_support options, which no field row carries.
std::string_view engineOption(std::string_view dest) { return engine(dest).shortForm; }

// The span covers the static rows and stays valid after the call. The first call may throw, since
// it can be the one that builds them.
std::span<const FieldRow> fieldRows() { return fields(); }

// Constant time, resting on the order checked when the rows were built. at() throws for a Field
// value beyond the last row, such as an enum entry added without its row.
const FieldRow& row(Field field) { return fields().at(static_cast<std::size_t>(field)); }

const FieldRow* findField(std::string_view name) {
    // An exact comparison with the row's name, the element's object name, and not with the
    // caption: "TestedPort" is found, "Tested Port:" is not. The result is null when nothing
    // matches, so the caller must check it.
    for (const FieldRow& field : fields())
        if (field.name == name) return &field;
    return nullptr;
}

// The tests and operations are constant data, ready before any code runs. That is why the field
// rows can be filled from them whatever is called first.
std::span<const TestRow> testRows() { return kTests; }
std::span<const OperationRow> operationRows() { return kOperations; }

// Looks up by name because the code does not single out a test. The name must match in full, case
// and the slash in "Transmitter Rise/Fall Time" included; otherwise the result is null.
const TestRow* findTest(std::string_view name) {
    for (const TestRow& test : kTests)
        if (test.name == name) return &test;
    return nullptr;
}

// The same search over the operations, with null for an unknown name. A row found here is part of
// the constant table, so the caller may keep the pointer and has nothing to free.
const OperationRow* findOperation(std::string_view name) {
    for (const OperationRow& operation : kOperations)
        if (operation.name == name) return &operation;
    return nullptr;
}

}  // namespace form
