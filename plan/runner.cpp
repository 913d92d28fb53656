#include "runner.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "child.h"
#include "results_record.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvex::plan {

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> signalSeen{0};

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
    signalSeen = SIGINT;
    return TRUE;
}
#else
void onSignal(int sig) { signalSeen = sig; }
#endif

std::string programFile(const RunSettings& s, const char* name) {
#ifdef _WIN32
    return (s.programs / (std::string(name) + ".exe")).string();
#else
    return (s.programs / name).string();
#endif
}

std::string indexText(std::size_t i) {
    std::string t = std::to_string(i);
    return t.size() < 3 ? std::string(3 - t.size(), '0') + t : t;
}

std::string numberText(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

std::optional<double> parseNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string t = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

json optionalNumber(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Verdict of a number against a range: the reason it fails, or none.
std::optional<std::string> outside(double v, const std::string& shown,
                                   const std::optional<double>& min,
                                   const std::optional<double>& max) {
    if (min && v < *min) return shown + " < min " + numberText(*min);
    if (max && v > *max) return shown + " > max " + numberText(*max);
    return std::nullopt;
}

std::string utcNow() { return utcTimestamp(std::chrono::system_clock::now()); }

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The transport's and the fixture controller's failures, by the words the
// engine ends them with: worth one more try, unlike a DUT that answers wrong.
bool transportOrFixture(const std::string& error) {
    for (const char* mark : {"FTDI", "Side Band", "Halden_KR_Controller_GUI.exe Failed",
                             "fixture controller program did not end",
                             "Controller Execution Fail"})
        if (error.find(mark) != std::string::npos) return true;
    return false;
}

bool isEngineToOperator(const std::string& line) {
    return line == "SET_TX_COMPLIANCE Started, Ready for Measurement" ||
           line == "Returning results" || line == "Done" ||
           line == "Pending Ack for Disconnect and Exit" ||
           line.rfind("Setting BERT preset to ", 0) == 0;
}

bool isOperatorToEngine(const std::string& line) {
    return line == "Start Tx Frequency Variation Measurement and Push <Enter>" ||
           line == "Turn On the Clock Switch" || line == "Push <Enter> to stop the test" ||
           line == "Enter \"READ\" for read Burst and Continue or \"END\" to read Burst and Exit";
}

constexpr const char* kPresetPrompt = "Set new TxFFE preset value or Stop the test";

class StepRun;

// The human progress and the event lines.
class Output {
public:
    explicit Output(bool events) : events_(events), human_(events ? std::cerr : std::cout) {}
    void event(const json& e) {
        if (!events_) return;
        std::cout << e.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    }
    std::ostream& human() { return human_; }
    bool events() const { return events_; }

private:
    bool events_;
    std::ostream& human_;
};

struct HookRun {
    bool started = false;
    bool timedOut = false;
    bool interrupted = false;
    std::optional<int> status;
    std::string startError;
    std::vector<std::string> out;  // standard output lines
};

class Runner {
public:
    Runner(const Plan& plan, const RunSettings& s) : plan_(plan), s_(s), out_(s.events) {}

    RunOutcome run(const std::vector<const Step*>& toRun, std::size_t total, std::size_t done);

private:
    json runStep(const Step& step);
    json runOperator(const Step& step);
    // One attempt of the engine or the scan: fills status/error/record.
    void attempt(const Step& step, json& line, std::ofstream& outLog, std::ofstream& errLog,
                 std::ofstream& hookLog);
    HookRun runHook(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const Step& step, const char* source, std::ofstream& hookLog);
    void measure(const Step& step, std::optional<int> preset, json& measurements,
                 std::ofstream& hookLog);
    std::optional<std::string> askPrompt(const Step& step, const std::string& text,
                                         std::ofstream& hookLog, std::string& problem);
    std::vector<std::string> hookEnv(const Step& step, std::optional<int> preset,
                                     const json& measurements) const;
    fs::path semaphore() const { return s_.dir / "semaphore" / "semaphore.txt"; }

    const Plan& plan_;
    const RunSettings& s_;
    Output out_;
    bool stop_ = false;  // the operator ended the plan
};

std::vector<std::string> Runner::hookEnv(const Step& step, std::optional<int> preset,
                                         const json& measurements) const {
    const std::string lane = step.option("TestedLane");
    const std::string dut = step.option("DutType");
    const std::string presetText = preset ? std::to_string(*preset) : step.option("Preset");
    return {"TARVEX_STEP=" + step.name,
            "TARVEX_STEP_INDEX=" + std::to_string(step.index),
            "TARVEX_LANE=" + (lane.empty() ? std::string("All") : lane),
            "TARVEX_PRESET=" + presetText,
            "TARVEX_DUT_TYPE=" + (dut.empty() ? std::string("Router") : dut),
            "TARVEX_STEP_RESULTS=" +
                json{{"measurements", measurements}}.dump(-1, ' ', false,
                                                           json::error_handler_t::replace)};
}

HookRun Runner::runHook(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const Step& step, const char* source, std::ofstream& hookLog) {
    HookRun r;
    Child c;
    hookLog << "--- " << source << " hook at " << utcNow() << "\n" << std::flush;
    r.startError = c.start({argv, env, s_.planDir});
    if (!r.startError.empty()) {
        hookLog << "cannot start " << argv.front() << ": " << r.startError << "\n" << std::flush;
        return r;
    }
    r.started = true;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(plan_.hooks.timeoutS * 1000));
    for (;;) {
        if (pendingSignal() && !r.interrupted) {
            r.interrupted = true;
            c.kill();
        }
        if (!r.timedOut && !r.interrupted && Clock::now() >= deadline) {
            r.timedOut = true;
            c.kill();
        }
        if (auto l = c.next(std::chrono::milliseconds(50))) {
            hookLog << (l->stream == Child::Stream::Out ? "" : "stderr: ") << l->text << "\n";
            out_.event({{"event", "output"}, {"index", step.index}, {"source", source},
                        {"line", l->text}});
            if (l->stream == Child::Stream::Out) r.out.push_back(l->text);
            continue;
        }
        // A hook's own children may keep its output open: its end counts.
        if (c.outputEnded() || c.ended()) {
            if (c.wait(std::chrono::milliseconds(200))) break;
        }
    }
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

void Runner::measure(const Step& step, std::optional<int> preset, json& measurements,
                     std::ofstream& hookLog) {
    if (plan_.hooks.measure.empty()) return;
    const HookRun h = runHook(plan_.hooks.measure, hookEnv(step, preset, measurements), step,
                              "measure", hookLog);
    auto failed = [&](const std::string& reason) {
        measurements.push_back({{"name", "measure"}, {"value", nullptr}, {"unit", nullptr},
                                {"min", nullptr}, {"max", nullptr},
                                {"preset", preset ? json(*preset) : json(nullptr)},
                                {"verdict", "fail"}, {"reason", reason}});
    };
    if (!h.started) return failed("hook could not be started: " + h.startError);
    if (h.timedOut)
        return failed("hook timed out after " + numberText(plan_.hooks.timeoutS) + " s");
    if (h.interrupted) return failed("hook stopped: the run was interrupted");
    for (auto& m : measurementsFrom(h.out, preset)) measurements.push_back(std::move(m));
    if (h.status != 0)
        failed(h.status ? "hook exited with status " + std::to_string(*h.status)
                        : std::string("hook ended by a signal"));
}

std::optional<std::string> Runner::askPrompt(const Step& step, const std::string& text,
                                             std::ofstream& hookLog, std::string& problem) {
    if (!plan_.hooks.prompt.empty()) {
        auto env = hookEnv(step, std::nullopt, json::array());
        env.push_back("TARVEX_PROMPT=" + text);
        const HookRun h = runHook(plan_.hooks.prompt, env, step, "prompt", hookLog);
        if (!h.started) problem = "prompt hook could not be started: " + h.startError;
        else if (h.timedOut)
            problem = "prompt hook timed out after " + numberText(plan_.hooks.timeoutS) + " s";
        else if (h.interrupted) problem = "interrupted";
        else if (h.status != 0) problem = "prompt hook failed on \"" + text + "\"";
        else if (h.out.empty()) problem = "prompt hook printed no reply to \"" + text + "\"";
        if (!problem.empty()) return std::nullopt;
        return h.out.front();
    }
    if (out_.events()) {
        out_.event({{"event", "prompt"}, {"index", step.index}, {"text", text}});
        std::string reply;
        if (std::getline(std::cin, reply)) return reply;
        problem = pendingSignal() ? "interrupted" : "no answer to \"" + text + "\"";
        return std::nullopt;
    }
    if (s_.interactive) {
        out_.human() << "  engine asks: " << text << "\n  > " << std::flush;
        std::string reply;
        if (std::getline(std::cin, reply)) return reply;
        problem = pendingSignal() ? "interrupted" : "no answer to \"" + text + "\"";
        return std::nullopt;
    }
    problem = "the engine asked \"" + text +
              "\": the plan has no prompt hook and no operator is at a terminal";
    return std::nullopt;
}

void Runner::attempt(const Step& step, json& line, std::ofstream& outLog, std::ofstream& errLog,
                     std::ofstream& hookLog) {
    const fs::path record = s_.dir / (indexText(step.index) + "-record.jsonl");
    std::error_code ec;
    fs::remove(record, ec);
    fs::create_directories(semaphore().parent_path(), ec);
    Child c;
    const auto command = stepCommand(step, s_);
    const std::string startError = c.start({command, {"TARVEX_RESULTS=" + record.string()}, {}});
    if (!startError.empty()) {
        line["error"] = "cannot start " + command.front() + ": " + startError;
        return;
    }
    json& measurements = line["measurements"];
    std::optional<std::string> pendingAck;
    std::size_t presetPos = 0;
    bool forwarded = false;
    std::string problem;
    auto reply = [&](const std::string& text) {
        pendingAck.reset();
        const fs::path tmp = semaphore().string() + ".reply";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << text;
        }
        fs::rename(tmp, semaphore(), ec);
    };
    auto stopEngine = [&](const std::string& why) {
        if (problem.empty()) problem = why;
        if (!forwarded) c.interrupt(false);
        forwarded = true;
    };
    for (;;) {
        if (const int sig = pendingSignal(); sig && !forwarded) {
            c.interrupt(sig == SIGINT);
            forwarded = true;
            if (problem.empty()) problem = "interrupted";
        }
        if (auto l = c.next(std::chrono::milliseconds(20))) {
            const bool isOut = l->stream == Child::Stream::Out;
            (isOut ? outLog : errLog) << l->text << "\n";
            out_.event({{"event", "output"}, {"index", step.index}, {"source", "engine"},
                        {"line", l->text}});
            if (!isOut || forwarded) continue;
            if (isEngineToOperator(l->text)) {
                pendingAck = l->text;
            } else if (l->text == kPresetPrompt) {
                if (presetPos < step.presets.size()) {
                    measure(step, step.presets[presetPos], measurements, hookLog);
                    ++presetPos;
                }
                reply(presetPos < step.presets.size() ? std::to_string(step.presets[presetPos])
                                                      : "stop");
            } else if (isOperatorToEngine(l->text)) {
                outLog.flush();
                if (auto answer = askPrompt(step, l->text, hookLog, problem))
                    reply(*answer);
                else
                    stopEngine(problem);
            }
        }
        if (pendingAck && fs::exists(semaphore(), ec)) {
            if (*pendingAck == "SET_TX_COMPLIANCE Started, Ready for Measurement" &&
                step.presets.empty()) {
                const std::string preset = step.option("Preset");
                measure(step, preset.empty() ? std::nullopt : std::optional<int>(std::stoi(preset)),
                        measurements, hookLog);
            } else if (pendingAck->rfind("Setting BERT preset to ", 0) == 0 &&
                       !plan_.hooks.prompt.empty()) {
                std::string ignored;
                askPrompt(step, *pendingAck, hookLog, ignored);
            }
            // The engine's message is taken: deleting it is the acknowledgement.
            for (int i = 0; i < 50 && fs::exists(semaphore(), ec); ++i) {
                fs::remove(semaphore(), ec);
                if (fs::exists(semaphore(), ec))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pendingAck.reset();
        }
        if (c.outputEnded()) {
            c.wait(std::chrono::hours(24));
            break;
        }
        if (c.ended()) {
            // Its output stays open while a grandchild holds it: give it a moment.
            for (int i = 0; i < 50 && !c.outputEnded(); ++i)
                while (auto l = c.next(std::chrono::milliseconds(10)))
                    ((l->stream == Child::Stream::Out) ? outLog : errLog) << l->text << "\n";
            break;
        }
    }
    while (auto l = c.next(std::chrono::milliseconds(0)))
        ((l->stream == Child::Stream::Out) ? outLog : errLog) << l->text << "\n";
    outLog.flush();
    errLog.flush();
    line["status"] = c.exitStatus() ? json(*c.exitStatus()) : json(nullptr);

    // The run's own record: name, DUT ids, results in printed order, message.
    std::string last;
    {
        std::istringstream in(readAll(record));
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) last = l;
    }
    const json rec = json::parse(last, nullptr, false);
    if (rec.is_object()) {
        line["run"] = rec.value("run", json(nullptr));
        line["dut"] = rec.value("dut", json(nullptr));
        line["results"] = rec.value("results", json::array());
        line["error"] = rec.value("error", json(nullptr));
    } else {
        line["error"] = "no results record from the run";
    }
    if (!problem.empty()) {
        const std::string e = line["error"].is_string() ? line["error"].get<std::string>() : "";
        line["error"] = e.empty() ? problem : problem + ": " + e;
        line["problem"] = problem;
    }
}

json Runner::runOperator(const Step& step) {
    json line;
    line["operator"] = {{"text", step.operatorText}, {"answer", nullptr}};
    if (s_.yes) {
        out_.human() << "  operator: " << step.operatorText << " (--yes: going on)\n";
        line["operator"]["answer"] = "yes";
        line["verdict"] = "pass";
        return line;
    }
    std::string answer;
    bool got = false;
    if (out_.events()) {
        out_.event({{"event", "operator"}, {"index", step.index}, {"text", step.operatorText}});
        got = static_cast<bool>(std::getline(std::cin, answer));
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        got = got && answer == "continue";
    } else {
        out_.human() << "\n  OPERATOR: " << step.operatorText << "\n  Press Enter to continue."
                     << std::flush;
        got = static_cast<bool>(std::getline(std::cin, answer));
    }
    if (pendingSignal()) return json();  // no line: it runs again on --resume
    if (!got) {
        stop_ = true;
        line["verdict"] = "skipped";
        return line;
    }
    line["operator"]["answer"] = "enter";
    line["verdict"] = "pass";
    return line;
}

json Runner::runStep(const Step& step) {
    const std::string n = indexText(step.index);
    json line = {{"index", step.index}, {"name", step.name}, {"kind", kindName(step.kind)}};
    json options = json::object();
    for (const auto& [k, v] : step.options) options[k] = v;
    line["options"] = options;
    line["context"] = step.context;
    line["command"] = stepCommand(step, s_);
    line["start"] = utcNow();
    line["status"] = nullptr;
    line["attempts"] = 0;
    line["run"] = nullptr;
    line["dut"] = nullptr;
    line["results"] = json::array();
    line["error"] = nullptr;
    line["limits"] = json::array();
    line["measurements"] = json::array();
    line["scan"] = nullptr;
    line["operator"] = nullptr;
    line["logs"] = nullptr;
    if (step.kind == StepKind::Operator) {
        json op = runOperator(step);
        if (op.is_null()) return op;
        line.update(op);
        line["end"] = utcNow();
        return line;
    }
    line["logs"] = {{"stdout", n + "-stdout.log"}, {"stderr", n + "-stderr.log"},
                    {"hooks", n + "-hooks.log"}};
    std::ofstream outLog(s_.dir / (n + "-stdout.log"), std::ios::binary | std::ios::trunc);
    std::ofstream errLog(s_.dir / (n + "-stderr.log"), std::ios::binary | std::ios::trunc);
    std::ofstream hookLog(s_.dir / (n + "-hooks.log"), std::ios::binary | std::ios::trunc);
    if (step.kind == StepKind::Scan) line["scan"] = n + "-scan.json";

    std::optional<std::string> hookProblem;
    if (!plan_.hooks.beforeStep.empty()) {
        const HookRun h =
            runHook(plan_.hooks.beforeStep, hookEnv(step, std::nullopt, json::array()), step,
                    "before_step", hookLog);
        if (!h.started) hookProblem = "before_step hook could not be started: " + h.startError;
        else if (h.timedOut)
            hookProblem = "before_step hook timed out after " + numberText(plan_.hooks.timeoutS) + " s";
        else if (h.interrupted) hookProblem = "interrupted";
        else if (h.status != 0) hookProblem = "before_step hook failed";
    }
    bool interrupted = false;
    if (!hookProblem) {
        for (int a = 1; a <= plan_.retries + 1; ++a) {
            line["attempts"] = a;
            line["measurements"] = json::array();
            line.erase("problem");
            if (a > 1) {
                outLog << "--- attempt " << a << "\n";
                errLog << "--- attempt " << a << "\n";
            }
            attempt(step, line, outLog, errLog, hookLog);
            interrupted = line.contains("problem") && line["problem"] == "interrupted";
            const bool retry = line["status"] == 1 && !line.contains("problem") &&
                               line["error"].is_string() &&
                               transportOrFixture(line["error"].get<std::string>());
            if (!retry || interrupted || pendingSignal() || a > plan_.retries) break;
            out_.human() << "  transport or fixture failure: trying once more\n" << std::flush;
        }
    } else {
        line["error"] = *hookProblem;
        interrupted = *hookProblem == "interrupted";
    }

    // Limits, then the verdict.
    if (step.kind == StepKind::Scan) {
        const json scan = json::parse(readAll(s_.dir / (n + "-scan.json")), nullptr, false);
        if (!step.limits.empty()) line["limits"] = checkScanLimits(step.limits, scan);
    } else {
        for (const auto& l : step.limits) {
            std::optional<std::string> value;
            for (const auto& r : line["results"])
                if (r.value("key", "") == l.key) {
                    value = r.value("value", "");
                    break;
                }
            line["limits"].push_back(checkLimit(l, value));
        }
    }
    bool anyFail = false;
    for (const auto* list : {&line["limits"], &line["measurements"]})
        for (const auto& e : *list) anyFail = anyFail || e.value("verdict", "") == "fail";
    const json& status = line["status"];
    if (hookProblem || interrupted || line.contains("problem") || !status.is_number_integer() ||
        (status != 0 && status != 1))
        line["verdict"] = "error";
    else if (status == 1 || anyFail)
        line["verdict"] = "fail";
    else
        line["verdict"] = "pass";
    line.erase("problem");
    line["end"] = utcNow();
    return line;
}

RunOutcome Runner::run(const std::vector<const Step*>& toRun, std::size_t total,
                       std::size_t done) {
    RunOutcome outcome;
    const auto started = Clock::now();
    double runSeconds = 0;
    std::size_t runCount = 0;
    const bool bar =
#ifdef _WIN32
        _isatty(_fileno(s_.events ? stderr : stdout));
#else
        isatty(s_.events ? 2 : 1);
#endif
    for (std::size_t k = 0; k < toRun.size(); ++k) {
        const Step& step = *toRun[k];
        if (pendingSignal()) {
            outcome.interrupted = true;
            break;
        }
        const std::size_t position = done + k + 1;
        out_.human() << "step " << position << "/" << total << " start: " << step.name << "\n"
                     << std::flush;
        out_.event({{"event", "step_start"}, {"index", step.index}, {"name", step.name}});
        const auto t0 = Clock::now();
        json line = runStep(step);
        if (line.is_null()) {  // an operator step cut short by a signal
            outcome.interrupted = true;
            break;
        }
        if (const auto e = appendDurably(s_.dir / "steps.jsonl",
                                         line.dump(-1, ' ', false, json::error_handler_t::replace));
            !e.empty())
            out_.human() << "WARNING: steps.jsonl not written: " << e << "\n";
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        if (step.kind != StepKind::Operator) {
            runSeconds += took;
            ++runCount;
        }
        std::size_t runsLeft = 0;
        for (std::size_t j = k + 1; j < toRun.size(); ++j)
            runsLeft += toRun[j]->kind != StepKind::Operator;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const double remaining = runCount ? runSeconds / static_cast<double>(runCount) *
                                                static_cast<double>(runsLeft)
                                          : 0;
        const std::string verdict = line.value("verdict", "error");
        char buf[160];
        std::snprintf(buf, sizeof buf, "step %zu/%zu %s: %s (%.1f s); elapsed %.0f s, estimated remaining %.0f s",
                      position, total, verdict.c_str(), step.name.c_str(), took, elapsed, remaining);
        out_.human() << buf;
        if (line["error"].is_string()) {
            std::string e = line["error"].get<std::string>();
            while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
            const auto first = e.find_first_not_of("\n ");
            out_.human() << " [" << (first == std::string::npos ? e : e.substr(first)) << "]";
        }
        out_.human() << "\n";
        if (bar) {
            const int width = 30;
            const int filled = static_cast<int>(width * position / total);
            out_.human() << "[" << std::string(filled, '#') << std::string(width - filled, '.')
                         << "] " << position << "/" << total << "\n";
        }
        out_.human() << std::flush;
        out_.event({{"event", "step_end"}, {"index", step.index}, {"verdict", verdict},
                    {"elapsed_s", elapsed}, {"remaining_s", remaining}});
        if (pendingSignal() || stop_) {
            outcome.interrupted = true;
            break;
        }
        if (plan_.stopOnFail && verdict != "pass") break;
    }
    return outcome;
}

}  // namespace

std::vector<std::string> stepCommand(const Step& step, const RunSettings& s) {
    std::vector<std::string> cmd;
    const std::string n = indexText(step.index);
    if (step.kind == StepKind::Operator) return cmd;
    if (step.kind == StepKind::Scan) {
        cmd.push_back(programFile(s, "tarvex-margin"));
        cmd.insert(cmd.end(), step.args.begin(), step.args.end());
        cmd.insert(cmd.end(), {"--json", (s.dir / (n + "-scan.json")).string()});
        return cmd;
    }
    cmd.push_back(programFile(s, "TarvexToolCLI"));
    for (auto& a : semaphoreArgs((s.dir / "semaphore" / "semaphore.txt").string(), step.partner))
        cmd.push_back(a);
    cmd.insert(cmd.end(), step.args.begin(), step.args.end());
    return cmd;
}

json runHeader(const Plan& plan, const std::vector<const Step*>& steps, const RunSettings& s,
               const std::string& planSha256) {
    json list = json::array();
    for (const Step* st : steps)
        list.push_back({{"index", st->index}, {"name", st->name}, {"kind", kindName(st->kind)},
                        {"command", stepCommand(*st, s)}});
    const char* adapter = std::getenv("TARVEX_ADAPTER");
    const char* user = std::getenv("USER");
    if (!user) user = std::getenv("LOGNAME");
    if (!user) user = std::getenv("USERNAME");
    return {{"format", 1},
            {"plan", plan.name},
            {"plan_file", "plan.toml"},
            {"plan_sha256", planSha256},
            {"plan_dir", s.planDir.string()},
            {"tool_version", engineVersion()},
            {"adapter", adapter && *adapter ? adapter :
#ifdef _WIN32
                                            "d2xx"
#else
                                            "libftdi"
#endif
            },
            {"operator", user ? user : ""},
            {"started", utcNow()},
            {"ended", nullptr},
            {"interrupted", false},
            {"steps", list}};
}

json checkLimit(const Limit& limit, const std::optional<std::string>& value) {
    json e = {{"key", limit.key}, {"min", optionalNumber(limit.min)},
              {"max", optionalNumber(limit.max)}, {"value", value ? json(*value) : json(nullptr)},
              {"verdict", "pass"}, {"reason", nullptr}};
    std::optional<std::string> reason;
    if (!value) {
        reason = "missing from the results";
    } else if (const auto v = parseNumber(*value); !v) {
        reason = "'" + *value + "' is not a number";
    } else {
        reason = outside(*v, *value, limit.min, limit.max);
    }
    if (reason) {
        e["verdict"] = "fail";
        e["reason"] = *reason;
    }
    return e;
}

json checkScanLimits(const std::vector<Limit>& limits, const json& scan) {
    json out = json::array();
    for (const auto& l : limits) {
        const std::string kind = l.key == "voltage_mv" ? "voltage" : "timing";
        bool any = false;
        if (scan.is_object() && scan.contains("targets") && scan["targets"].is_array())
            for (const auto& t : scan["targets"]) {
                if (!t.is_object() || !t.contains("results") || !t["results"].is_array()) continue;
                for (const auto& r : t["results"]) {
                    if (!r.is_object() || r.value("kind", "") != kind) continue;
                    any = true;
                    const std::string key = l.key + " " + t.value("name", "?") + " lane " +
                                            std::to_string(r.value("lane", -1)) + " " +
                                            r.value("side", "?");
                    json e = {{"key", key}, {"min", optionalNumber(l.min)},
                              {"max", optionalNumber(l.max)}, {"value", nullptr},
                              {"verdict", "pass"}, {"reason", nullptr}};
                    std::optional<std::string> reason;
                    if (!r.contains("value") || !r["value"].is_number()) {
                        reason = "missing from the results";
                    } else {
                        const double v = r["value"].get<double>();
                        e["value"] = v;
                        reason = outside(v, numberText(v), l.min, l.max);
                        if (!reason && !r.value("complete", true)) reason = "the scan is incomplete";
                    }
                    if (reason) {
                        e["verdict"] = "fail";
                        e["reason"] = *reason;
                    }
                    out.push_back(std::move(e));
                }
            }
        if (!any)
            out.push_back({{"key", l.key}, {"min", optionalNumber(l.min)},
                           {"max", optionalNumber(l.max)}, {"value", nullptr},
                           {"verdict", "fail"}, {"reason", "missing from the results"}});
    }
    return out;
}

json measurementsFrom(const std::vector<std::string>& lines, std::optional<int> preset) {
    json out = json::array();
    bool garbage = false;
    for (const auto& text : lines) {
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const json m = json::parse(text, nullptr, false);
        if (!m.is_object() || !m.contains("name") || !m["name"].is_string() ||
            !m.contains("value")) {
            garbage = true;
            continue;
        }
        auto limit = [&](const char* k) -> std::optional<double> {
            if (m.contains(k) && m[k].is_number()) return m[k].get<double>();
            return std::nullopt;
        };
        json e = {{"name", m["name"]},
                  {"value", m["value"]},
                  {"unit", m.contains("unit") ? m["unit"] : json(nullptr)},
                  {"min", optionalNumber(limit("min"))},
                  {"max", optionalNumber(limit("max"))},
                  {"preset", preset ? json(*preset) : json(nullptr)},
                  {"verdict", "pass"},
                  {"reason", nullptr}};
        std::optional<std::string> reason;
        if (!m["value"].is_number())
            reason = "the value is not a number";
        else
            reason = outside(m["value"].get<double>(), numberText(m["value"].get<double>()),
                             limit("min"), limit("max"));
        if (reason) {
            e["verdict"] = "fail";
            e["reason"] = *reason;
        }
        out.push_back(std::move(e));
    }
    if (garbage)
        out.push_back({{"name", "measure"}, {"value", nullptr}, {"unit", nullptr},
                       {"min", nullptr}, {"max", nullptr},
                       {"preset", preset ? json(*preset) : json(nullptr)}, {"verdict", "fail"},
                       {"reason", "hook output is not JSON (kept in the hooks log)"}});
    return out;
}

std::vector<std::size_t> finishedSteps(const fs::path& dir) {
    const fs::path file = dir / "steps.jsonl";
    std::string text = readAll(file);
    if (!text.empty() && text.back() != '\n') {
        const auto keep = text.rfind('\n');
        text.resize(keep == std::string::npos ? 0 : keep + 1);
        std::error_code ec;
        fs::resize_file(file, text.size(), ec);
    }
    std::vector<std::size_t> done;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        const json j = json::parse(l, nullptr, false);
        if (j.is_object() && j.contains("index") && j["index"].is_number_unsigned())
            done.push_back(j["index"].get<std::size_t>());
    }
    return done;
}

std::string appendDurably(const fs::path& file, const std::string& line) {
    const std::string data = line + "\n";
#ifdef _WIN32
    FILE* f = _wfopen(file.wstring().c_str(), L"ab");
    if (!f) return file.string() + ": cannot be opened";
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size() &&
                    std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
    std::fclose(f);
    return ok ? std::string() : file.string() + ": cannot be written";
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return file.string() + ": cannot be opened";
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok ? std::string() : file.string() + ": cannot be written";
#endif
}

std::string writeWhole(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) return tmp.string() + ": cannot be written";
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    return ec ? file.string() + ": " + ec.message() : std::string();
}

void installSignalHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for the operator ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int pendingSignal() { return signalSeen.load(); }

RunOutcome runSteps(const Plan& plan, const std::vector<const Step*>& toRun, std::size_t total,
                    std::size_t alreadyDone, const RunSettings& s) {
    Runner r(plan, s);
    return r.run(toRun, total, alreadyDone);
}

}  // namespace tarvex::plan
