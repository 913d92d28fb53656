/*
 * Runs the plan's external programs and turns their output and way of ending into measurements, a
 * go-ahead for a step or a reply to a prompt. All three go through runHook, which blocks until the
 * program has ended and returns a HookRun; the callers then test it in the order not started,
 * timed out, interrupted, bad status. A measurement takes the step's instrument table if it has
 * one and the hook otherwise, and both routes append to the same step line before the events are
 * sent.
 */
#include "hooks.h"

#include <chrono>

#include "child.h"
#include "instrument_measure.h"
#include "results_folder.h"
#include "signals.h"
#include "step_limits.h"

namespace tarvex::plan {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A preset passed in wins over the step's own Preset option; an unset lane becomes "All" and an
// unset DUT type "Router". Measurements are dumped on one line, and invalid UTF-8 in them is
// replaced, where the default handler would throw.
std::vector<std::string> hookEnvironment(const Step& step, std::optional<int> preset,
                                         const json& measurements) {
    const std::string lane = step.option("TestedLane");
    const std::string dut = step.option("DutType");
    const std::string presetText = preset ? std::to_string(*preset) : step.option("Preset");
    return {"TARVEX_STEP=" + step.name,
            "TARVEX_STEP_INDEX=" + std::to_string(step.index),
            "TARVEX_LANE=" + (lane.empty() ? std::string("All") : lane),
            "TARVEX_PRESET=" + presetText,
            "TARVEX_DUT_TYPE=" + (dut.empty() ? std::string("Router") : dut),
            "TARVEX_STEP_RESULTS=" + json{{"measurements", measurements}}.dump(
                                         -1, ' ', false, json::error_handler_t::replace)};
}

HookRun runHook(const RunContext& ctx, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const Step& step, const char* source,
                std::ostream& hookLog) {
    HookRun r;
    Child c;
    hookLog << "--- " << source << " hook at " << utcNow() << "\n" << std::flush;
    r.startError = c.start({argv, env, ctx.settings.planDir});
    if (!r.startError.empty()) {
        hookLog << "cannot start " << argv.front() << ": " << r.startError << "\n" << std::flush;
        return r;
    }
    r.started = true;
    // A steady clock, so that a change of the system time cannot move the deadline; a timeout of
    // 30 s becomes 30000 ms.
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long long>(ctx.plan.hooks.timeoutS * 1000));
    for (;;) {
        // The flag keeps the kill to one call. The loop goes on afterwards, so output already
        // written is still collected and the end is still waited for.
        if (pendingSignal() && !r.interrupted) {
            r.interrupted = true;
            c.kill();
        }
        if (!r.timedOut && !r.interrupted && Clock::now() >= deadline) {
            r.timedOut = true;
            c.kill();
        }
        // The 50 ms wait sets how often a silent hook is checked for a signal or the deadline.
        // After a line the loop returns to the top, so a hook that prints without pause is held to
        // both as well.
        if (auto l = c.next(std::chrono::milliseconds(50))) {
            hookLog << (l->stream == Child::Stream::Out ? "" : "stderr: ") << l->text << "\n";
            ctx.out.event({{"event", "output"},
                           {"index", step.index},
                           {"source", source},
                           {"line", l->text}});
            if (l->stream == Child::Stream::Out) r.out.push_back(l->text);
            continue;
        }
        // A hook's own children may keep its output open: its end counts.
        if (c.outputEnded() || c.ended()) {
            // A program can close its output and keep running, so the loop is left only when the
            // wait confirms the end; otherwise it goes round again with the deadline still in
            // force.
            if (c.wait(std::chrono::milliseconds(200))) break;
        }
    }
    // A zero wait takes what is already queued without blocking.
    while (auto l = c.next(std::chrono::milliseconds(0))) {
        hookLog << l->text << "\n";
        if (l->stream == Child::Stream::Out) r.out.push_back(l->text);
    }
    r.status = c.exitStatus();
    hookLog << "--- " << source << " hook ended"
            << (r.timedOut ? " (timed out, killed)"
                : r.status ? " with status " + std::to_string(*r.status)
                           : std::string(" by a signal"))
            << "\n"
            << std::flush;
    return r;
}

namespace {

// Passes the measurements so far to the hook, then appends to the same array, so a hook run at a
// later preset sees the results of the earlier ones.
void measureWithHook(const RunContext& ctx, const Step& step, std::optional<int> preset,
                     json& measurements, std::ostream& hookLog) {
    const Hooks& hooks = ctx.plan.hooks;
    if (hooks.measure.empty()) return;
    const HookRun h = runHook(ctx, hooks.measure, hookEnvironment(step, preset, measurements), step,
                              "measure", hookLog);
    auto failed = [&](const std::string& reason) {
        measurements.push_back(failedMeasurement(reason, preset));
    };
    // A killed hook has no normal exit status either, so the specific causes are tested before the
    // status.
    if (!h.started) return failed("hook could not be started: " + h.startError);
    if (h.timedOut) return failed("hook timed out after " + numberText(hooks.timeoutS) + " s");
    if (h.interrupted) return failed("hook stopped: the run was interrupted");
    for (auto& m : measurementsFrom(h.out, preset)) measurements.push_back(std::move(m));
    // An empty status also compares unequal to 0, which catches an end by signal. Lines already
    // parsed are kept: two good measurements followed by exit status 3 give three entries, the
    // last one failed.
    if (h.status != 0)
        failed(h.status ? "hook exited with status " + std::to_string(*h.status)
                        : std::string("hook ended by a signal"));
}

}  // namespace

void measure(const RunContext& ctx, const Step& step, std::optional<int> preset, StepLine& line,
             std::ostream& hookLog) {
    json& measurements = line.measurements;
    // Marks where this call's entries begin, so those of earlier presets are not sent again: with
    // 2 present and 3 added, indexes 2 to 4 are completed and sent.
    const std::size_t before = measurements.size();
    if (step.measure && ctx.instruments)
        ctx.instruments->measure(ctx, step, *step.measure, preset, line, hookLog);
    else if (step.measure)
        measurements.push_back(failedMeasurement("the plan's instruments were not opened", preset));
    else
        measureWithHook(ctx, step, preset, measurements, hookLog);
    const auto lane = step.context.find("lane");
    for (std::size_t i = before; i < measurements.size(); ++i) {
        json& m = measurements[i];
        // Instrument results already carry their name; hook results without one get null. The lane
        // is overwritten in either case, from the step's context.
        if (!m.contains("instrument")) m["instrument"] = nullptr;
        m["lane"] = lane != step.context.end() ? *lane : json(nullptr);
        json e = {{"event", "measurement"}, {"index", step.index}};
        // The event carries this fixed set of keys, null where the measurement lacks one; other
        // keys stay in the step line alone.
        for (const char* k : {"name", "value", "unit", "min", "max", "preset", "lane", "instrument",
                              "verdict", "reason"})
            e[k] = m.contains(k) ? m[k] : json(nullptr);
        ctx.out.event(e);
    }
}

std::optional<std::string> beforeStep(const RunContext& ctx, const Step& step,
                                      std::ostream& hookLog) {
    const Hooks& hooks = ctx.plan.hooks;
    if (hooks.beforeStep.empty()) return std::nullopt;
    // Runs before any measuring, so the hook gets an empty measurement list and the step's own
    // preset.
    const HookRun h =
        runHook(ctx, hooks.beforeStep, hookEnvironment(step, std::nullopt, json::array()), step,
                "before_step", hookLog);
    if (!h.started) return "before_step hook could not be started: " + h.startError;
    if (h.timedOut) return "before_step hook timed out after " + numberText(hooks.timeoutS) + " s";
    if (h.interrupted) return "interrupted";
    if (h.status != 0) return "before_step hook failed";
    return std::nullopt;
}

// `problem` must be empty on entry: it is never cleared here, and any text in it discards the
// reply. A first line that is blank still counts as a reply; only a hook with no standard output
// line at all is refused.
std::optional<std::string> promptHook(const RunContext& ctx, const Step& step,
                                      const std::string& text, std::ostream& hookLog,
                                      std::string& problem) {
    const Hooks& hooks = ctx.plan.hooks;
    auto env = hookEnvironment(step, std::nullopt, json::array());
    env.push_back("TARVEX_PROMPT=" + text);
    const HookRun h = runHook(ctx, hooks.prompt, env, step, "prompt", hookLog);
    if (!h.started)
        problem = "prompt hook could not be started: " + h.startError;
    else if (h.timedOut)
        problem = "prompt hook timed out after " + numberText(hooks.timeoutS) + " s";
    else if (h.interrupted)
        problem = "interrupted";
    else if (h.status != 0)
        problem = "prompt hook failed on \"" + text + "\"";
    else if (h.out.empty())
        problem = "prompt hook printed no reply to \"" + text + "\"";
    if (!problem.empty()) return std::nullopt;
    return h.out.front();
}

}  // namespace tarvex::plan
