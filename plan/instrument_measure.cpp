/*
 * Talks to the plan's instruments over SCPI and turns their answers into measurements of the same
 * shape as the hook's. Opening must come first, as it fills the name table that measuring looks
 * up; each step then starts by clearing the silent list. Measuring writes the setup, reads the
 * queries one by one and takes the screenshot last. An instrument that stops answering goes on the
 * silent list, which every later stage consults, so one dead connection costs one timeout per step
 * and not one per query.
 */
#include "instrument_measure.h"

#include <cctype>
#include <fstream>

#include "results_folder.h"
#include "step_limits.h"

namespace tarvex::plan {

using json = nlohmann::json;

namespace {

json optionalNumber(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Holds every key, null where the query gives no unit or limit, so a failed entry still shows what
// was asked for.
json failed(const MeasureQuery& q, std::optional<int> preset, const std::string& instrument,
            const std::string& reason) {
    return {{"name", q.name},
            {"value", nullptr},
            {"unit", q.unit ? json(*q.unit) : json(nullptr)},
            {"min", optionalNumber(q.min)},
            {"max", optionalNumber(q.max)},
            {"preset", preset ? json(*preset) : json(nullptr)},
            {"verdict", "fail"},
            {"reason", reason},
            {"instrument", instrument}};
}

// A value checked as the measure hook's are (step_limits.h).
json checked(const MeasureQuery& q, double value, std::optional<int> preset,
             const std::string& instrument) {
    // Written as the line a hook would print and parsed back, so both routes share one verdict
    // rule. A value of 0.9 with limits 0.8 and 1.0 becomes
    // {"max":1.0,"min":0.8,"name":"vpp","value":0.9}; absent limits are left out, not sent as
    // null.
    json line = {{"name", q.name}, {"value", value}};
    if (q.unit) line["unit"] = *q.unit;
    if (q.min) line["min"] = *q.min;
    if (q.max) line["max"] = *q.max;
    json m = measurementsFrom({line.dump()}, preset).at(0);
    m["instrument"] = instrument;
    return m;
}

// A name as part of a file name: letters, digits, - and _ only.
std::string fileSafe(const std::string& name) {
    std::string out;
    // The cast matters because isalnum is undefined for negative char values, as bytes outside
    // ASCII can be. "scope 1.a" becomes "scope_1_a".
    for (const char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return out;
}

// Errors after which asking again in the same step is pointless. Other kinds fail just the query
// they occurred in.
bool silencing(const scpi::ScpiError& e) {
    using K = scpi::ScpiError::Kind;
    return e.kind() == K::Timeout || e.kind() == K::Dropped || e.kind() == K::Unreachable ||
           e.kind() == K::Unsupported;
}

}  // namespace

std::string fillPreset(const std::string& command, std::optional<int> preset) {
    std::string out = command;
    const std::string text = preset ? std::to_string(*preset) : std::string();
    // Replaces each occurrence, 8 being the length of "{preset}", and resumes after the inserted
    // text. "SAVE p{preset}" with preset 7 gives "SAVE p7", and without a preset "SAVE p".
    for (auto at = out.find("{preset}"); at != std::string::npos; at = out.find("{preset}", at)) {
        out.replace(at, 8, text);
        at += text.size();
    }
    return out;
}

// Stops at the first entry that fails; those opened before it stay in the set.
std::optional<std::string> InstrumentSet::open(const std::vector<InstrumentEntry>& entries) {
    for (const InstrumentEntry& entry : entries) {
        std::string error;
        const auto resource = scpi::parseResource(entry.resource, error);
        if (!resource) return "[instruments." + entry.name + "]: " + error;
        auto inst = std::make_unique<scpi::Instrument>(
            *resource, std::chrono::milliseconds(entry.timeoutMs), factory_);
        try {
            const scpi::Identity id = inst->identify();
            identities_[entry.name] = {{"resource", entry.resource}, {"idn", id.raw},
                                       {"maker", id.maker},         {"model", id.model},
                                       {"serial", id.serial},       {"firmware", id.firmware}};
        } catch (const scpi::ScpiError& e) {
            return "[instruments." + entry.name + "]: " + e.what();
        }
        // Stored only after it has identified itself, so the table holds no instrument that never
        // answered.
        byName_[entry.name] = std::move(inst);
    }
    return std::nullopt;
}

void InstrumentSet::measure(const RunContext& ctx, const Step& step, const MeasureTable& table,
                            std::optional<int> preset, StepLine& line, std::ostream& log) {
    json& out = line.measurements;
    const std::string& name = table.instrument;
    const auto found = byName_.find(name);
    // Adds one failed entry per query, so a table that cannot be taken still shows each of its
    // measurements in the results. The screenshot gets no entry this way.
    auto failAll = [&](const std::string& reason) {
        for (const auto& q : table.queries) out.push_back(failed(q, preset, name, reason));
    };
    if (found == byName_.end()) return failAll("the instrument '" + name + "' was not opened");
    scpi::Instrument& inst = *found->second;
    if (const auto s = silent_.find(name); s != silent_.end()) return failAll(s->second);

    log << "--- " << name << " at " << utcNow()
        << (preset ? " preset " + std::to_string(*preset) : std::string()) << "\n";
    // Logs the error, puts the instrument on the silent list if the kind calls for it, and returns
    // the text as the failure reason.
    auto problem = [&](const scpi::ScpiError& e) {
        log << "! " << e.what() << "\n" << std::flush;
        if (silencing(e)) silent_[name] = e.what();
        return std::string(e.what());
    };
    // The setup, finished and clean before anything is read.
    try {
        for (const auto& command : table.setup) {
            const std::string c = fillPreset(command, preset);
            log << "> " << c << "\n";
            inst.write(c);
        }
        // Waits for completion before draining, so errors raised by slow setup commands are seen
        // too. Any error fails the whole table, since values read under a half-applied setup would
        // look valid. With no setup commands, neither the wait nor the drain takes place.
        if (!table.setup.empty()) {
            inst.waitComplete();
            std::string errors;
            for (const auto& e : inst.drainErrors()) errors += (errors.empty() ? "" : "; ") + e;
            if (!errors.empty()) {
                log << "! setup: " << errors << "\n" << std::flush;
                return failAll("the setup left errors in " + inst.resource().text + ": " + errors);
            }
        }
    } catch (const scpi::ScpiError& e) {
        return failAll("setup: " + problem(e));
    }
    for (const auto& q : table.queries) {
        // Checked again for each query because the one before may have silenced the instrument: if
        // the second of four times out, the third and fourth fail with its reason and are not
        // sent.
        if (const auto s = silent_.find(name); s != silent_.end()) {
            out.push_back(failed(q, preset, name, s->second));
            continue;
        }
        const std::string c = fillPreset(q.command, preset);
        try {
            log << "> " << c << "\n";
            const std::string answer = inst.query(c);
            log << "< " << answer << "\n";
            // The queue is drained before the answer is judged, so an error is charged to the
            // query that caused it and outranks even a readable number.
            std::string errors;
            for (const auto& e : inst.drainErrors()) errors += (errors.empty() ? "" : "; ") + e;
            const auto v = scpi::parseNumber(answer);
            if (!errors.empty())
                out.push_back(failed(q, preset, name,
                                     "'" + c + "': " + inst.resource().text + " reports " + errors));
            else if (!v)
                out.push_back(failed(q, preset, name,
                                     "'" + c + "' answered '" + answer + "', not a number"));
            else if (*v >= scpi::kNoMeasurement)
                out.push_back(failed(q, preset, name,
                                     "'" + c + "': the instrument measured nothing (" + answer + ")"));
            else
                out.push_back(checked(q, *v, preset, name));
        } catch (const scpi::ScpiError& e) {
            // Also reached when the drain fails after an answer arrived; nothing has been appended
            // by then, so the query still yields exactly one entry.
            out.push_back(failed(q, preset, name, problem(e)));
        }
    }
    if (!table.screenshot.empty()) {
        const MeasureQuery shot{"screenshot", table.screenshot, std::nullopt, std::nullopt, std::nullopt};
        if (const auto s = silent_.find(name); s != silent_.end()) {
            out.push_back(failed(shot, preset, name, s->second));
        } else {
            const std::string c = fillPreset(table.screenshot, preset);
            try {
                log << "> " << c << "\n";
                const auto data = inst.queryBlock(c, kScreenshotCap);
                log << "< a block of " << data.size() << " bytes\n";
                char p[16] = "";
                // Keeps the files of different presets apart: preset 3 adds "-p03", no preset adds
                // nothing. A repeat at the same preset overwrites the file.
                if (preset) std::snprintf(p, sizeof p, "-p%02d", *preset);
                const std::string file = indexText(step.index) + "-" + fileSafe(name) + p + ".png";
                std::ofstream f(ctx.settings.dir / file, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(data.data()),
                        static_cast<std::streamsize>(data.size()));
                // Closed before the stream is tested, because buffered data may fail to reach the
                // disk only at this point.
                f.close();
                if (!f)
                    out.push_back(failed(shot, preset, name, file + ": cannot be written"));
                else
                    line.screenshots.push_back({{"preset", preset ? json(*preset) : json(nullptr)},
                                                {"instrument", name},
                                                {"file", file},
                                                {"bytes", data.size()}});
            } catch (const scpi::ScpiError& e) {
                out.push_back(failed(shot, preset, name, problem(e)));
            }
        }
    }
    log << std::flush;
}

}  // namespace tarvex::plan
