// Operator handshake (console and semaphore file), result output and the
// files beside the semaphore file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "device/semaphore_files.h"
#include "fakes.h"
#include "partner_file.h"

#include <sys/stat.h>

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Tests both sides of the operator handshake, on the fixture's string streams in console mode and
// on a real file once engine.args.fileSemaphore is set. The partner at
// engine.args.fileSemaphorePath is played either by a real thread, which a test joins before it
// looks at what the thread received, or by the fake clock's onSleep hook, which runs the partner's
// steps at fixed points of the engine's polling without a second thread. The remaining tests cover
// the helpers underneath: sibling paths, the retimer counter file, atomic writing, removal with
// retries and the guarded reading of partner files.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream f(path);
    f << content;
}

// ---- console ----

TEST_F(DeviceFixture, ConsoleWritePrintsTheTextNotTheDataAndTakesOneLine) {
    // Two lines are queued. The write takes the first as the acknowledgement, whatever it says,
    // and must leave "next" for the getline below.
    in.str("anything\nnext\n");
    dut.semaphoreWrite("Pending Ack for Disconnect and Exit", "secret data");
    EXPECT_EQ(out.str(), "Pending Ack for Disconnect and Exit\n");
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "next");
}

TEST_F(DeviceFixture, ConsoleReadReturnsTheLineWithoutItsLineEnd) {
    // One line ends in CR LF and one in LF, and both come back bare. The third read finds the
    // input at its end and returns an empty string, though its prompt is still printed.
    in.str("END\r\nREAD\n");
    EXPECT_EQ(dut.semaphoreRead("Prompt"), "END");
    EXPECT_EQ(dut.semaphoreRead("Prompt"), "READ");
    EXPECT_EQ(dut.semaphoreRead("Prompt"), "") << "closed input";
    EXPECT_EQ(out.str(), "Prompt\nPrompt\nPrompt\n");
}

TEST_F(DeviceFixture, ConsolePrintResultsEndsWithABlankLineAndFeedsTheSink) {
    dut.printResults({{"DWCTR", "123"}, {"ERRCTR", "0"}});
    dut.printResults({});
    dut.printResults({{"DWCTR", "7"}});
    // The first set ends with its blank line, the empty set prints nothing but its blank line, and
    // the third prints one entry and a blank line.
    EXPECT_EQ(out.str(), "DWCTR:123\nERRCTR:0\n\n\nDWCTR:7\n\n");
    // The sink gathers entries over several calls in order and keeps duplicates, so DWCTR appears
    // twice.
    EXPECT_EQ(sunk, (ResultSet{{"DWCTR", "123"}, {"ERRCTR", "0"}, {"DWCTR", "7"}}));
}

// ---- semaphore file, the other side played by a thread ----

class SemaphoreFile : public DeviceFixture {
protected:
    SemaphoreFile() {
        engine.args.fileSemaphore = true;
        clock.realPause = std::chrono::milliseconds(1);
    }
    // Destroying a joinable std::thread terminates the process, and the thread still uses this
    // object's members, so it is joined here if a test left early. Tests that joined it themselves
    // skip this.
    ~SemaphoreFile() override {
        if (other.joinable()) other.join();
    }
    std::string path() const { return engine.args.fileSemaphorePath; }

    // Waits for the engine's file, keeps what it held, deletes it. Under
    // wine the file can show up a moment before it opens (the rename is not
    // one step there), so a partner tries the read again for a while.
    void acknowledgeOnce() {
        // Call this once per join: assigning to a thread that is still joinable also terminates
        // the process.
        other = std::thread([this] {
            while (!fileExists(path())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::optional<std::string> content;
            // Bounded to 1000 tries about 1 ms apart. After that the placeholder text makes the
            // comparison fail visibly, and the file is still removed so that the engine's wait can
            // end.
            for (int tries = 0; !content && tries < 1000; ++tries) {
                content = fileContent(path());
                if (!content) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            received = content.value_or("<unreadable>");
            fs::remove(path());
        });
    }

    std::thread other;
    // Written by the thread without a lock, so tests read it only after other.join().
    std::string received;
};

TEST_F(SemaphoreFile, WriteHandsTheDataOverAndWaitsForItsRemoval) {
    engine.debugprint = true;
    // The partner has to be running first, because semaphoreWrite returns only once the file is
    // gone.
    acknowledgeOnce();
    dut.semaphoreWrite("Setting BERT preset to 7", "7");
    other.join();
    EXPECT_EQ(received, "7");
    EXPECT_FALSE(fileExists(path()));
    // The two lines after the prompt come from debugprint; without it only the prompt is printed,
    // as the printResults test below shows.
    EXPECT_EQ(out.str(), "Setting BERT preset to 7\nFile semaphore: " + path() +
                             "\nWriting semaphore done:\n7\n\n");
}

TEST_F(SemaphoreFile, WrittenFileIsNeverSeenHalfWritten) {
    // 4 << 20 is 4,194,304 bytes, large enough that a file written in place would probably be
    // caught unfinished by a partner that reads as soon as the path exists.
    const std::string big(4 << 20, 'x');
    acknowledgeOnce();
    dut.semaphoreWrite("Returning results", big);
    other.join();
    EXPECT_EQ(received.size(), big.size());
    // Neither the semaphore file nor a temporary one may remain, so any directory entry counts as
    // a failure.
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(SemaphoreFile, PrintResultsPrintsThenHandsTheResultTextOver) {
    acknowledgeOnce();
    dut.printResults({{"DWCTR", "123"}, {"ERRCTR", "0"}});
    other.join();
    EXPECT_EQ(out.str(), "DWCTR:123\nERRCTR:0\n\nReturning results\n");
    const std::string eol = kPartnerLineEnd;
    EXPECT_EQ(received, "DWCTR:123" + eol + "ERRCTR:0" + eol);
}

TEST_F(SemaphoreFile, EmptyResultsHandOverAnEmptyFile) {
    // A marker, since received starts out empty and an empty file could not be told from a partner
    // that read nothing.
    received = "untouched";
    acknowledgeOnce();
    dut.printResults({});
    other.join();
    EXPECT_EQ(received, "");
}

TEST_F(SemaphoreFile, ReadReturnsTheReplyAsWrittenAndRemovesIt) {
    engine.debugprint = true;
    other = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The reply is written under another name and renamed into place, so the engine finds it
        // complete.
        const std::string tmp = path() + ".other";
        writeFile(tmp, "END\n");
        fs::rename(tmp, path());
    });
    // Unlike the console form, the file form keeps the line end of the reply.
    EXPECT_EQ(dut.semaphoreRead("Enter"), "END\n");
    EXPECT_FALSE(fileExists(path()));
    EXPECT_EQ(out.str(), "Enter\nReading semaphore done (END\n) \n");
}

TEST_F(DeviceFixture, ReadWaitsUntilTheOtherSideHasFinishedWriting) {
    engine.args.fileSemaphore = true;
    const std::string path = engine.args.fileSemaphorePath;
    // The other side creates the file and writes it in two goes, the second
    // after the engine has already looked once.
    int step = 0;
    // Later sleeps only count up and leave "READ" alone, so the content settles. A reader that
    // took the first content it found would return "RE".
    clock.onSleep = [&] {
        if (step == 0) writeFile(path, "RE");
        if (step == 1) writeFile(path, "READ");
        ++step;
    };
    EXPECT_EQ(dut.semaphoreRead("Enter"), "READ");
}

TEST_F(DeviceFixture, SemaphorePollingIsPacedByTheClock) {
    engine.args.fileSemaphore = true;
    const std::string path = engine.args.fileSemaphorePath;
    // The path is already occupied when the write starts, and the write must go through all the
    // same.
    writeFile(path, "x");
    int polls = 0;
    clock.onSleep = [&] {
        if (++polls == 4) fs::remove(path);
    };
    const auto start = clock.now();
    dut.semaphoreWrite("text", "data");
    // The fourth sleep removes the file, so the wait ends after 4 x 0.5 s = 2 s of the fake
    // clock's time.
    EXPECT_EQ(clock.now() - start, seconds(4 * 0.5));
}

// ---- console and semaphore forms of the BERT prompt ----

TEST_F(DeviceFixture, BertPresetPromptInConsoleMode) {
    in.str("\n");
    dut.setBertPreset("9");
    EXPECT_EQ(out.str(), "Set BERT preset to 9\n");
}

// ---- files beside the semaphore file ----

struct PathCase {
    // Becomes the test's name suffix, so it must be unique and hold only characters googletest
    // accepts in names.
    std::string name;
    std::string semaphorePath;
    std::string directory;
    std::string retimersCtr;
};

class SemaphorePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(SemaphorePaths, SiblingsLiveInTheSemaphoreDirectory) {
    // A bare file name such as "semaphore.txt" yields "." and not an empty string, and "/sem.txt"
    // yields "/", which must not turn into a double slash in "/retimersCtr".
    EXPECT_EQ(semaphoreDirectory(GetParam().semaphorePath), GetParam().directory);
    EXPECT_EQ(retimersCtrPath(GetParam().semaphorePath), GetParam().retimersCtr);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SemaphorePaths,
    ::testing::Values(PathCase{"Absolute", "/tmp/bench/sem.txt", "/tmp/bench", "/tmp/bench/retimersCtr"},
                      PathCase{"Relative", "bench/sem.txt", "bench", "bench/retimersCtr"},
                      PathCase{"NoDirectory", "semaphore.txt", ".", "./retimersCtr"},
                      PathCase{"Root", "/sem.txt", "/", "/retimersCtr"}),
    [](const auto& info) { return info.param.name; });

struct CounterCase {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<int> count;
};

class RetimersCtrFile : public DeviceFixture, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(RetimersCtrFile, HoldsADecimalCount) {
    const std::string path = retimersCtrPath(engine.args.fileSemaphorePath);
    // "Missing" creates no file while "Empty" creates one of zero length; both must fail.
    if (GetParam().content) writeFile(path, *GetParam().content);
    const auto r = readRetimersCtr(path);
    // Turning the result into an optional lets one comparison check both the number and whether
    // the read succeeded.
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, GetParam().count);
    if (!GetParam().count) {
        EXPECT_THAT(r.error(), HasSubstr(path));
    }
}

// Blanks around the number are tolerated, but the rest must be digits: "3x" is not read as 3, "-1"
// is refused, and 99999999999999 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Contents, RetimersCtrFile,
    ::testing::Values(CounterCase{"Plain", "3", 3}, CounterCase{"Zero", "0", 0},
                      CounterCase{"SurroundingBlanks", " 12\r\n", 12},
                      CounterCase{"Missing", std::nullopt, std::nullopt},
                      CounterCase{"Empty", "", std::nullopt}, CounterCase{"Text", "two", std::nullopt},
                      CounterCase{"Trailing", "3x", std::nullopt},
                      CounterCase{"Negative", "-1", std::nullopt},
                      CounterCase{"TooLarge", "99999999999999", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceFixture, RetimersCtrRoundTripsWithoutLineEnd) {
    const std::string path = retimersCtrPath(engine.args.fileSemaphorePath);
    ASSERT_TRUE(writeRetimersCtr(path, 2));
    EXPECT_EQ(fileContent(path), "2");
    // A valid count cannot be negative, so -1 stands out as a failed read.
    EXPECT_EQ(readRetimersCtr(path).value_or(-1), 2);
}

TEST_F(DeviceFixture, AtomicWriteReportsAMissingDirectory) {
    const auto written = writeTextFileAtomically((dir / "no" / "such" / "file").string(), "x");
    EXPECT_FALSE(written);
    EXPECT_THAT(written.error(), HasSubstr("no"));
}

TEST_F(DeviceFixture, RemovalGivesUpOnAFileThatCannotGo) {
    const auto full = dir / "full";
    fs::create_directories(full / "child");  // a non-empty directory cannot be removed
    const auto removed = removeFile(full.string(), clock);
    ASSERT_FALSE(removed);
    EXPECT_THAT(removed.error(), HasSubstr(full.string()));
    // Pauses fall only between attempts, so 50 attempts make 49 pauses of 0.1 s, which is 4.9 s.
    EXPECT_NEAR(clock.elapsed(), 4.9, 0.01) << "50 attempts 0.1 s apart";
    EXPECT_TRUE(removeFile((dir / "absent").string(), clock)) << "nothing to remove is success";
}

TEST_F(DeviceFixture, SemaphoreReadGivesUpOnAFileThatNeverSettles) {
    engine.args.fileSemaphore = true;
    const std::string path = engine.args.fileSemaphorePath;
    int writes = 0;
    writeFile(path, "0");
    // Each pause leaves a new number in the file, so two looks in a row never agree.
    clock.onSleep = [&] { writeFile(path, std::to_string(++writes)); };
    EXPECT_EQ(exitStatus([&] { dut.semaphoreRead("Enter"); }), 1);
    EXPECT_EQ(err.str(), "\nERROR: Reading the semaphore file failed - " + path + " keeps changing\n");
    EXPECT_EQ(exitFailure, Failure::Operator) << "the partner's side";
    EXPECT_EQ(writes, 50 + 1) << "one settle pause per attempt, then the reset's own pause";
    EXPECT_EQ(sb.fixtureLog().back(), "close");
}

// Files another program writes are read only when they are regular files,
// up to kPartnerFileLimit bytes; nothing odd is ever opened for reading.
TEST_F(DeviceFixture, PartnerFilesAreReadOnlyWhenRegularAndSmall) {
    struct Case {
        // Doubles as the file name, which gives each case its own path.
        const char* name;
        std::function<void(const std::string& path)> make;
        PartnerFile::Status status;
        // Empty means that no error text is expected.
        std::string error;  // after the path
    };
    const std::string bytes(kPartnerFileLimit, 'x');
    for (const Case& c : {
             Case{"AtTheLimit", [&](auto& p) { writeFile(p, bytes); }, PartnerFile::Status::Read,
                  ""},
             Case{"OneByteOver", [&](auto& p) { writeFile(p, bytes + "\xff"); },
                  PartnerFile::Status::Refused,
                  " is larger than 4096 bytes (it begins \"" + std::string(32, 'x') + "\"...)"},
#ifndef _WIN32  // FIFOs and devices are POSIX's
             Case{"Fifo", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                  PartnerFile::Status::Refused, " is not a regular file (a FIFO)"},
#endif
             Case{"Directory", [](auto& p) { fs::create_directories(p + "/child"); },
                  PartnerFile::Status::Refused, " is not a regular file (a directory)"},
#ifndef _WIN32
             Case{"LinkToADevice", [](auto& p) { fs::create_symlink("/dev/zero", p); },
                  PartnerFile::Status::Refused, " is not a regular file (a device)"},
#endif
             Case{"Missing", [](auto&) {}, PartnerFile::Status::Unreadable,
                  ": No such file or directory"},
         }) {
        const std::string path = (dir / c.name).string();
        // An ASSERT inside make leaves only that lambda, not the test.
        c.make(path);
        const PartnerFile f = readPartnerFile(path);
        EXPECT_EQ(f.status, c.status) << c.name;
        if (c.status == PartnerFile::Status::Read)
            EXPECT_EQ(f.content, bytes) << c.name;
        else
            EXPECT_THAT(f.error, testing::EndsWith(c.error)) << c.name;
        // The path must appear in the error exactly when the case expects an error.
        EXPECT_EQ(f.error.find(path) != std::string::npos, !c.error.empty()) << c.name;
    }
    // Quotes, backslashes, control bytes and high bytes become \x and two hex digits. These nine
    // bytes fit into 32, so no dots follow; below, six characters cut at three get them.
    EXPECT_EQ(quotedPrefix("ok \"x\"\\\xff\n", 32), "\"ok \\x22x\\x22\\x5c\\xff\\x0a\"");
    EXPECT_EQ(quotedPrefix("abcdef", 3), "\"abc\"...");
}

#ifndef _WIN32
// A FIFO, device or directory put at the semaphore path while the engine
// waits for the other side ends the run through the error exit at once.
TEST_F(DeviceFixture, SemaphoreWaitsEndOnSomethingThatIsNotAFile) {
    engine.args.fileSemaphore = true;
    const std::string path = engine.args.fileSemaphorePath;
    for (const bool reading : {true, false}) {
        err.str("");
        clock.onSleep = [&] {
            clock.onSleep = nullptr;
            // While reading there is nothing to remove yet and fs::remove just returns false;
            // while writing this takes the engine's own file away.
            fs::remove(path);
            // Opening a FIFO for reading normally blocks until a writer appears, so a wait that
            // opened it would hang here.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        };
        const int status = exitStatus([&] {
            if (reading)
                dut.semaphoreRead("Enter");
            else
                dut.semaphoreWrite("Returning results", "DWCTR:1\n");
        });
        EXPECT_EQ(status, 1) << reading;
        EXPECT_EQ(exitFailure, Failure::Operator) << reading;
        EXPECT_EQ(err.str(), std::string("\nERROR: ") +
                                 (reading ? "Reading the semaphore file failed - "
                                          : "Waiting for the semaphore file failed - ") +
                                 path + " is not a regular file (a FIFO)\n");
        // Frees the path, so the write pass does not start with the FIFO in place.
        fs::remove(path);
    }
}
#endif

}  // namespace
}  // namespace tarvex::test
