// The results record end to end: with TARVEX_RESULTS naming a file, each run
// of the real engine appends one JSON line, however it ends; without it the
// engine's output is what it always was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"

namespace tarvex::e2e::record {
namespace {

namespace fs = std::filesystem;

// Input is closed before the wait, so a run that asks for a reply meets the end of input instead
// of hanging until the 30 s limit. The streams are read after finish, so they cover the run up to
// its exit.
Result runWith(World& w, std::vector<std::string> args, const std::vector<std::string>& env) {
    auto p = w.spawn(std::move(args), env);
    p->closeInput();
    Result r;
    r.status = p->finish(30s);
    r.out = p->out();
    r.err = p->err();
    return r;
}

// A file that does not exist gives an empty vector, because the first getline on the unopened
// stream fails. Callers therefore check the size before they index. A blank line counts as bad
// JSON too.
std::vector<json> recordLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<json> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));  // throws if bad
    return lines;
}

// Strips line ends only, and only at the two ends: "\n\nabc\n" has first 2 and last 4, so 3
// characters, "abc", remain. Text made of nothing but line ends becomes empty.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of('\n');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of('\n') - first + 1);
}

// gtest builds a new fixture for each test, so every test works in a World of its own.
class RecordRun : public testing::Test {
protected:
    // The variable must be absent where a test says "without it".
    void SetUp() override { ::unsetenv("TARVEX_RESULTS"); }
    World w;
    fs::path file() const { return w.dir() / "results.jsonl"; }
    std::string var() const { return "TARVEX_RESULTS=" + file().string(); }
    // The record is expected to hold the arguments the engine really received, which end with the
    // semaphore option that the test did not pass itself.
    std::vector<std::string> argvAsGiven(std::vector<std::string> args) const {
        args.insert(args.end(), {"-Sp", w.semaphore()});
        return args;
    }
};

// Three runs with the same arguments: the first without the variable is the reference and must
// leave no file behind, the other two must add one line each to the same file.
TEST_F(RecordRun, OneLinePerRunWithTheResultsAsPrinted) {
    w.startBench({{"dut", {{"vendor_id", "0x4321"}, {"device_id", "0xabcd"}}}});
    const std::vector<std::string> args{"-O", "READ_LANE_MARGIN_CAP"};
    const auto before = runWith(w, args, {});
    EXPECT_FALSE(fs::exists(file()));
    const auto first = runWith(w, args, {var()});
    const auto second = runWith(w, args, {var()});
    ASSERT_EQ(first.status, 0) << first.err;
    // Byte for byte the same output, with and without the record.
    EXPECT_EQ(first.out, before.out);
    EXPECT_EQ(second.out, before.out);
    EXPECT_EQ(before.err, "");
    EXPECT_EQ(first.err, "");

    // The printed result lines, in order.
    json printed = json::array();
    // The first loop drops everything up to and including the heading, the second collects up to
    // the blank line that ends the block. If the heading is missing, the stream is used up and the
    // count below fails with the output shown.
    std::istringstream out(first.out);
    std::string line;
    while (std::getline(out, line) && line != "Starting READ_LANE_MARGIN_CAP Port Operation") {
    }
    while (std::getline(out, line) && !line.empty()) {
        // Splits at the first colon only, so "a:b:c" gives key "a" and value "b:c".
        const auto colon = line.find(':');
        printed.push_back({{"key", line.substr(0, colon)}, {"value", line.substr(colon + 1)}});
    }
    // The fixed count keeps the later comparison from passing on two empty lists.
    ASSERT_EQ(printed.size(), 15u) << first.out;

    const auto lines = recordLines(file());
    ASSERT_EQ(lines.size(), 2u);
    const json& j = lines[0];
    std::vector<std::string> keys;
    // Objects are walked in sorted key order, so the expected list is alphabetical. It is exact: a
    // field added to the record has to be added here as well.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"argv", "bench", "dut", "error", "failure",
                                              "program", "results", "run", "status", "time",
                                              "version"}));
    // Host and adapter depend on the machine that runs the suite, so only their type is checked.
    EXPECT_TRUE(j["bench"]["host"].is_string());
    EXPECT_TRUE(j["bench"]["adapter"].is_string());
    // regex_match has to cover the whole string, so fractions of a second or an offset in place of
    // Z fail.
    EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << j["time"];
    EXPECT_EQ(j["program"], "TarvexToolCLI");
    EXPECT_EQ(j["version"], "1.1.2");
    EXPECT_EQ(j["argv"], argvAsGiven(args));
    EXPECT_EQ(j["run"], "READ_LANE_MARGIN_CAP");
    EXPECT_EQ(j["dut"], json({{"vendorId", "0x4321"}, {"deviceId", "0xabcd"}}));
    EXPECT_EQ(j["results"], printed);
    EXPECT_EQ(j["status"], 0);
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_TRUE(j["failure"].is_null());
    EXPECT_EQ(lines[1]["results"], printed);
}

// Failures: the status the engine ended with, the message it printed and
// what it failed on, whichever exit it took.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    json bench;  // its scenario; null: no bench (the adapter opening fails)
    int status;
    const char* run;  // or null
    // Whether the record names the device; when false, the field must be null.
    bool dut;
    const char* failure;
};
// gtest calls this for a failing case and would otherwise print the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecordedExits : public testing::TestWithParam<FailureCase> {};

TEST_P(RecordedExits, CarryTheStatusTheMessageAndTheClass) {
    const auto& c = GetParam();
    World w;
    ::unsetenv("TARVEX_RESULTS");
    if (!c.bench.is_null()) w.startBench(c.bench);
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    // An ofstream creates no folders, hence the line before. The temporary closes at the end of
    // the statement, so the content is written before the engine starts.
    std::ofstream(w.sibling("retimersCtr")) << "1";
    const auto file = w.dir() / "results.jsonl";
    const auto r = runWith(w, c.args, {"TARVEX_RESULTS=" + file.string()});
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto lines = recordLines(file);
    ASSERT_EQ(lines.size(), 1u);
    const json& j = lines[0];
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["run"], c.run ? json(c.run) : json(nullptr));
    EXPECT_EQ(j["dut"].is_null(), !c.dut) << j["dut"];
    // A failed run still records an array, an empty one, not null.
    EXPECT_EQ(j["results"], json::array());
    // The message as printed (for a command-line error: its error line, not
    // the usage before it).
    std::string message = trimmed(r.err);
    // Trimming came first, so the last line end left is the one before the error line:
    // "usage\nerror" gives "error". With a single line rfind returns npos, npos + 1 is 0, and the
    // message stays whole.
    if (c.status == 2) message = message.substr(message.rfind('\n') + 1);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(j["error"], message);
    EXPECT_EQ(j["failure"], c.failure);
}

// Not null, so the bench does start, only without any operation rules.
const json kNoRules = {{"operations", json::array()}};

// LaneRefusal and DriverErrorExit run the same operation; the missing -L makes the first an input
// failure before any device is recorded. The case name becomes part of the test name, so it must
// be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordedExits,
    testing::Values(
        FailureCase{"CommandLine", {"-Dp", "64"}, kNoRules, 2, nullptr, false, "input"},
        FailureCase{"LaneRefusal", {"-O", "START_BER_TEST"}, kNoRules, 1, "START_BER_TEST", false,
                    "input"},
        FailureCase{"AdapterOpening", {"-Tt", "RXBER", "-L", "0"}, nullptr, 1, "RXBER", false,
                    "transport"},
        FailureCase{"FixtureController",
                    {"-O", "CONTROLLER_INIT"},
                    {{"fixture", {{"fail", {{"-connect_porta", 3}}}}}},
                    1,
                    "CONTROLLER_INIT",
                    false,
                    "fixture"},
        FailureCase{"DriverErrorExit",
                    {"-O", "START_BER_TEST", "-L", "0"},
                    {{"operations", json::array({{{"opcode", "SBER"}, {"code", "ERR "}}})}},
                    1,
                    "START_BER_TEST",
                    true,
                    "dut"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be written costs one warning line and nothing else.
TEST_F(RecordRun, UnwritableFileWarnsAndKeepsTheStatus) {
    w.startBench();
    const std::string missing = (w.dir() / "no-such-dir" / "results.jsonl").string();
    // One command line that is refused and one without arguments. Each is run with and without the
    // variable, and the warning must come after whatever the plain run wrote to its error stream.
    for (const auto& args : {std::vector<std::string>{"-Dp", "64"}, std::vector<std::string>{}}) {
        const auto plain = runWith(w, args, {});
        const auto warned = runWith(w, args, {"TARVEX_RESULTS=" + missing});
        EXPECT_EQ(warned.status, plain.status);
        EXPECT_EQ(warned.out, plain.out);
        EXPECT_EQ(warned.err, plain.err + "WARNING: results record not written: " + missing +
                                  ": No such file or directory\n");
    }
    // The engine must not create the missing folder to make the write succeed.
    EXPECT_FALSE(fs::exists(fs::path(missing).parent_path()));
}

}  // namespace
}  // namespace tarvex::e2e::record
