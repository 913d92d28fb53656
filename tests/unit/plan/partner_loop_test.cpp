// The runner as the engine's partner when the exchange goes wrong: a reply
// or an acknowledgement that cannot be made ends the step with the reason
// and stops the engine, and a Ctrl+C reaches an engine that has closed its
// output but not yet ended. A small shell script stands in for the engine.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "results_folder.h"
#include "runner.h"
#include "signals.h"
#include "step_line.h"

namespace tarvex::plan {
namespace {

namespace fs = std::filesystem;

class Partner : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("plan_partner_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "programs");
        fs::create_directories(root_ / "results" / "semaphore");
        s_.dir = root_ / "results";
        s_.planDir = root_;
        s_.programs = root_ / "programs";
        Step step;
        step.name = "TX";
        step.kind = StepKind::Test;
        step.partner = true;
        plan_.name = "partner";
        plan_.steps = {step};
    }
    void TearDown() override { fs::remove_all(root_); }

    // The stand-in engine: its semaphore file is $3 (-S -Sp FILE).
    void engine(const std::string& body) {
        const fs::path p = s_.programs / "TarvexToolCLI";
        std::ofstream(p) << "#!/bin/sh\ntrap 'exit 1' INT TERM\nSEM=\"$3\"\n" << body;
        fs::permissions(p, fs::perms::owner_all);
    }
    RunOutcome run() { return runSteps(plan_, {&plan_.steps[0]}, 1, 0, s_); }
    StepLine line() const {
        std::ifstream in(s_.dir / "steps.jsonl");
        std::ostringstream text;
        text << in.rdbuf();
        const StepLines lines = readStepLines(text.str());
        EXPECT_EQ(lines.entries.size(), 1u) << text.str();
        return lines.entries.empty() ? StepLine{} : lines.entries[0].line;
    }

    fs::path root_;
    RunSettings s_;
    Plan plan_;
};

// Waits in short sleeps so a trap runs soon after the signal.
const char* const kWaitForever = "while :; do sleep 0.05; done\n";

TEST_F(Partner, ReplyThatCannotBeWrittenStopsTheEngine) {
    // Something in the way of the reply's temporary file.
    fs::create_directories(s_.dir / "semaphore" / "semaphore.txt.reply" / "x");
    engine(std::string("echo 'Set new TxFFE preset value or Stop the test'\n") + kWaitForever);
    EXPECT_FALSE(run().interrupted);
    const StepLine l = line();
    EXPECT_EQ(l.verdict, "error");
    EXPECT_EQ(l.status, 1);  // its own end on the stop request
    ASSERT_TRUE(l.error);
    EXPECT_EQ(l.error->rfind("the reply to the engine was not written: ", 0), 0u) << *l.error;
    EXPECT_EQ(l.attempts, 1);  // not the transport's fault: no second try
}

TEST_F(Partner, MessageThatCannotBeTakenStopsTheEngine) {
    // A file in the folder where the message is keeps it from being deleted.
    engine(std::string("mkdir -p \"$SEM/x\"\necho 'Returning results'\n") + kWaitForever);
    run();
    const StepLine l = line();
    EXPECT_EQ(l.verdict, "error");
    ASSERT_TRUE(l.error);
    EXPECT_NE(l.error->find("the engine's message \"Returning results\" was not taken: "),
              std::string::npos)
        << *l.error;
    EXPECT_NE(l.error->find("cannot be removed"), std::string::npos) << *l.error;
}

TEST_F(Partner, CtrlCReachesAnEngineThatClosedItsOutput) {
    const fs::path closed = root_ / "closed";
    engine("exec >&- 2>&-\ntouch '" + closed.string() + "'\n" + kWaitForever);
    // Its own process: the signal seen stays with it.
    EXPECT_EXIT(
        {
            alarm(60);  // a runner that ignores the signal fails here instead of hanging
            installSignalHandlers();
            std::thread ctrlC([&] {
                while (!fs::exists(closed))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::raise(SIGINT);
            });
            const RunOutcome o = run();
            ctrlC.join();
            const StepLine l = line();
            std::exit(o.interrupted && l.verdict == "error" && l.status == 1 &&
                              l.error.value_or("").rfind("interrupted", 0) == 0
                          ? 0
                          : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvex::plan
#endif
