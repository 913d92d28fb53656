// tarvex-plan's command line: its rows through the engine's parser, and the
// usage written from them.
#include "plan_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::plan {
namespace {

// The parser returns an optional error text, so ASSERT_FALSE means the line was accepted. Each
// command line gets its own struct, because a value left by an earlier parse could otherwise
// satisfy a later check.
TEST(PlanCommandLine, TakesTheWaysOfRunning) {
    PlanCommandLine c;
    ASSERT_FALSE(parsePlanCommandLine(
        {"p.toml", "--out", "r", "--only", "TX*", "--dry-run", "--yes", "--pdf", "--events"}, c));
    EXPECT_EQ(c.plan, "p.toml");
    EXPECT_EQ(c.out, "r");
    EXPECT_EQ(c.only, "TX*");
    EXPECT_TRUE(c.dryRun && c.yes && c.pdf && c.events);
    EXPECT_FALSE(c.help);

    PlanCommandLine resume;
    ASSERT_FALSE(parsePlanCommandLine({"--resume", "dir", "p.toml"}, resume));
    EXPECT_EQ(resume.resume, "dir");
    EXPECT_EQ(resume.plan, "p.toml");

    // Covers the joined form, --out=o, beside the separate form used above, and a line with no
    // plan file at all.
    PlanCommandLine record;
    ASSERT_FALSE(parsePlanCommandLine({"--from-record", "r.jsonl", "--out=o"}, record));
    EXPECT_EQ(record.fromRecord, "r.jsonl");
    EXPECT_EQ(record.out, "o");

    PlanCommandLine help;
    ASSERT_FALSE(parsePlanCommandLine({"-h"}, help));
    EXPECT_TRUE(help.help);
}

TEST(PlanCommandLine, Refusals) {
    // The expected texts are compared whole, so a change of wording breaks these cases. A value
    // that is absent and a value that is empty are told apart: --out as the last word and --out
    // followed by "" give different messages.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a.toml", "b.toml"}, "The following argument was not expected: b.toml"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"p.toml", "--out"}, "--out: 1 required TEXT missing"},
        {{"p.toml", "--out", ""}, "--out needs a value"},
        {{"--report", "a", "--report", "b"},
         "--report: given more than once ('a', then 'b'); give it once"},
    };
    for (const auto& [args, error] : cases) {
        PlanCommandLine c;
        // An accepted line becomes "" here, which matches none of the expected errors, so a
        // wrongly accepted line fails too.
        EXPECT_EQ(parsePlanCommandLine(args, c).value_or(""), error) << args.front();
    }
}

TEST(PlanUsage, OneLinePerWayFromTheRows) {
    EXPECT_EQ(planUsage(),
              "Usage: tarvex-plan PLAN.toml [--out DIR] [--only PATTERN] [--dry-run] [--yes] "
              "[--pdf] [--events] [--unit UNIT]\n"
              "       tarvex-plan --resume DIR [PLAN.toml] [--yes] [--pdf] [--events]\n"
              "       tarvex-plan --report DIR [--pdf]\n"
              "       tarvex-plan --from-record FILE --out DIR\n");
    const std::string help = planHelp();
    // Ties the help to the rows: each long form must open a help line after two spaces, so a row
    // that the help leaves out is caught by name.
    for (const auto& row : planOptionRows())
        EXPECT_NE(help.find("\n  " + row.longForm), std::string::npos) << row.longForm;
}

}  // namespace
}  // namespace tarvex::plan
