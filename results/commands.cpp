/*
 * Runs the subcommands of the results tool: it parses the arguments, settles where the store is
 * and takes one branch per command, whose return value is the exit status. Import and sync bring
 * record files and plan folders into the store; list, show and export turn stored runs into text,
 * CSV or JSON; compare and trend build HTML pages. The store is opened once for all commands
 * except compare, which opens it when a side is not a folder and so can work on two folders with
 * the store off. Exceptions such as the StoreError of importPath are not caught here and reach the
 * caller.
 */
#include "commands.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "compare/trend.h"
#include "report/model.h"
#include "results_options.h"
#include "results_record.h"
#include "store/writer.h"

namespace tarvex::results {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// `ok` is taken right after opening, so an empty file gives empty text with ok true, and one that
// cannot be opened gives empty text with ok false. Binary mode keeps the line ends as they are in
// the file.
std::string readAll(const fs::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

std::string version() { return "tarvex-results " + engineVersion(); }

// A store named on the command line wins over the environment.
store::Location locationOf(const ResultsCommandLine& c) {
    return c.store ? store::locationFrom(*c.store) : store::locationFromEnvironment();
}

// The values go in by position, so their order has to follow that of RunFilter.
store::RunFilter filterOf(const ResultsCommandLine& c) {
    return {c.unit, c.vendorId, c.deviceId, c.bench, c.test, c.verdict, c.since, c.until};
}


// Null when neither is known. With one known, the other is null: host pc1 without an adapter gives
// {"host": "pc1", "adapter": null}.
json benchOf(const std::string& host, const std::string& adapter) {
    if (host.empty() && adapter.empty()) return nullptr;
    return {{"host", host.empty() ? json() : json(host)},
            {"adapter", adapter.empty() ? json() : json(adapter)}};
}

// The record line as written, with the store's id and the bench and unit
// members every line of the list has.
ojson engineLine(const store::EngineRun& r) {
    // A stored line that does not parse becomes an empty object, so the run is still listed with
    // its id, bench and unit.
    ojson line = ojson::parse(r.line, nullptr, false);
    if (!line.is_object()) line = ojson::object();
    // The record's own bench and unit win, even when they are null; the store's values fill in
    // when the key is absent.
    if (!line.contains("bench")) line["bench"] = benchOf(r.host, r.adapter);
    if (!line.contains("unit")) line["unit"] = r.unit.empty() ? ojson() : ojson(r.unit);
    // Assigned without a check, so an id in the record gives way to the one the store knows the
    // run by.
    line["id"] = r.id;
    return line;
}

// The keys come out in the order they are set here, since ojson keeps insertion order. Texts that
// are empty in the store are written as null where a run may lack them.
ojson planLine(const store::PlanRun& p) {
    ojson line;
    line["id"] = p.id;
    line["plan"] = p.plan;
    line["started"] = p.started;
    line["unit"] = p.unit.empty() ? ojson() : ojson(p.unit);
    line["bench"] = benchOf(p.host, p.adapter);
    line["folder"] = p.folder.empty() ? ojson() : ojson(p.folder);
    line["ended"] = p.ended.empty() ? ojson() : ojson(p.ended);
    line["passed"] = p.passed;
    line["failed"] = p.failed;
    line["not_run"] = p.notRun;
    return line;
}

// A field with a comma, a quote or a line break is quoted and its quotes are doubled: a "b", c
// becomes "a ""b"", c". Other fields pass unchanged.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// At least one space follows the text, so a value wider than its column shifts the row but does
// not run into the next one. pad("ab", 4) gives ab and three spaces.
std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size() + 1, ' ');
}

// A directory with run.json is a plan run; one without holds plan runs
// (a results/ folder); a file is a results record.
store::ImportCounts importPath(store::Store& s, const fs::path& p, std::ostream& err) {
    // With an error code, a failed file system query reads as false or as an empty listing instead
    // of throwing.
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        if (fs::exists(p / "run.json", ec)) return s.importPlanFolder(p);
        store::ImportCounts counts;
        // The set sorts the folders, so the import order does not depend on how the directory
        // lists them. The search goes one level deep.
        std::set<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(p, ec))
            if (entry.is_directory(ec) && fs::exists(entry.path() / "run.json", ec))
                folders.insert(entry.path());
        for (const auto& f : folders) counts += s.importPlanFolder(f);
        // A message, not a failure: the counts stay zero and the command goes on with its next
        // operand.
        if (folders.empty()) err << "tarvex-results: " << p.string() << ": no plan run in it\n";
        return counts;
    }
    if (!fs::exists(p, ec)) throw store::StoreError(p.string() + ": no such file or folder");
    return s.importRecordFile(p);
}

std::string countsText(const store::ImportCounts& c) {
    return std::to_string(c.added) + " added, " + std::to_string(c.present) + " already stored, " +
           std::to_string(c.skipped) + " skipped (no run)";
}

// The return value is the exit status that the commands hand on. Without a file name the text goes
// to the stream.
int writeOut(const std::optional<std::string>& out, const std::string& text, std::ostream& stdOut,
             std::ostream& err) {
    if (!out) {
        stdOut << text;
        return 0;
    }
    if (const auto e = plan::report::writeFile(*out, text); !e.empty()) {
        err << "tarvex-results: " << e << "\n";
        return 1;
    }
    return 0;
}

// The unit's place is filled even when it is empty, while the other parts are dropped: no unit, no
// start and host pc1 give "(no unit), pc1".
std::string label(const std::string& unit, const std::string& started, const std::string& host) {
    std::string text = unit.empty() ? std::string("(no unit)") : unit;
    if (!started.empty()) text += ", " + started;
    if (!host.empty()) text += ", " + host;
    return text;
}

// A or B of compare: a folder, unit:NAME (its latest plan run) or an id.
std::string resolveSide(const std::string& what, const ResultsCommandLine& c,
                        std::optional<store::Store>& s, RunSide& side) {
    // The folder test comes first, so a folder wins over a stored run whose id is the same text,
    // and the store is not opened for it. An empty return means the side was filled.
    std::error_code ec;
    if (fs::is_directory(what, ec)) return sideFromFolder(what, side);
    // Opened on first need and kept in the caller's optional, so the second side uses the same
    // store.
    if (!s) s.emplace(store::Store::open(locationOf(c), version()));
    // rfind from position 0 tests the prefix; the 5 below is the length of "unit:".
    if (what.rfind("unit:", 0) == 0) {
        const auto run = s->latestPlanRun(what.substr(5));
        if (!run) return "no plan run of unit \"" + what.substr(5) + "\" in the store";
        side = sideFromStore(*run);
        return {};
    }
    const auto run = s->planRun(what);
    if (!run) return what + ": no such folder, and no single plan run with this id in the store";
    side = sideFromStore(*run);
    return {};
}

// `ok` is not looked at, because a list that cannot be opened reads as empty text and so gives no
// folders.
std::vector<std::string> pendingFolders() {
    std::vector<std::string> folders;
    bool ok = false;
    std::istringstream in(readAll(store::pendingPlansPath(), ok));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) folders.push_back(line);
    return folders;
}

}  // namespace

// When the report cannot be loaded, the reason is returned and the unit, bench, scans and label of
// `side` stay as they were.
std::string sideFromFolder(const std::string& folder, RunSide& side) {
    if (const auto e = plan::report::loadReport(folder, side.report); !e.empty()) return e;
    const json& h = side.report.header;
    // Asked for as JSON first, because value with a string default throws when the member has
    // another type, such as null.
    side.unit = h.value("unit", json("")).is_string() ? h.value("unit", std::string()) : "";
    side.bench = h.contains("bench") ? h["bench"] : json(nullptr);
    for (const json& step : side.report.steps) {
        // contains has to come before [], which on a const object requires the key to be there.
        if (!step.contains("scan") || !step["scan"].is_string() || !step.contains("index")) continue;
        bool ok = false;
        const std::string text =
            readAll(fs::path(folder) / fs::path(step["scan"].get<std::string>()).filename(), ok);
        // A scan file that cannot be read or parsed fails the object test below: the step goes
        // without a scan and the side still loads.
        const json scan = ok ? json::parse(text, nullptr, false) : json();
        if (scan.is_object() && step["index"].is_number_integer())
            side.scans[step["index"].get<int>()] = scan;
    }
    const std::string host = side.bench.is_object() && side.bench.value("host", json()).is_string()
                                 ? side.bench["host"].get<std::string>()
                                 : "";
    side.label = label(side.unit, h.value("started", json("")).is_string() ? h.value("started", std::string()) : "", host);
    return {};
}

RunSide sideFromStore(const store::PlanRun& run) {
    RunSide side;
    side.report = plan::report::buildReport(json::parse(run.runJson, nullptr, false), run.stepsJsonl);
    // JSON object keys are strings, so the step index comes as text: "12" becomes 12. std::stoi
    // throws on a key that does not start with a number.
    for (const auto& [key, scan] : run.scans.items()) side.scans[std::stoi(key)] = scan;
    side.unit = run.unit;
    // Built from the stored columns, in the form the list commands print: an object with host and
    // adapter, or null.
    side.bench = benchOf(run.host, run.adapter);
    side.label = label(run.unit, run.started, run.host);
    return side;
}

int runResults(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ResultsCommandLine c;
    if (const auto e = parseResultsCommandLine(args, c)) {
        err << resultsUsage() << "tarvex-results: error: " << *e << "\n";
        return 2;
    }
    if (c.help) {
        out << resultsHelp();
        return 0;
    }
    const store::Location where = locationOf(c);
    if (where.kind == store::Location::Kind::Off && c.command != "compare") {
        err << "tarvex-results: the results store is off (TARVEX_STORE=off); --store names one\n";
        return 1;
    }

    if (c.command == "compare") {
        std::optional<store::Store> s;
        RunSide a, b;
        // The pairs hold pointers because the loop gets copies of the list's elements; through
        // them resolveSide fills `a` and `b` themselves. Two operands have to be there by now.
        for (auto [what, side] : {std::pair{&c.operands[0], &a}, std::pair{&c.operands[1], &b}})
            if (const auto e = resolveSide(*what, c, s, *side); !e.empty()) {
                err << "tarvex-results: " << e << "\n";
                return 1;
            }
        return writeOut(c.out, compareHtml(a, b), out, err);
    }

    store::Store s = store::Store::open(where, version());
    if (c.command == "import") {
        store::ImportCounts counts;
        for (const auto& p : c.operands) counts += importPath(s, p, err);
        out << "Imported into " << where.shown() << ": " << countsText(counts) << "\n";
        return 0;
    }
    if (c.command == "sync") {
        // What this PC recorded: its record, the lines and folders that
        // waited for the store, and whatever else is named.
        store::ImportCounts counts;
        if (const auto record = ResultsRecord::pathFromEnvironment(); record && fs::exists(*record))
            counts += s.importRecordFile(*record);
        const std::string pending = store::pendingLinesPath();
        if (!pending.empty() && fs::exists(pending)) {
            // Imported before the file is removed, so an exception leaves the waiting lines in
            // place for the next sync.
            counts += s.importRecordFile(pending);
            std::error_code ec;
            fs::remove(pending, ec);
        }
        std::vector<std::string> left;
        for (const auto& folder : pendingFolders()) {
            std::error_code ec;
            if (!fs::exists(fs::path(folder) / "run.json", ec)) continue;  // gone: nothing to store
            counts += s.importPlanFolder(folder);
        }
        // The list goes as a whole once each folder in it was imported or found gone. An exception
        // on the way keeps the full list, including the folders already done.
        if (const std::string p = store::pendingPlansPath(); !p.empty()) {
            std::error_code ec;
            fs::remove(p, ec);
        }
        for (const auto& p : c.operands) counts += importPath(s, p, err);
        out << "Synced into " << where.shown() << ": " << countsText(counts) << "\n";
        return 0;
    }
    if (c.command == "list" && c.plans) {
        const auto runs = s.planRuns(filterOf(c));
        if (c.jsonl) {
            // The -1 keeps each run on one line, as JSONL needs. The replace handler puts a
            // substitute character for bytes that are not UTF-8, where the default would throw.
            for (const auto& r : runs) out << planLine(r).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
            return 0;
        }
        // Empty units and hosts print as "-", so the columns can still be told apart.
        for (const auto& r : runs)
            out << pad(r.id, 16) << pad(r.started, 20) << pad(r.plan, 24) << pad(r.unit.empty() ? "-" : r.unit, 12)
                << pad(r.host.empty() ? "-" : r.host, 12) << r.passed << " passed, " << r.failed << " failed, "
                << r.notRun << " not run\n";
        return 0;
    }
    if (c.command == "list") {
        const auto runs = s.engineRuns(filterOf(c));
        if (c.jsonl) {
            for (const auto& r : runs)
                out << engineLine(r).dump(-1, ' ', false, ojson::error_handler_t::replace) << "\n";
            return 0;
        }
        // The vendor id alone decides whether a device is shown. A status of 0 prints pass, and 3
        // prints fail (3).
        for (const auto& r : runs) {
            const std::string dut = r.vendorId.empty() ? "-" : r.vendorId + ":" + r.deviceId;
            out << pad(r.id, 16) << pad(r.time, 20) << pad(r.program, 13) << pad(r.run.empty() ? "-" : r.run, 22)
                << pad(dut, 13) << pad(r.unit.empty() ? "-" : r.unit, 12) << pad(r.host.empty() ? "-" : r.host, 12)
                << (r.status == 0 ? "pass" : "fail (" + std::to_string(r.status) + ")") << "\n";
        }
        return 0;
    }
    if (c.command == "show") {
        // Engine runs are asked first; the id is looked up among the plan runs when none is found
        // there.
        if (const auto r = s.engineRun(c.operands[0])) {
            out << engineLine(*r).dump(2, ' ', false, ojson::error_handler_t::replace) << "\n";
            return 0;
        }
        if (const auto p = s.planRun(c.operands[0])) {
            ojson j = planLine(*p);
            j["run"] = ojson::parse(p->runJson, nullptr, false);
            // The step lines are shown as stored: a step with two lines appears twice, unlike in
            // matchLines. Blank or broken lines do not parse and are left out.
            ojson steps = ojson::array();
            std::istringstream in(p->stepsJsonl);
            for (std::string line; std::getline(in, line);) {
                ojson step = ojson::parse(line, nullptr, false);
                if (!step.is_discarded()) steps.push_back(std::move(step));
            }
            j["steps"] = std::move(steps);
            out << j.dump(2, ' ', false, ojson::error_handler_t::replace) << "\n";
            return 0;
        }
        err << "tarvex-results: " << c.operands[0] << ": no single run with this id in " << where.shown() << "\n";
        return 1;
    }
    if (c.command == "export") {
        std::string text;
        if (c.plans) {
            const auto runs = s.planRuns(filterOf(c));
            if (c.json) {
                // Each element is the plan's line plus its run.json under "run"; the step lines
                // are not included.
                ojson all = ojson::array();
                for (const auto& r : runs) {
                    ojson j = planLine(r);
                    j["run"] = ojson::parse(r.runJson, nullptr, false);
                    all.push_back(std::move(j));
                }
                text = all.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
            } else {
                // The column names have to stay in the order in which the loop below appends the
                // fields.
                text = "id,plan,started,ended,unit,host,adapter,passed,failed,not_run,folder\n";
                for (const auto& r : runs)
                    text += csvField(r.id) + "," + csvField(r.plan) + "," + csvField(r.started) + "," +
                            csvField(r.ended) + "," + csvField(r.unit) + "," + csvField(r.host) + "," +
                            csvField(r.adapter) + "," + std::to_string(r.passed) + "," +
                            std::to_string(r.failed) + "," + std::to_string(r.notRun) + "," +
                            csvField(r.folder) + "\n";
            }
        } else {
            const auto runs = s.engineRuns(filterOf(c));
            if (c.json) {
                ojson all = ojson::array();
                for (const auto& r : runs) all.push_back(engineLine(r));
                text = all.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
            } else {
                // As above, the names and the appended fields have to keep the same order.
                text = "id,time,program,run,vendorId,deviceId,status,unit,host,adapter\n";
                for (const auto& r : runs)
                    text += csvField(r.id) + "," + csvField(r.time) + "," + csvField(r.program) + "," +
                            csvField(r.run) + "," + csvField(r.vendorId) + "," + csvField(r.deviceId) +
                            "," + std::to_string(r.status) + "," + csvField(r.unit) + "," +
                            csvField(r.host) + "," + csvField(r.adapter) + "\n";
            }
        }
        return writeOut(c.out, text, out, err);
    }
    // trend
    std::map<std::string, TrendSeries> bySeries;
    // The map sorts by series text, so this list keeps the order in which the series first turn up
    // in the store's rows.
    std::vector<std::string> order;
    for (const auto& row : s.trend(c.operands[0])) {
        // A row matches by its name or by a series that starts with the name and a space: "eye"
        // takes the series "eye 0" but not "eyes 0".
        if (c.measurement && row.name != *c.measurement &&
            row.series.rfind(*c.measurement + " ", 0) != 0)
            continue;
        auto [it, added] = bySeries.try_emplace(row.series);
        // The unit comes from the first row of a series; later rows add points and do not change
        // it.
        if (added) {
            order.push_back(row.series);
            it->second.name = row.series;
            it->second.unit = row.unit;
        }
        it->second.points.push_back({row.time, row.value, row.run});
    }
    std::vector<TrendSeries> series;
    // Each name is in `order` once, so no series is moved from twice.
    for (const auto& name : order) series.push_back(std::move(bySeries[name]));
    // A message, not a failure: the page is still written, without series, and the status is that
    // of writeOut.
    if (series.empty())
        err << "tarvex-results: unit \"" << c.operands[0] << "\" has no stored measurement or margin"
            << (c.measurement ? " named " + *c.measurement : std::string()) << "\n";
    return writeOut(c.out, trendHtml(c.operands[0], series), out, err);
}

}  // namespace tarvex::results
