#include "docgen.h"

#include <cctype>
#include <stdexcept>

namespace tarvex::docgen {

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& between) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : between) + item;
    return out;
}

std::string bold(const std::string& text) { return "\\fB" + roffEscape(text) + "\\fR"; }

void writeEntries(std::string& out, const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        if (e.example) {
            out += ".PP\n.RS 4\n.EX\n";
            std::size_t start = 0;
            while (start <= e.text.size()) {
                const std::size_t end = e.text.find('\n', start);
                out += roffEscape(e.text.substr(start, end - start)) + "\n";
                if (end == std::string::npos) break;
                start = end + 1;
            }
            out += ".EE\n.RE\n";
        } else if (!e.term.empty()) {
            out += ".TP\n" + bold(e.term) + "\n" + roffEscape(e.text) + "\n";
        } else {
            out += ".PP\n" + roffEscape(e.text) + "\n";
        }
    }
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string functionName(const std::string& program) {
    std::string out = "_";
    for (const char c : program) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// One word of a compgen -W list, inside single quotes.
std::string completionWord(const std::string& word) {
    for (const char c : word)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '\\' ||
            c == '$' || c == '`')
            throw std::invalid_argument("cannot offer \"" + word + "\" as a completion word");
    return word;
}

std::string forms(const OptionSpec& row, const std::string& between) {
    std::vector<std::string> f;
    if (!row.shortForm.empty()) f.push_back(row.shortForm);
    if (!row.longForm.empty()) f.push_back(row.longForm);
    return joined(f, between);
}

}  // namespace

std::string roffEscape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // A list run together with commas ("TX,RXBER,...") may break after each.
        if (c == ',' && i + 1 < text.size() && text[i + 1] != ' ') out += "\\:";
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string manPage(const ProgramDoc& doc, const std::string& date, const std::string& version) {
    std::string out;
    out += ".\\\" Written from the program's option rows by tarvex-docgen; do not edit.\n";
    out += ".TH \"" + upper(doc.name) + "\" \"1\" \"" + date + "\" \"tarvex-tool " + version +
           "\" \"User Commands\"\n";
    // Option names and identifiers are neither hyphenated nor stretched.
    out += ".nh\n.ad l\n";
    out += ".SH NAME\n" + roffEscape(doc.name) + " \\- " + roffEscape(doc.summary) + "\n";
    out += ".SH SYNOPSIS\n";
    for (std::size_t i = 0; i < doc.synopsis.size(); ++i) {
        if (i > 0) out += ".br\n";
        out += bold(doc.name) + " " + roffEscape(doc.synopsis[i]) + "\n";
    }
    out += ".SH DESCRIPTION\n";
    writeEntries(out, doc.description);
    out += ".SH OPTIONS\n";
    if (doc.helpOption) out += ".TP\n" + bold("-h") + ", " + bold("--help") + "\nPrint the help and exit.\n";
    for (const auto& row : doc.rows) {
        std::vector<std::string> f;
        if (!row.shortForm.empty()) f.push_back(bold(row.shortForm));
        if (!row.longForm.empty()) f.push_back(bold(row.longForm));
        out += ".TP\n" + joined(f, ", ");
        if (row.kind != OptionKind::Flag)
            out += " \\fI" + roffEscape(valuePlaceholder(row)) + "\\fR";
        out += "\n" + roffEscape(row.help) + "\n";
        const std::string more = rowDetails(row, doc.rows);
        if (!more.empty()) out += ".br\n" + roffEscape(more) + "\n";
    }
    writeEntries(out, doc.optionNotes);
    for (const auto& section : doc.sections) {
        out += ".SH " + roffEscape(section.title) + "\n";
        writeEntries(out, section.entries);
    }
    if (!doc.seeAlso.empty()) {
        out += ".SH SEE ALSO\n";
        for (std::size_t i = 0; i < doc.seeAlso.size(); ++i) {
            const std::string& ref = doc.seeAlso[i];
            const auto paren = ref.find('(');
            out += ".BR " + roffEscape(ref.substr(0, paren)) + " " + ref.substr(paren) +
                   (i + 1 < doc.seeAlso.size() ? "," : "") + "\n";
        }
    }
    return out;
}

std::string bashCompletion(const ProgramDoc& doc) {
    std::string out;
    out += "# bash completion for " + doc.name + "                -*- shell-script -*-\n";
    out += "# Written from the program's option rows by tarvex-docgen; do not edit.\n\n";
    const std::string fn = functionName(doc.name);
    out += fn + "() {\n";
    out += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\"\n";
    out += "    if ((COMP_CWORD > 0)); then prev=\"${COMP_WORDS[COMP_CWORD - 1]}\"; fi\n";
    out += "    COMPREPLY=()\n";
    out += "    case \"$prev\" in\n";
    std::vector<std::string> words;
    if (doc.helpOption) words = {"-h", "--help"};
    std::vector<OptionSpec> rows = doc.rows;
    rows.insert(rows.end(), doc.completionRows.begin(), doc.completionRows.end());
    for (const auto& row : rows) {
        if (!row.shortForm.empty()) words.push_back(completionWord(row.shortForm));
        if (!row.longForm.empty()) words.push_back(completionWord(row.longForm));
        std::string reply;
        switch (valueKind(row)) {
            case ValueKind::None: continue;
            case ValueKind::Choice: {
                std::vector<std::string> choices;
                for (const auto& c : row.choices) choices.push_back(completionWord(c));
                reply = "mapfile -t COMPREPLY < <(compgen -W '" + joined(choices, " ") +
                        "' -- \"$cur\")";
                break;
            }
            case ValueKind::File:
                reply = "compopt -o filenames 2>/dev/null\n"
                        "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
                break;
            case ValueKind::Directory:
                reply = "compopt -o filenames 2>/dev/null\n"
                        "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
                break;
            case ValueKind::Number:
                // A small range is offered whole; a large one is typed.
                if (row.min && row.max && *row.max - *row.min < 64) {
                    std::vector<std::string> numbers;
                    for (int n = *row.min; n <= *row.max; ++n) numbers.push_back(std::to_string(n));
                    reply = "mapfile -t COMPREPLY < <(compgen -W '" + joined(numbers, " ") +
                            "' -- \"$cur\")";
                }
                break;
            case ValueKind::Other: break;
        }
        out += "        " + forms(row, " | ") + ")\n";
        if (!reply.empty()) out += "            " + reply + "\n";
        out += "            return 0\n            ;;\n";
    }
    out += "    esac\n";
    if (!doc.commands.empty()) {
        std::vector<std::string> commands;
        for (const auto& c : doc.commands) commands.push_back(completionWord(c));
        out += "    local word command=\"\"\n";
        out += "    for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n";
        out += "        case \"$word\" in " + joined(commands, " | ") +
               ") command=$word; break ;; esac\n";
        out += "    done\n";
        out += "    if [[ \"$cur\" != -* ]]; then\n";
        out += "        if [[ -z \"$command\" ]]; then\n";
        out += "            mapfile -t COMPREPLY < <(compgen -W '" + joined(commands, " ") +
               "' -- \"$cur\")\n";
        out += "        else\n";
        out += "            compopt -o filenames 2>/dev/null\n";
        out += "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
        out += "        fi\n";
        out += "        return 0\n    fi\n";
    }
    if (!doc.argumentGlob.empty()) {
        out += "    if [[ \"$cur\" != -* ]]; then\n";
        out += "        compopt -o filenames 2>/dev/null\n";
        out += "        mapfile -t COMPREPLY < <(compgen -f -X '!" + completionWord(doc.argumentGlob) +
               "' -- \"$cur\"; compgen -d -- \"$cur\")\n";
        out += "        return 0\n    fi\n";
    }
    out += "    mapfile -t COMPREPLY < <(compgen -W '" + joined(words, " ") + "' -- \"$cur\")\n";
    out += "}\n";
    out += "complete -F " + fn + " " + doc.name + "\n";
    return out;
}

}  // namespace tarvex::docgen
