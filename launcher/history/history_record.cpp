#include "history/history_record.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace history {

namespace {

using nlohmann::json;

// Bytes kept from the file's start to recognise it on the next read.
constexpr std::size_t kHeadBytes = 256;

std::optional<std::string> optionalText(const json& object, const char* key, bool& ok) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool text(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

void addLines(std::string_view text, bool lastIsWhole, TailUpdate& update, std::string* rest) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos && !lastIsWhole) {
            if (rest) rest->assign(text.substr(start));
            return;
        }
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

}  // namespace

std::optional<HistoryRun> parseRunLine(std::string_view line) {
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;

    HistoryRun run;
    if (!text(object, "time", run.time) || !text(object, "program", run.program)) return std::nullopt;
    text(object, "version", run.version);

    const auto argv = object.find("argv");
    if (argv == object.end() || !argv->is_array()) return std::nullopt;
    for (const json& word : *argv) {
        if (!word.is_string()) return std::nullopt;
        run.argv.push_back(word.get<std::string>());
    }

    const auto status = object.find("status");
    if (status == object.end() || !status->is_number_integer()) return std::nullopt;
    const auto code = status->get<long long>();
    if (code < -1000000 || code > 1000000) return std::nullopt;
    run.status = static_cast<int>(code);

    bool ok = true;
    run.run = optionalText(object, "run", ok);
    run.error = optionalText(object, "error", ok);
    if (const auto dut = object.find("dut"); dut != object.end() && !dut->is_null()) {
        if (!dut->is_object()) return std::nullopt;
        run.vendorId = optionalText(*dut, "vendorId", ok);
        run.deviceId = optionalText(*dut, "deviceId", ok);
    }
    if (const auto results = object.find("results"); results != object.end()) {
        if (!results->is_array()) return std::nullopt;
        for (const json& entry : *results) {
            std::string key, value;
            if (!entry.is_object() || !text(entry, "key", key) || !text(entry, "value", value))
                return std::nullopt;
            run.results.emplace_back(std::move(key), std::move(value));
        }
    }
    if (!ok) return std::nullopt;
    return run;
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
    std::ifstream file(path_, std::ios::binary);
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
        std::ifstream again(path_, std::ios::binary);
        std::string head(kHeadBytes, '\0');
        again.read(head.data(), static_cast<std::streamsize>(kHeadBytes));
        head.resize(static_cast<std::size_t>(again.gcount()));
        head_ = std::move(head);
    }
    addLines(text, false, update, &partial_);
    return update;
}

}  // namespace history
