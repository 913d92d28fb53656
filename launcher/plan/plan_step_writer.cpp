/*
 * Turns an engine command line into a [[steps]] table of a TOML plan and appends such a table to a
 * plan file. stepFromArguments parses the words against the engine's option table, takes the test
 * or operation as what the step runs, and writes the remaining options inline. addStepToPlanFile
 * then rewrites the whole file with the step at its end. Both report failure as text, and an empty
 * error means success.
 */
#include "plan/plan_step_writer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli.h"

namespace plan_step {

namespace {

// Set by the plan runner for every step (plan_file.cpp refuses them in a
// plan), or no part of a run.
bool runnerOwned(const std::string& name) {
    return name == "FileSemaphore" || name == "FileSemaphorePath" || name == "Version";
}

bool isWholeNumber(const std::string& text) {
    std::size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    // At most nine digits, so the value fits a 32-bit integer: "-12" passes, while "", "-" and a
    // ten-digit number do not.
    if (from == text.size() || text.size() - from > 9) return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

std::string tomlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below 0x20, ending up escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

StepText stepFromArguments(const std::vector<std::string>& engineArgs, const std::string& title) {
    const auto& rows = tarvex::optionTable();
    const tarvex::ParsedOptions parsed = tarvex::parseOptions(rows, engineArgs);
    if (parsed.refused()) return {{}, "the engine would refuse the form's command line: " + parsed.error};

    std::string run, runKind, lane;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> left;
    // Walks the table, not the command line, so the options come out in table order whatever order
    // they were given in.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parsed.given(i)) continue;
        const tarvex::OptionSpec& row = rows[i];
        // Drops the leading dashes: "--TestedLane" becomes "TestedLane". Each given row needs a
        // long form, as substr throws on a shorter string.
        const std::string name = row.longForm.substr(2);
        const std::string& value = parsed.value[i];
        if (name == "Test" || name == "Operation") {
            run = value;
            runKind = name == "Test" ? "test" : "operation";
            continue;
        }
        if (runnerOwned(name)) {
            left.push_back(name);
            continue;
        }
        // The lane is only noted for the step's name; it still goes into the options below.
        if (name == "TestedLane") lane = value;
        // A flag carries no value, so its presence is written as true. An integer option whose
        // text is not a plain whole number falls through to a quoted string.
        if (row.kind == tarvex::OptionKind::Flag)
            options.emplace_back(name, "true");
        else if (row.kind == tarvex::OptionKind::Integer && isWholeNumber(value))
            options.emplace_back(name, value);
        else
            options.emplace_back(name, tomlString(value));
    }
    if (run.empty()) return {{}, "the form has no test or operation to add"};

    // The title "Sweep" with lane 0 gives "Sweep lane 0"; a lane other than 0 or 1 adds nothing to
    // the name.
    std::string name = (title.empty() ? run : title) + (lane == "0" || lane == "1" ? " lane " + lane : std::string());
    std::ostringstream s;
    s << "[[steps]]\n";
    s << "name = " << tomlString(name) << "\n";
    s << runKind << " = " << tomlString(run) << "\n";
    // An inline table has to stay on one line in TOML 1.0, which holds because tomlString escapes
    // line breaks. No options give "{}", two give "{ A = 1, B = true }".
    s << "options = {";
    for (std::size_t i = 0; i < options.size(); ++i)
        s << (i ? ", " : " ") << options[i].first << " = " << options[i].second;
    s << (options.empty() ? "}" : " }") << "\n";
    s << "# Once per lane: for_each = { lane = [0, 1] }, with TestedLane = \"{lane}\" in options\n"
         "# and \"{lane}\" in the name.\n";
    if (runKind == "test")
        s << "# A preset sweep (TxModificationEnable = true, a DutType other than Router):\n"
             "# presets = [0, 1, 2, 3], without Preset in options.\n"
             "# Limits on its results: limits = { ERRCTR = { max = 0 } }\n";
    if (!left.empty()) {
        s << "# Left out, the plan runner sets them:";
        for (const std::string& l : left) s << " " << l;
        s << "\n";
    }
    return {s.str(), {}};
}

std::string addStepToPlanFile(const std::filesystem::path& file, const std::string& step) {
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    std::string text;
    if (exists) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return file.string() + ": cannot be read";
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        // A last line without a line break would otherwise run into the step's header; the second
        // break leaves a blank line between steps.
        if (!text.empty() && text.back() != '\n') text += '\n';
        if (!text.empty()) text += '\n';
    } else {
        // A new file is named after itself: bench.toml starts with plan = "bench".
        text = "plan = " + tomlString(file.stem().string()) + "\n\n";
    }
    text += step;
    // The whole file through a temporary one: a failed write leaves the
    // plan as it was.
    std::filesystem::path temporary = file;
    // The suffix is added to the full name, bench.toml.part, so both files share a folder and the
    // rename stays within one file system.
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return temporary.string() + ": cannot be written";
        out << text;
        // Flushing brings out a write error, such as a full disk, while the old plan is still in
        // place.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, error);
            return temporary.string() + ": cannot be written";
        }
    }
    // The block above has closed the stream by now; Windows can refuse to rename a file that is
    // still open.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return file.string() + ": cannot be written";
    }
    return {};
}

}  // namespace plan_step
