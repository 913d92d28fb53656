#include "report/report.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "report/chromium.h"
#include "report/model.h"
#include "step_line.h"

namespace tarvex::plan {

using nlohmann::json;
using report::display;
using report::field;

std::string writeReports(const std::filesystem::path& dir) {
    report::Report r;
    if (std::string why = report::loadReport(dir, r); !why.empty()) return why;
    const std::string data =
        report::reportJson(r).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"report.json", data},
                                     {"junit.xml", report::junitXml(r)},
                                     {"report.html", report::reportHtml(r, dir)}})
        if (std::string why = report::writeFile(dir / name, text); !why.empty()) return why;
    return {};
}

std::string printPdf(const std::filesystem::path& dir) {
    if (report::chromiumPath().empty())
        return "printing to PDF needs Chromium (Debian package chromium), which is not installed; "
               "report.html can be printed from any browser";
    std::error_code error;
    const std::filesystem::path html = std::filesystem::absolute(dir / "report.html", error);
    if (error || !std::filesystem::exists(html, error))
        return (dir / "report.html").string() + ": not found";
    const std::filesystem::path pdf = html.parent_path() / "report.pdf";
    const std::string why = report::runChromium(
        {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string(), report::fileUrl(html)});
    if (!why.empty()) return "printing to PDF failed: " + why;
    if (!std::filesystem::exists(pdf, error) || std::filesystem::file_size(pdf, error) == 0)
        return "printing to PDF failed: Chromium wrote no " + pdf.string();
    return {};
}

std::string reportFromRecord(const std::filesystem::path& record,
                             const std::filesystem::path& outDir) {
    std::ifstream in(record, std::ios::binary);
    if (!in) return record.string() + ": cannot be read";
    std::error_code error;
    if (std::filesystem::exists(outDir / "steps.jsonl", error))
        return (outDir / "steps.jsonl").string() + ": exists already; choose another folder";
    std::filesystem::create_directories(outDir, error);
    if (error) return outDir.string() + ": cannot be made (" + error.message() + ")";

    RunHeader run;
    std::string lines;
    int malformed = 0;
    std::string first, last, version;
    for (std::string text; std::getline(in, text);) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const json r = json::parse(text, nullptr, false);
        if (!r.is_object() || !r.contains("status") || !r["status"].is_number_integer()) {
            ++malformed;
            continue;
        }
        const int status = r["status"].get<int>();
        const std::string program = field(r, "program");
        std::vector<std::string> command{program.empty() ? std::string("TarvexToolCLI") : program};
        bool test = false;
        if (r.contains("argv") && r["argv"].is_array())
            for (const json& a : r["argv"]) {
                command.push_back(display(a));
                if (display(a) == "-Tt" || display(a) == "--Test") test = true;
            }
        const std::string runName = field(r, "run");
        StepLine line;
        line.index = run.steps.size();
        line.name = runName.empty() ? command[0] : runName;
        line.kind = program == "tarvex-margin" ? "scan" : test ? "test" : "operation";
        line.command = command;
        run.steps.push_back({line.index, line.name, line.kind, command});
        if (r.contains("time") && r["time"].is_string()) line.start = r["time"].get<std::string>();
        line.status = status;
        line.verdict = status == 0 ? "pass" : "fail";
        line.attempts = 1;
        if (!runName.empty()) line.run = runName;
        if (r.contains("dut") && r["dut"].is_object()) line.dut = r["dut"];
        if (r.contains("results") && r["results"].is_array()) line.results = r["results"];
        if (r.contains("error") && r["error"].is_string())
            line.error = r["error"].get<std::string>();
        lines += line.toJson().dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        const std::string time = field(r, "time");
        if (first.empty()) first = time;
        if (!time.empty()) last = time;
        if (version.empty()) version = field(r, "version");
    }
    if (run.steps.empty() && malformed == 0) return record.string() + ": holds no run";

    run.plan = "Results record " + record.filename().string();
    run.toolVersion = version;
    if (!first.empty()) run.started = first;
    // Every run of a record has ended: the report is complete.
    run.ended = last;
    run.record = record.filename().string();
    run.recordMalformedLines = malformed;
    if (std::string why = report::writeFile(
            outDir / "run.json",
            run.toJson().dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        !why.empty())
        return why;
    if (std::string why = report::writeFile(outDir / "steps.jsonl", lines); !why.empty()) return why;
    return writeReports(outDir);
}

}  // namespace tarvex::plan
