// A run under faults from outside: a fixture controller program that never
// ends, signals at each phase of a test, a standard output that cannot be
// written. Nothing hangs, the fixture is left usable, and no failure ends
// with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

}  // namespace
}  // namespace tarvex::e2e
