// What the History view shows and exports of runs: the filter over every
// recorded text and the status, and the CSV's quoting.
#include "history/history_table.h"

#include <gtest/gtest.h>

namespace {

using history::Filter;
using history::HistoryRun;
using history::StatusFilter;

// One run that fills in every field the filter cases search. Status 1 is what makes it match
// Failed and NotPassed but neither Passed nor BadCommandLine; changing a value here means checking
// the cases and the first CSV row below.
HistoryRun berRun() {
    HistoryRun run;
    run.time = "2026-12-16T08:00:00Z";
    run.program = "TarvexToolCLI";
    run.version = "1.1.2";
    run.argv = {"-Tt", "RXBER", "-Nf", "Dual RS232-HS A"};
    run.run = "RXBER";
    run.vendorId = "0x8086";
    run.deviceId = "0x1137";
    run.results = {{"BER", "1.2e-12"}, {"ERRCTR", "0"}};
    run.status = 1;
    run.error = "Lock failed";
    return run;
}

struct FilterCase {
    std::string name;
    Filter filter;
    bool matches;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

// Text is found whatever its case, so "rxber" finds "RXBER". Text and status must both hold: the
// last case finds its text but asks for Passed, and an empty text leaves the decision to the
// status.
TEST_P(Filters, MatchBerRun) { EXPECT_EQ(GetParam().filter.matches(berRun()), GetParam().matches); }

INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(FilterCase{"everything", {}, true},
                      FilterCase{"run_any_case", {"rxber", StatusFilter::All}, true},
                      FilterCase{"argument_with_blank", {"rs232-hs", StatusFilter::All}, true},
                      FilterCase{"result_key", {"errctr", StatusFilter::All}, true},
                      FilterCase{"result_value", {"1.2e-12", StatusFilter::All}, true},
                      FilterCase{"dut_id", {"0x1137", StatusFilter::All}, true},
                      FilterCase{"error", {"lock fail", StatusFilter::All}, true},
                      FilterCase{"status_word", {"failed", StatusFilter::All}, true},
                      FilterCase{"absent_text", {"SET_TX_COMPLIANCE", StatusFilter::All}, false},
                      FilterCase{"failed", {"", StatusFilter::Failed}, true},
                      FilterCase{"not_passed", {"", StatusFilter::NotPassed}, true},
                      FilterCase{"passed", {"", StatusFilter::Passed}, false},
                      FilterCase{"bad_command_line", {"", StatusFilter::BadCommandLine}, false},
                      FilterCase{"text_and_wrong_status", {"RXBER", StatusFilter::Passed}, false}),
    [](const auto& info) { return info.param.name; });

// The second run leaves version, run, both ids, error and results unset, and each still takes its
// place between commas so that the columns stay aligned.
TEST(Csv, QuotesWhatNeedsQuotingAndNothingElse) {
    HistoryRun tricky = berRun();
    tricky.error = "said \"no\", twice";
    tricky.results = {{"A", "1"}, {"B", "x,y"}};
    HistoryRun plain;
    plain.time = "2026-12-16T09:00:00Z";
    plain.program = "tarvex-margin";
    plain.argv = {"-D", "All"};
    plain.status = 2;
    const HistoryRun* runs[] = {&tricky, &plain};
    // Arguments are quoted twice over. The word with blanks first becomes "Dual RS232-HS A" in the
    // joined text, then the field is quoted as a whole and those inner quotes are doubled. Results
    // are joined by a bare line feed inside one quoted field, while rows end in a carriage return
    // and line feed.
    EXPECT_EQ(history::csv(runs),
              "time,program,version,run,vendorId,deviceId,status,error,arguments,results\r\n"
              "2026-12-16T08:00:00Z,TarvexToolCLI,1.1.2,RXBER,0x8086,0x1137,1,"
              "\"said \"\"no\"\", twice\",\"-Tt RXBER -Nf \"\"Dual RS232-HS A\"\"\",\"A: 1\nB: x,y\"\r\n"
              "2026-12-16T09:00:00Z,tarvex-margin,,,,,2,,-D All,\r\n");
}

TEST(Csv, HeaderAloneForNoRuns) {
    EXPECT_EQ(history::csv({}), "time,program,version,run,vendorId,deviceId,status,error,arguments,results\r\n");
}

TEST(ArgumentsText, QuotesWordsWithBlanksOrQuotes) {
    // The path keeps its single backslashes because it has no blank or quote. An empty word
    // becomes a pair of quotes, as it would otherwise vanish from the text.
    EXPECT_EQ(history::argumentsText({"-Sp", "C:\\temp\\x.txt", "-Nf", "A \"B\"", ""}),
              "-Sp C:\\temp\\x.txt -Nf \"A \\\"B\\\"\" \"\"");
}

}  // namespace
