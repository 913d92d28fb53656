#pragma once
// The plan's instruments during a run: each asked *IDN? before the first
// step (an instrument that cannot be reached refuses the plan), then a
// step's measure table taken at each preset: the setup written and *OPC?
// waited for, each query read as a number and the error queue drained after
// it, the screenshot saved as a file of the results folder.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "plan_file.h"
#include "run_context.h"
#include "scpi.h"
#include "step_line.h"

namespace tarvex::plan {

// A screenshot larger than this fails its measurement; nothing past it is read.
constexpr std::size_t kScreenshotCap = 8u << 20;

class InstrumentSet {
public:
    InstrumentSet() = default;
    // Test seam: how each instrument connects.
    explicit InstrumentSet(scpi::LinkFactory factory) : factory_(std::move(factory)) {}

    // Connects to each of the plan's instruments and asks *IDN?: none, or
    // why the plan cannot run (naming the instrument and its resource).
    std::optional<std::string> open(const std::vector<InstrumentEntry>& entries);
    // run.json's "instruments".
    const nlohmann::json& identities() const { return identities_; }

    // A new step: an instrument that did not answer in the last one is tried again.
    void beginStep() { silent_.clear(); }

    // The step's measure table at `preset`: its measurements appended to the
    // line (each query one, passed or failed with the reason), the
    // screenshot written beside the logs. `log` takes the commands and answers.
    void measure(const RunContext& ctx, const Step& step, const MeasureTable& table,
                 std::optional<int> preset, StepLine& line, std::ostream& log);

private:
    scpi::LinkFactory factory_ = scpi::openLink;
    std::map<std::string, std::unique_ptr<scpi::Instrument>> byName_;
    nlohmann::json identities_ = nlohmann::json::object();
    // Instruments that did not answer in this step, with the reason: the
    // rest of the step's measurements fail at once instead of each waiting.
    std::map<std::string, std::string> silent_;
};

// "{preset}" filled in a command (no preset: left empty).
std::string fillPreset(const std::string& command, std::optional<int> preset);

}  // namespace tarvex::plan
