// One table of bad command lines against both programs: TarvexToolCLI and
// tarvex-margin parse their shared options from the same rows with the same
// parser, so each line is refused by both with status 2 and the same error
// line.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

struct BadLine {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // the whole text after "<program>: error: "
    bool marginOnly = false;
};
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

struct Refusal {
    int status = -1;
    std::string out;
    std::vector<std::string> errorLines;  // the lines holding ": error: "
    std::string lastLine;
};

Refusal refuse(const std::string& program, const std::vector<std::string>& args, const World& w) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // No bench: a line taken would end otherwise than with status 2.
    Process p(argv, {"TARVEX_ADAPTER=sim:" + w.benchDir().string(),
                     "Halden_GUI_path=" + Paths::fixture()});
    p.closeInput();
    Refusal r;
    r.status = p.finish(30s);
    r.out = p.out();
    std::istringstream err(p.err());
    for (std::string line; std::getline(err, line);) {
        if (line.find(": error: ") != std::string::npos) r.errorLines.push_back(line);
        r.lastLine = line;
    }
    return r;
}

class BadCommandLine : public testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, RefusedAlikeByBothPrograms) {
    if (Paths::windowsBin()) GTEST_SKIP() << "Linux programs";
    const auto& c = GetParam();
    World w;
    std::vector<std::pair<std::string, std::string>> programs{
        {TARVEX_E2E_MARGIN, "tarvex-margin: error: "}};
    if (!c.marginOnly)
        programs.insert(programs.begin(), {Paths::engine(), "TarvexToolCLI.exe: error: "});
    for (const auto& [program, prefix] : programs) {
        const auto r = refuse(program, c.args, w);
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.out, "") << program;
        ASSERT_EQ(r.errorLines.size(), 1u) << program;
        EXPECT_EQ(r.errorLines.front(), prefix + c.error) << program;
        EXPECT_EQ(r.lastLine, r.errorLines.front()) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLine,
    testing::Values(
        // The value of -Nf is missing, not an adapter named "-P".
        BadLine{"OptionAsValue",
                {"-Nf", "-P", "-D", "Router"},
                "-Nf/--ftdiName: expected one argument"},
        BadLine{"MissingValueAtEnd", {"-L0", "-Nf"}, "-Nf/--ftdiName: 1 required TEXT missing"},
        // The last one no longer wins silently.
        BadLine{"RepeatedDutType",
                {"-D", "Router", "-D", "All"},
                "-D/--DutType: given more than once ('Router', then 'All'); give it once"},
        BadLine{"RepeatedPort",
                {"-Dp", "1", "--PortDUT", "2"},
                "-Dp/--PortDUT: given more than once ('1', then '2'); give it once"},
        BadLine{"PortAboveRange", {"-Dp", "64"}, "-Dp/--PortDUT: value 64 out of range (0...63)"},
        BadLine{
            "PortNotANumber", {"-Dp", "x"}, "-Dp/--PortDUT: invalid decimal integer value: 'x'"},
        BadLine{"TestedLaneTwo",
                {"-L", "2"},
                "-L/--TestedLane: invalid choice: '2' (choose from 0, 1, All)"},
        BadLine{
            "UnknownDebugMode",
            {"-U", "Loud"},
            "-U/--SbDebugMode: invalid choice: 'Loud' (choose from Disabled, Commands, Traffic, "
            "Full)"},
        BadLine{
            "SwapNotAChoice",
            {"--SwapLanes=Retimer#1"},
            "-Sw/--SwapLanes: invalid choice: 'Retimer#1' (choose from None, Router, Retimer#2, "
            "Router+Retimer#2)"},
        BadLine{"FlagWithValue", {"-G3=1"}, "-G3/--Gen3: ignored explicit argument '1'"},
        BadLine{"BothVariants", {"-asv", "-QN5"}, "-asv/--AshgroveMode excludes -QN5/--QN5Mode"},
        BadLine{"UnknownOption", {"--bogus"}, "The following argument was not expected: --bogus"},
        // The scan's own options, parsed by the same rules.
        BadLine{"JsonFileNamedLikeAnOption",
                {"--json", "-k", "voltage"},
                "--json: expected one argument",
                true},
        BadLine{"DwellZero", {"-w", "0"}, "-w/--dwell: value 0 out of range (1...60000)", true},
        BadLine{"RepeatedKinds",
                {"-k", "voltage", "--kinds", "timing"},
                "-k/--kinds: given more than once ('voltage', then 'timing'); give it once",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
