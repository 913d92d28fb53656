#pragma once
// What the engine runs for -O and -Tt: a body for each operation and test
// row of run_rows.h. A row without a body names something this build does
// not carry; the start-up refuses it before the adapter is opened.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "options.h"
#include "run_rows.h"

namespace tarvex {

class Device;

// Everything a row needs: the engine-wide values, from which it builds the
// request of each driver operation it calls (and whose retimersCtr it sets
// once an operation found the count), the one driver, the clock for pauses
// and standard output for progress lines.
struct RunContext {
    EngineValues& engine;
    Device& dut;
    Clock& clock;
    std::ostream& out;
};

using RowBody = std::function<void(RunContext&)>;

// A row of run_rows.h with its body: what the dispatch runs for the name.
struct DispatchRow : RunRow {
    RowBody run;  // empty: not available in this build
};
using OperationRow = DispatchRow;
using TestRow = DispatchRow;

const std::vector<OperationRow>& operationTable();
const std::vector<TestRow>& testTable();
const OperationRow* findOperation(std::string_view name);
const TestRow* findTest(std::string_view name);

// Start-up step 6: the message that rejects the tested lane "All" for what
// was chosen, or nothing.
std::optional<std::string> testedLaneRejection(const Args& args);

// The message for a chosen operation, test or driver variant that this build
// does not carry, or nothing.
std::optional<std::string> unavailableMessage(const Args& args);

// Runs the chosen operation or test between its "started" and "finished"
// lines; nothing when neither -O nor -Tt was given. A row this build does
// not carry is refused with directExit before any driver call; once a row
// runs, every failure (a library error escaping it included) ends in the
// driver's error exit, which resets the fixture and closes the connection.
void dispatch(RunContext& ctx);

}  // namespace tarvex
