#pragma once
// What each -O operation and -Tt test is, apart from what it does (its body
// is the dispatch's, engine/run/dispatch.cpp, one per row here): whether it
// takes the tested lane "All", where an earlier run's retimer count comes
// from, and what it asks of its partner (the operator, the window or a plan
// runner). The -O and -Tt choices are these rows' names, in this order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "types.h"

namespace tarvex {

// When an operation takes the retimer count of an earlier run from the
// retimersCtr file; the start-up reads it before the adapter is opened.
enum class RetimerCountFile {
    Unused,
    Read,        // always: the counting operations
    ReadForAll,  // for DUT type All only: the margining queries
};

struct RunRow {
    std::string_view name;
    bool allowsAllLanes;           // may run with the tested lane "All" (code 7)
    RetimerCountFile retimersCtr;  // where an earlier run's retimer count comes from
    // Stops for its partner whatever the options: the transmitter's
    // readiness (semaphore mode) and preset questions, the clock switch.
    bool waitsForPartner;
    // Asks preset after preset (partner_messages.h: kPresetLoopQuestion)
    // when -M is given with a DUT type other than Router.
    bool presetLoop;
};

const std::vector<RunRow>& operationRows();
const std::vector<RunRow>& testRows();
const RunRow* findOperationRow(std::string_view name);
const RunRow* findTestRow(std::string_view name);

// The names of the rows, as the -O and -Tt choices list them.
std::vector<std::string> runNames(const std::vector<RunRow>& rows);

// Whether `row` reads the retimersCtr file when run for `dutType`.
bool readsRetimersCtr(const RunRow& row, dutType_Enum dutType);

// Whether a run of these options stops for its partner: its row says so, or
// an option does (-Wm: the operator ends the wait; -Ex: an acknowledgement
// before the link is dropped on an error; -D TxFrequencyVariation: the
// operator starts the measurement). A run that never does needs none.
bool waitsForPartner(const Args& args);

}  // namespace tarvex
