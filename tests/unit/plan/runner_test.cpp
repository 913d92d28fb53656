// The runner's pieces that need no bench: limits, measurements, the scan's
// margins by kind, steps.jsonl after a kill, the plan's digest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "results_folder.h"
#include "sha256.h"
#include "step_limits.h"

namespace tarvex::plan {
namespace {

using json = nlohmann::json;

// The limit is written as key, min, max, with {} for a bound that is not set. A value of nullopt
// stands for a key the results do not hold.
struct LimitCase {
    const char* name;
    Limit limit;
    std::optional<std::string> value;
    const char* verdict;
    const char* reason;  // nullptr: none
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, ComparedAsNumbers) {
    const auto& c = GetParam();
    // The entry is const, and nlohmann's const operator[] does not add a missing key. Both verdict
    // and reason must therefore be present, with reason as JSON null on a pass.
    const json e = checkLimit(c.limit, c.value);
    EXPECT_EQ(e["verdict"], c.verdict) << e;
    if (c.reason)
        EXPECT_EQ(e["reason"], c.reason) << e;
    else
        EXPECT_TRUE(e["reason"].is_null()) << e;
}

// Bounds are inclusive: 0 against max 0 passes. The whole text has to be a number, so 114mV is
// refused rather than read as 114, while 0.00e+00 reads as zero and lies below 1e-12. The reason
// quotes the value, then the bound it broke. The case names become test names, so they must be
// unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Plan, Limits,
    testing::Values(
        LimitCase{"WithinMax", {"ERRCTR", {}, 0}, "0", "pass", nullptr},
        LimitCase{"AboveMax", {"ERRCTR", {}, 0}, "3", "fail", "3 > max 0"},
        // "10" < "9" as text; as numbers it is above.
        LimitCase{"NumbersNotText", {"DWCTR", 9, {}}, "10", "pass", nullptr},
        LimitCase{"BelowMin", {"DWCTR", 100, {}}, "99.5", "fail", "99.5 < min 100"},
        LimitCase{"Scientific", {"BER", {}, 1e-12}, "0.00e+00", "pass", nullptr},
        LimitCase{"Missing", {"ERRCTR", {}, 0}, std::nullopt, "fail", "missing from the results"},
        LimitCase{"NotANumber", {"Mode", 0, {}}, "True", "fail", "'True' is not a number"},
        LimitCase{"WithUnitIsNotANumber", {"Offset", 0, {}}, "114mV", "fail",
                  "'114mV' is not a number"}),
    [](const testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST(ScanLimits, OneEntryPerTargetLaneAndSideOfTheKind) {
    const auto scan = margin::parseScanJson(R"({"targets":[
        {"name":"Router","results":[
            {"lane":0,"kind":"voltage","side":"low","value":64.1,"complete":true},
            {"lane":0,"kind":"timing","side":"left","value":0.05,"complete":true}]},
        {"name":"Retimer1","supported":false,"results":[]},
        {"name":"Retimer2","results":[
            {"lane":1,"kind":"voltage","side":"high","value":20,"complete":true}]}]})");
    // Entries come out limit by limit, and within a limit in the order of the scan's targets: both
    // voltage margins, then the timing one. Against min 30, 64.1 passes and 20 fails; against min
    // 0.1, 0.05 fails. Retimer1 has no results and adds no entry, which leaves three.
    const json e = checkScanLimits({{"voltage_mv", 30, {}}, {"timing_ui", 0.1, {}}}, scan);
    ASSERT_EQ(e.size(), 3u) << e;
    EXPECT_EQ(e[0]["key"], "voltage_mv Router lane 0 low");
    EXPECT_EQ(e[0]["verdict"], "pass");
    EXPECT_EQ(e[1]["key"], "voltage_mv Retimer2 lane 1 high");
    EXPECT_EQ(e[1]["reason"], "20 < min 30");
    EXPECT_EQ(e[2]["key"], "timing_ui Router lane 0 left");
    EXPECT_EQ(e[2]["verdict"], "fail");
}

TEST(ScanLimits, NoMarginOfTheKindOrNoFileFails) {
    const auto onlyVoltage = margin::parseScanJson(R"({"targets":[{"name":"Router","results":[
        {"lane":0,"kind":"voltage","side":"low","value":64.1}]}]})");
    // Without this check a failed parse would go unnoticed, since the loop would then run twice on
    // an absent scan and still succeed.
    ASSERT_TRUE(onlyVoltage);
    for (const auto& scan : {onlyVoltage, std::optional<margin::ScanResult>()}) {
        // With no margin to name a target, lane or side, the entry carries the bare limit key. A
        // limit that matched nothing must still leave an entry, or a scan that measured nothing
        // would look like one without complaints.
        const json e = checkScanLimits({{"timing_ui", 0.1, {}}}, scan);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0]["key"], "timing_ui");
        EXPECT_EQ(e[0]["reason"], "missing from the results");
    }
}

TEST(Measurements, LinesWithTheirOwnLimits) {
    // Four lines go in and three entries come out, because the empty line is skipped. Each line
    // brings its own bounds: 123.4 against min 100 passes, 0.3 against min 0.4 fails, and a max of
    // null is no bound. The 5 is the preset, which is copied into the entry.
    const json m = measurementsFrom(
        {R"({"name":"eye_height","value":123.4,"unit":"mV","min":100})",
         R"({"name":"eye_width","value":0.3,"unit":"UI","min":0.4,"max":null})", "",
         R"({"name":"jitter","value":"n/a"})"},
        5);
    ASSERT_EQ(m.size(), 3u) << m;
    EXPECT_EQ(m[0]["verdict"], "pass");
    EXPECT_EQ(m[0]["preset"], 5);
    EXPECT_EQ(m[0]["unit"], "mV");
    EXPECT_EQ(m[1]["reason"], "0.3 < min 0.4");
    EXPECT_TRUE(m[1]["max"].is_null());
    EXPECT_EQ(m[2]["reason"], "the value is not a number");
}

TEST(Measurements, OutputThatIsNotJsonFailsTheMeasurement) {
    // The unreadable line comes first in the output but its entry comes last, after the
    // measurements that could be read. A measurement without bounds passes.
    const json m = measurementsFrom({"scope says hello", R"({"name":"h","value":1})"}, std::nullopt);
    ASSERT_EQ(m.size(), 2u) << m;
    EXPECT_EQ(m[0]["verdict"], "pass");
    EXPECT_EQ(m[1]["verdict"], "fail");
    EXPECT_NE(m[1]["reason"].get<std::string>().find("not JSON"), std::string::npos);
}

// Gives each test an empty folder of its own, named after the running test.
class Folder : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("plan_unit_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left. Old lines in steps.jsonl
        // would otherwise be read as finished steps.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(Folder, StepsAppendedOneLineEach) {
    EXPECT_EQ(appendDurably(dir_ / "steps.jsonl", R"({"index":0})"), "");
    EXPECT_EQ(appendDurably(dir_ / "steps.jsonl", R"({"index":2})"), "");
    // The numbers come from the lines themselves, not from their positions, so the gap at step 1
    // stays visible. An empty string from appendDurably means success, and the first call also
    // creates the file.
    EXPECT_EQ(finishedSteps(dir_), (std::vector<std::size_t>{0, 2}));
}

TEST_F(Folder, ALineCutShortByAKillIsDropped) {
    {
        // Binary mode keeps the newline a single byte on Windows too, and the inner scope closes
        // the stream so that the text is on disk before it is read.
        std::ofstream f(dir_ / "steps.jsonl", std::ios::binary);
        f << "{\"index\":0}\n{\"index\":1,\"na";
    }
    EXPECT_EQ(finishedSteps(dir_), (std::vector<std::size_t>{0}));
    // The next line starts on a line of its own.
    EXPECT_EQ(appendDurably(dir_ / "steps.jsonl", R"({"index":1})"), "");
    // Had the new line been joined to the cut one, the result would be one unreadable line and
    // step 1 would be missing here.
    EXPECT_EQ(finishedSteps(dir_), (std::vector<std::size_t>{0, 1}));
}

// The folder exists but holds no steps.jsonl; that reads as no finished steps, not as an error.
TEST_F(Folder, NoStepsYet) { EXPECT_TRUE(finishedSteps(dir_).empty()); }

TEST(Commands, SemaphoreInTheResultsFolderAndScanJsonBesideIt) {
    Step run;
    run.index = 12;
    run.kind = StepKind::Test;
    run.args = {"-L", "0", "-Tt", "TX"};
    run.partner = true;
    Step scan;
    scan.index = 3;
    scan.kind = StepKind::Scan;
    scan.args = {"-D", "All"};
    RunSettings s;
    s.dir = "/r";
    s.programs = "/bin/x";
    const auto a = stepCommand(run, s);
    // Eight words: the program, -S, -Sp, the semaphore path and the step's own four arguments. It
    // is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(a.size(), 8u);
    // Comparing the stem ignores an .exe ending, and comparing paths rather than strings accepts
    // either separator on Windows.
    EXPECT_EQ(std::filesystem::path(a[0]).filename().stem(), "TarvexToolCLI");
    EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.begin() + 3),
              (std::vector<std::string>{"-S", "-Sp"}));
    EXPECT_EQ(std::filesystem::path(a[3]), std::filesystem::path("/r/semaphore/semaphore.txt"));
    const auto b = stepCommand(scan, s);
    EXPECT_EQ(std::filesystem::path(b[0]).filename().stem(), "tarvex-margin");
    EXPECT_EQ(b[b.size() - 2], "--json");
    // The file name is the step's index padded to three digits, so 3 gives 003.
    EXPECT_EQ(std::filesystem::path(b.back()), std::filesystem::path("/r/003-scan.json"));
    // Without a partner: console mode, the semaphore folder still its own.
    run.partner = false;
    const auto c = stepCommand(run, s);
    // Without -S everything after the program moves one place forward, so the path is now at 2.
    EXPECT_EQ(c[1], "-Sp");
    EXPECT_EQ(std::filesystem::path(c[2]), std::filesystem::path("/r/semaphore/semaphore.txt"));
}

// The last message is 56 bytes long. With the marker byte and the 8-byte length that makes 65, one
// more than a 64-byte block, so the length spills into a second block.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks of padding.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace tarvex::plan
