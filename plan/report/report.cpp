/*
 * Turns a results folder into report files: one report model is loaded from the folder, and the
 * JSON, JUnit XML and HTML texts are all rendered from it. A results record is first converted
 * into the run.json and steps.jsonl of a new folder, which writeReports then reads back from disk,
 * so both inputs share one loader. PDF printing starts from the report.html already in the folder,
 * so the reports have to be written before it. A non-empty return string is the failure reason, an
 * empty one is success.
 */
#include "report/report.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "report/chromium.h"
#include "report/model.h"
#include "results_record.h"
#include "step_line.h"

namespace tarvex::plan {

using nlohmann::json;

std::string writeReports(const std::filesystem::path& dir) {
    report::Report r;
    if (std::string why = report::loadReport(dir, r); !why.empty()) return why;
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the library's default
    // handler would throw here.
    const std::string data =
        report::reportJson(r).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    // The list is built before the loop starts, so all three texts are rendered before the first
    // file is written. A failed write ends the loop and leaves the files before it in place.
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
    // The page's URL and the PDF path both derive from this absolute path, so neither depends on a
    // working directory.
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
    // Checked before anything is created or written, so the steps of an earlier run are not
    // overwritten.
    if (std::filesystem::exists(outDir / "steps.jsonl", error))
        return (outDir / "steps.jsonl").string() + ": exists already; choose another folder";
    std::filesystem::create_directories(outDir, error);
    if (error) return outDir.string() + ": cannot be made (" + error.message() + ")";

    RunHeader run;
    std::string lines;
    int malformed = 0;
    std::string first, last, version;
    for (std::string text; std::getline(in, text);) {
        // The stream is binary, so a record with CRLF line ends still carries the carriage return
        // here.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const std::optional<RunRecord> r = parseResultsLine(text);
        if (!r) {
            ++malformed;
            continue;
        }
        std::vector<std::string> command{r->program.empty() ? std::string("TarvexToolCLI")
                                                            : r->program};
        bool test = false;
        for (const std::string& a : r->argv) {
            command.push_back(a);
            if (a == "-Tt" || a == "--Test") test = true;
        }
        const std::string runName = r->run.value_or("");
        StepLine line;
        // Taken before the push below, so indices start at 0 and have no gaps: blank and malformed
        // lines use none up.
        line.index = run.steps.size();
        line.name = runName.empty() ? command[0] : runName;
        // The program name is tested first, so a test flag does not change the kind of a scan.
        line.kind = r->program == "tarvex-margin" ? "scan" : test ? "test" : "operation";
        line.command = command;
        run.steps.push_back({line.index, line.name, line.kind, command});
        line.start = r->time;
        line.status = r->status;
        line.verdict = r->status == 0 ? "pass" : "fail";
        line.attempts = 1;
        if (!runName.empty()) line.run = runName;
        if (r->vendorId && r->deviceId)
            line.dut = {{"vendorId", *r->vendorId}, {"deviceId", *r->deviceId}};
        for (const auto& [key, value] : r->results)
            line.results.push_back({{"key", key}, {"value", value}});
        line.error = r->error;
        lines += line.toJson().dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        // Times are taken in file order and not compared: the first and the last non-empty one
        // frame the run.
        if (first.empty()) first = r->time;
        if (!r->time.empty()) last = r->time;
        if (version.empty()) version = r->version;
    }
    // A record with nothing but malformed lines still gets a report, with no steps and the
    // malformed count.
    if (run.steps.empty() && malformed == 0) return record.string() + ": holds no run";

    run.plan = "Results record " + record.filename().string();
    run.toolVersion = version;
    if (!first.empty()) run.started = first;
    // Every run of a record has ended: the report is complete.
    run.ended = last;
    run.record = record.filename().string();
    run.recordMalformedLines = malformed;
    // Written before steps.jsonl, so a failure here leaves no steps.jsonl behind and the same
    // folder can be tried again.
    if (std::string why = report::writeFile(
            outDir / "run.json",
            run.toJson().dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        !why.empty())
        return why;
    if (std::string why = report::writeFile(outDir / "steps.jsonl", lines); !why.empty()) return why;
    return writeReports(outDir);
}

}  // namespace tarvex::plan
