// The fixture controller program's run (runChild) on every platform: its
// status, the time limit, a program that cannot start, and the last-resort
// exit, which ends it with everything it started.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_program.h"
#include "process/subprocess.h"
#include "transport/fixture_program.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ControllerCase {
    const char* name;
    std::vector<std::string> steps;  // the child program's (see test_child.cpp)
    bool success;
    int exitStatus;
    bool timedOut;
};
void PrintTo(const ControllerCase& c, std::ostream* os) { *os << c.name; }

class Controller : public testing::TestWithParam<ControllerCase> {};

TEST_P(Controller, RunJudged) {
    const ControllerCase& c = GetParam();
    const test::ScratchFolder scratch;
    const fs::path grandchild = scratch.path() / "grandchild.pid";
    std::vector<std::string> steps = {"grandchild", grandchild.string()};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    const auto t0 = std::chrono::steady_clock::now();
    const ChildResult r = runChild(test::childProgram(), steps, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "not the program's 600 s";
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.timedOut, c.timedOut);
    // What it started goes with it, whichever way it ended.
    const long pid = test::readPid(grandchild);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::gone(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, Controller,
    testing::Values(ControllerCase{"Succeeds", {"exit", "0"}, true, 0, false},
                    ControllerCase{"Fails", {"exit", "3"}, false, 3, false},
                    ControllerCase{"OutlivesTheLimit", {"sleep", "600000"}, false, -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerStart, MissingProgramSaysWhy) {
    const test::ScratchFolder scratch;
    const ChildResult r = runChild((scratch.path() / "no-such-controller").string(), {}, 60s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.success);
}

// Runs `argv` to its end and gives its exit status. On Windows without the
// process helper, whose job would end what the program left behind itself.
int runToItsEnd(const std::vector<std::string>& argv) {
#ifdef _WIN32
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "\"" : " \"") + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
#else
    Subprocess probe;
    Subprocess::Options o;
    o.argv = argv;
    o.out = o.err = Subprocess::Output::discard();
    if (probe.start(o) || !probe.wait(60s) || !probe.exit()) return -1;
    return probe.exit()->code;
#endif
}

// The receive thread's last resort ends the engine while the controller
// runs: the controller, and what it started, end too.
TEST(ControllerLastResort, EndsTheControllerAndWhatItStarted) {
    const test::ScratchFolder scratch;
    const fs::path controller = scratch.path() / "controller.pid";
    const fs::path grandchild = scratch.path() / "grandchild.pid";
    EXPECT_EQ(runToItsEnd({test::besideThis("transport_controller_probe"), test::childProgram(),
                           controller.string(), "grandchild", grandchild.string(), "pid",
                           controller.string(), "sleep", "600000"}),
              3);
    const long controllerPid = test::readPid(controller), grandchildPid = test::readPid(grandchild);
    ASSERT_GT(controllerPid, 0);
    ASSERT_GT(grandchildPid, 0);
    EXPECT_TRUE(test::gone(controllerPid));
    EXPECT_TRUE(test::gone(grandchildPid));
}

}  // namespace
}  // namespace tarvex
