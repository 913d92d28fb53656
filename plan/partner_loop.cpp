#include "partner_loop.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "child.h"
#include "hooks.h"
#include "partner_messages.h"
#include "results_folder.h"
#include "results_record.h"
#include "signals.h"

namespace tarvex::plan {

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- The engine's messages as the runner tells them apart ----------------

// The transmitter's signal is up: the moment to measure it.
bool isReadyForMeasurement(std::string_view message) { return message == partner::kTxComplianceReady; }

// The engine asks for the BERT's preset to be set: kSettingBertPreset, a blank, the preset.
bool isBertPreset(std::string_view message) {
    return message.size() > partner::kSettingBertPreset.size() &&
           message.starts_with(partner::kSettingBertPreset) &&
           message[partner::kSettingBertPreset.size()] == ' ';
}

// ---- The run's own record -------------------------------------------------

// Its last line: name, DUT ids, results in printed order, message; the
// failure's class, which the line of steps.jsonl does not keep.
std::optional<Failure> takeRecord(const fs::path& record, StepLine& line) {
    std::string last;
    {
        std::ifstream in(record, std::ios::binary);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) last = l;
    }
    const std::optional<RunRecord> rec = parseResultsLine(last);
    if (!rec) {
        line.error = "no results record from the run";
        return std::nullopt;
    }
    line.run = rec->run;
    line.dut = rec->vendorId && rec->deviceId
                   ? json{{"vendorId", *rec->vendorId}, {"deviceId", *rec->deviceId}}
                   : json(nullptr);
    line.results = json::array();
    for (const auto& [key, value] : rec->results)
        line.results.push_back({{"key", key}, {"value", value}});
    line.error = rec->error;
    return rec->failure;
}

// ---- The semaphore file --------------------------------------------------

// The reply to a question, written beside the semaphore file and renamed
// over it so the engine never reads half of it. Empty, or why it failed.
std::string writeReply(const fs::path& semaphore, const std::string& text) {
    const fs::path tmp = semaphore.string() + ".reply";
    std::error_code ec;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.close();
        if (!f) {
            fs::remove(tmp, ec);
            return tmp.string() + ": cannot be written";
        }
    }
    fs::rename(tmp, semaphore, ec);
    if (ec) {
        const std::string why = semaphore.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return why;
    }
    return {};
}

// Takes the engine's message by deleting the semaphore file, trying for
// about half a second. Empty, or why it could not.
std::string acknowledge(const fs::path& semaphore) {
    std::error_code ec, removeError;
    for (int i = 0; i < 50; ++i) {
        if (!fs::exists(semaphore, ec)) return {};
        fs::remove(semaphore, removeError);
        if (!fs::exists(semaphore, ec)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return semaphore.string() + " cannot be removed" +
           (removeError ? ": " + removeError.message() : std::string());
}

// ---- Answers ----------------------------------------------------------------

// The reply to an engine's question: from the prompt hook, else from the
// operator (an event answered on standard input, or the terminal). None,
// with `problem` set, when there is nobody to give one.
std::optional<std::string> askPrompt(const RunContext& ctx, const Step& step,
                                     const std::string& text, std::ostream& hookLog,
                                     std::string& problem) {
    if (!ctx.plan.hooks.prompt.empty()) return promptHook(ctx, step, text, hookLog, problem);
    if (ctx.out.events()) {
        ctx.out.event({{"event", "prompt"}, {"index", step.index}, {"text", text}});
        std::string reply;
        if (std::getline(std::cin, reply)) return reply;
        problem = pendingSignal() ? "interrupted" : "no answer to \"" + text + "\"";
        return std::nullopt;
    }
    if (ctx.settings.interactive) {
        ctx.out.human() << "  engine asks: " << text << "\n  > " << std::flush;
        std::string reply;
        if (std::getline(std::cin, reply)) return reply;
        problem = pendingSignal() ? "interrupted" : "no answer to \"" + text + "\"";
        return std::nullopt;
    }
    problem = "the engine asked \"" + text +
              "\": the plan has no prompt hook and no operator is at a terminal";
    return std::nullopt;
}

class PartnerLoop {
public:
    PartnerLoop(const RunContext& ctx, const Step& step, StepLine& line, StepLogs& logs)
        : ctx_(ctx),
          step_(step),
          line_(line),
          logs_(logs),
          semaphore_(semaphoreFile(ctx.settings)) {}

    ProgramEnd run();

private:
    void take(const Child::Line& l);
    void takeMessage();
    void reply(const std::string& text);
    void stopEngine(const std::string& why);
    void passSignalOn();
    void log(const Child::Line& l) {
        (l.stream == Child::Stream::Out ? logs_.out : logs_.err) << l.text << "\n";
    }

    const RunContext& ctx_;
    const Step& step_;
    StepLine& line_;
    StepLogs& logs_;
    const fs::path semaphore_;
    Child c_;
    std::optional<std::string> pendingAck_;  // a message to take once its file is there
    std::size_t presetPos_ = 0;
    bool forwarded_ = false;  // the engine was told to stop: nothing more is answered
    std::string problem_;
};

ProgramEnd PartnerLoop::run() {
    const RunSettings& s = ctx_.settings;
    const fs::path record = s.dir / (indexText(step_.index) + "-record.jsonl");
    std::error_code ec;
    fs::remove(record, ec);
    fs::create_directories(semaphore_.parent_path(), ec);
    const auto command = stepCommand(step_, s);
    const std::string startError = c_.start({command, {"TARVEX_RESULTS=" + record.string()}, {}});
    if (!startError.empty()) {
        line_.error = "cannot start " + command.front() + ": " + startError;
        return {};
    }
    for (;;) {
        passSignalOn();
        if (auto l = c_.next(std::chrono::milliseconds(20))) {
            log(*l);
            ctx_.out.event({{"event", "output"},
                            {"index", step_.index},
                            {"source", "engine"},
                            {"line", l->text}});
            if (l->stream != Child::Stream::Out || forwarded_) continue;
            take(*l);
        }
        if (pendingAck_ && fs::exists(semaphore_, ec)) takeMessage();
        if (c_.outputEnded()) {
            // Its output is closed but it may still be ending (an error exit
            // resets the fixture first): wait, still passing a signal on.
            const auto giveUp = Clock::now() + std::chrono::hours(24);
            while (!c_.wait(std::chrono::milliseconds(100)) && Clock::now() < giveUp)
                passSignalOn();
            break;
        }
        if (c_.ended()) {
            // Its output stays open while a grandchild holds it: give it a moment.
            for (int i = 0; i < 50 && !c_.outputEnded(); ++i)
                while (auto l = c_.next(std::chrono::milliseconds(10))) log(*l);
            break;
        }
    }
    while (auto l = c_.next(std::chrono::milliseconds(0))) log(*l);
    logs_.out.flush();
    logs_.err.flush();
    line_.status = c_.exitStatus();

    const std::optional<Failure> failure = takeRecord(record, line_);
    if (!problem_.empty()) {
        const std::string e = line_.error.value_or("");
        line_.error = e.empty() ? problem_ : problem_ + ": " + e;
    }
    return {problem_, failure};
}

// A line of the engine's standard output.
void PartnerLoop::take(const Child::Line& l) {
    if (partner::isEngineAcknowledgement(l.text)) {
        pendingAck_ = l.text;
    } else if (partner::isPresetLoopQuestion(l.text)) {
        if (presetPos_ < step_.presets.size()) {
            measure(ctx_, step_, step_.presets[presetPos_], line_, logs_.hooks);
            ++presetPos_;
        }
        reply(presetPos_ < step_.presets.size() ? std::to_string(step_.presets[presetPos_])
                                                : "stop");
    } else if (partner::isOperatorPrompt(l.text)) {
        logs_.out.flush();
        if (auto answer = askPrompt(ctx_, step_, l.text, logs_.hooks, problem_))
            reply(*answer);
        else
            stopEngine(problem_);
    }
}

// The engine's message is in the semaphore file: measure or tell the
// prompt hook when it asks for that, then take it.
void PartnerLoop::takeMessage() {
    const std::string message = *pendingAck_;
    pendingAck_.reset();
    if (isReadyForMeasurement(message) && step_.presets.empty()) {
        const std::string preset = step_.option("Preset");
        measure(ctx_, step_, preset.empty() ? std::nullopt : std::optional<int>(std::stoi(preset)),
                line_, logs_.hooks);
    } else if (isBertPreset(message) && !ctx_.plan.hooks.prompt.empty()) {
        std::string ignored;
        askPrompt(ctx_, step_, message, logs_.hooks, ignored);
    }
    // Left in place, the engine would wait for it without end.
    if (const std::string e = acknowledge(semaphore_); !e.empty())
        stopEngine("the engine's message \"" + message + "\" was not taken: " + e);
}

void PartnerLoop::reply(const std::string& text) {
    pendingAck_.reset();
    // Without it the engine would wait without end.
    if (const std::string e = writeReply(semaphore_, text); !e.empty())
        stopEngine("the reply to the engine was not written: " + e);
}

void PartnerLoop::stopEngine(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    if (!forwarded_) c_.interrupt(false);
    forwarded_ = true;
}

void PartnerLoop::passSignalOn() {
    const int sig = pendingSignal();
    if (!sig || forwarded_) return;
    c_.interrupt(sig == SIGINT);
    forwarded_ = true;
    if (problem_.empty()) problem_ = "interrupted";
}

}  // namespace

ProgramEnd runProgram(const RunContext& ctx, const Step& step, StepLine& line, StepLogs& logs) {
    return PartnerLoop(ctx, step, line, logs).run();
}

bool worthAnotherTry(const StepLine& line, const ProgramEnd& end) {
    return line.status == 1 && end.problem.empty() &&
           (end.failure == Failure::Transport || end.failure == Failure::Fixture);
}

}  // namespace tarvex::plan
