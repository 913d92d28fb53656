/*
 * Builds the engine's option rows and finds one by the form a user types. The first call to
 * optionTable runs buildTable, which writes out the fixed rows and fetches the parts that vary:
 * the semaphore path of the platform, and the choices of -O and -Tt from the run rows. Later calls
 * return that same table, and findOption hands out pointers into it. A row is plain data, so a
 * change to an option's forms, choices, range or default is made here and nowhere else in the
 * file.
 */
#include "option_table.h"

#include <filesystem>
#include <system_error>

#include "run_rows.h"

namespace tarvex {

// Outside Windows the path is worked out afresh on each call, while the table keeps the one it got
// when it was built. A change of the temp directory's environment variable after that no longer
// reaches the -Sp row.
std::string defaultSemaphorePath() {
#ifdef _WIN32
    // semaphorePathHelp spells this path out in a literal of its own, so the two have to be
    // changed together.
    return "C:\\temp\\semaphore.txt";
#else
    std::error_code ec;
    // The overload with an error code reports a missing or unusable temp directory through ec
    // instead of throwing, so building the table does not fail over it.
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // Trailing slashes go before the file name is added: "/var/tmp/" becomes "/var/tmp" and then
    // "/var/tmp/semaphore.txt". The size check in the loop keeps a bare "/" from being emptied.
    std::string dir = tmp.string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/semaphore.txt";
#endif
}

namespace {

std::string semaphorePathHelp() {
#ifdef _WIN32
    return "Set File Semaphore path.(default is 'c:\\temp\\semaphore.txt')";
#else
    // Uses the same function as the row's default, so help and default name the same path.
    return "Set File Semaphore path.(default is '" + defaultSemaphorePath() + "')";
#endif
}

// Each row is filled by position: short form, long form, dest, kind, help, choices, min, max,
// exclusive group, default text. In -Dp, "{}, 0, 63, 0, "0"" therefore means no choice list, range
// 0 to 63, no group, default 0. An empty min or max leaves that side open, as in -Wt, which has
// only a lower bound. The groups in use are 1 (-asv, -QN5), 2 (-O, -Tt) and 3 (-Wt, -Wm); a new
// exclusive set needs a number of its own. Many help texts repeat the default or the choices by
// hand, so edit them along with the fields.
std::vector<OptionSpec> buildTable() {
    using K = OptionKind;
    // clang-format off
    return {
        {"-Nf", "--ftdiName", "ftdiName", K::Text,
         "TestEquipment FTDI Name. Example:'Dual RS232-HS A' (None by Default)", {}, {}, {}, 0},
        {"-S", "--FileSemaphore", "fileSemaphore", K::Flag,
         "Use File Semaphore for FFE Preset Request (by default: Disabled)", {}, {}, {}, 0},
        {"-Sp", "--FileSemaphorePath", "fileSemaphorePath", K::Text,
         semaphorePathHelp(), {}, {}, {}, 0, defaultSemaphorePath()},
        {"-P", "--DebugPrint", "debugprint", K::Flag,
         "Debug Print Flag (by default: Disabled)", {}, {}, {}, 0},
        {"-asv", "--AshgroveMode", "asvMode", K::Flag,
         "Ashgrove Mode Enabled (by default: Disabled)", {}, {}, {}, 1},
        {"-QN5", "--QN5Mode", "corvaneMode", K::Flag,
         "QN5 Mode Enabled (by default: Disabled)", {}, {}, {}, 1},
        {"-U", "--SbDebugMode", "sbDebugMode", K::Text,
         "Side Band Debug Mode (Disabled/Commands/Traffic/Full, by default:Disabled)",
         {"Disabled", "Commands", "Traffic", "Full"}, {}, {}, 0, "Disabled"},
        {"-V", "--Version", "getVersion", K::Flag,
         "Get version and exit (by default: Disabled)", {}, {}, {}, 0},
        {"-Dp", "--PortDUT", "dutPort", K::Integer,
         "DUT Tested Port (0...63, by default:0)", {}, 0, 63, 0, "0"},
        {"-L0", "--Lane0", "lane0", K::Flag,
         "DUT Lane0 Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-L1", "--Lane1", "lane1", K::Flag,
         "DUT Lane1 Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-L", "--TestedLane", "testedLane", K::Text,
         "DUT Tested Lane (0/1/All, by default:All)", {"0", "1", "All"}, {}, {}, 0, "All"},
        {"-T", "--TBT3", "tbt3_support", K::Flag,
         "DUT TBT3 Support Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-G3", "--Gen3", "gen3_support", K::Flag,
         "DUT Gen3 Support Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-Sw", "--SwapLanes", "swap_lanes", K::Text,
         "Swap Lanes in Router side (by default: 'None')",
         {"None", "Router", "Retimer#2", "Router+Retimer#2"}, {}, {}, 0, "None"},
        {"-E", "--EarlyOperation", "earlyOperation", K::Flag,
         "Early Operation Mode Enabled (by default: Disabled)", {}, {}, {}, 0},
        {"-Ex", "--StopExitOnError", "stopExitOnError", K::Flag,
         "Don't Drop the Link / Disconnect in case of ERROR (by default: Disconnect in case of ERROR)",
         {}, {}, {}, 0},
        {"-O", "--Operation", "operation", K::Text,
         "Operation Name (SET_TX_COMPLIANCE,SET_RX_COMPLIANCE,START_BER_TEST,END_BER_TEST,"
         "END_BURST_TEST,READ_BURST_TEST,ENTER_EI_TEST,READ_LANE_MARGIN_CAP,RUN_HW_LANE_MARGINING,"
         "RUN_SW_LANE_MARGINING,READ_SW_MARGIN_ERR, by default:None",
         runNames(operationRows()), {}, {}, 2},
        {"-Tt", "--Test", "test", K::Text,
         "Test Name (TX,RXBER,RXBURST,RXRL,RXFREQVAR,TXFREQVARTRAIN,ENTER_EI_TEST,"
         "TXFFE_SWAP_DETECTION, by default:None",
         runNames(testRows()), {}, {}, 2},
        {"-D", "--DutType", "dutType", K::Text,
         "DutType (Router/Receptacle/All, by default:Router)",
         {"Router", "All", "Receptacle", "TxFrequencyVariation"}, {}, {}, 0, "Router"},
        {"-X", "--xTalk", "xTalk", K::Flag,
         "Cross Talk Enable (by default:Disabled)", {}, {}, {}, 0},
        {"-Pa", "--Pattern", "pattern", K::Text,
         "Pattern (PRBS31/PRBS15/PRBS9/PRBS7/SQ128/SQ32/SQ4/SQ2/SLOS1, by default:PRBS15)",
         {"PRBS31", "PRBS15", "PRBS9", "PRBS7", "SQ128", "SQ32", "SQ4", "SQ2", "SLOS1"}, {}, {}, 0, "PRBS15"},
        {"-Pr", "--Preset", "preset", K::Integer,
         "FFE Preset (0...15, by default:0)", {}, 0, 15, 0, "0"},
        {"-M", "--TxModificationEnable", "modification", K::Flag,
         "Enables non-default values for Preset and for Tx Modifications (by default: Disabled)",
         {}, {}, {}, 0},
        {"-De", "--DeEmphasisEnable", "deemphasis", K::Flag,
         "Enables de-emphasis Tx Modifications (by default: Disabled)", {}, {}, {}, 0},
        {"-Ps", "--PreShootEnable", "preshoot", K::Flag,
         "Enables pre-shoot Tx Modifications (by default: Disabled)", {}, {}, {}, 0},
        // A negative time would be a pause that never makes sense: refused here.
        {"-Wt", "--WaitTime", "time", K::Integer,
         "Test Time[Sec] (by default:3 Sec)", {}, 0, {}, 3, "3"},
        {"-Wm", "--WaitManual", "timeManual", K::Flag,
         "Set Manual Test Time(by default: Disabled)", {}, {}, {}, 3},
        {"-Se", "--TxFFESwapDetectionEnabledMode", "TxFFESwapDetectionMode", K::Text,
         "TxFFE Swap Detection Mode ('None', 'Detect', 'UseLastDetection', 'ForceSwap', "
         "'ForceNoSwap' , by default: 'None')",
         {"None", "Detect", "UseLastDetection", "ForceSwap", "ForceNoSwap"}, {}, {}, 0, "None"},
        {"-Mt", "--MarginingTest", "marginingTest", K::Text,
         "Lane Margining Voltage/Time Test  (V/T, by default:T)", {"T", "V"}, {}, {}, 0, "T"},
        {"-Mi", "--MarginIndependent", "marginIndependent", K::Text,
         "Independent Margin: minimum between the high and low, either high or low or both high "
         "or low (Both/Either/Min, by default:Both)",
         {"Both", "Either", "Min"}, {}, {}, 0, "Both"},
        {"-Mm", "--Margin", "margin", K::Text,
         "High/Low Lane Margin for Voltage Tests or Right/Left Lane Margin for Timing Tests,  "
         "(H/L or R/L, by default:L)",
         {"H", "R", "L"}, {}, {}, 0, "L"},
        {"-Mb", "--MarginBerLevel", "berLevel", K::Integer,
         "Lane Margining BER Level Contour (by default:0)", {}, {}, {}, 0, "0"},
        {"-Mo", "--OptionalVoltageOffsetRangeEnable", "optionalVoltageOffsetRangeEnable", K::Flag,
         "Lane Margining Optional Voltage Offset Range Enable (by default: Disabled)", {}, {}, {}, 0},
        {"-Mf", "--voltageTimeOffset", "voltageTimeOffset", K::Integer,
         "Lane Margining Voltage/Time Offset (by default:0)", {}, {}, {}, 0, "0"},
        {"-Me", "--errorCounter", "errorCounter", K::Text,
         "Error Counter Control (NOP/CLEAR/START/STOP, by default:NOP)",
         {"NOP", "CLEAR", "START", "STOP"}, {}, {}, 0, "NOP"},
        {"-Un", "--unit", "unit", K::Text,
         "Unit tag of the DUT, kept with the run in the results record and store "
         "(by default: TARVEX_UNIT, else none)", {}, {}, {}, 0},
    };
    // clang-format on
}

}  // namespace

const std::vector<OptionSpec>& optionTable() {
    // A local static is built on first use, and the language makes that initialization happen once
    // even when several threads arrive together. Being const afterwards, the vector never
    // reallocates, which keeps pointers to its rows good until the program's statics are
    // destroyed.
    static const std::vector<OptionSpec> table = buildTable();
    return table;
}

// The match is exact and case-sensitive, so "-S" does not find "-Sp", and "-pr" finds nothing
// although "-Pr" exists. A form with a value attached, such as "--Preset=3", is not split and
// gives nullptr. Aliases are not looked at.
const OptionSpec* findOption(std::string_view form) {
    // Iterating by reference matters, since the address returned must be that of the row in the
    // table and not of a loop copy. The test for an empty short form keeps an empty `form` from
    // matching a row that has none.
    for (const auto& o : optionTable())
        if (form == o.longForm || (!o.shortForm.empty() && form == o.shortForm)) return &o;
    return nullptr;
}

}  // namespace tarvex
