#include "history/history_record.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace history {

namespace {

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
            if (auto run = tarvex::parseResultsLine(line))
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

}  // namespace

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
