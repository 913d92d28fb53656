// The results record: the line it builds (escaping, order, absent fields),
// the line read back (a run, or no run whatever it holds), the append, the
// record's once-only finish from any exit, and what the exits hand main() to
// record, their failure class included.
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

// Binary mode keeps a '\r' visible on Windows too. A file that cannot be opened gives an empty
// list, and a last line without its line end still counts as a line.
std::vector<std::string> linesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// An empty directory for each test, under the system's temporary one. The Append and Record suites
// are aliases of this class, so a change here reaches both.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        // Named by the working directory and the test alone: a death test's
        // child that runs the test afresh finds the same directory.
        const auto where = std::hash<std::string>{}(fs::current_path().string());
        dir_ = fs::temp_directory_path() /
               ("tarvex_record_" + std::to_string(where) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an ended run left behind, since the name is the same each time. A death
        // test's child that comes through here again also starts empty, before it writes the line
        // its parent will read.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights come back first so that the removal can get into the directory. Both calls
        // take an error code, so a failed clean-up neither throws nor fails the test.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST(ResultsLine, FieldsInOrderWithResultsAsPrinted) {
    RunRecord r;
    r.time = "2026-03-04T05:06:07Z";
    r.program = "TarvexToolCLI";
    r.version = "1.1.2";
    r.argv = {"-O", "READ_SW_MARGIN_ERR"};
    r.run = "READ_SW_MARGIN_ERR";
    r.vendorId = "0x1234";
    r.deviceId = "0x5678";
    // The keys are deliberately not in alphabetical order: a writer that sorted them would put "A"
    // before "Z" and fail the comparison below.
    r.results = {{"Z", "1"}, {"A", "2"}, {"Ret1_A", "3"}};
    r.status = 0;
    const std::string line = resultsLine(r);
    EXPECT_EQ(
        line,
        R"({"time":"2026-03-04T05:06:07Z","program":"TarvexToolCLI","version":"1.1.2",)"
        R"("argv":["-O","READ_SW_MARGIN_ERR"],"run":"READ_SW_MARGIN_ERR",)"
        R"("dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"Z","value":"1"},)"
        R"({"key":"A","value":"2"},{"key":"Ret1_A","value":"3"}],"status":0,"error":null,)"
        R"("failure":null})"
        "\n");
    // A failure's class follows its message, last.
    r.status = 1;
    r.error = "\nERROR - FTDI Read Failed - gone\n";
    r.failure = Failure::Transport;
    const std::string failed = resultsLine(r);
    // Compares from "status" to the end of the line only, which pins the order status, error,
    // failure and shows the line ends around the message removed.
    EXPECT_EQ(failed.substr(failed.find(R"("status")")),
              R"("status":1,"error":"ERROR - FTDI Read Failed - gone","failure":"transport"})"
              "\n");
}

TEST(ResultsLine, RunNeverReachedGivesNulls) {
    // Run, device ids and failure are left unset here. Each must still appear in the line as null,
    // and the two lists as empty lists, so a reader finds the same fields whether or not the run
    // got anywhere.
    RunRecord r;
    r.program = "TarvexToolCLI";
    r.status = 2;
    r.error = "\n\nTarvexToolCLI.exe: error: bad\n";
    const json j = json::parse(resultsLine(r));
    EXPECT_TRUE(j["run"].is_null());
    EXPECT_TRUE(j["dut"].is_null());
    EXPECT_TRUE(j["failure"].is_null());
    EXPECT_EQ(j["results"], json::array());
    EXPECT_EQ(j["argv"], json::array());
    EXPECT_EQ(j["status"], 2);
    // Only the line ends around it go; the framing inside stays.
    EXPECT_EQ(j["error"], "TarvexToolCLI.exe: error: bad");
    r.error = "\n!!!!    ERROR: x\n    !!!!\n";
    EXPECT_EQ(json::parse(resultsLine(r))["error"], "!!!!    ERROR: x\n    !!!!");
    // A message of nothing but line ends becomes an empty text, not null: null is kept for a run
    // that had no error at all.
    r.error = "\n\n";
    EXPECT_EQ(json::parse(resultsLine(r))["error"], "");
}

// The text is joined from pieces because a hex escape takes in every hex digit that follows it,
// and because a NUL inside a literal would end the string there.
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
    // The first line end must also be the last byte. One left unescaped inside a field would split
    // the record in two for whoever reads the file line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    // The loop variable is unsigned so that bytes of 0x80 and above, as in the UTF-8 letters, do
    // not turn negative and fail the comparison where char is signed.
    for (unsigned char c : line.substr(0, line.size() - 1)) EXPECT_GE(c, 0x20) << line;
    const json j = json::parse(line);  // throws on invalid JSON or invalid UTF-8
    const std::string back = j["argv"][0];
    // The first 12 bytes are all valid and must come back unchanged: five printable ones, five
    // control bytes and the two of the UTF-8 letter. Replacement may begin only after them.
    EXPECT_EQ(back.substr(0, 12), std::string("a\"b\\c\n\r\t\x01\x1f") + "\xc3\xa9");
    EXPECT_NE(back.find("\xef\xbf\xbd"), std::string::npos) << "replacement character";
    // The 'z' stands behind the NUL, so finding it last shows that the NUL did not cut the text
    // short.
    EXPECT_EQ(back.back(), 'z');
    EXPECT_EQ(j["argv"][1], "");
    // Arguments and result keys must replace bad bytes in the same way, or the same text would
    // differ between two fields of one line.
    EXPECT_EQ(j["results"][0]["key"], back);
}

// ---- the line read back ------------------------------------------------------

const std::string kGood =
    R"({"time":"2026-12-15T23:48:40Z","program":"TarvexToolCLI","version":"1.1.2",)"
    R"("argv":["-O","READ_LANE_MARGIN_CAP","-D","Router"],"run":"READ_LANE_MARGIN_CAP",)"
    R"("dut":{"vendorId":"0x1234","deviceId":"0x5678"},)"
    R"("results":[{"key":"TimeMargining_Supported","value":"True"}],"status":0,"error":null,)"
    R"("failure":null})";

// Gives kGood with the first `from` replaced. A `from` that does not occur makes find() return
// npos and replace() throw, so a mistyped row fails loudly instead of testing the unchanged line.
std::string with(const std::string& from, const std::string& to) {
    std::string line = kGood;
    line.replace(line.find(from), from.size(), to);
    return line;
}

TEST(ResultsLineRead, ReadsEveryPart) {
    const auto run = parseResultsLine(kGood);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->time, "2026-12-15T23:48:40Z");
    EXPECT_EQ(run->program, "TarvexToolCLI");
    EXPECT_EQ(run->version, "1.1.2");
    EXPECT_EQ(run->argv, (std::vector<std::string>{"-O", "READ_LANE_MARGIN_CAP", "-D", "Router"}));
    EXPECT_EQ(run->run, "READ_LANE_MARGIN_CAP");
    EXPECT_EQ(run->vendorId, "0x1234");
    EXPECT_EQ(run->deviceId, "0x5678");
    ASSERT_EQ(run->results.size(), 1u);
    EXPECT_EQ(run->results[0],
              (std::pair<std::string, std::string>{"TimeMargining_Supported", "True"}));
    EXPECT_EQ(run->status, 0);
    // A JSON null comes back as an absent optional, not as an empty text; the writer's side makes
    // the same distinction.
    EXPECT_FALSE(run->error);
    EXPECT_FALSE(run->failure);
}

// What the writer writes, the reader gives back whole, whatever the class.
TEST(ResultsLineRead, GivesBackWhatWasWritten) {
    for (const Failure f : {Failure::Transport, Failure::Fixture, Failure::Dut, Failure::Operator,
                            Failure::Input, Failure::Interrupted}) {
        RunRecord r;
        r.time = "2026-03-04T05:06:07Z";
        r.program = "tarvex-margin";
        r.version = "1.1.2";
        r.argv = {"-L", "0", "--json", "scan \"1\".json"};
        r.run = "MARGIN_SCAN";
        r.vendorId = "0x1234";
        r.deviceId = "0x5678";
        // The pair of empty texts must survive as well: an empty key or value is still a result
        // and may not be dropped on either side.
        r.results = {{"Router Lane0 voltage low", "64.125mV (18 steps)"}, {"", ""}};
        r.status = 1;
        // Has line ends inside but none around it. The writer strips the outer ones, so a message
        // that began with "\n" would come back shorter and the comparison of whole records would
        // fail.
        r.error = "ERROR: x\n    !!!!";
        r.failure = f;
        const auto back = parseResultsLine(resultsLine(r));
        ASSERT_TRUE(back) << failureName(f);
        EXPECT_EQ(*back, r) << failureName(f);
    }
}

TEST(ResultsLineRead, ClassesByTheirWordsOnly) {
    for (const Failure f : {Failure::Transport, Failure::Fixture, Failure::Dut, Failure::Operator,
                            Failure::Input, Failure::Interrupted})
        EXPECT_EQ(failureNamed(failureName(f)), f);
    // Pins one word itself. The loop above would also pass if both functions agreed on different
    // words, which would leave files already written without their class.
    EXPECT_EQ(failureName(Failure::Dut), "dut");
    // The match is exact, capitals included. A word that is not known gives no class rather than a
    // nearest guess.
    EXPECT_FALSE(failureNamed("Transport"));
    EXPECT_FALSE(failureNamed(""));
}

// Lines written before the class existed, and classes a later build adds,
// still read as runs, without a class.
TEST(ResultsLineRead, WithoutAKnownClassStillARun) {
    const std::string old = with(R"(,"failure":null)", "");
    ASSERT_NE(old, kGood);
    for (const std::string& line :
         {old, with(R"("failure":null)", R"("failure":"cosmic")"),
          with(R"("status":0,"error":null,"failure":null)",
               R"("status":1,"error":"ERROR - FTDI Read Failed","failure":"transport")")}) {
        const auto run = parseResultsLine(line);
        ASSERT_TRUE(run) << line;
        // kGood does not contain the word "transport", so only the third row expects a class. The
        // line without the field and the one with "cosmic" must both give an absent one.
        EXPECT_EQ(run->failure, line.find("transport") != std::string::npos
                                    ? std::optional<Failure>(Failure::Transport)
                                    : std::nullopt)
            << line;
    }
}

TEST(ResultsLineRead, AFailedRunThatNeverGotFar) {
    // The object is followed by "\r\n", which must not count as stray text: a line that still
    // carries its line end reads like one without.
    const auto run = parseResultsLine(
        R"({"time":"t","program":"tarvex-margin","version":"1.1.2","argv":["-x"],"run":null,)"
        R"("dut":null,"results":[],"status":2,"error":"tarvex-margin: error: unknown -x",)"
        R"("failure":"input"})"
        "\r\n");
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->run);
    EXPECT_FALSE(run->vendorId);
    EXPECT_EQ(run->status, 2);
    EXPECT_EQ(run->error, "tarvex-margin: error: unknown -x");
    EXPECT_EQ(run->failure, Failure::Input);
}

TEST(ResultsLineRead, FieldsItDoesNotKnowAreLeftAlone) {
    std::string line = kGood;
    // The lengths given to replace() are those of the texts searched for: 10 for "status":0, 10
    // for "deviceId" with its quotes and 14 for the value. Change one and its number changes too.
    // The unknown fields go in at three levels: the line itself, the device and a result.
    line.replace(line.find(R"("status":0)"), 10,
                 R"("host":{"name":[1,{"a":null}],"up":true},"status":0)");
    line.replace(line.find(R"("deviceId")"), 10, R"("port":{"n":[3]},"deviceId")");
    line.replace(line.find(R"("value":"True")"), 14, R"("value":"True","unit":null)");
    const auto run = parseResultsLine(line);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->deviceId, "0x5678");
    EXPECT_EQ(run->results.size(), 1u);
    EXPECT_EQ(run->status, 0);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct BadLine {
    std::string name;
    std::string line;
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, AreNoRun) { EXPECT_FALSE(parseResultsLine(GetParam().line)); }

// Most rows change one field of kGood, so the refusal can only come from that field. The nested
// row has 100000 open brackets and needs an answer, not an exhausted stack. The huge status has
// twenty digits, more than 64 bits hold, and must not wrap into a valid number. The NUL row gives
// its length because a plain literal would stop at the NUL.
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
        BadLine{"results_object",
                with(R"([{"key":"TimeMargining_Supported","value":"True"}])", "{}")},
        BadLine{"error_number", with(R"("error":null)", R"("error":1)")},
        BadLine{"failure_number", with(R"("failure":null)", R"("failure":3)")},
        BadLine{"failure_list", with(R"("failure":null)", R"("failure":["dut"])")}),
    [](const auto& info) { return info.param.name; });

TEST(UtcTimestamp, SecondsAndZ) {
    using namespace std::chrono;
    EXPECT_EQ(utcTimestamp(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00Z");
    // The fraction is cut off, not rounded. Rounding 23:59:59.999 up would give
    // 2024-03-01T00:00:00Z, a different day and month.
    EXPECT_EQ(utcTimestamp(sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} +
                           milliseconds{999}),
              "2024-02-29T23:59:59Z");
}

using Append = ScratchDir;

TEST_F(Append, AddsLinesAndKeepsEarlierOnes) {
    const auto file = dir_ / "runs.jsonl";
    { std::ofstream(file, std::ios::binary) << "earlier\n"; }
    // An empty return means the line was written; otherwise the returned text is the reason. The
    // caller supplies the line end, which is why each text here brings its own.
    EXPECT_EQ(appendLine(file.string(), "{\"a\":1}\n"), "");
    EXPECT_EQ(appendLine(file.string(), "{\"a\":2}\n"), "");
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"earlier", "{\"a\":1}", "{\"a\":2}"}));
}

TEST_F(Append, RefusalsGiveTheReason) {
#ifdef _WIN32
    // The system's wording is not pinned here, only that there is a reason. The other branch
    // compares the whole text.
    EXPECT_NE(appendLine((dir_ / "missing" / "runs.jsonl").string(), "x\n"), "");
    EXPECT_NE(appendLine(dir_.string(), "x\n"), "");
#else
    EXPECT_EQ(appendLine((dir_ / "missing" / "runs.jsonl").string(), "x\n"),
              "No such file or directory");
    EXPECT_EQ(appendLine(dir_.string(), "x\n"), "Is a directory");
    // A FIFO nobody reads refuses at once rather than hold the run's end.
    const auto fifo = dir_ / "fifo";
    // Opening a FIFO for writing normally waits until somebody reads. The expected text is the
    // system's for ENXIO, which is what a non-blocking open gets when there is no reader.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(appendLine(fifo.string(), "x\n"), "No such device or address");
#endif
}

// The record itself: one per run, made by the program's main().
using Record = ScratchDir;

TEST_F(Record, WithoutAPathNothingIsWritten) {
    // Without a path the calls that fill the record must still work, so main() can make them
    // without asking whether a record was wanted.
    ResultsRecord rec("TarvexToolCLI", "1.1.2", {"-V"}, std::nullopt);
    rec.setRun("X");
    rec.addResult("k", "v");
    rec.finish(0, std::nullopt, std::nullopt);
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
    // This call settles the line. The second finish reports success and the third another class,
    // so any of it showing up in the file would mean that a later exit had overwritten the cause.
    rec.finish(1, "\nERROR: first\n", Failure::Dut);
    rec.finish(0, std::nullopt, std::nullopt);
    rec.addResult("late", "x");
    rec.finish(1, "later", Failure::Input);
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    const json j = json::parse(lines[0]);
    EXPECT_EQ(j["version"], "1.1.2");
    EXPECT_EQ(j["argv"], json::parse(R"(["-O","RUN_HW_LANE_MARGINING"])"));
    EXPECT_EQ(j["dut"], json::parse(R"({"vendorId":"0x1234","deviceId":"0x5678"})"));
    EXPECT_EQ(j["results"], json::parse(R"([{"key":"a","value":"1"},{"key":"b","value":"2"}])"));
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"], "ERROR: first");
    EXPECT_EQ(j["failure"], "dut");
}

TEST_F(Record, FinishFromTwoThreadsWritesOneLine) {
    // The main thread ending normally while the receive thread's last resort
    // ends the process: one line, whoever comes first.
    const auto file = dir_ / "runs.jsonl";
    // One round may miss the race, so it is run twenty times on the same file. There are 40 calls
    // of finish() in all and 20 lines expected, one from each record.
    for (int round = 0; round < 20; ++round) {
        ResultsRecord rec("TarvexToolCLI", "1.1.2", {}, file.string());
        std::thread other([&] { rec.finish(1, "from the receive thread", Failure::Transport); });
        // Runs against the other thread's finish() too, so adding a result must tolerate that.
        // Whether the line holds this result depends on who comes first, which is why the contents
        // are not compared.
        rec.addResult("k", "v");
        rec.finish(0, std::nullopt, std::nullopt);
        // The thread uses `rec` by reference, so it must have ended before the round destroys the
        // record.
        other.join();
    }
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 20u);
    // Two writes mixed into each other could still give the right number of lines, but not valid
    // JSON on each.
    for (const auto& l : lines) EXPECT_TRUE(json::accept(l)) << l;
}

// The exits carry what main() records: their status, message and class.
TEST(Exits, EndRunCarriesTheStatusTheMessageItWroteAndTheClass) {
    std::ostringstream out, err;
    out << "pending";
    try {
        endRun(out, err, "\nERROR: no adapter\n", Failure::Transport, 1);
        // endRun() must leave by throwing. Without this line, a plain return would skip the checks
        // in the handler and go unnoticed there.
        ADD_FAILURE() << "endRun returned";
    } catch (const EngineExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message, "\nERROR: no adapter\n");
        EXPECT_EQ(e.failure, Failure::Transport);
    }
    EXPECT_EQ(err.str(), "\nERROR: no adapter\n");
}

// An exit that takes the run's end in hand names its cause; a later one
// (a failure during its clean-up) does not replace it.
TEST(Exits, TheFirstExitsCauseStays) {
    // The cause is kept for the whole process, not in an object of this test. It is cleared
    // before, so an earlier test cannot supply it, and again at the end for those that follow.
    Interruption::resetForTests();
    EXPECT_FALSE(Interruption::endingCause());
    Interruption::takeUp("\nERROR: first\n", Failure::Operator);
    Interruption::takeUp("\nERROR: during the reset\n", Failure::Fixture);
    // Asserted, not expected: the next lines read through the optional and may not do so when it
    // is empty.
    ASSERT_TRUE(Interruption::endingCause());
    EXPECT_EQ(Interruption::endingCause()->message, "\nERROR: first\n");
    EXPECT_EQ(Interruption::endingCause()->failure, Failure::Operator);
    Interruption::resetForTests();
    EXPECT_FALSE(Interruption::endingCause());
}

// main()'s record, held for the two exits that end the process from
// another thread.
void holdRxBer(const fs::path& file) {
    // An ending cause left by an earlier test would otherwise be recorded in place of the one
    // under test.
    Interruption::resetForTests();
    auto record = std::make_shared<ResultsRecord>("TarvexToolCLI", "1.1.2",
                                                  std::vector<std::string>{"-Tt", "RXBER"},
                                                  file.string());
    record->setRun("RXBER");
    // Ownership goes with the record, so it outlives this function. Both endProcessNow() and
    // Interruption::deliver() find it there, which means this call has to come before either.
    holdRecordForProcessEnd(std::move(record));
}

// The two exits that end the process from another thread write the line
// themselves, with their message, before the process goes. One death test
// per test: where the child runs the test afresh, it starts from SetUp.
json onlyLine(const fs::path& file) {
    const auto lines = linesOf(file);
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty list can reach this point. It gives a null
    // value then, since reading the first element would be undefined.
    return lines.empty() ? json() : json::parse(lines[0]);
}

TEST_F(Record, ReceiveThreadLastResortWritesTheLine) {
    const auto file = dir_ / "runs.jsonl";
    const auto lastResort = [&] {
        holdRxBer(file);
        std::ostringstream out, err;
        endProcessNow(out, err, "\nERROR - FTDI Read Failed - gone\n", Failure::Transport, 1);
    };
    // The statement runs in a child process, and its memory is gone when it ends. The file is all
    // that comes back, so the checks below read the line from the directory both share.
    EXPECT_EXIT(lastResort(), testing::ExitedWithCode(1), "");
    const json j = onlyLine(file);
    EXPECT_EQ(j["run"], "RXBER");
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"], "ERROR - FTDI Read Failed - gone");
    EXPECT_EQ(j["failure"], "transport");
}

TEST_F(Record, SignalWhileEndingWritesTheLine) {
    const auto file = dir_ / "runs.jsonl";
    // Not installed: a signal ends the process at once, as one during an exit does.
    const auto signalWhileEnding = [&] {
        holdRxBer(file);
        // No cause was taken up before this, so the signal's own message is what gets recorded,
        // with the class "interrupted". The test below adds a cause first and gets a different
        // line.
        Interruption::deliver(SIGTERM);
    };
    EXPECT_EXIT(signalWhileEnding(), testing::ExitedWithCode(1),
                "SIGTERM while the run was ending");
    const json j = onlyLine(file);
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["error"],
              "ERROR: SIGTERM while the run was ending: ending at once, the fixture is left as it "
              "is.");
    EXPECT_EQ(j["failure"], "interrupted");
}

// Ended from another thread while the driver's error exit runs (waiting for
// the operator, resetting the fixture): the line names the exit's cause.
TEST_F(Record, EndedDuringAnErrorExitRecordsItsCause) {
    const auto file = dir_ / "runs.jsonl";
    const auto duringTheExit = [&] {
        holdRxBer(file);
        // Must come before the signal. The line then carries this message and the class "input",
        // while standard error still names SIGINT: the two outputs differ on purpose.
        Interruption::takeUp("\nERROR: Tested Lane not equal to locked lane\n", Failure::Input);
        Interruption::deliver(SIGINT);
    };
    EXPECT_EXIT(duringTheExit(), testing::ExitedWithCode(1), "SIGINT while the run was ending");
    const json j = onlyLine(file);
    EXPECT_EQ(j["error"], "ERROR: Tested Lane not equal to locked lane");
    EXPECT_EQ(j["failure"], "input");
}

TEST_F(Record, UnwritableFileWarnsOnStandardError) {
    const auto path = (dir_ / "missing" / "runs.jsonl").string();
    ResultsRecord rec("TarvexToolCLI", "1.1.2", {}, path);
    // Starts before finish(), which is the call that tries to write. Capturing later would miss
    // the warning.
    testing::internal::CaptureStderr();
    rec.finish(3, std::nullopt, std::nullopt);
    const std::string warning = testing::internal::GetCapturedStderr();
    // rfind() with position 0 looks only at the start, so this checks a prefix. The reason behind
    // it depends on the system and is compared in full only on POSIX.
    EXPECT_EQ(warning.rfind("WARNING: results record not written: " + path + ": ", 0), 0u)
        << warning;
#ifndef _WIN32
    EXPECT_EQ(warning,
              "WARNING: results record not written: " + path + ": No such file or directory\n");
#endif
}

}  // namespace
}  // namespace tarvex
