// Reading the results record: a line is one run or is skipped and counted,
// whatever it holds; the tail follows appends, held-back half lines,
// truncation and a replaced file.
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

TEST(RunLine, ReadsEveryPart) {
    const auto run = history::parseRunLine(kGood);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->time, "2026-12-15T23:48:40Z");
    EXPECT_EQ(run->program, "TarvexToolCLI");
    EXPECT_EQ(run->version, "1.1.2");
    EXPECT_EQ(run->argv, (std::vector<std::string>{"-O", "READ_LANE_MARGIN_CAP", "-D", "Router"}));
    EXPECT_EQ(run->run, "READ_LANE_MARGIN_CAP");
    EXPECT_EQ(run->vendorId, "0x1234");
    EXPECT_EQ(run->deviceId, "0x5678");
    ASSERT_EQ(run->results.size(), 1u);
    EXPECT_EQ(run->results[0], (std::pair<std::string, std::string>{"TimeMargining_Supported", "True"}));
    EXPECT_EQ(run->status, 0);
    EXPECT_FALSE(run->error);
}

TEST(RunLine, AFailedRunThatNeverGotFar) {
    const auto run = history::parseRunLine(
        R"({"time":"t","program":"tarvex-margin","version":"1.1.2","argv":["-x"],"run":null,)"
        R"("dut":null,"results":[],"status":2,"error":"tarvex-margin: error: unknown -x"})");
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->run);
    EXPECT_FALSE(run->vendorId);
    EXPECT_EQ(run->status, 2);
    EXPECT_EQ(run->error, "tarvex-margin: error: unknown -x");
}

TEST(RunLine, FieldsItDoesNotKnowAreLeftAlone) {
    std::string line = kGood;
    line.replace(line.find(R"("status":0)"), 10, R"("host":{"name":[1,{"a":null}],"up":true},"status":0)");
    line.replace(line.find(R"("deviceId")"), 10, R"("port":{"n":[3]},"deviceId")");
    line.replace(line.find(R"("value":"True")"), 14, R"("value":"True","unit":null)");
    const auto run = history::parseRunLine(line);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->deviceId, "0x5678");
    EXPECT_EQ(run->results.size(), 1u);
    EXPECT_EQ(run->status, 0);
}

struct BadLine {
    std::string name;
    std::string line;
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, AreNoRun) { EXPECT_FALSE(history::parseRunLine(GetParam().line)); }

std::string with(const std::string& from, const std::string& to) {
    std::string line = kGood;
    line.replace(line.find(from), from.size(), to);
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLines,
    ::testing::Values(
        BadLine{"empty_object", "{}"}, BadLine{"array", "[1,2]"}, BadLine{"number", "42"},
        BadLine{"plain_text", "Connected DUT: 5678-1234"},
        BadLine{"torn", kGood.substr(0, kGood.size() / 2)},
        BadLine{"two_objects", kGood + kGood},
        BadLine{"nul_byte", std::string("{\"time\":\"a\0b\"}", 15)},
        BadLine{"invalid_utf8", with("1.1.2", "\xff\xfe")},
        BadLine{"deep_nesting", std::string(100000, '[') + std::string(100000, ']')},
        BadLine{"time_not_text", with(R"("time":"2026-12-15T23:48:40Z")", R"("time":5)")},
        BadLine{"no_argv", with(R"("argv":["-O","READ_LANE_MARGIN_CAP","-D","Router"],)", "")},
        BadLine{"argv_not_text", with(R"(["-O","READ_LANE_MARGIN_CAP","-D","Router"])", "[1]")},
        BadLine{"status_text", with(R"("status":0)", R"("status":"0")")},
        BadLine{"status_fraction", with(R"("status":0)", R"("status":0.5)")},
        BadLine{"status_huge", with(R"("status":0)", R"("status":99999999999999999999)")},
        BadLine{"dut_text", with(R"({"vendorId":"0x1234","deviceId":"0x5678"})", R"("x")")},
        BadLine{"result_without_value", with(R"(,"value":"True")", "")},
        BadLine{"results_object", with(R"([{"key":"TimeMargining_Supported","value":"True"}])", "{}")},
        BadLine{"error_number", with(R"("error":null)", R"("error":1)")}),
    [](const auto& info) { return info.param.name; });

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
