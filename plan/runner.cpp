/*
 * Drives the selected steps one after another and turns each into a verdict, a line in
 * steps.jsonl, progress text and events. Runner::run loops over the steps; runStep either asks the
 * operator or runs the hook, the program and its retries, then applies the limits. The shared
 * RunContext carries the plan, settings, output and instruments to the helpers. A pending signal
 * is checked between steps and after waits, and an operator who ends the plan is remembered in
 * stop_ until the current line has been saved.
 */
#include "runner.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include "hooks.h"
#include "instrument_measure.h"
#include "step_limits.h"
#include "partner_loop.h"
#include "results_folder.h"
#include "signals.h"
#include "step_line.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tarvex::plan {

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the plan and settings by reference, so both must outlive it. ctx_ also refers to this
// object's own out_, so a copied Runner would still print through the original.
class Runner {
public:
    Runner(const Plan& plan, const RunSettings& s, InstrumentSet* instruments)
        : out_(s.events), ctx_{plan, s, out_, instruments} {}

    RunOutcome run(const std::vector<const Step*>& toRun, std::size_t total, std::size_t done);

private:
    // None: an operator step cut short by a signal (no line: it runs again on --resume).
    std::optional<StepLine> runStep(const Step& step);
    bool runOperator(const Step& step, StepLine& line);

    Output out_;
    RunContext ctx_;
    bool stop_ = false;  // the operator ended the plan
};

// Returns false just for a pending signal, which makes runStep drop the line. In the other cases
// the line has a verdict: "pass" to go on, or "skipped" when the operator ended the plan.
bool Runner::runOperator(const Step& step, StepLine& line) {
    line.operatorStep = {{"text", step.operatorText}, {"answer", nullptr}};
    if (ctx_.settings.yes) {
        out_.human() << "  operator: " << step.operatorText << " (--yes: going on)\n";
        line.operatorStep["answer"] = "yes";
        line.verdict = "pass";
        return true;
    }
    std::string answer;
    bool got = false;
    if (out_.events()) {
        out_.event({{"event", "operator"}, {"index", step.index}, {"text", step.operatorText}});
        got = static_cast<bool>(std::getline(std::cin, answer));
        // A controlling program on Windows may end its line with CR LF, so "continue\r" is
        // accepted as "continue". Other text, or the end of input, ends the plan.
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        got = got && answer == "continue";
    } else {
        out_.human() << "\n  OPERATOR: " << step.operatorText << "\n  Press Enter to continue."
                     << std::flush;
        got = static_cast<bool>(std::getline(std::cin, answer));
    }
    // This test has to come before the one on got: a signal also makes the read fail, and the step
    // would then be recorded as skipped. With a line in steps.jsonl it would count as finished
    // instead of being asked again.
    if (pendingSignal()) return false;
    if (!got) {
        stop_ = true;
        line.operatorStep["answer"] = nullptr;
        line.verdict = "skipped";
        return true;
    }
    line.operatorStep["answer"] = "enter";
    line.verdict = "pass";
    return true;
}

std::optional<StepLine> Runner::runStep(const Step& step) {
    const RunSettings& s = ctx_.settings;
    const Plan& plan = ctx_.plan;
    const std::string n = indexText(step.index);
    StepLine line;
    line.index = step.index;
    line.name = step.name;
    line.kind = kindName(step.kind);
    for (const auto& [k, v] : step.options) line.options[k] = v;
    line.context = step.context;
    line.command = stepCommand(step, s);
    line.start = utcNow();
    // Operator steps leave here, before log files are created or hooks are run.
    if (step.kind == StepKind::Operator) {
        if (!runOperator(step, line)) return std::nullopt;
        line.end = utcNow();
        return line;
    }
    // The line stores bare file names, relative to the results folder, while the streams below
    // open the full paths.
    line.logs = {{"stdout", n + "-stdout.log"}, {"stderr", n + "-stderr.log"},
                 {"hooks", n + "-hooks.log"}};
    StepLogs logs{std::ofstream(s.dir / (n + "-stdout.log"), std::ios::binary | std::ios::trunc),
                  std::ofstream(s.dir / (n + "-stderr.log"), std::ios::binary | std::ios::trunc),
                  std::ofstream(s.dir / (n + "-hooks.log"), std::ios::binary | std::ios::trunc)};
    if (step.kind == StepKind::Scan) line.scan = n + "-scan.json";

    if (ctx_.instruments) ctx_.instruments->beginStep();
    // Runs once per step, outside the retry loop. A problem here means the program is not started
    // and the verdict becomes "error".
    const std::optional<std::string> hookProblem = beforeStep(ctx_, step, logs.hooks);
    bool interrupted = false;
    std::string problem;  // why the runner ended the last attempt early
    if (!hookProblem) {
        // With retries at 1, a takes the values 1 and 2; with 0 the program runs once.
        for (int a = 1; a <= plan.retries + 1; ++a) {
            line.attempts = a;
            // Measurements and screenshots start empty on each attempt, so the line does not mix
            // those of a failed attempt with those of its repeat. The log streams stay open across
            // attempts, which is why a marker separates the output.
            line.measurements = json::array();
            line.screenshots = json::array();
            if (a > 1) {
                logs.out << "--- attempt " << a << "\n";
                logs.err << "--- attempt " << a << "\n";
            }
            const ProgramEnd end = runProgram(ctx_, step, line, logs);
            problem = end.problem;
            interrupted = problem == "interrupted";
            // Another attempt needs a failure worth repeating, no interruption and a retry left.
            // With retries at 1, attempt 2 breaks here because 2 > 1, so the message below is not
            // printed after the last attempt.
            if (!worthAnotherTry(line, end) || interrupted || pendingSignal() ||
                a > plan.retries)
                break;
            out_.human() << "  transport or fixture failure: trying once more\n" << std::flush;
        }
    } else {
        line.error = *hookProblem;
        interrupted = *hookProblem == "interrupted";
    }

    // Limits are checked once, after the last attempt, and also when the hook failed. Scans are
    // judged from their JSON file, other steps from the results collected in the line.
    if (step.kind == StepKind::Scan) {
        if (!step.limits.empty())
            line.limits = checkScanLimits(step.limits, s.dir / (n + "-scan.json"));
    } else {
        line.limits = checkResultLimits(step.limits, line.results);
    }
    // The order sets the priority: "error" hides a limit failure. Exit status 1 is a regular fail,
    // and status 0 still becomes "fail" when a limit or measurement failed. A status of 2, or
    // none, is an error.
    if (hookProblem || interrupted || !problem.empty() || !line.status ||
        (*line.status != 0 && *line.status != 1))
        line.verdict = "error";
    else if (*line.status == 1 || anyFailed(line.limits, line.measurements))
        line.verdict = "fail";
    else
        line.verdict = "pass";
    line.end = utcNow();
    return line;
}

RunOutcome Runner::run(const std::vector<const Step*>& toRun, std::size_t total,
                       std::size_t done) {
    const RunSettings& s = ctx_.settings;
    RunOutcome outcome;
    const auto started = Clock::now();
    double runSeconds = 0;
    std::size_t runCount = 0;
    const bool bar =
#ifdef _WIN32
        _isatty(_fileno(s.events ? stderr : stdout));
#else
        isatty(s.events ? 2 : 1);
#endif
    for (std::size_t k = 0; k < toRun.size(); ++k) {
        const Step& step = *toRun[k];
        if (pendingSignal()) {
            outcome.interrupted = true;
            break;
        }
        // Counts the steps finished earlier too: with 3 done, the first step of this call is shown
        // as 4. The caller must keep done plus the steps to run within total, since the bar below
        // relies on it.
        const std::size_t position = done + k + 1;
        out_.human() << "step " << position << "/" << total << " start: " << step.name << "\n"
                     << std::flush;
        out_.event({{"event", "step_start"}, {"index", step.index}, {"name", step.name}});
        const auto t0 = Clock::now();
        const std::optional<StepLine> line = runStep(step);
        // Nothing is appended for an operator step cut short by a signal, so it remains unfinished
        // in steps.jsonl.
        if (!line) {
            outcome.interrupted = true;
            break;
        }
        // The line is saved before the result is printed or step_end is sent, so whoever sees the
        // event can expect the line on disk. A failed append gives a warning and the run goes on.
        if (const auto e = appendDurably(s.dir / "steps.jsonl",
                                         line->toJson().dump(-1, ' ', false,
                                                             json::error_handler_t::replace));
            !e.empty())
            out_.human() << "WARNING: steps.jsonl not written: " << e << "\n";
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        // Operator steps depend on how long a person takes, so they are kept out of the average
        // and out of the steps left.
        if (step.kind != StepKind::Operator) {
            runSeconds += took;
            ++runCount;
        }
        std::size_t runsLeft = 0;
        for (std::size_t j = k + 1; j < toRun.size(); ++j)
            runsLeft += toRun[j]->kind != StepKind::Operator;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        // Average run time multiplied by the runs left: two runs of 10 s and 20 s with three to go
        // give 15 * 3 = 45 s. Before the first run has ended the estimate is 0.
        const double remaining = runCount ? runSeconds / static_cast<double>(runCount) *
                                                static_cast<double>(runsLeft)
                                          : 0;
        const std::string& verdict = line->verdict;
        char buf[160];
        // snprintf bounds the text to the buffer, so a long step name cuts the end of the message.
        std::snprintf(buf, sizeof buf, "step %zu/%zu %s: %s (%.1f s); elapsed %.0f s, estimated remaining %.0f s",
                      position, total, verdict.c_str(), step.name.c_str(), took, elapsed, remaining);
        out_.human() << buf;
        if (line->error) {
            std::string e = *line->error;
            while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
            const auto first = e.find_first_not_of("\n ");
            out_.human() << " [" << (first == std::string::npos ? e : e.substr(first)) << "]";
        }
        out_.human() << "\n";
        if (bar) {
            const int width = 30;
            // Integer division rounds down: step 5 of 20 gives 30 * 5 / 20 = 7 marks and 23 dots.
            const int filled = static_cast<int>(width * position / total);
            out_.human() << "[" << std::string(filled, '#') << std::string(width - filled, '.')
                         << "] " << position << "/" << total << "\n";
        }
        out_.human() << std::flush;
        out_.event({{"event", "step_end"}, {"index", step.index}, {"verdict", verdict},
                    {"elapsed_s", elapsed}, {"remaining_s", remaining}});
        // Checked after the line is saved, so a program step hit by a signal still leaves its
        // line, unlike an operator step.
        if (pendingSignal() || stop_) {
            outcome.interrupted = true;
            break;
        }
        // An "error" verdict stops the plan as well as a "fail". The outcome is not marked
        // interrupted in this case.
        if (ctx_.plan.stopOnFail && verdict != "pass") break;
    }
    return outcome;
}

}  // namespace

RunOutcome runSteps(const Plan& plan, const std::vector<const Step*>& toRun, std::size_t total,
                    std::size_t alreadyDone, const RunSettings& s, InstrumentSet* instruments) {
    Runner r(plan, s, instruments);
    return r.run(toRun, total, alreadyDone);
}

}  // namespace tarvex::plan
