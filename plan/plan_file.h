#pragma once
// A test plan file (TOML) read, checked against the engine's option table and
// expanded into the steps the runner executes. Everything a run can refuse is
// refused here, before the bench is touched: each refusal names the file, the
// line (and column) and the step.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::plan {

enum class StepKind { Test, Operation, Scan, Operator };

// "test", "operation", "scan", "operator": the names of run.json.
const char* kindName(StepKind k);

struct Limit {
    std::string key;  // a result key, or "voltage_mv" / "timing_ui" for a scan
    std::optional<double> min;
    std::optional<double> max;
};

// An instrument the plan names: [instruments.NAME].
struct InstrumentEntry {
    std::string name;
    std::string resource;  // checked: a resource this build can reach
    int timeoutMs = 5000;
};

// One query of a measure table: its answer is a number with limits.
struct MeasureQuery {
    std::string name;
    std::string command;
    std::optional<std::string> unit;
    std::optional<double> min;
    std::optional<double> max;
};

// measure = { instrument, setup, queries, screenshot }. In a step the
// placeholders are filled but {preset}, which the runner fills as it
// measures each preset.
struct MeasureTable {
    std::string instrument;
    std::vector<std::string> setup;  // written in order, then *OPC?
    std::vector<MeasureQuery> queries;  // in the file's order
    std::string screenshot;          // a query answered by a PNG block; "" for none
};

struct Hooks {
    // Argument vectors (program first), empty when the plan has none.
    // [hooks] measure may also be a measure table: each test and operation
    // step without its own gets it (Step::measure).
    std::vector<std::string> measure;
    std::vector<std::string> prompt;
    std::vector<std::string> beforeStep;
    double timeoutS = 120;
};

// One step after expansion, ready to run.
struct Step {
    std::size_t index = 0;  // in the expanded plan, from 0
    std::size_t line = 0;   // where its [[steps]] table starts
    std::string name;
    StepKind kind = StepKind::Test;
    std::string run;           // the test or operation name
    std::string operatorText;  // operator steps
    // Long option names (without dashes) and their value texts ("true" for
    // a flag that is given), defaults merged in, in the option table's order.
    std::vector<std::pair<std::string, std::string>> options;
    nlohmann::json context = nlohmann::json::object();  // the for_each values
    std::vector<int> presets;
    std::vector<Limit> limits;
    // The step's own measure table, else the plan's: what is measured at each
    // preset instead of the measure hook.
    std::optional<MeasureTable> measure;
    // best = "...": none, the step's first measurement.
    std::optional<std::string> best;
    // The program's arguments, except what the runner adds for its own
    // files (the semaphore path, the scan's JSON file).
    std::vector<std::string> args;
    // Whether the engine runs in semaphore mode with the runner as its
    // partner: only a step that can wait for one (run_rows.h:
    // waitsForPartner: the transmitter's readiness and preset loop, a clock
    // switch, a manual wait, -Ex) or when the plan's prompt hook follows the
    // BERT presets. Every other step runs
    // in console mode with an empty standard input: in semaphore mode the
    // engine would hand its results over through the file and wait up to
    // 0.5 s for the acknowledgement.
    bool partner = false;

    // An option's value text, or "" when not given.
    std::string option(std::string_view longName) const;
};

struct Plan {
    std::string name;
    std::string unit;  // the DUT's unit tag (unit = "..."); "" when none
    bool stopOnFail = false;
    int retries = 1;
    Hooks hooks;
    std::vector<InstrumentEntry> instruments;  // in the file's order
    std::vector<Step> steps;
};

struct LoadResult {
    std::optional<Plan> plan;
    std::string error;  // "FILE:LINE:COL: step N \"name\": reason"
};

// Reads and checks the plan in `file`.
LoadResult loadPlan(const std::filesystem::path& file);

// The same from text; `source` names it in refusals.
LoadResult parsePlan(std::string_view text, const std::string& source);

// The arguments every engine step gets: its semaphore folder (also where
// the retimer count and the lane-swap finding pass from run to run), and
// semaphore mode when the runner is its partner.
std::vector<std::string> semaphoreArgs(const std::string& semaphorePath, bool partner);

// Whether a name matches a pattern of '*' (any run) and '?' (one character).
bool globMatch(std::string_view pattern, std::string_view name);

}  // namespace tarvex::plan
