// tarvex-plan: runs a test plan (plan_file.h) against the bench through the
// engine programs and writes a results folder and its report
// (docs/plan-format.md). Exit status: 0 every step passed, 1 a step failed or
// did not run, 2 the plan or the command line was refused.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plan_file.h"
#include "plan_options.h"
#include "child.h"
#include "instrument_measure.h"
#include "report/report.h"
#include "results_folder.h"
#include "results_record.h"
#include "runner.h"
#include "sha256.h"
#include "signals.h"
#include "step_line.h"
#include "store/writer.h"
#include "transport/adapter/default_adapter.h"
#include "user_folders.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace tarvex::plan;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The command line's ways and options: plan_options.h.
const std::string kUsage = planUsage();

// Hands back the refusal status 2 instead of exiting, so callers write "return refuse(...)"; a
// call without the return would print the message and carry on.
int refuse(const std::string& message) {
    std::cerr << "tarvex-plan: " << message << "\n" << std::flush;
    return 2;
}

// Reads in binary, so the bytes that are hashed are the bytes on disk. `ok` says whether the file
// could be opened and is overwritten by each call, so it has to be tested before the next one; a
// file that does not open gives "".
std::string readAll(const fs::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

bool stdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin));
#else
    return isatty(0);
#endif
}

// Every hook must be startable before any step runs.
std::optional<std::string> hookProblem(const Hooks& hooks, const fs::path& planDir,
                                       const std::string& planFile) {
    // Pairs each hook with the key it has in the plan, so a refusal can name the line to change.
    const std::pair<const char*, const std::vector<std::string>*> all[] = {
        {"measure", &hooks.measure}, {"prompt", &hooks.prompt}, {"before_step", &hooks.beforeStep}};
    for (auto [name, argv] : all) {
        // An empty vector means the hook is not configured; front() on it would be undefined.
        if (argv->empty()) continue;
        // Looks at the program alone, with the plan's folder at hand; the hook's other arguments
        // are not examined.
        if (const auto p = programProblem(argv->front(), planDir); !p.empty())
            return planFile + ": hooks." + name + ": '" + argv->front() +
                   "' cannot be started: " + p;
    }
    return std::nullopt;
}

void printDryRun(const Plan& plan, const std::vector<const Step*>& steps, const RunSettings& s) {
    std::cout << "Plan \"" << plan.name << "\": " << steps.size() << " steps\n";
    for (const Step* st : steps) {
        // Indexes count from 0 over the whole plan and are shown from 1. With --only the numbers
        // keep their gaps: the third step selected alone prints as "3.".
        std::cout << st->index + 1 << ". " << st->name << " [" << kindName(st->kind) << "]\n";
        // An operator step has no command line, so it is done before stepCommand is asked for one.
        if (st->kind == StepKind::Operator) {
            std::cout << "   operator: " << st->operatorText << "\n";
            continue;
        }
        std::string line;
        for (const auto& a : stepCommand(*st, s)) {
            // An empty argument would be invisible in the line, so it is shown as "". The quotes
            // are for the reader: a real run hands the argument vector to the child as it is.
            const bool quote = a.empty() || a.find_first_of(" \t\"'") != std::string::npos;
            line += (line.empty() ? "" : " ") + (quote ? "\"" + a + "\"" : a);
        }
        std::cout << "   " << line << "\n";
        if (!st->presets.empty()) {
            std::cout << "   presets:";
            for (int p : st->presets) std::cout << " " << p;
            std::cout << "\n";
        }
        for (const auto& l : st->limits) {
            std::cout << "   limit " << l.key;
            if (l.min) std::cout << " min " << *l.min;
            if (l.max) std::cout << " max " << *l.max;
            std::cout << "\n";
        }
    }
    std::cout << std::flush;
}

// Where the plan run is stored, taken before the steps' environment leaves
// the store to the plan.
tarvex::store::Target& storeTarget() {
    // The static is filled on the first call and keeps that value, so changing TARVEX_STORE later
    // does not alter it. runMain relies on this: it calls here before it sets the variable to
    // "off".
    static tarvex::store::Target target = tarvex::store::targetFromEnvironment();
    return target;
}

// The run has ended (or stopped): run.json says so, the reports are written,
// and the counts decide the status. `header` is the one written at the start:
// whatever has become of the files since, a finished plan ends 0 or 1.
int finish(const fs::path& dir, RunHeader header, bool interrupted, bool pdf, bool events) {
    // The counts come from the steps file on disk, matched with the steps the header lists, so
    // after --resume they also cover steps that finished in an earlier run.
    const StepLines lines = readStepLines(readStepsFile(dir));
    const RunSteps steps = matchLines(header.steps, lines);
    const auto [passed, failed, notRun] = steps.counts;
    // Complete is not the same as passed: 3 passed, 1 failed and 0 not run is complete, yet the
    // status is 1.
    const bool complete = !interrupted && notRun == 0;
    // An interrupted run gets no end time; a resume clears the field as well, so an end time marks
    // a run that went through.
    if (!interrupted) header.ended = tarvex::utcTimestamp(std::chrono::system_clock::now());
    header.interrupted = interrupted;
    // With the replace handler, text that is not valid UTF-8 is written with replacement
    // characters. The default handler would throw here, and main would turn a finished run into
    // status 2.
    const std::string runJson = header.toJson().dump(2, ' ', false, json::error_handler_t::replace);
    // From here on a failed write is reported but does not change the status. run.json goes first
    // because writeReports is given nothing but the folder.
    if (const auto e = writeWhole(dir / "run.json", runJson); !e.empty())
        std::cerr << "tarvex-plan: " << e << "\n";
    // With --events standard output carries JSON lines for a program to read, so the text for
    // people moves to standard error.
    std::ostream& human = events ? std::cerr : std::cout;
    if (const auto e = writeReports(dir); !e.empty())
        std::cerr << "tarvex-plan: report not written: " << e << "\n";
    if (pdf)
        if (const auto e = printPdf(dir); !e.empty())
            std::cerr << "tarvex-plan: no PDF: " << e << "\n";
    // The folder is final: the results store takes it (TARVEX_STORE).
    tarvex::store::storePlanRun(dir.string(), storeTarget());
    const int status = (failed == 0 && notRun == 0 && !interrupted) ? 0 : 1;
    human << "Plan " << (interrupted ? "interrupted" : "finished") << ": " << passed << " passed, "
          << failed << " failed, " << notRun << " not run; results in " << dir.string() << "\n"
          << std::flush;
    if (events)
        std::cout << json{{"event", "end"}, {"status", status}, {"passed", passed},
                          {"failed", failed}, {"not_run", notRun}, {"complete", complete},
                          {"report", (dir / "report.html").string()}}
                         .dump(-1, ' ', false, json::error_handler_t::replace)
                  << "\n"
                  << std::flush;
    return status;
}

// What the run takes from the environment: the adapter the engine runs will
// use and the login running the plan, both for run.json.
void takeEnvironment(RunSettings& s) {
    const char* adapter = std::getenv("TARVEX_ADAPTER");
    // A variable that is set but empty counts as unset and gives the default adapter.
    s.adapter = adapter && *adapter ? std::string(adapter)
                                    : std::string(tarvex::defaultAdapterSelector());
    // The first of the three that exists is taken; USERNAME is the one Windows sets. With none of
    // them the name stays empty and the run goes on.
    const char* user = std::getenv("USER");
    if (!user) user = std::getenv("LOGNAME");
    if (!user) user = std::getenv("USERNAME");
    s.operatorName = user ? user : "";
}

// Changes this process's own environment and replaces a value already there, so it has to be
// called before the steps' programs are started.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The unit tag (--unit, the plan's unit =, TARVEX_UNIT) and the bench go
// into run.json; the step runs carry the tag in their own records, and
// leave the store to the plan run, which holds them.
void tagRun(RunHeader& header, const std::string& unit, const RunSettings& s) {
    // Without a tag the key is left out altogether; runMain looks for the key to decide whether to
    // set TARVEX_UNIT.
    if (!unit.empty()) header.more["unit"] = unit;
    header.more["bench"] = {{"host", tarvex::hostName()}, {"adapter", s.adapter}};
}

// The first source that is not empty wins, so --unit A beats a plan with unit = "B". Called for a
// fresh run only: a resumed one keeps the tag in its run.json.
std::string unitTag(const PlanCommandLine& c, const Plan& plan) {
    if (!c.unit.empty()) return c.unit;
    if (!plan.unit.empty()) return plan.unit;
    const char* v = std::getenv("TARVEX_UNIT");
    return v ? v : "";
}

// Works from the cheapest check to the real run: report-only modes return first, then the plan is
// loaded and checked, the instruments are opened, the folder is written and the steps run. For a
// plan run nothing is written before create_directories, so an earlier refusal leaves no folder
// behind.
int runMain(const std::vector<std::string>& args) {
    PlanCommandLine c;
    if (const auto e = parsePlanCommandLine(args, c)) {
        std::cerr << kUsage;
        return refuse(*e);
    }
    if (c.help) {
        std::cout << planHelp();
        return 0;
    }
    if (!c.report.empty()) {
        if (const auto e = writeReports(c.report); !e.empty()) return refuse(e);
        if (c.pdf)
            if (const auto e = printPdf(c.report); !e.empty()) return refuse(e);
        std::cout << "Report written in " << c.report << "\n";
        return 0;
    }
    if (!c.fromRecord.empty()) {
        if (c.out.empty()) return refuse("--from-record needs --out DIR");
        if (const auto e = reportFromRecord(c.fromRecord, c.out); !e.empty()) return refuse(e);
        std::cout << "Report written in " << c.out << "\n";
        return 0;
    }

    RunSettings s;
    s.programs = ownFolder();
    s.yes = c.yes;
    s.events = c.events;
    s.interactive = stdinIsTerminal();
    takeEnvironment(s);
    std::error_code ec;

    bool ok = false;
    std::string planText;
    std::string shownPlan;
    std::optional<RunHeader> priorRun;
    if (!c.resume.empty()) {
        if (!c.out.empty() || !c.only.empty() || c.dryRun)
            return refuse("--resume takes the folder's own plan and steps (no --out, --only, --dry-run)");
        s.dir = fs::absolute(c.resume, ec);
        // The false argument makes the parser return a discarded value instead of throwing, so a
        // missing or damaged run.json ends in the refusal below, not in main's handler.
        priorRun = RunHeader::fromJson(
            json::parse(readAll(s.dir / "run.json", ok), nullptr, false));
        if (!ok || !priorRun)
            return refuse(c.resume + ": not a results folder (no readable run.json)");
        planText = readAll(s.dir / "plan.toml", ok);
        if (!ok) return refuse(c.resume + ": no plan.toml");
        shownPlan = (s.dir / "plan.toml").string();
        const std::string recorded = priorRun->planSha256.value_or("");
        // The bytes are compared, so even an edited comment in plan.toml is refused. The recorded
        // steps are found again by index, which holds only for the same plan.
        if (sha256Hex(planText) != recorded)
            return refuse("--resume " + c.resume + ": its plan.toml is not the plan \"" +
                          priorRun->plan + "\" the folder was run with (" +
                          shownPlan + " changed)");
        // A plan named beside --resume serves as a cross-check; what runs is the folder's own
        // plan.toml.
        if (!c.plan.empty()) {
            const std::string other = readAll(c.plan, ok);
            if (!ok) return refuse(c.plan + ": cannot be read");
            if (sha256Hex(other) != recorded) {
                // Parsed just to show its name in the refusal; if it does not parse, the name is
                // left out.
                const auto theirs = parsePlan(other, c.plan);
                return refuse("--resume " + c.resume + ": the folder holds the plan \"" +
                              priorRun->plan + "\", not " + c.plan +
                              (theirs.plan ? " (\"" + theirs.plan->name + "\")" : "") +
                              ": another plan");
            }
        }
        // Hooks are looked for from the folder of the original plan, not from the copy in the
        // results folder, which is used when none was recorded.
        s.planDir = priorRun->planDir.value_or(s.dir.string());
    } else {
        if (c.plan.empty()) {
            std::cerr << kUsage;
            return refuse("no plan file");
        }
        planText = readAll(c.plan, ok);
        if (!ok) return refuse(c.plan + ": cannot be read");
        shownPlan = c.plan;
        s.planDir = fs::absolute(fs::path(c.plan), ec).parent_path();
    }

    LoadResult loaded = parsePlan(planText, shownPlan);
    if (!loaded.plan) return refuse(loaded.error);
    // `selected` and `toRun` hold pointers into plan.steps, so `loaded` must stay alive and
    // unchanged until the run is over.
    const Plan& plan = *loaded.plan;

    std::vector<const Step*> selected;
    if (!c.resume.empty()) {
        // A run started with --only listed just its own steps. If it took steps 2 and 4 of 5, the
        // resume takes those two again and not the other three.
        std::set<std::size_t> listed;
        for (const auto& st : priorRun->steps) listed.insert(st.index);
        for (const auto& st : plan.steps)
            if (listed.count(st.index)) selected.push_back(&st);
    } else {
        for (const auto& st : plan.steps)
            if (c.only.empty() || globMatch(c.only, st.name)) selected.push_back(&st);
        if (selected.empty()) return refuse("--only " + c.only + ": no step of the plan matches");
    }

    if (const auto p = hookProblem(plan.hooks, s.planDir, shownPlan)) return refuse(*p);

    if (c.resume.empty()) {
        s.dir = fs::absolute(c.out.empty() ? fs::path("results") / tarvex::runFolderName(plan.name, std::time(nullptr))
                                           : fs::path(c.out),
                             ec);
    }

    // Returns before the instruments are opened and the folder is made, so a dry run touches
    // neither bench nor disk. The folder it names does not have to exist.
    if (c.dryRun) {
        if (c.events) {
            const json header = runHeader(plan, selected, s, sha256Hex(planText)).toJson();
            std::cout << json{{"event", "plan"}, {"name", plan.name}, {"dir", s.dir.string()},
                              {"steps", header["steps"]}}
                             .dump()
                      << "\n"
                      << std::flush;
        } else {
            printDryRun(plan, selected, s);
        }
        return 0;
    }

    std::vector<const Step*> toRun;
    std::size_t alreadyDone = 0;
    if (!c.resume.empty()) {
        const auto done = finishedSteps(s.dir);
        const std::set<std::size_t> finished(done.begin(), done.end());
        for (const Step* st : selected)
            if (!finished.count(st->index)) toRun.push_back(st);
        // With 6 steps selected and 4 of them finished, 2 are left to run and alreadyDone is 4.
        alreadyDone = selected.size() - toRun.size();
    } else {
        toRun = selected;
    }

    // Operator steps need someone to answer them.
    if (!s.yes && !s.events && !s.interactive) {
        // Goes over toRun, not selected, so an operator step answered in an earlier run does not
        // block a resume. All such steps are named in one message.
        std::string names;
        for (const Step* st : toRun)
            if (st->kind == StepKind::Operator)
                names += (names.empty() ? "" : ", ") + ("step " + std::to_string(st->index + 1) +
                                                        " \"" + st->name + "\" (line " +
                                                        std::to_string(st->line) + ")");
        if (!names.empty())
            return refuse(shownPlan + ": operator steps need a terminal, --yes or --events: " +
                          names);
    }

    // Every instrument answers *IDN? before anything is written or run.
    InstrumentSet instruments;
    if (const auto e = instruments.open(plan.instruments)) return refuse(shownPlan + ": " + *e);

    RunHeader header;
    if (c.resume.empty()) {
        // A fresh run does not write into an existing folder, so earlier results are not mixed
        // with new ones.
        if (fs::exists(s.dir, ec))
            return refuse(s.dir.string() + ": exists already (--resume " + s.dir.string() +
                          " goes on with it)");
        fs::create_directories(s.dir, ec);
        if (ec) return refuse(s.dir.string() + ": cannot be created: " + ec.message());
        // Stores the very text that was hashed; a later --resume compares this copy with the hash
        // in run.json.
        if (const auto e = writeWhole(s.dir / "plan.toml", planText); !e.empty()) return refuse(e);
        header = runHeader(plan, selected, s, sha256Hex(planText));
        tagRun(header, unitTag(c, plan), s);
    } else {
        // The recorded steps, unit and bench are kept; only the end state is cleared, so that
        // run.json does not call the run ended while it is going on.
        header = *priorRun;
        header.ended.reset();
        header.interrupted = false;
    }
    header.instruments = instruments.identities();
    // Written before the first step, so a run that is cut off still leaves a folder that --resume
    // accepts.
    if (const auto e = writeWhole(s.dir / "run.json", header.toJson().dump(2)); !e.empty())
        return refuse(e);

    if (const auto unit = header.more.find("unit"); unit != header.more.end() && unit->is_string())
        setEnvironment("TARVEX_UNIT", unit->get<std::string>());
    (void)storeTarget();
    // Must come after storeTarget() has read the variable and before any step starts: the other
    // way round the plan run itself would see "off".
    setEnvironment("TARVEX_STORE", "off");
    installSignalHandlers();
    if (c.events)
        std::cout << json{{"event", "plan"}, {"name", plan.name}, {"dir", s.dir.string()},
                          {"steps", header.toJson()["steps"]}}
                         .dump()
                  << "\n"
                  << std::flush;
    (c.events ? std::cerr : std::cout) << "Plan \"" << plan.name << "\": " << selected.size()
                                       << " steps" << (alreadyDone ? ", " + std::to_string(alreadyDone) + " done before" : "")
                                       << "; results in " << s.dir.string() << "\n"
                                       << std::flush;
    // Only toRun is executed; the total and the number already done are passed along beside it.
    // The instruments are lent by pointer and close with this function.
    const RunOutcome outcome = runSteps(plan, toRun, selected.size(), alreadyDone, s, &instruments);
    return finish(s.dir, std::move(header), outcome.interrupted, c.pdf, c.events);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Whatever derives from std::exception and escapes, from the filesystem or JSON for
        // example, ends as one line and status 2.
        return runMain(args);
    } catch (const std::exception& e) {
        std::cerr << "tarvex-plan: " << e.what() << "\n";
        return 2;
    }
}
