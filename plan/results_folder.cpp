/*
 * Turns run settings and steps into file names, argument vectors and the run header, and keeps the
 * results folder consistent on disk. The header takes its commands from the same stepCommand that
 * the runner uses, so both show identical arguments. Step lines go in through appendDurably and
 * come back through readStepsFile, which repairs a torn tail before finishedSteps parses it.
 */
#include "results_folder.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "results_record.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvex::plan {

namespace fs = std::filesystem;

namespace {

std::string programFile(const RunSettings& s, const char* name) {
#ifdef _WIN32
    return (s.programs / (std::string(name) + ".exe")).string();
#else
    return (s.programs / name).string();
#endif
}

}  // namespace

// Pads with zeros to three digits and leaves longer numbers whole: 7 gives "007", 1234 stays
// "1234".
std::string indexText(std::size_t i) {
    std::string t = std::to_string(i);
    return t.size() < 3 ? std::string(3 - t.size(), '0') + t : t;
}

fs::path semaphoreFile(const RunSettings& s) { return s.dir / "semaphore" / "semaphore.txt"; }

std::vector<std::string> stepCommand(const Step& step, const RunSettings& s) {
    std::vector<std::string> cmd;
    const std::string n = indexText(step.index);
    if (step.kind == StepKind::Operator) return cmd;
    if (step.kind == StepKind::Scan) {
        cmd.push_back(programFile(s, "tarvex-margin"));
        cmd.insert(cmd.end(), step.args.begin(), step.args.end());
        // The runner opens this same path, the padded index plus "-scan.json", to check the scan's
        // limits, so both names must change together.
        cmd.insert(cmd.end(), {"--json", (s.dir / (n + "-scan.json")).string()});
        return cmd;
    }
    cmd.push_back(programFile(s, "TarvexToolCLI"));
    for (auto& a : semaphoreArgs(semaphoreFile(s).string(), step.partner)) cmd.push_back(a);
    cmd.insert(cmd.end(), step.args.begin(), step.args.end());
    return cmd;
}

RunHeader runHeader(const Plan& plan, const std::vector<const Step*>& steps, const RunSettings& s,
                    const std::string& planSha256) {
    RunHeader h;
    h.plan = plan.name;
    h.planFile = "plan.toml";
    h.planSha256 = planSha256;
    h.planDir = s.planDir.string();
    h.toolVersion = engineVersion();
    h.adapter = s.adapter;
    h.operatorName = s.operatorName;
    h.started = utcNow();
    for (const Step* st : steps)
        h.steps.push_back({st->index, st->name, kindName(st->kind), stepCommand(*st, s), st->best});
    return h;
}

std::string readStepsFile(const fs::path& dir) {
    const fs::path file = dir / "steps.jsonl";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    std::string text = o.str();
    // A complete file ends in a newline. With two full lines and half a third, the text is cut
    // just after the second newline; with no newline at all it becomes empty. The file is cut too,
    // or the next append would be glued to the fragment. A failed resize is ignored, and the
    // returned text is still the trimmed one.
    if (!text.empty() && text.back() != '\n') {
        const auto keep = text.rfind('\n');
        text.resize(keep == std::string::npos ? 0 : keep + 1);
        std::error_code ec;
        fs::resize_file(file, text.size(), ec);
    }
    return text;
}

std::vector<std::size_t> finishedSteps(const fs::path& dir) {
    std::vector<std::size_t> done;
    // A line counts whatever its verdict, so failed, skipped and error steps are listed as well.
    for (const auto& e : readStepLines(readStepsFile(dir)).entries) done.push_back(e.line.index);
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
    // The line and its newline go out in one write, and a short write counts as failure. Success
    // is reported after fsync returns.
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok ? std::string() : file.string() + ": cannot be written";
#endif
}

std::string writeWhole(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        // The inner block closes the stream before the rename. If the write fails, the function
        // returns early and the existing target keeps its old content.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) return tmp.string() + ": cannot be written";
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    return ec ? file.string() + ": " + ec.message() : std::string();
}

std::string utcNow() { return utcTimestamp(std::chrono::system_clock::now()); }

}  // namespace tarvex::plan
