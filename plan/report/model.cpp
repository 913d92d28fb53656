/*
 * Merges a run's header and planned steps with the result lines recorded for them into one Report,
 * and provides the JSON form, text helpers and file writing around it. loadReport reads the two
 * input files and hands them to buildReport, which matches lines to steps, layers their fields and
 * then derives margins, transmitter tables, device ids and totals from the merged result.
 * Functions that can fail on files return an empty string for success and a message otherwise.
 */
#include "report/model.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "report/text.h"
#include "report/transmitter.h"
#include "step_line.h"

namespace tarvex::plan::report {

using nlohmann::json;

namespace {

// Reports through found whether the file opened, since an empty result alone could also mean an
// empty file.
std::string readAll(const std::filesystem::path& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    if (!found) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string display(const json& value) {
    // Taken directly because dump would put quotes around the string and escape it.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    // A limit written 100 and read back as 100.0 shows as the plan wrote it.
    if (value.is_number_float()) return number(value.get<double>());
    // The replace handler substitutes invalid UTF-8 inside nested strings, where the default one
    // would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string field(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() ? std::string() : display(*it);
}

Report buildReport(const json& run, std::string_view stepsJsonl) {
    Report report;
    report.header = run.is_object() ? run : json::object();
    // The steps are kept apart in merged form; reportJson puts them back under the same key.
    report.header.erase("steps");
    const std::vector<PlannedStep> planned =
        run.is_object() ? RunHeader::fromJson(run)->steps : std::vector<PlannedStep>();
    const StepLines lines = readStepLines(stepsJsonl);
    const RunSteps matched = matchLines(planned, lines);
    // run.json's steps as written: fields the planned step does not read
    // (the transmitter's "best") still reach the report.
    std::vector<const json*> written;
    // These pointers refer into run, which outlives them, and are paired with the planned steps by
    // position.
    if (run.is_object())
        if (const auto it = run.find("steps"); it != run.end() && it->is_array())
            for (const json& s : *it)
                if (s.is_object()) written.push_back(&s);

    for (std::size_t i = 0; i < planned.size(); ++i) {
        // Three layers in rising priority: the planned step, then the written fields it lacks,
        // then the result line, which overwrites both.
        json step = planned[i].toJson();
        if (i < written.size())
            for (auto it = written[i]->begin(); it != written[i]->end(); ++it)
                if (!step.contains(it.key())) step[it.key()] = it.value();
        if (const StepLines::Entry* line = matched.lineOf[i]) {
            // The plan's own fields stay unless the line says more.
            for (auto it = line->fields.begin(); it != line->fields.end(); ++it)
                step[it.key()] = it.value();
        } else {
            step["verdict"] = "not run";
        }
        // Has to follow the merge, because the measurements may arrive with the line. A margin
        // that cannot be worked out is stored as null, so the key is present in each measurement
        // object.
        if (const auto ms = step.find("measurements"); ms != step.end() && ms->is_array())
            for (json& m : *ms)
                if (m.is_object()) {
                    const auto margin = measurementMargin(m);
                    m["margin"] = margin ? json(*margin) : json();
                }
        if (json tx = transmitterTables(step); !tx.is_null()) step["transmitter"] = std::move(tx);
        const auto dut = step.find("dut");
        if (dut != step.end() && dut->is_object()) {
            const std::string id = field(*dut, "vendorId") + ":" + field(*dut, "deviceId");
            // A linear search instead of a set keeps the ids in first-seen order.
            if (std::find(report.dutIds.begin(), report.dutIds.end(), id) == report.dutIds.end())
                report.dutIds.push_back(id);
        }
        report.steps.push_back(std::move(step));
    }
    report.passed = matched.counts.passed;
    report.failed = matched.counts.failed;
    report.notRun = matched.counts.notRun;
    report.malformedLines = lines.malformed + matched.strayLines;
    const auto ended = report.header.find("ended");
    // Complete needs both a line for each step and a non-null end time; a run stopped after its
    // last line but before its end was recorded is not complete.
    report.complete =
        matched.everyStepHasLine && ended != report.header.end() && !ended->is_null();
    return report;
}

std::string loadReport(const std::filesystem::path& dir, Report& out) {
    bool found = false;
    const std::string runText = readAll(dir / "run.json", found);
    if (!found) return (dir / "run.json").string() + ": cannot be read";
    // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
    // so gets the message below.
    const json run = json::parse(runText, nullptr, false);
    if (!run.is_object()) return (dir / "run.json").string() + ": not a JSON object";
    // Here found is deliberately not checked: a missing file reads as empty text, which leaves the
    // steps "not run".
    const std::string lines = readAll(dir / "steps.jsonl", found);
    out = buildReport(run, lines);
    return {};
}

json reportJson(const Report& report) {
    // Starts from the header, so the keys set below win over any of the same name in it.
    json out = report.header;
    out["complete"] = report.complete;
    out["counts"] = {{"passed", report.passed}, {"failed", report.failed}, {"not_run", report.notRun}};
    out["malformed_lines"] = report.malformedLines;
    out["dut_ids"] = report.dutIds;
    out["steps"] = report.steps;
    return out;
}

std::string writeFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temporary = path;
    // Appending to the full name keeps the temporary beside its target, as in report.html.part, so
    // the rename stays within one directory.
    temporary += ".part";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return temporary.string() + ": cannot be written";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered data may fail only when it reaches the file, so flush first and then test the
        // stream.
        out.flush();
        if (!out) return temporary.string() + ": cannot be written";
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // Reusing error here only keeps remove from throwing; the message reports the failed
        // rename either way.
        std::filesystem::remove(temporary, error);
        return path.string() + ": cannot be written";
    }
    return {};
}

}  // namespace tarvex::plan::report
