// The process helper against a small program of its own (test_child.cpp),
// whose arguments say what it does: output on two channels in lines, the
// cap on a line, environment and working folder, exit statuses and signals,
// a program that cannot start, the deadline, a stop that is ignored, and a
// grandchild that holds the output open or outlives the child.
#include "process/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "stop_request.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = Subprocess::Options;
using test::childProgram;
using test::gone;
using test::readPid;

// The child program takes its steps as plain words after its own path, in the order it carries
// them out. What a test does not set afterwards keeps the helper's default.
Options childOptions(std::vector<std::string> steps) {
    Options o;
    o.argv = {childProgram()};
    o.argv.insert(o.argv.end(), steps.begin(), steps.end());
    // The engine's stop event on Windows; a signal on POSIX.
    o.askToStop = [](long pid) { return requestStop(pid); };
    return o;
}

// How a killed child ends: by SIGKILL, or with the status its job was
// terminated with.
#ifdef _WIN32
const Subprocess::Exit kKilled{false, 1};
#else
// The first member says how to read the second: a signal number when true, an exit status when
// false.
const Subprocess::Exit kKilled{true, SIGKILL};
#endif

// out and outCut grow together, so outCut[i] belongs to out[i]. For the error channel the cut flag
// is not kept.
struct Collected {
    std::vector<std::string> out, err;
    std::vector<bool> outCut;
};

// Every line until the run is over; gives up after a minute.
Collected collect(Subprocess& p) {
    Collected c;
    // A run that hangs then fails its test instead of blocking the suite. The lines so far are
    // returned, so callers check for themselves that the run is over.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        // An empty result may mean just that no line came within 100 ms, so it does not end the
        // loop by itself.
        if (auto l = p.next(100ms)) {
            if (l->stream == Subprocess::Stream::Out) {
                c.out.push_back(l->text);
                c.outCut.push_back(l->cut);
            } else {
                c.err.push_back(l->text);
            }
            continue;
        }
        // Reached when no line was waiting. The output is checked first: waiting for the child
        // while lines may still come would leave them unread.
        if (p.outputEnded() && p.wait(10s)) break;
    }
    return c;
}

class Scratch : public testing::Test {
protected:
    // Must stay declared before dir_, which refers to the path inside it; members are initialised
    // in order of declaration.
    test::ScratchFolder scratch_;
    const fs::path& dir_ = scratch_.path();
};

// ---- runs to their end: what comes out, and how it ends ----

struct RunCase {
    const char* name;
    std::vector<std::string> steps;
    // Changes the options after childOptions has filled them and before the start.
    std::function<void(Options&)> adjust;  // may be empty
    std::vector<std::string> out;
    std::vector<std::string> err;
    Subprocess::Exit exit;
    // Defaulted, so that cases without a deadline can leave it out.
    bool timedOut = false;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Runs : public testing::TestWithParam<RunCase> {
protected:
    // Set in this process, once before the suite's first case, for the children to inherit. One
    // variable is there to be replaced, the other to show that adding to the environment does not
    // drop the rest.
    static void SetUpTestSuite() {
#ifdef _WIN32
        _putenv_s("TARVEX_PROBE", "inherited");
        _putenv_s("TARVEX_KEPT", "kept");
#else
        ::setenv("TARVEX_PROBE", "inherited", 1);
        ::setenv("TARVEX_KEPT", "kept", 1);
#endif
    }
};

TEST_P(Runs, OutputAndEnd) {
    const RunCase& c = GetParam();
    Options o = childOptions(c.steps);
    if (c.adjust) c.adjust(o);
    Subprocess p;
    // start returns nothing on success and the reason on failure. The message below reads the
    // reason only when the assertion fails, so it never dereferences an empty one.
    const auto failure = p.start(o);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_GT(p.pid(), 0);
    const Collected got = collect(p);
    // collect also returns when its minute is up, and this tells the two endings apart.
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    // Checks both directions: a line with the note must carry the cut flag, and a line without it
    // must not.
    for (std::size_t i = 0; i < got.out.size(); ++i)
        EXPECT_EQ(got.outCut[i], got.out[i].ends_with(" the rest dropped]")) << got.out[i];
    ASSERT_TRUE(p.exit());
    EXPECT_EQ(p.exit()->signalled, c.exit.signalled);
    EXPECT_EQ(p.exit()->code, c.exit.code);
    EXPECT_EQ(p.timedOut(), c.timedOut);
}

// The number is captured by value because the returned function runs long after this call is over.
auto cap(std::size_t n) {
    return [n](Options& o) { o.lineCap = n; };
}
// Fits a cap of 1000. The note comes on top of the cap: a cut line is 1000 bytes of text and then
// this.
const std::string kCutNote = " [line over 1000 bytes: the rest dropped]";

// The cap counts text without its line end: 1000 bytes and CR LF pass whole, 1001 bytes are cut.
// With a cap of 3 and two characters of two bytes each, the second would take bytes 3 and 4, so it
// is dropped whole and 2 bytes remain. The two deadline cases differ in the end they expect: a
// kill, or the child's own status 7 after it was asked; both count as timed out.
INSTANTIATE_TEST_SUITE_P(
    Process, Runs,
    testing::Values(
        RunCase{"ChannelsApart", {"out", "one", "err", "oops", "out", "two"}, {}, {"one", "two"},
                {"oops"}, {false, 0}},
        RunCase{"CrLfAndALastLineWithoutItsEnd", {"raw", "one", "crlf", "raw", "two"}, {},
                {"one", "two"}, {}, {false, 0}},
        RunCase{"ArgumentsAreWords",
                {"out", "two words \"quoted\" back\\slash\\", "out", ""},
                {},
                {"two words \"quoted\" back\\slash\\", ""},
                {},
                {false, 0}},
        RunCase{"ExitStatus", {"out", "bye", "exit", "3"}, {}, {"bye"}, {}, {false, 3}},
#ifndef _WIN32
        RunCase{"EndedByASignal", {"signal", std::to_string(SIGUSR1)}, {}, {}, {},
                {true, SIGUSR1}},
#endif
        RunCase{"EnvironmentAddedAndReplaced",
                {"env", "TARVEX_PROBE", "env", "TARVEX_ADDED", "env", "TARVEX_KEPT"},
                [](Options& o) { o.env = {"TARVEX_PROBE=replaced", "TARVEX_ADDED=a=b c"}; },
                {"TARVEX_PROBE=replaced", "TARVEX_ADDED=a=b c", "TARVEX_KEPT=kept"},
                {},
                {false, 0}},
        RunCase{"InputIsEmpty", {"stdin"}, {}, {"stdin 0 bytes"}, {}, {false, 0}},
        // Memory stays bounded: megabytes with no line end come out as one
        // cut line.
        RunCase{"FloodWithoutALineEnd",
                {"flood", "8000000", "newline", "out", "after"},
                cap(1000),
                {std::string(1000, 'x') + kCutNote, "after"},
                {},
                {false, 0}},
        RunCase{"LineOfTheCapWithCrLf", {"flood", "1000", "crlf"}, cap(1000),
                {std::string(1000, 'x')}, {}, {false, 0}},
        RunCase{"OneByteOverTheCap", {"flood", "1001", "newline"}, cap(1000),
                {std::string(1000, 'x') + kCutNote}, {}, {false, 0}},
        RunCase{"CutAtTheEndOfTheOutput", {"flood", "5000"}, cap(1000),
                {std::string(1000, 'x') + kCutNote}, {}, {false, 0}},
        RunCase{"NotInsideAUtf8Character", {"eacute", "2", "newline"}, cap(3),
                {"\xc3\xa9 [line over 3 bytes: the rest dropped]"}, {}, {false, 0}},
        RunCase{"DeadlineKills", {"out", "ready", "sleep", "600000"},
                [](Options& o) { o.limit = 300ms; }, {"ready"}, {}, kKilled, true},
        RunCase{"DeadlineAsksFirst", {"on-stop", "7", "out", "ready", "sleep", "600000"},
                [](Options& o) {
                    o.limit = 300ms;
                    // Long enough that the child's own ending decides the result; a kill would
                    // show as kKilled instead of status 7.
                    o.limitGrace = 60s;
                },
                {"ready", "asked"}, {}, {false, 7}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- programs that cannot start: the system's reason ----

struct StartCase {
    const char* name;
    // A function and not ready-made options, since the scratch folder exists only while the test
    // runs, after the cases are listed.
    std::function<Options(const fs::path& scratch)> options;
    // The system's own error number, which differs between the platforms.
    int code;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Scratch is already a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CannotStart : public Scratch, public testing::WithParamInterface<StartCase> {};

TEST_P(CannotStart, SaysWhy) {
    Subprocess p;
    const auto failure = p.start(GetParam().options(dir_));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, GetParam().code) << failure->text;
    EXPECT_FALSE(failure->text.empty());
    // After a failed start the object reads as a run that is over, so a loop waiting for its end
    // or its output would stop at once.
    EXPECT_EQ(p.pid(), 0);
    EXPECT_TRUE(p.ended());
    EXPECT_TRUE(p.outputEnded());
}

#ifdef _WIN32
constexpr int kNoFile = ERROR_FILE_NOT_FOUND;
#else
constexpr int kNoFile = ENOENT;
#endif

// The first case names a path in an existing folder, the second a bare word that has to be
// searched for. The cases that need POSIX permissions or its error numbers are left out on
// Windows.
INSTANTIATE_TEST_SUITE_P(
    Process, CannotStart,
    testing::Values(
        StartCase{"NoSuchFile",
                  [](const fs::path& d) {
                      Options o;
                      o.argv = {(d / "no-such-program").string()};
                      return o;
                  },
                  kNoFile},
        StartCase{"NotOnPath",
                  [](const fs::path&) {
                      Options o;
                      o.argv = {"tarvex-no-such-program"};
                      return o;
                  },
                  kNoFile}
#ifndef _WIN32
        ,
        StartCase{"NotExecutable",
                  [](const fs::path& d) {
                      // A file made through a stream has no execute permission, which gives EACCES
                      // although the file is there. The temporary stream is closed before the
                      // start.
                      const fs::path file = d / "plain.txt";
                      std::ofstream(file) << "text\n";
                      Options o;
                      o.argv = {file.string()};
                      return o;
                  },
                  EACCES},
        StartCase{"NoSuchWorkingFolder",
                  [](const fs::path& d) {
                      // The program itself is valid here, so ENOENT can only be about the folder.
                      Options o = childOptions({});
                      o.cwd = d / "missing";
                      return o;
                  },
                  ENOENT}
#endif
        ),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the rest: working folder, outputs to files, stopping, grandchildren ----

using ProcessTest = Scratch;

TEST_F(ProcessTest, WorkingFolder) {
    Options o = childOptions({"cwd"});
    o.cwd = dir_;
    Subprocess p;
    ASSERT_FALSE(p.start(o));
    const Collected got = collect(p);
    ASSERT_EQ(got.out.size(), 1u);
    // Compares the folders themselves and not their spelling, as the temporary folder may be
    // reached through a symbolic link that the child's answer has resolved.
    EXPECT_TRUE(fs::equivalent(got.out[0], dir_)) << got.out[0];
}

TEST_F(ProcessTest, OutputToAFileAndErrorsDiscarded) {
    Options o = childOptions({"out", "kept", "err", "dropped"});
    o.out = Subprocess::Output::toFile(dir_ / "out.txt");
    o.err = Subprocess::Output::discard();
    Subprocess p;
    ASSERT_FALSE(p.start(o));
    // No collect here: neither channel comes back to this process, so waiting for the end is
    // enough and the output must then count as ended.
    ASSERT_TRUE(p.wait(60s));
    EXPECT_TRUE(p.outputEnded());
    std::ifstream in(dir_ / "out.txt");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // getline removes only the newline, so a CR before it would stay in the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(p.exit()->code, 0);
}

// Stopped on request: a child that ends when asked has its own status; one
// that ignores the request is killed after the grace.
struct StopCase {
    const char* name;
    std::vector<std::string> steps;
    // The child's own status when it ends on request, or the platform's form of a kill.
    Subprocess::Exit exit;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public testing::TestWithParam<StopCase> {};

TEST_P(Stop, AskThenKill) {
    std::vector<std::string> steps = GetParam().steps;
    // The steps of the case come first, so by the time the child prints "ready" it has set up how
    // it treats a stop.
    for (const char* s : {"out", "ready", "sleep", "600000"}) steps.push_back(s);
    Subprocess p;
    ASSERT_FALSE(p.start(childOptions(steps)));
    // The stop must not overtake the child's preparation, so the test holds until this line has
    // come.
    auto first = p.next(60s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->text, "ready");
    const auto t0 = std::chrono::steady_clock::now();
    p.stop(500ms);
    ASSERT_TRUE(p.wait(60s));
    // 30 s lies far above the 500 ms grace, to allow for a slow machine, and far below the child's
    // sleep of 600 s, so neither can be mistaken for the other.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "killed after the grace, not never";
    ASSERT_TRUE(p.exit());
    EXPECT_EQ(p.exit()->signalled, GetParam().exit.signalled);
    EXPECT_EQ(p.exit()->code, GetParam().exit.code);
    // A stop that was asked for is not a deadline, even when it ended in a kill.
    EXPECT_FALSE(p.timedOut());
}

INSTANTIATE_TEST_SUITE_P(Process, Stop,
                         testing::Values(StopCase{"EndsWhenAsked", {"on-stop", "5"}, {false, 5}},
                                         StopCase{"IgnoresTheRequest", {"ignore-stop"}, kKilled}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// No way to ask it (or a program that has not set up its stop event yet):
// killed at once.
TEST(ProcessStop, KilledAtOnceWhenItCannotBeAsked) {
    Options o = childOptions({"out", "ready", "sleep", "600000"});
    // Takes back the way of asking that childOptions put in.
    o.askToStop = nullptr;
    Subprocess p;
    ASSERT_FALSE(p.start(o));
    // Makes sure that the child is up and running when it is stopped.
    ASSERT_TRUE(p.next(60s));
    p.stop(200ms);
    ASSERT_TRUE(p.wait(60s));
    EXPECT_EQ(p.exit()->code, kKilled.code);
}
#endif

// A program the child started keeps the output open: reading ends shortly
// after the child's end, and the grandchild goes with it (its group, its
// job).
TEST_F(ProcessTest, GrandchildHoldingTheOutputDoesNotHoldTheRun) {
    const fs::path pidFile = dir_ / "grandchild.pid";
    // The child starts the grandchild, prints "done" and exits with 4, while the grandchild still
    // has the inherited output open.
    Options o = childOptions({"grandchild", pidFile.string(), "out", "done", "exit", "4"});
    const auto t0 = std::chrono::steady_clock::now();
    Subprocess p;
    ASSERT_FALSE(p.start(o));
    const Collected got = collect(p);
    // If reading waited for the output to close by itself, it would last as long as the grandchild
    // does.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "not the grandchild's 600 s";
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(got.out, std::vector<std::string>{"done"});
    EXPECT_EQ(p.exit()->code, 4);
    const long grandchild = readPid(pidFile);
    // readPid gives 0 when no id came. On POSIX, signalling process 0 means the caller's own
    // group, so gone(0) would wait its full 10 s and say nothing about the grandchild.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild));
}

#ifndef _WIN32
// Even a grandchild out of the child's group, which the end does not kill,
// cannot keep the reading going.
TEST_F(ProcessTest, ReadingEndsAfterTheGraceWhateverHoldsTheOutput) {
    const fs::path pidFile = dir_ / "escaped.pid";
    Options o = childOptions({"escaped", pidFile.string(), "out", "done"});
    // The time reading may go on after the child's end while something else holds the output;
    // short, to keep the test quick.
    o.outputGrace = 200ms;
    const auto t0 = std::chrono::steady_clock::now();
    Subprocess p;
    ASSERT_FALSE(p.start(o));
    const Collected got = collect(p);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "not the grandchild's 600 s";
    EXPECT_EQ(got.out, std::vector<std::string>{"done"});
    const long escaped = readPid(pidFile);
    ASSERT_GT(escaped, 0);
    // The signal can be sent only while that process id still exists, which shows that the run's
    // end did not take the grandchild. It also clears it away, as nothing else here would.
    EXPECT_EQ(::kill(static_cast<pid_t>(escaped), SIGKILL), 0) << "it was out of reach";
}
#endif

// A kill, and the owner going while the child runs, take the child and
// everything it started.
class KillsTheGroup : public Scratch, public testing::WithParamInterface<bool> {};

TEST_P(KillsTheGroup, ChildAndGrandchildGone) {
    const bool byDestructor = GetParam();
    const fs::path childPid = dir_ / "child.pid", grandchildPid = dir_ / "grandchild.pid";
    // On the heap, so that the owner can be destroyed in the middle of the test while the child
    // still runs.
    auto p = std::make_unique<Subprocess>();
    // Both process ids are asked for before "ready", and the child then sleeps, so it is still
    // alive when the test acts.
    ASSERT_FALSE(p->start(childOptions({"pid", childPid.string(), "grandchild",
                                        grandchildPid.string(), "out", "ready", "sleep",
                                        "600000"})));
    ASSERT_TRUE(p->next(60s));
    // Read before the kill, while both processes are there to write their files.
    const long child = readPid(childPid), grandchild = readPid(grandchildPid);
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    if (byDestructor) {
        // Nothing is left to ask for an exit status after this, so the check on the two process
        // ids below is the whole proof.
        p.reset();
    } else {
        p->kill();
        ASSERT_TRUE(p->wait(60s));
        EXPECT_EQ(p->exit()->code, kKilled.code);
    }
    // The kill may take a moment to show, and gone allows up to 10 s for each process.
    EXPECT_TRUE(gone(child));
    EXPECT_TRUE(gone(grandchild));
}

INSTANTIATE_TEST_SUITE_P(Process, KillsTheGroup, testing::Values(false, true),
                         [](const auto& info) {
                             // Each value needs its own name: false gives "Kill" and true
                             // "OwnerGoes".
                             return std::string(info.param ? "OwnerGoes" : "Kill");
                         });

}  // namespace
}  // namespace tarvex
