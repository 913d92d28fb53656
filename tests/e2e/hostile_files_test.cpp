// Files that another program writes (the adapter list, the retimer count
// and lane swap files, the semaphore reply) in every hostile form: the run
// never blocks on them or reads them without end, and a refusal names the
// file, quotes at most a short prefix and ends with status 1 through the
// exit of the moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { Fifo, Directory, DeviceLink, Oversize, NotUtf8 };
enum class File { Adapters, RetimersCtr, SwapTxFFE, SemaphoreReply };

void plant(const std::string& path, Kind kind) {
    fs::remove(path);
    switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Kind::Directory: fs::create_directories(path + "/child"); break;
    case Kind::DeviceLink: fs::create_symlink("/dev/zero", path); break;
    case Kind::Oversize: std::ofstream(path) << std::string(1 << 20, 'A'); break;
    case Kind::NotUtf8: std::ofstream(path) << "\xff\xfe\x80"; break;
    }
}

struct HostileCase {
    const char* name;
    File file;
    Kind kind;
    int status;
    std::string err;  // in the error output; "%P" stands for the file's path
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFiles : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, AreRefusedWithoutBlocking) {
    const HostileCase& c = GetParam();
    World w;
    w.startBench();
    fs::create_directories(fs::path(w.semaphore()).parent_path());
    std::string path;
    std::vector<std::string> args;
    bool errorExit = true;  // the driver's error exit, with the fixture reset
    switch (c.file) {
    case File::Adapters:
        path = (w.benchDir() / "adapters").string();
        plant(path, c.kind);
        errorExit = false;
        break;
    case File::RetimersCtr:
        path = w.sibling("retimersCtr");
        plant(path, c.kind);
        args = {"-O", "START_BER_TEST", "-L", "0"};
        errorExit = false;
        break;
    case File::SwapTxFFE:
        path = w.sibling("swapTxFFE");
        plant(path, c.kind);
        args = {"-O", "SET_RX_COMPLIANCE", "-L", "0", "-L0", "-Se", "UseLastDetection"};
        break;
    case File::SemaphoreReply:
        path = w.semaphore();
        args = {"-Tt", "RXFREQVAR", "-L", "0", "-L0", "-S", "-Wt", "1"};
        break;
    }
    auto p = w.spawn(args);
    if (c.file == File::SemaphoreReply) {
        // The other side: acknowledges what the engine hands over (the BERT
        // preset) by removing it, puts the reply where the engine waits for
        // it, and acknowledges a result handed over afterwards.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!p->waitForOutput("Turn On the Clock Switch\n", 20ms)) {
            ASSERT_TRUE(p->running() && std::chrono::steady_clock::now() < deadline)
                << p->out() << p->err();
            fs::remove(path);
        }
        plant(path, c.kind);
        if (c.status == 0 && p->waitForOutput("Returning results\n", 20s)) {
            while (p->running() && !fs::exists(path)) std::this_thread::sleep_for(10ms);
            fs::remove(path);
        }
    }
    const Result r{p->finish(30s), p->out(), p->err()};
    ASSERT_FALSE(p->timedOut()) << "hung: " << r.out << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = c.err;
    if (const auto at = err.find("%P"); at != std::string::npos) err.replace(at, 2, path);
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 400u) << "no more than a short prefix of the content";
    if (c.status == 0) return;
    EXPECT_EQ(r.out.find("CONTROLLER_INIT starting") != std::string::npos, errorExit) << r.out;
    if (c.file == File::RetimersCtr) {
        EXPECT_FALSE(w.adapterOpened());
    }
}

const std::string kFifo = "%P is not a regular file (a FIFO)";
const std::string kDir = "%P is not a regular file (a directory)";
const std::string kDevice = "%P is not a regular file (a device)";
const std::string kBig = "%P is larger than 4096 bytes (it begins \"" + std::string(32, 'A') +
                         "\"...)";

INSTANTIATE_TEST_SUITE_P(
    Partners, HostileFiles,
    testing::Values(
        HostileCase{"AdaptersFifo", File::Adapters, Kind::Fifo, 1,
                    "ERROR - FTDI Device List Failed - " + kFifo + "\n"},
        HostileCase{"AdaptersDirectory", File::Adapters, Kind::Directory, 1, kDir},
        HostileCase{"AdaptersDeviceLink", File::Adapters, Kind::DeviceLink, 1, kDevice},
        HostileCase{"AdaptersOversize", File::Adapters, Kind::Oversize, 1, kBig},
        HostileCase{"AdaptersNotUtf8", File::Adapters, Kind::NotUtf8, 1,
                    "line 1 of %P is not \"description<TAB>socket file\""},
        HostileCase{"RetimersCtrFifo", File::RetimersCtr, Kind::Fifo, 1,
                    "\nERROR - the retimer count file cannot be used: " + kFifo +
                        "; run SET_RX_COMPLIANCE first, exiting.\n"},
        HostileCase{"RetimersCtrDirectory", File::RetimersCtr, Kind::Directory, 1, kDir},
        HostileCase{"RetimersCtrDeviceLink", File::RetimersCtr, Kind::DeviceLink, 1, kDevice},
        HostileCase{"RetimersCtrOversize", File::RetimersCtr, Kind::Oversize, 1, kBig},
        HostileCase{"RetimersCtrNotUtf8", File::RetimersCtr, Kind::NotUtf8, 1,
                    "%P does not hold a decimal count (\"\\xff\\xfe\\x80\")"},
        HostileCase{"SwapTxFFEFifo", File::SwapTxFFE, Kind::Fifo, 1,
                    "Check TxFFE Lane Swap Detection result unreadable - " + kFifo},
        HostileCase{"SwapTxFFEDirectory", File::SwapTxFFE, Kind::Directory, 1, kDir},
        HostileCase{"SwapTxFFEDeviceLink", File::SwapTxFFE, Kind::DeviceLink, 1, kDevice},
        HostileCase{"SwapTxFFEOversize", File::SwapTxFFE, Kind::Oversize, 1, kBig},
        HostileCase{"SwapTxFFENotUtf8", File::SwapTxFFE, Kind::NotUtf8, 1,
                    "unreadable in %P (\"\\xff\\xfe\\x80\")"},
        HostileCase{"SemaphoreFifo", File::SemaphoreReply, Kind::Fifo, 1,
                    "\nERROR: Reading the semaphore file failed - " + kFifo + "\n"},
        HostileCase{"SemaphoreDirectory", File::SemaphoreReply, Kind::Directory, 1, kDir},
        HostileCase{"SemaphoreDeviceLink", File::SemaphoreReply, Kind::DeviceLink, 1, kDevice},
        HostileCase{"SemaphoreOversize", File::SemaphoreReply, Kind::Oversize, 1, kBig},
        // Any reply is taken for this prompt: the run goes on to its results.
        HostileCase{"SemaphoreNotUtf8", File::SemaphoreReply, Kind::NotUtf8, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::e2e
