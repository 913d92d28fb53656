/*
 * Turns option rows into the text of a help or a synopsis. valueKind sorts a row by what its value
 * is, valuePlaceholder names the value from that, and rowDetails puts the row's limits into
 * sentences. synopsisLine and optionList combine these, and optionList wraps the result to the
 * page width. The functions keep no state and work on the rows they are passed.
 */
#include "option_text.h"

#include <algorithm>
#include <cctype>

namespace tarvex {

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined(const std::vector<std::string>& items, std::string_view between) {
    std::string out;
    for (const auto& item : items) {
        // The separator depends on text already being there, so an empty first item leaves no
        // stray separator in front.
        if (!out.empty()) out += between;
        out += item;
    }
    return out;
}

std::string forms(const OptionSpec& row) {
    std::vector<std::string> f;
    if (!row.shortForm.empty()) f.push_back(row.shortForm);
    if (!row.longForm.empty()) f.push_back(row.longForm);
    return joined(f, ", ");
}

// `text` in lines of at most `width` columns after `indent` blanks, broken
// at blanks; a word longer than a line stands alone.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // At the last word find returns npos, and min turns it into the text's length. Without
        // that, end + 1 would wrap round to 0 and the loop would start over.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Runs of blanks give empty words; skipping them shrinks each run to one blank.
        if (word.empty()) continue;
        // The 1 is the blank before the word. With indent 8 and width 80, a line of 66 characters
        // still takes a word of 5 (8 + 66 + 1 + 5 = 80), but one of 6 starts a new line.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

}  // namespace

// The order of the tests decides: a row with choices is a Choice even if its dest ends in "Path",
// and the name endings win over Integer.
ValueKind valueKind(const OptionSpec& row) {
    if (row.kind == OptionKind::Flag) return ValueKind::None;
    if (!row.choices.empty()) return ValueKind::Choice;
    if (endsWith(row.dest, "Path")) return ValueKind::File;
    if (endsWith(row.dest, "Dir")) return ValueKind::Directory;
    if (row.kind == OptionKind::Integer) return ValueKind::Number;
    return ValueKind::Other;
}

std::string valuePlaceholder(const OptionSpec& row) {
    switch (valueKind(row)) {
        case ValueKind::File:
            return "FILE";
        case ValueKind::Directory:
            return "DIR";
        default:
            break;
    }
    std::string out;
    for (std::size_t i = 0; i < row.dest.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(row.dest[i]);
        // An underscore goes only between a lower-case letter and a capital, so a run of capitals
        // stays together: "TxFFESwapDetectionMode" gives "TX_FFESWAP_DETECTION_MODE".
        if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(row.dest[i - 1])))
            out += '_';
        out += static_cast<char>(std::toupper(c));
    }
    return out;
}

std::string rowDetails(const OptionSpec& row, const std::vector<OptionSpec>& rows) {
    std::vector<std::string> parts;
    if (!row.choices.empty()) parts.push_back("One of: " + joined(row.choices, ", ") + ".");
    // Tests whether a bound is present, not its value, so a minimum of 0 counts. The -Wt row gives
    // "At least 0. Default: 3. Not together with -Wm."
    if (row.min && row.max)
        parts.push_back("From " + std::to_string(*row.min) + " to " + std::to_string(*row.max) +
                        ".");
    else if (row.min)
        parts.push_back("At least " + std::to_string(*row.min) + ".");
    else if (row.max)
        parts.push_back("At most " + std::to_string(*row.max) + ".");
    if (!row.defaultText.empty()) parts.push_back("Default: " + row.defaultText + ".");
    if (row.exclusiveGroup != 0) {
        std::vector<std::string> others;
        // A row recognizes itself by its dest, so dests must differ within `rows`.
        for (const auto& other : rows)
            if (other.exclusiveGroup == row.exclusiveGroup && other.dest != row.dest)
                others.push_back(other.shortForm.empty() ? other.longForm : other.shortForm);
        if (!others.empty()) parts.push_back("Not together with " + joined(others, ", ") + ".");
    }
    return joined(parts, " ");
}

std::string synopsisLine(const std::vector<SynopsisItem>& items,
                         const std::vector<OptionSpec>& rows) {
    std::vector<std::string> words;
    for (const auto& item : items) {
        std::string word = item.word;
        for (const auto& row : rows)
            if (!word.empty() && (word == row.shortForm || word == row.longForm)) {
                // The word grows here, so the search has to stop at once: "--Preset" becomes
                // "--Preset PRESET", bracketed below when optional. A word that matches no row
                // stays as it is.
                if (row.kind != OptionKind::Flag) word += " " + valuePlaceholder(row);
                break;
            }
        words.push_back(item.optional ? "[" + word + "]" : word);
    }
    return joined(words, " ");
}

std::string optionList(const std::vector<OptionSpec>& rows, bool withHelp) {
    constexpr std::size_t kIndent = 8;
    constexpr std::size_t kWidth = 80;
    std::string out;
    if (withHelp) out += "  -h, --help\n" + wrapped("Print this help and exit.", kIndent, kWidth);
    for (const auto& row : rows) {
        out += "  " + forms(row);
        if (row.kind != OptionKind::Flag) out += " " + valuePlaceholder(row);
        out += "\n";
        out += wrapped(row.help, kIndent, kWidth);
        // A row without limits, default or group has empty details, and wrapped then adds no line.
        out += wrapped(rowDetails(row, rows), kIndent, kWidth);
    }
    return out;
}

}  // namespace tarvex
