// A run under faults from outside: a fixture controller program that never
// ends, signals at each phase of a test, a standard output that cannot be
// written. Nothing hangs, the fixture is left usable, and no failure ends
// with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

// A fixture controller that hangs on one flag and is the simulated one for
// every other.
std::string hangingController(const World& w, const std::string& flag) {
    const std::string path = (w.dir() / "hanging-controller").string();
    std::ofstream(path) << "#!/bin/sh\n[ \"$1\" = \"" << flag << "\" ] && exec sleep 600\nexec \""
                        << Paths::fixture() << "\" \"$@\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

struct HangCase {
    const char* name;
    std::string flag;
    std::string err;  // after the notice that the program was stopped
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HangingController : public testing::TestWithParam<HangCase> {};

TEST_P(HangingController, IsStoppedAtTheLimitAndTheStepFails) {
    const HangCase& c = GetParam();
    World w;
    w.startBench();
    const auto start = std::chrono::steady_clock::now();
    auto p = w.spawn({"-Tt", "RXRL", "-L", "0", "-L0"},
                     {"Halden_GUI_path=" + hangingController(w, c.flag),
                      "TARVEX_FIXTURE_TIMEOUT=1"});
    const Result r{p->finish(60s), p->out(), p->err()};
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "stopped after 1 s, not 600 s";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nERROR: the fixture controller program did not end within 1 s of " +
                         c.flag + " and was stopped\n" + c.err);
    // The transport's exit: the adapter closed, the fixture left as it is.
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "FTDI Connection Closed\n");
    EXPECT_EQ(r.out.find("CONTROLLER_INIT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, HangingController,
    testing::Values(
        HangCase{"AtOpening", "-pd_sbu_mux_enable",
                 "\nERROR: PD SBU MUX Enable - Halden Controller Execution Fail, exiting. \n"},
        HangCase{"AtBringUp", "-connect_porta",
                 "\nERROR: PD CONNECT FAILED - Halden Controller Execution Fail, exiting. \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output that cannot be written: the run goes through (the bench
// saw its operation) but its result lines are lost, so it ends with status 1
// and says so on standard error.
enum class Output { DevFull, Closed, PipeWithoutReader };

TEST(LostOutput, FailsTheRun) {
    for (const Output output : {Output::DevFull, Output::Closed, Output::PipeWithoutReader}) {
        World w;
        w.startBench();
        fs::create_directories(fs::path(w.semaphore()).parent_path());
        std::ofstream(w.sibling("retimersCtr")) << "0";
        const std::string errFile = (w.dir() / "err.txt").string();

        std::vector<std::string> args{Paths::engine(), "-O",  "END_BER_TEST",
                                      "-L",            "0",   "-Sp",
                                      w.semaphore()};
        std::vector<std::string> env{"TARVEX_ADAPTER=sim:" + w.benchDir().string(),
                                     "Halden_GUI_path=" + Paths::fixture(), "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int pipeFds[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT, 0600);
        switch (output) {
        case Output::DevFull:
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
            break;
        case Output::Closed: posix_spawn_file_actions_addclose(&fa, 1); break;
        case Output::PipeWithoutReader:
            ASSERT_EQ(::pipe(pipeFds), 0);
            ::close(pipeFds[0]);
            posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
            break;
        }
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << static_cast<int>(output);
        std::ifstream errText(errFile);
        const std::string err((std::istreambuf_iterator<char>(errText)), {});
        EXPECT_EQ(err,
                  "\nERROR - the standard output could not be written: output and results are "
                  "lost, exiting.\n")
            << static_cast<int>(output);
        EXPECT_EQ(w.operations(), std::vector<std::string>{"EBER router 0x0"})
            << static_cast<int>(output);
    }
}

// Answers that come late, or are dropped or corrupted, make the engine send
// requests again; an END_BER_TEST must still be started once per device,
// or the run must fail clearly: never counters of a second start with 0.
class FaultyAnswers : public testing::TestWithParam<json> {};

TEST_P(FaultyAnswers, EndTheCountOnceOrFail) {
    World w;
    w.startBench({{"faults", GetParam()}});
    const auto r = w.run({"-L0", "-L1", "-G3", "-L", "0", "-Tt", "RXBER", "-D", "All", "-Wt", "1"},
                         "", 90s);
    std::map<std::string, int> ends;
    for (const auto& e : w.events("op_start"))
        if (e.at("opcode") == "EBER") ++ends[e.at("device").get<std::string>()];
    if (r.status == 0) {
        EXPECT_EQ(ends, (std::map<std::string, int>{{"router", 1}, {"retimer1", 1}}));
        for (const char* key : {"\nDWCTR:", "\nRet1_DWCTR:"}) {
            const auto at = r.out.find(key);
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_NE(r.out.substr(at + std::strlen(key), 2), "0\n") << key;
        }
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, FaultyAnswers,
                         testing::Values(json{{"late_ms", 110}}, json{{"late_ms", 250}},
                                         json{{"drop", 0.1}, {"corrupt", 0.1}, {"seed", 1}},
                                         json{{"drop", 0.1}, {"corrupt", 0.1}, {"seed", 2}}));

// SIGINT and SIGTERM at each phase of a receiver BER test end it through the
// driver's error exit: the fixture reset (seen in the bench's log), the
// adapter closed, status 1; the next run passes. With -Ex the link is held
// as it is. A signal while the run is already ending ends it at once.
const std::vector<std::string> kReset = {"-disconnect_porta", "-pd_sbu_mux_enable",
                                         "-high_speed_config_usb4_only", "-connect_porta"};

struct SignalCase {
    const char* name;
    std::vector<std::string> args;  // added to the RXBER command line
    std::string phase;              // output that shows the phase has begun
    int signal;
    bool reset = true;  // the fixture is reset (no -Ex)
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public testing::TestWithParam<SignalCase> {};

// Plays the operator until `phase` shows: Enter for the BERT preset on the
// console, or the preset's semaphore file acknowledged by removing it.
bool reachPhase(const World& w, Process& p, const std::string& phase) {
    p.write("\n");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!p.waitForOutput(phase, 20ms)) {
        if (!p.running() || std::chrono::steady_clock::now() > deadline) return false;
        if (p.out().find("Setting BERT preset to") != std::string::npos) fs::remove(w.semaphore());
    }
    return true;
}

std::vector<std::string> rxBer(std::vector<std::string> extra) {
    std::vector<std::string> args{"-L0", "-L", "0", "-Tt", "RXBER"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST_P(Signals, EndTheRunThroughTheErrorExit) {
    const SignalCase& c = GetParam();
    World w;
    w.startBench();
    auto p = w.spawn(rxBer(c.args));  // standard input stays open: an operator is there
    ASSERT_TRUE(reachPhase(w, *p, c.phase)) << p->out() << p->err();
    const std::size_t connects = w.fixtureFlags().size();
    p->signal(c.signal);
    const Result r{p->finish(30s), p->out(), p->err()};
    ASSERT_FALSE(p->timedOut()) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nERROR: the run was interrupted (" +
                         std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") + "), exiting.\n");
    EXPECT_EQ(r.out.find("Test RXBER finished"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "FTDI Connection Closed\n");
    const auto flags = w.fixtureFlags();
    if (c.reset) {
        ASSERT_GE(flags.size(), kReset.size());
        EXPECT_EQ(std::vector<std::string>(flags.end() - 4, flags.end()), kReset);
        EXPECT_TRUE(inOrder(r.out, {"CONTROLLER_INIT starting", "CONTROLLER_INIT done"}));
    } else {
        EXPECT_EQ(flags.size(), connects) << "with -Ex the fixture is left as it is";
        EXPECT_EQ(r.out.find("CONTROLLER_INIT"), std::string::npos);
    }
    const auto next = w.run(rxBer({"-Wt", "1"}), "\n");
    EXPECT_EQ(next.status, 0) << next.err;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Signals,
    testing::Values(SignalCase{"PauseAfterDisconnect", {"-Wt", "1"}, "PD DISCONNECT\n", SIGTERM},
                    SignalCase{"TxffeHandshake", {"-Wt", "1"}, "TxFFE", SIGINT},
                    SignalCase{"LockWait", {"-Wt", "30"}, "Lock done, wait 30 sec\n", SIGINT},
                    SignalCase{"ConsolePrompt", {"-Wm"}, "Push <Enter> to stop the test\n",
                               SIGTERM},
                    SignalCase{"SemaphoreWait", {"-Wm", "-S"}, "Push <Enter> to stop the test\n",
                               SIGINT},
                    SignalCase{"HeldWithEx", {"-Wt", "30", "-Ex"}, "Lock done, wait 30 sec\n",
                               SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second signal while the reset runs ends the engine at once, leaving the
// cable disconnected; the next run says so instead of a bare read timeout.
TEST(Signals, SecondSignalEndsAtOnceAndTheNextRunNamesTheCable) {
    World w;
    w.startBench();
    auto p = w.spawn(rxBer({"-Wt", "30"}));
    ASSERT_TRUE(reachPhase(w, *p, "Lock done")) << p->out() << p->err();
    p->signal(SIGINT);
    ASSERT_TRUE(p->waitForOutput("CONTROLLER_INIT starting\nPD DISCONNECT\n", 10s)) << p->out();
    p->signal(SIGINT);
    const Result r{p->finish(10s), p->out(), p->err()};
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(inOrder(r.err, {"interrupted (SIGINT)", "\nERROR: SIGINT while the run was "
                                                        "ending: ending at once"}))
        << r.err;
    EXPECT_EQ(r.out.find("CONTROLLER_INIT done"), std::string::npos);
    EXPECT_EQ(w.fixtureFlags().back(), "-disconnect_porta");

    const auto next = w.run({});
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.err,
              "\nERROR: Side Band AT Read Request Timeout (addr:0)\nThe DUT does not answer: the "
              "fixture may have been left with the cable disconnected by a run that ended early; "
              "-O CONTROLLER_INIT connects it again.\n");
    EXPECT_EQ(w.run({"-O", "CONTROLLER_INIT"}).status, 0);
    EXPECT_EQ(w.run({}).status, 0);
}

// A second engine on a bench whose adapter is in use is refused at opening,
// before it runs any fixture command in the middle of the first one's test,
// which goes on undisturbed.
TEST(TwoEngines, TheSecondIsRefusedBeforeAnyFixtureCommand) {
    World w;
    w.startBench();
    auto first = w.spawn(rxBer({"-Wt", "3"}));
    ASSERT_TRUE(reachPhase(w, *first, "Lock done")) << first->out() << first->err();
    const std::size_t flags = w.fixtureFlags().size();
    const auto second = w.run({});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err.rfind("ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED (\"Dual "
                               "RS232-HS B\" is in use: its bench refuses a second connection, ",
                               0),
              0u)
        << second.err;
    EXPECT_EQ(w.fixtureFlags().size(), flags) << "no fixture command of the second engine";
    EXPECT_EQ(first->finish(30s), 0) << first->err();
    EXPECT_EQ(w.run({}).status, 0) << "the adapter is free again";
}

}  // namespace
}  // namespace tarvex::e2e
