// Reading the results record: a line is one run or is skipped and counted,
// whatever it holds (the line's own reader is the record's, tested with it);
// the tail follows appends, held-back half lines, truncation and a replaced
// file.
#include "history/history_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

const std::string kGood =
    R"({"time":"2026-12-15T23:48:40Z","program":"TarvexToolCLI","version":"1.1.2",)"
    R"("argv":["-O","READ_LANE_MARGIN_CAP","-D","Router"],"run":"READ_LANE_MARGIN_CAP",)"
    R"("dut":{"vendorId":"0x1234","deviceId":"0x5678"},)"
    R"("results":[{"key":"TimeMargining_Supported","value":"True"}],"status":0,"error":null})";

std::string with(const std::string& from, const std::string& to) {
    std::string line = kGood;
    line.replace(line.find(from), from.size(), to);
    return line;
}

std::filesystem::path scratchFile(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / "tarvex_history_tests";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

void append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string withArgument(const std::string& word) { return with("\"Router\"]", "\"" + word + "\"]"); }

TEST(RecordTail, ReadsOnlyWhatWasAppended) {
    const auto path = scratchFile("appended.jsonl");
    history::RecordTail tail(path.string());
    EXPECT_TRUE(tail.read().runs.empty());  // no file yet

    append(path, withArgument("one") + "\nnot json\n\n" + withArgument("two") + "\n");
    auto update = tail.read();
    EXPECT_FALSE(update.restarted);
    ASSERT_EQ(update.runs.size(), 2u);
    EXPECT_EQ(update.runs[1].argv.back(), "two");
    EXPECT_EQ(update.skipped, 1u);

    EXPECT_TRUE(tail.read().runs.empty());
    append(path, withArgument("three") + "\n");
    update = tail.read();
    ASSERT_EQ(update.runs.size(), 1u);
    EXPECT_EQ(update.runs[0].argv.back(), "three");
    EXPECT_EQ(update.skipped, 0u);
}

TEST(RecordTail, HoldsAHalfLineUntilItsEnd) {
    const auto path = scratchFile("half.jsonl");
    history::RecordTail tail(path.string());
    const std::string line = withArgument("whole") + "\n";
    append(path, line.substr(0, 40));
    auto update = tail.read();
    EXPECT_TRUE(update.runs.empty());
    EXPECT_EQ(update.skipped, 0u);
    append(path, line.substr(40));
    update = tail.read();
    ASSERT_EQ(update.runs.size(), 1u);
    EXPECT_EQ(update.runs[0].argv.back(), "whole");
}

TEST(RecordTail, StartsOverOnATruncatedOrReplacedFile) {
    const auto path = scratchFile("rotated.jsonl");
    history::RecordTail tail(path.string());
    append(path, withArgument("old1") + "\n" + withArgument("old2") + "\n");
    ASSERT_EQ(tail.read().runs.size(), 2u);

    // Truncated and one run written again: shorter than what was read.
    std::filesystem::resize_file(path, 0);
    append(path, withArgument("new1") + "\n");
    auto update = tail.read();
    EXPECT_TRUE(update.restarted);
    ASSERT_EQ(update.runs.size(), 1u);
    EXPECT_EQ(update.runs[0].argv.back(), "new1");

    // Replaced by a longer file with other first bytes (rotated).
    const auto other = scratchFile("rotated.jsonl.new");
    append(other, withArgument("rot1") + "\n" + withArgument("rot2") + "\n" + withArgument("rot3") + "\n");
    std::filesystem::rename(other, path);
    update = tail.read();
    EXPECT_TRUE(update.restarted);
    ASSERT_EQ(update.runs.size(), 3u);
    EXPECT_EQ(update.runs[0].argv.back(), "rot1");

    // Removed: an empty record.
    std::filesystem::remove(path);
    update = tail.read();
    EXPECT_TRUE(update.restarted);
    EXPECT_TRUE(update.runs.empty());
}

TEST(RecordText, CountsALastLineWithoutItsEnd) {
    const auto update = history::parseRecordText(kGood + "\r\n" + kGood + "\n{\"time\"");
    EXPECT_EQ(update.runs.size(), 2u);
    EXPECT_EQ(update.skipped, 1u);
}

// A whole record long enough to be parsed in pieces comes back in file
// order, every line counted once, wherever the pieces are cut.
TEST(RecordText, LongTextKeepsOrderAndCounts) {
    std::string text;
    std::size_t junk = 0;
    for (int i = 0; i < 6000; ++i) {
        if (i % 97 == 0) {
            text += "not a run " + std::to_string(i) + "\n";
            ++junk;
        }
        text += withArgument(std::to_string(i)) + "\n";
    }
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    const auto update = history::parseRecordText(text);
    EXPECT_EQ(update.skipped, junk);
    ASSERT_EQ(update.runs.size(), 6000u);
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(update.runs[i].argv.back(), std::to_string(i));
}

}  // namespace
