#include "history/history_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace history {

namespace {

using nlohmann::json;

// Bytes kept from the file's start to recognise it on the next read.
constexpr std::size_t kHeadBytes = 256;

// Lines of `text`, the last one whole even without its end.
void parseWholeLines(std::string_view text, TailUpdate& update) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are nobody's run and nobody's damage.
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            if (auto run = parseRunLine(line))
                update.runs.push_back(std::move(*run));
            else
                ++update.skipped;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// A long text (a whole record opened) is cut at line ends into one piece a
// core, parsed side by side and joined in file order.
void parseLines(std::string_view text, TailUpdate& update) {
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (workers == 1 || text.size() < (std::size_t{1} << 20)) {
        parseWholeLines(text, update);
        return;
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= workers && start < text.size(); ++i) {
        std::size_t end = i == workers ? text.size() : text.find('\n', text.size() * i / workers);
        end = end == std::string_view::npos ? text.size() : std::max(end + 1, start);
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    std::vector<std::future<TailUpdate>> parts;
    for (std::string_view piece : pieces)
        parts.push_back(std::async(std::launch::async, [piece] {
            TailUpdate part;
            parseWholeLines(piece, part);
            return part;
        }));
    for (auto& future : parts) {
        TailUpdate part = future.get();
        update.skipped += part.skipped;
        update.runs.insert(update.runs.end(), std::make_move_iterator(part.runs.begin()),
                           std::make_move_iterator(part.runs.end()));
    }
}

// The whole lines of `text`; a last line without its end goes to `rest`
// unless the text is known whole.
void addLines(std::string_view text, bool lastIsWhole, TailUpdate& update, std::string* rest) {
    if (!lastIsWhole) {
        const std::size_t lastEnd = text.rfind('\n');
        const std::size_t cut = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
        if (rest) rest->assign(text.substr(cut));
        text = text.substr(0, cut);
    }
    parseLines(text, update);
}

// The path is UTF-8 (as the window holds it); on Windows a narrow path
// would be read in the ANSI code page.
std::filesystem::path fromUtf8(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Builds the run straight from the parser's events: no document tree, so a
// long record opens several times faster. Anything of another shape ends
// the parse (false), which makes the line no run.
class RunReader : public nlohmann::json_sax<json> {
public:
    HistoryRun run;

    bool whole() const { return seen_ == kRequired; }

    bool null() override {
        if (skipping()) return true;
        switch (place_) {
            case Place::Root:
                return field_ == "run" || field_ == "error" || field_ == "dut" || field_ == "version" ||
                       !known(field_);
            case Place::Dut:
                return true;
            case Place::Result:
                return field_ != "key" && field_ != "value";
            default:
                return false;
        }
    }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    bool number_unsigned(number_unsigned_t value) override {
        return value > 1000000 ? scalar() && field_ != "status" : integer(static_cast<long long>(value));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar() && !is(Place::Root, "status"); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override {
        if (skipping()) return true;
        switch (place_) {
            case Place::Root:
                if (field_ == "time") return take(run.time, value, 1);
                if (field_ == "program") return take(run.program, value, 2);
                if (field_ == "version") return run.version = std::move(value), true;
                if (field_ == "run") return run.run = std::move(value), true;
                if (field_ == "error") return run.error = std::move(value), true;
                return !known(field_);
            case Place::Argv:
                run.argv.push_back(std::move(value));
                return true;
            case Place::Dut:
                if (field_ == "vendorId") run.vendorId = std::move(value);
                if (field_ == "deviceId") run.deviceId = std::move(value);
                return true;
            case Place::Result:
                if (field_ == "key") entry_.first = std::move(value), entryParts_ |= 1;
                if (field_ == "value") entry_.second = std::move(value), entryParts_ |= 2;
                return true;
            default:
                return false;
        }
    }

    bool start_object(std::size_t) override {
        if (skipping()) return ++skip_, true;
        switch (place_) {
            case Place::Outside:
                place_ = Place::Root;
                return true;
            case Place::Root:
                if (field_ == "dut") return place_ = Place::Dut, true;
                if (known(field_)) return false;
                return ++skip_, true;
            case Place::Results:
                place_ = Place::Result;
                entryParts_ = 0;
                return true;
            case Place::Dut:
            case Place::Result:
                return ++skip_, true;  // another program's addition
            default:
                return false;
        }
    }
    bool end_object() override {
        if (skipping()) return --skip_, true;
        switch (place_) {
            case Place::Root:
                place_ = Place::Done;
                return true;
            case Place::Dut:
                place_ = Place::Root;
                return true;
            case Place::Result:
                if (entryParts_ != 3) return false;
                run.results.push_back(std::move(entry_));
                place_ = Place::Results;
                return true;
            default:
                return false;
        }
    }
    bool start_array(std::size_t) override {
        if (skipping()) return ++skip_, true;
        if (place_ == Place::Root && field_ == "argv") return place_ = Place::Argv, seen_ |= 4, true;
        if (place_ == Place::Root && field_ == "results") return place_ = Place::Results, true;
        if (place_ == Place::Root && !known(field_)) return ++skip_, true;
        if (place_ == Place::Dut || place_ == Place::Result) return ++skip_, true;
        return false;
    }
    bool end_array() override {
        if (skipping()) return --skip_, true;
        if (place_ != Place::Argv && place_ != Place::Results) return false;
        place_ = Place::Root;
        return true;
    }
    bool key(string_t& name) override {
        if (!skipping()) field_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Place { Outside, Root, Argv, Dut, Results, Result, Done };
    static constexpr unsigned kRequired = 1 | 2 | 4 | 8;  // time, program, argv, status

    static bool known(const std::string& field) {
        for (const char* name : {"time", "program", "version", "argv", "run", "dut", "results", "status", "error"})
            if (field == name) return true;
        return false;
    }
    bool skipping() const { return skip_ > 0; }
    bool is(Place place, const char* field) const { return place_ == place && field_ == field; }
    bool take(std::string& into, std::string& value, unsigned bit) {
        into = std::move(value);
        seen_ |= bit;
        return true;
    }
    // A number or a flag: only where another program's fields are skipped.
    bool scalar() const {
        if (skipping()) return true;
        return (place_ == Place::Root && !known(field_)) || place_ == Place::Dut || place_ == Place::Result;
    }
    bool integer(long long value) {
        if (skipping() || !is(Place::Root, "status")) return scalar();
        if (value < -1000000 || value > 1000000) return false;
        run.status = static_cast<int>(value);
        seen_ |= 8;
        return true;
    }

    Place place_ = Place::Outside;
    std::string field_;
    int skip_ = 0;
    unsigned seen_ = 0;
    std::pair<std::string, std::string> entry_;
    unsigned entryParts_ = 0;
};

}  // namespace

std::optional<HistoryRun> parseRunLine(std::string_view line) {
    RunReader reader;
    if (!json::sax_parse(line.begin(), line.end(), &reader) || !reader.whole()) return std::nullopt;
    return std::move(reader.run);
}

TailUpdate parseRecordText(std::string_view text) {
    TailUpdate update;
    addLines(text, true, update, nullptr);
    return update;
}

RecordTail::RecordTail(std::string path) : path_(std::move(path)) {}

bool RecordTail::sameFile(std::istream& file) {
    std::string head(head_.size(), '\0');
    file.seekg(0);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    return file.gcount() == static_cast<std::streamsize>(head.size()) && head == head_;
}

TailUpdate RecordTail::read() {
    TailUpdate update;
    std::ifstream file(fromUtf8(path_), std::ios::binary);
    auto forget = [&] {
        update.restarted = offset_ > 0;
        offset_ = 0;
        head_.clear();
        partial_.clear();
    };
    if (!file) {
        forget();
        return update;
    }
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(file.tellg());
    if (size < offset_ || !sameFile(file)) forget();
    file.clear();
    if (size == offset_) return update;

    std::string text = std::move(partial_);
    partial_.clear();
    const std::size_t held = text.size();
    text.resize(held + static_cast<std::size_t>(size - offset_));
    file.seekg(static_cast<std::streamoff>(offset_));
    file.read(text.data() + held, static_cast<std::streamsize>(size - offset_));
    text.resize(held + static_cast<std::size_t>(file.gcount()));
    offset_ += static_cast<std::uint64_t>(file.gcount());

    if (head_.size() < kHeadBytes) {
        // The head grows with the file until it is whole.
        std::ifstream again(fromUtf8(path_), std::ios::binary);
        std::string head(kHeadBytes, '\0');
        again.read(head.data(), static_cast<std::streamsize>(kHeadBytes));
        head.resize(static_cast<std::size_t>(again.gcount()));
        head_ = std::move(head);
    }
    addLines(text, false, update, &partial_);
    return update;
}

}  // namespace history
