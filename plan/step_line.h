#pragma once
// The two files a plan run leaves for its readers (docs/plan-format.md):
// run.json's header with the planned steps, and steps.jsonl with one line
// per finished step. Written by the runner (and by a report made from a
// results record), read back by the report and by --resume, and the steps'
// verdicts counted, all here. Plain C++: the report library links it too.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::plan {

// A step as run.json lists it.
struct PlannedStep {
    std::size_t index = 0;
    std::string name;
    std::string kind;                  // test | operation | scan | operator
    std::vector<std::string> command;  // program first; empty for an operator step
    // The measurement whose largest margin marks the best preset; none: the
    // step's first measurement.
    std::optional<std::string> best = std::nullopt;

    nlohmann::json toJson() const;
};

// run.json.
struct RunHeader {
    int format = 1;
    std::string plan;
    std::optional<std::string> planFile;    // the copy in the folder; null from a record
    std::optional<std::string> planSha256;  // of that copy: --resume refuses another plan
    std::optional<std::string> planDir;     // where hooks run; left out from a record
    std::string toolVersion;
    std::optional<std::string> adapter;
    std::optional<std::string> operatorName;
    std::optional<std::string> started;
    std::optional<std::string> ended;  // none until the runner has finished every step
    bool interrupted = false;
    // A header made from a results record: the record's file name and how
    // many of its lines could not be read. Left out otherwise.
    std::optional<std::string> record;
    std::optional<long long> recordMalformedLines;
    // The plan's instruments by name: {"resource", "idn", "maker", "model",
    // "serial", "firmware"}; {} when it has none.
    nlohmann::json instruments = nlohmann::json::object();
    std::vector<PlannedStep> steps;
    // Members this type does not name, kept as read so a rewrite loses none.
    nlohmann::json more = nlohmann::json::object();

    nlohmann::json toJson() const;
    // None when `run` is no object. A member of another type than the format
    // gives it counts as missing; a step without an index takes its position.
    static std::optional<RunHeader> fromJson(const nlohmann::json& run);
};

// One line of steps.jsonl.
struct StepLine {
    std::size_t index = 0;
    std::string name;
    std::string kind;
    nlohmann::json options = nlohmann::json::object();  // expanded, long names
    nlohmann::json context = nlohmann::json::object();  // the for_each values
    std::vector<std::string> command;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<int> status;      // the program's exit status; none: never ran to one, operator
    std::string verdict = "error";  // pass | fail | error | skipped
    int attempts = 0;               // 2 when the transport/fixture retry was used
    // From the run's results record.
    std::optional<std::string> run;
    nlohmann::json dut;                                     // {"vendorId", "deviceId"} or null
    nlohmann::json results = nlohmann::json::array();       // [{"key", "value"}], printed order
    std::optional<std::string> error;                       // the run's message when it failed
    nlohmann::json limits = nlohmann::json::array();        // the limits checked, with verdicts
    // From the measure hook or the instruments: the limit entries plus
    // "instrument" (null: the hook) and "lane" (the context's, or null).
    nlohmann::json measurements = nlohmann::json::array();
    // Instruments' screenshots in the folder: [{"preset", "instrument", "file", "bytes"}].
    nlohmann::json screenshots = nlohmann::json::array();
    std::optional<std::string> scan;  // scan steps: the file of tarvex-margin's JSON
    nlohmann::json operatorStep;      // operator steps: {"text", "answer"}; null otherwise
    nlohmann::json logs;              // {"stdout", "stderr", "hooks"} file names, or null

    nlohmann::json toJson() const;
    // None when `line` is no object or has no index of zero or more. A
    // member of another type counts as missing; a missing or unknown verdict
    // is derived (derivedVerdict).
    static std::optional<StepLine> fromJson(const nlohmann::json& line);
};

// The verdict of a line without a usable one: an operator step passed when it
// was answered, a program failed by its status or a failed limit or
// measurement; no status at all is an error.
std::string derivedVerdict(const StepLine& line);

// What steps.jsonl holds, line by line (blank lines left out): each step
// line with the object it was read from, which a reader that shows the line
// keeps whole, and how many lines were no step line (not JSON, cut short, no
// index).
struct StepLines {
    struct Entry {
        StepLine line;
        nlohmann::json fields;  // the line's object as written, its verdict as in `line`
    };
    std::vector<Entry> entries;
    int malformed = 0;
};
StepLines readStepLines(std::string_view text);

// Steps counted by their verdicts: passed; failed (fail, error); not run
// (skipped, or no line).
struct VerdictCounts {
    int passed = 0;
    int failed = 0;
    int notRun = 0;
    void add(std::string_view verdict);
};

// The planned steps with their lines: the last line of each step counts (a
// line written again on a later run replaces it), a step without one has
// not run. Lines whose index is no planned step are counted apart.
struct RunSteps {
    std::vector<const StepLines::Entry*> lineOf;  // per planned step; nullptr: no line
    VerdictCounts counts;
    bool everyStepHasLine = true;
    int strayLines = 0;
};
// `lines` must outlive the result.
RunSteps matchLines(const std::vector<PlannedStep>& steps, const StepLines& lines);

}  // namespace tarvex::plan
