/*
 * Turns runs read from the record into text for filtering, display and export. The filter checks a
 * run's status first and then searches its fields, including the wording that statusText gives the
 * status. The CSV table takes its arguments column from argumentsText but joins results itself,
 * one to a line within the cell. Nothing here keeps state or changes a run.
 */
#include "history/history_table.h"

#include <algorithm>
#include <cctype>

namespace history {

namespace {

// std::tolower is undefined for negative values other than EOF, and a plain char holding a UTF-8
// byte can be negative, hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `needle` already lower case.
bool contains(std::string_view hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return lower(a) == b; }) != hay.end();
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes: 5"
// red, new becomes "5"" red, new".
void csvField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string statusText(int status) {
    switch (status) {
        case 0:
            return "passed";
        case 1:
            return "failed";
        case 2:
            return "bad command line";
        default:
            return "status " + std::to_string(status);
    }
}

bool Filter::matches(const HistoryRun& run) const {
    switch (status) {
        case StatusFilter::All:
            break;
        case StatusFilter::Passed:
            if (run.status != 0) return false;
            break;
        case StatusFilter::Failed:
            if (run.status != 1) return false;
            break;
        case StatusFilter::BadCommandLine:
            if (run.status != 2) return false;
            break;
        // Wider than Failed: status 2 and unnamed codes such as 7 pass here too.
        case StatusFilter::NotPassed:
            if (run.status == 0) return false;
            break;
    }
    if (text.empty()) return true;
    std::string needle = text;
    std::transform(needle.begin(), needle.end(), needle.begin(), lower);
    auto in = [&](std::string_view hay) { return contains(hay, needle); };
    auto inOptional = [&](const std::optional<std::string>& hay) { return hay && in(*hay); };
    if (in(run.time) || in(run.program) || in(run.version) || in(statusText(run.status)) ||
        inOptional(run.run) || inOptional(run.vendorId) || inOptional(run.deviceId) ||
        inOptional(run.error))
        return true;
    // Words are searched one at a time, so text that spans two of them, such as "-a 1" over "-a"
    // and "1", finds nothing here.
    if (std::any_of(run.argv.begin(), run.argv.end(), in)) return true;
    return std::any_of(run.results.begin(), run.results.end(),
                       [&](const auto& entry) { return in(entry.first) || in(entry.second); });
}

std::string argumentsText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) {
        if (!text.empty()) text += ' ';
        // An empty word is quoted too, so it shows as "" instead of vanishing between blanks.
        if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
            text += word;
            continue;
        }
        text += '"';
        for (char c : word) {
            if (c == '"') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::string resultsText(const HistoryRun& run) {
    std::string text;
    for (const auto& [key, value] : run.results) {
        if (!text.empty()) text += ", ";
        text += key + '=' + value;
    }
    return text;
}

// Rows follow the order of the span, and its pointers must not be null.
std::string csv(std::span<const HistoryRun* const> runs) {
    std::string out = "time,program,version,run,vendorId,deviceId,status,error,arguments,results\r\n";
    for (const HistoryRun* run : runs) {
        std::string results;
        for (const auto& [key, value] : run->results) {
            if (!results.empty()) results += '\n';
            results += key + ": " + value;
        }
        // The order must match the header line above; an absent optional gives an empty cell.
        const std::string fields[] = {run->time,
                                      run->program,
                                      run->version,
                                      run->run.value_or(""),
                                      run->vendorId.value_or(""),
                                      run->deviceId.value_or(""),
                                      std::to_string(run->status),
                                      run->error.value_or(""),
                                      argumentsText(run->argv),
                                      results};
        // A flag is needed because out already holds the header and the first field may be empty.
        bool first = true;
        for (const std::string& field : fields) {
            if (!first) out += ',';
            first = false;
            csvField(out, field);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace history
