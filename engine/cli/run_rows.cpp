/*
 * Holds one table of rows for the operations and one for the tests, and answers questions about a
 * run from them. Lookups by name scan a table and hand back a pointer to its row, or null. The
 * decision whether a run stops for its partner joins both lookups with the options, while the
 * retimer count decision needs just a row and the DUT type.
 */
#include "run_rows.h"

namespace tarvex {

namespace {

using R = RetimerCountFile;

const RunRow* findIn(const std::vector<RunRow>& rows, std::string_view name) {
    // By reference, since the returned pointer must point into the caller's table and not at a
    // loop copy.
    for (const auto& r : rows)
        if (r.name == name) return &r;
    // Null means no row has this name; callers must test for it before reading the row.
    return nullptr;
}

}  // namespace

// Built on the first call and kept to the end of the process, so row pointers taken from it stay
// valid.
const std::vector<RunRow>& operationRows() {
    // clang-format off
    static const std::vector<RunRow> rows = {
        // name                    all lanes  retimersCtr    partner preset loop
        {"SET_TX_COMPLIANCE",      true,      R::Unused,     true,   true},
        {"SET_RX_COMPLIANCE",      false,     R::Unused,     false,  false},
        {"START_BER_TEST",         false,     R::Read,       false,  false},
        {"END_BER_TEST",           false,     R::Read,       false,  false},
        {"END_BURST_TEST",         false,     R::Read,       false,  false},
        {"READ_BURST_TEST",        false,     R::Read,       false,  false},
        {"ENTER_EI_TEST",          false,     R::Unused,     false,  false},
        {"READ_LANE_MARGIN_CAP",   true,      R::ReadForAll, false,  false},
        {"RUN_HW_LANE_MARGINING",  true,      R::Unused,     false,  false},
        {"RUN_SW_LANE_MARGINING",  true,      R::Unused,     false,  false},
        {"READ_SW_MARGIN_ERR",     false,     R::ReadForAll, false,  false},
        {"CONTROLLER_INIT",        true,      R::Unused,     false,  false},
    };
    // clang-format on
    return rows;
}

// ENTER_EI_TEST is a row in both tables, so a name alone does not tell an operation from a test.
const std::vector<RunRow>& testRows() {
    // clang-format off
    static const std::vector<RunRow> rows = {
        // name                    all lanes  retimersCtr    partner preset loop
        {"TX",                     true,      R::Unused,     true,   true},
        {"RXBER",                  false,     R::Unused,     false,  false},
        {"RXBURST",                false,     R::Unused,     false,  false},
        {"RXRL",                   false,     R::Unused,     false,  false},
        {"RXFREQVAR",              false,     R::Unused,     true,   false},
        {"TXFFE_SWAP_DETECTION",   false,     R::Unused,     false,  false},
        {"TXFREQVARTRAIN",         true,      R::Unused,     true,   true},
        {"ENTER_EI_TEST",          false,     R::Unused,     false,  false},
    };
    // clang-format on
    return rows;
}

const RunRow* findOperationRow(std::string_view name) { return findIn(operationRows(), name); }

const RunRow* findTestRow(std::string_view name) { return findIn(testRows(), name); }

std::vector<std::string> runNames(const std::vector<RunRow>& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows) names.emplace_back(r.name);
    return names;
}

// START_BER_TEST (Read) gives true for every DUT type; READ_SW_MARGIN_ERR (ReadForAll) gives true
// for All alone; an Unused row gives false.
bool readsRetimersCtr(const RunRow& row, dutType_Enum dutType) {
    return row.retimersCtr == RetimerCountFile::Read ||
           (row.retimersCtr == RetimerCountFile::ReadForAll && dutType == dutType_Enum::All);
}

// Either lookup may find nothing, and that side then counts as not waiting. START_BER_TEST by
// itself gives false, but with timeManual set the result is true; the test TX gives true whatever
// the options.
bool waitsForPartner(const Args& args) {
    const RunRow* op = findOperationRow(args.operation);
    const RunRow* test = findTestRow(args.test);
    return (op && op->waitsForPartner) || (test && test->waitsForPartner) || args.timeManual ||
           args.stopExitOnError || args.dutType == "TxFrequencyVariation";
}

}  // namespace tarvex
