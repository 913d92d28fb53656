// The results record: the line it builds (escaping, order, absent fields),
// the append, the record's once-only finish from any exit, and what the
// exits hand main() to record.
#include "results_record.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "exits.h"
#include "interrupt.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace tarvex {
namespace {

std::vector<std::string> linesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        // Named by the working directory and the test alone: a death test's
        // child that runs the test afresh finds the same directory.
        const auto where = std::hash<std::string>{}(fs::current_path().string());
        dir_ = fs::temp_directory_path() /
               ("tarvex_record_" + std::to_string(where) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST(ResultsLine, FieldsInOrderWithResultsAsPrinted) {
    RunRecord r;
    r.time = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
             std::chrono::minutes{6} + std::chrono::seconds{7} + std::chrono::milliseconds{890};
    r.program = "TarvexToolCLI";
    r.version = "1.1.2";
    r.argv = {"-O", "READ_SW_MARGIN_ERR"};
    r.run = "READ_SW_MARGIN_ERR";
    r.dut = {{"0x1234", "0x5678"}};
    r.results = {{"Z", "1"}, {"A", "2"}, {"Ret1_A", "3"}};
    r.status = 0;
    const std::string line = resultsLine(r);
    EXPECT_EQ(
        line,
        R"({"time":"2026-03-04T05:06:07Z","program":"TarvexToolCLI","version":"1.1.2",)"
        R"("argv":["-O","READ_SW_MARGIN_ERR"],"run":"READ_SW_MARGIN_ERR",)"
        R"("dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"Z","value":"1"},)"
        R"({"key":"A","value":"2"},{"key":"Ret1_A","value":"3"}],"status":0,"error":null})"
        "\n");
}

TEST(ResultsLine, RunNeverReachedGivesNulls) {
    RunRecord r;
    r.program = "TarvexToolCLI";
    r.status = 2;
    r.error = "\n\nTarvexToolCLI.exe: error: bad\n";
    const json j = json::parse(resultsLine(r));
    EXPECT_TRUE(j["run"].is_null());
    EXPECT_TRUE(j["dut"].is_null());
    EXPECT_EQ(j["results"], json::array());
    EXPECT_EQ(j["argv"], json::array());
    EXPECT_EQ(j["status"], 2);
    // Only the line ends around it go; the framing inside stays.
    EXPECT_EQ(j["error"], "TarvexToolCLI.exe: error: bad");
    r.error = "\n!!!!    ERROR: x\n    !!!!\n";
    EXPECT_EQ(json::parse(resultsLine(r))["error"], "!!!!    ERROR: x\n    !!!!");
    r.error = "\n\n";
    EXPECT_EQ(json::parse(resultsLine(r))["error"], "");
}

TEST(ResultsLine, AnyBytesStayOneValidJsonLine) {
    // Quotes, backslashes, control bytes, line ends, valid UTF-8, and bytes
    // that are not UTF-8 (a lone continuation byte, a cut sequence, 0xff).
    const std::string hostile = std::string("a\"b\\c\n\r\t\x01\x1f") + "\xc3\xa9" + "\x80" +
                                "\xe2\x82" + "\xff" + std::string(1, '\0') + "z";
    RunRecord r;
    r.argv = {hostile, ""};
    r.run = hostile;
    r.results = {{hostile, hostile}};
    r.error = hostile;
    const std::string line = resultsLine(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    for (unsigned char c : line.substr(0, line.size() - 1)) EXPECT_GE(c, 0x20) << line;
    const json j = json::parse(line);  // throws on invalid JSON or invalid UTF-8
    const std::string back = j["argv"][0];
    EXPECT_EQ(back.substr(0, 12), std::string("a\"b\\c\n\r\t\x01\x1f") + "\xc3\xa9");
    EXPECT_NE(back.find("\xef\xbf\xbd"), std::string::npos) << "replacement character";
    EXPECT_EQ(back.back(), 'z');
    EXPECT_EQ(j["argv"][1], "");
    EXPECT_EQ(j["results"][0]["key"], back);
}

TEST(UtcTimestamp, SecondsAndZ) {
    using namespace std::chrono;
    EXPECT_EQ(utcTimestamp(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcTimestamp(sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} +
                           milliseconds{999}),
              "2024-02-29T23:59:59Z");
}

using Append = ScratchDir;

TEST_F(Append, AddsLinesAndKeepsEarlierOnes) {
    const auto file = dir_ / "runs.jsonl";
    { std::ofstream(file, std::ios::binary) << "earlier\n"; }
    EXPECT_EQ(appendLine(file.string(), "{\"a\":1}\n"), "");
    EXPECT_EQ(appendLine(file.string(), "{\"a\":2}\n"), "");
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"earlier", "{\"a\":1}", "{\"a\":2}"}));
}

TEST_F(Append, RefusalsGiveTheReason) {
#ifdef _WIN32
    EXPECT_NE(appendLine((dir_ / "missing" / "runs.jsonl").string(), "x\n"), "");
    EXPECT_NE(appendLine(dir_.string(), "x\n"), "");
#else
    EXPECT_EQ(appendLine((dir_ / "missing" / "runs.jsonl").string(), "x\n"),
              "No such file or directory");
    EXPECT_EQ(appendLine(dir_.string(), "x\n"), "Is a directory");
    // A FIFO nobody reads refuses at once rather than hold the run's end.
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(appendLine(fifo.string(), "x\n"), "No such device or address");
#endif
}

// The record itself: one per run, made by the program's main().
using Record = ScratchDir;

TEST_F(Record, WithoutAPathNothingIsWritten) {
    ResultsRecord rec("TarvexToolCLI", "1.1.2", {"-V"}, std::nullopt);
    rec.setRun("X");
    rec.addResult("k", "v");
    rec.finish(0, std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Record, WritesOnceWithTheFirstFinish) {
    const auto file = dir_ / "runs.jsonl";
    ResultsRecord rec("TarvexToolCLI", engineVersion(), {"-O", "RUN_HW_LANE_MARGINING"},
                      file.string());
    rec.setRun("RUN_HW_LANE_MARGINING");
    rec.setDut("0x1234", "0x5678");
    rec.addResult("a", "1");
    rec.addResult("b", "2");
    rec.finish(1, "\nERROR: first\n");
    rec.finish(0, std::nullopt);
    rec.addResult("late", "x");
    rec.finish(1, "later");
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    const json j = json::parse(lines[0]);
    EXPECT_EQ(j["version"], "1.1.2");
    EXPECT_EQ(j["argv"], json::parse(R"(["-O","RUN_HW_LANE_MARGINING"])"));
    EXPECT_EQ(j["dut"], json::parse(R"({"vendorId":"0x1234","deviceId":"0x5678"})"));
    EXPECT_EQ(j["results"], json::parse(R"([{"key":"a","value":"1"},{"key":"b","value":"2"}])"));
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"], "ERROR: first");
}

TEST_F(Record, FinishFromTwoThreadsWritesOneLine) {
    // The main thread ending normally while the receive thread's last resort
    // ends the process: one line, whoever comes first.
    const auto file = dir_ / "runs.jsonl";
    for (int round = 0; round < 20; ++round) {
        ResultsRecord rec("TarvexToolCLI", "1.1.2", {}, file.string());
        std::thread other([&] { rec.finish(1, "from the receive thread"); });
        rec.addResult("k", "v");
        rec.finish(0, std::nullopt);
        other.join();
    }
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 20u);
    for (const auto& l : lines) EXPECT_TRUE(json::accept(l)) << l;
}

// The exits carry what main() records: their status and message.
TEST(Exits, EndRunCarriesTheStatusAndTheMessageItWrote) {
    std::ostringstream out, err;
    out << "pending";
    try {
        endRun(out, err, "\nERROR: no adapter\n", 1);
        ADD_FAILURE() << "endRun returned";
    } catch (const EngineExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message, "\nERROR: no adapter\n");
    }
    EXPECT_EQ(err.str(), "\nERROR: no adapter\n");
}

// An exit that takes the run's end in hand names its cause; a later one
// (a failure during its clean-up) does not replace it.
TEST(Exits, TheFirstExitsCauseStays) {
    Interruption::resetForTests();
    EXPECT_FALSE(Interruption::endingCause());
    Interruption::takeUp("\nERROR: first\n");
    Interruption::takeUp("\nERROR: during the reset\n");
    EXPECT_EQ(Interruption::endingCause(), "\nERROR: first\n");
    Interruption::resetForTests();
    EXPECT_FALSE(Interruption::endingCause());
}

// main()'s record, held for the two exits that end the process from
// another thread.
void holdRxBer(const fs::path& file) {
    Interruption::resetForTests();
    auto record = std::make_shared<ResultsRecord>("TarvexToolCLI", "1.1.2",
                                                  std::vector<std::string>{"-Tt", "RXBER"},
                                                  file.string());
    record->setRun("RXBER");
    holdRecordForProcessEnd(std::move(record));
}

// The two exits that end the process from another thread write the line
// themselves, with their message, before the process goes. One death test
// per test: where the child runs the test afresh, it starts from SetUp.
json onlyLine(const fs::path& file) {
    const auto lines = linesOf(file);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : json::parse(lines[0]);
}

TEST_F(Record, ReceiveThreadLastResortWritesTheLine) {
    const auto file = dir_ / "runs.jsonl";
    const auto lastResort = [&] {
        holdRxBer(file);
        std::ostringstream out, err;
        endProcessNow(out, err, "\nERROR - FTDI Read Failed - gone\n", 1);
    };
    EXPECT_EXIT(lastResort(), testing::ExitedWithCode(1), "");
    const json j = onlyLine(file);
    EXPECT_EQ(j["run"], "RXBER");
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"], "ERROR - FTDI Read Failed - gone");
}

TEST_F(Record, SignalWhileEndingWritesTheLine) {
    const auto file = dir_ / "runs.jsonl";
    // Not installed: a signal ends the process at once, as one during an exit does.
    const auto signalWhileEnding = [&] {
        holdRxBer(file);
        Interruption::deliver(SIGTERM);
    };
    EXPECT_EXIT(signalWhileEnding(), testing::ExitedWithCode(1),
                "SIGTERM while the run was ending");
    const json j = onlyLine(file);
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"],
              "ERROR: SIGTERM while the run was ending: ending at once, the fixture is left as it "
              "is.");
}

// Ended from another thread while the driver's error exit runs (waiting for
// the operator, resetting the fixture): the line names the exit's cause.
TEST_F(Record, EndedDuringAnErrorExitRecordsItsCause) {
    const auto file = dir_ / "runs.jsonl";
    const auto duringTheExit = [&] {
        holdRxBer(file);
        Interruption::takeUp("\nERROR: Tested Lane not equal to locked lane\n");
        Interruption::deliver(SIGINT);
    };
    EXPECT_EXIT(duringTheExit(), testing::ExitedWithCode(1), "SIGINT while the run was ending");
    EXPECT_EQ(onlyLine(file)["error"], "ERROR: Tested Lane not equal to locked lane");
}

TEST_F(Record, UnwritableFileWarnsOnStandardError) {
    const auto path = (dir_ / "missing" / "runs.jsonl").string();
    ResultsRecord rec("TarvexToolCLI", "1.1.2", {}, path);
    testing::internal::CaptureStderr();
    rec.finish(3, std::nullopt);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.rfind("WARNING: results record not written: " + path + ": ", 0), 0u)
        << warning;
#ifndef _WIN32
    EXPECT_EQ(warning,
              "WARNING: results record not written: " + path + ": No such file or directory\n");
#endif
}

}  // namespace
}  // namespace tarvex
