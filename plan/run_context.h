#pragma once
// What the parts of a plan run share: the settings main() gathered (the
// command line and the environment), the plan, and where the human progress
// and the event lines go.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "plan_file.h"

namespace tarvex::plan {

struct RunSettings {
    std::filesystem::path dir;       // the results folder (absolute)
    std::filesystem::path planDir;   // where hooks run: the original plan's folder
    std::filesystem::path programs;  // the folder of TarvexToolCLI and tarvex-margin
    bool yes = false;
    bool events = false;
    bool interactive = false;  // standard input is a terminal
    std::string adapter;       // the adapter selector the engine runs take (run.json)
    std::string operatorName;  // the login running the plan (run.json)
};

// The human progress and the event lines (--events: JSON lines on standard
// output, the progress on standard error).
class Output {
public:
    explicit Output(bool events) : events_(events), human_(events ? std::cerr : std::cout) {}
    void event(const nlohmann::json& e) {
        if (!events_) return;
        std::cout << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n"
                  << std::flush;
    }
    std::ostream& human() { return human_; }
    bool events() const { return events_; }

private:
    bool events_;
    std::ostream& human_;
};

class InstrumentSet;

struct RunContext {
    const Plan& plan;
    const RunSettings& settings;
    Output& out;
    InstrumentSet* instruments = nullptr;  // the plan's, opened; none without any
};

}  // namespace tarvex::plan
