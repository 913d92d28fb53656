#include "report/model.h"

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "report/text.h"

namespace tarvex::plan::report {

using nlohmann::json;

namespace {

bool knownVerdict(const json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return s == "pass" || s == "fail" || s == "error" || s == "skipped";
}

bool anyFailed(const json& line, const char* list) {
    const auto it = line.find(list);
    if (it == line.end() || !it->is_array()) return false;
    for (const json& entry : *it)
        if (entry.is_object() && field(entry, "verdict") == "fail") return true;
    return false;
}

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
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string field(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() ? std::string() : display(*it);
}

std::string derivedVerdict(const json& line) {
    const auto status = line.find("status");
    if (status == line.end() || !status->is_number_integer()) {
        // An operator step has no status: it passed when it was answered.
        const auto op = line.find("operator");
        return op != line.end() && op->is_object() ? "pass" : "error";
    }
    if (status->get<long long>() != 0) return "fail";
    return anyFailed(line, "limits") || anyFailed(line, "measurements") ? "fail" : "pass";
}

Report buildReport(const json& run, std::string_view stepsJsonl) {
    Report report;
    report.header = run.is_object() ? run : json::object();
    json planned = report.header.contains("steps") && report.header["steps"].is_array()
                       ? report.header["steps"]
                       : json::array();
    report.header.erase("steps");

    // Steps by index, in run.json's order.
    std::map<long long, std::size_t> byIndex;
    for (json& step : planned) {
        if (!step.is_object()) continue;
        const auto index = step.find("index");
        const long long i = index != step.end() && index->is_number_integer()
                                ? index->get<long long>()
                                : static_cast<long long>(report.steps.size());
        step["index"] = i;
        byIndex.emplace(i, report.steps.size());
        report.steps.push_back(step);
    }

    std::vector<bool> seen(report.steps.size(), false);
    std::size_t at = 0;
    while (at < stepsJsonl.size()) {
        std::size_t end = stepsJsonl.find('\n', at);
        if (end == std::string_view::npos) end = stepsJsonl.size();
        std::string_view text = stepsJsonl.substr(at, end - at);
        at = end + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
        json line = json::parse(text, nullptr, false);
        const auto index = line.is_object() ? line.find("index") : json::iterator{};
        if (!line.is_object() || index == line.end() || !index->is_number_integer() ||
            !byIndex.count(index->get<long long>())) {
            ++report.malformedLines;
            continue;
        }
        const std::size_t slot = byIndex[index->get<long long>()];
        if (!knownVerdict(line["verdict"])) line["verdict"] = derivedVerdict(line);
        // The plan's own fields stay unless the line says more.
        json merged = report.steps[slot];
        for (auto it = line.begin(); it != line.end(); ++it) merged[it.key()] = it.value();
        report.steps[slot] = std::move(merged);
        seen[slot] = true;
    }

    bool everyStep = true;
    for (std::size_t i = 0; i < report.steps.size(); ++i) {
        json& step = report.steps[i];
        if (!seen[i]) {
            step["verdict"] = "not run";
            everyStep = false;
        }
        const std::string verdict = step["verdict"].get<std::string>();
        if (verdict == "pass") ++report.passed;
        else if (verdict == "fail" || verdict == "error") ++report.failed;
        else ++report.notRun;

        const auto dut = step.find("dut");
        if (dut != step.end() && dut->is_object()) {
            const std::string id =
                field(*dut, "vendorId") + ":" + field(*dut, "deviceId");
            if (std::find(report.dutIds.begin(), report.dutIds.end(), id) == report.dutIds.end())
                report.dutIds.push_back(id);
        }
    }
    const auto ended = report.header.find("ended");
    report.complete = everyStep && ended != report.header.end() && !ended->is_null();
    return report;
}

std::string loadReport(const std::filesystem::path& dir, Report& out) {
    bool found = false;
    const std::string runText = readAll(dir / "run.json", found);
    if (!found) return (dir / "run.json").string() + ": cannot be read";
    const json run = json::parse(runText, nullptr, false);
    if (!run.is_object()) return (dir / "run.json").string() + ": not a JSON object";
    const std::string lines = readAll(dir / "steps.jsonl", found);
    out = buildReport(run, lines);
    return {};
}

json reportJson(const Report& report) {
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
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return temporary.string() + ": cannot be written";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) return temporary.string() + ": cannot be written";
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return path.string() + ": cannot be written";
    }
    return {};
}

}  // namespace tarvex::plan::report
