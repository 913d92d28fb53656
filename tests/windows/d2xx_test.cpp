// The Windows engine (TarvexToolCLI.exe under wine) through its d2xx backend,
// which loads the stand-in ftd2xx.dll, against the simulated bench on TCP.
// Needs TARVEX_E2E_WINDOWS_BIN (the Windows build's bin folder); skipped
// without it. The whole end-to-end suite also runs this way (harness.h).
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

class D2xx : public testing::Test {
protected:
    void SetUp() override {
        if (!Paths::windowsBin()) GTEST_SKIP() << "TARVEX_E2E_WINDOWS_BIN is not set";
    }
};

// A whole receiver BER test: opening sequence, bring-up, port operations,
// counters, controller reset, close; the console's line ends are Windows'.
TEST_F(D2xx, WholeReceiverBerTest) {
    World w;
    w.startBench();
    auto p = w.spawn({"-L0", "-L1", "-G3", "-L", "0", "-Pa", "PRBS31", "-Tt", "RXBER", "-D", "All",
                      "-Wt", "1"});
    ASSERT_TRUE(p->waitForOutput("Set BERT preset to", 60s)) << p->out() << p->err();
    p->write("\n");
    p->closeInput();
    const int status = p->finish(90s);
    const std::string out = p->out();
    EXPECT_EQ(status, 0) << out << p->err();
    EXPECT_EQ(p->err(), "");
    EXPECT_TRUE(inOrder(out, {"FTDI Init Started...\nConnected FTDI devices:\nDual RS232-HS A\n"
                              "Dual RS232-HS B\n\n",
                              "SBU MUX Enabled\n", "FTDI Init Done, FTDI Name: None\nConnected DUT: ",
                              "Lock done, wait 1 sec", "DWCTR:", "ERRCTR:", "BER:",
                              "CONTROLLER_INIT", "Test RXBER finished", "FTDI Connection Closed\n"}))
        << out;
    const auto ops = w.operations();
    EXPECT_EQ(ops, (std::vector<std::string>{"RXCM router 0x0", "RXCM retimer1 0x0",
                                             "SBER retimer1 0x0", "SBER router 0x0",
                                             "EBER router 0x0", "EBER retimer1 0x0"}));
    EXPECT_FALSE(w.events("client").empty()) << "the stand-in reached the bench";
    EXPECT_GT(p->crLfCount(), 10u);
    EXPECT_EQ(p->loneLfCount(), 0u) << "standard output is in text mode: every line end is CR LF";
}

// The backend's failures, scripted through the stand-in: each ends the run
// with the connection's own message and status 1.
TEST_F(D2xx, FailuresOfTheDriverLibrary) {
    const struct {
        const char* name;
        std::string fail;  // TARVEX_D2XX_FAIL
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"MissingExport", "missing:FT_SetRts", {"-O", "CONTROLLER_INIT"},
         "ERROR - the D2XX library ftd2xx.dll lacks FT_SetRts, exiting.\n"},
        {"NoDevice", "nodevice", {"-O", "CONTROLLER_INIT"},
         "\nERROR - No FTDI devices found. Exiting.\n"},
        {"OpenFails", "open", {"-O", "CONTROLLER_INIT"},
         "ERROR - FTDI Connection Failed - DEVICE_NOT_OPENED"},
        {"WriteFails", "write", {"-L0", "-L", "0", "-Tt", "RXBER", "-Wt", "1"},
         "ERROR - FTDI Write Failed - IO_ERROR\n"},
    };
    for (const auto& c : cases) {
        World w;
        w.startBench();
        auto p = w.spawn(c.args, {"TARVEX_D2XX_FAIL=" + c.fail});
        p->closeInput();
        const int status = p->finish(60s);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(p->err(), c.err) << c.name;
    }
}

// Without the vendor's library the engine says what to install.
TEST_F(D2xx, MissingDriverLibrary) {
    World w;
    w.startBench();
    // The engine alone in a folder: no ftd2xx.dll beside it.
    const fs::path alone = w.dir() / "alone";
    fs::create_directories(alone);
    fs::copy_file(*Paths::windowsBin() + "/TarvexToolCLI.exe", alone / "TarvexToolCLI.exe");
    Process p({Paths::wine(), (alone / "TarvexToolCLI.exe").string(), "-O", "CONTROLLER_INIT", "-Sp",
               w.semaphore()},
              {"TARVEX_ADAPTER=d2xx", "Halden_GUI_path=Z:" + *Paths::windowsBin() +
                                          "/tarvex-fixture-tcp.exe",
               "WINEDEBUG=-all"},
              true);
    p.closeInput();
    EXPECT_EQ(p.finish(60s), 1);
    EXPECT_EQ(p.err(),
              "ERROR - the FTDI D2XX driver (ftd2xx.dll) is not installed; install FTDI's D2XX "
              "driver, exiting.\n");
}

// Files handed to the semaphore partner carry the platform's line end, here
// Windows': CR LF, written byte for byte.
TEST_F(D2xx, SemaphoreResultsFileHasWindowsLineEnds) {
    World w;
    w.startBench();
    auto p = w.spawn({"-S", "-L0", "-L", "0", "-Tt", "RXBER", "-Wt", "1"});
    p->closeInput();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string results;
    while (std::chrono::steady_clock::now() < deadline && p->running()) {
        if (fs::exists(w.semaphore())) {
            std::this_thread::sleep_for(200ms);  // written whole under another name, then renamed
            std::ifstream f(w.semaphore(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(f)), {});
            f.close();
            fs::remove(w.semaphore());
            if (content.rfind("DWCTR:", 0) == 0) results = content;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(p->finish(30s), 0) << p->out() << p->err();
    ASSERT_FALSE(results.empty()) << p->out();
    EXPECT_TRUE(inOrder(results, {"DWCTR:", "\r\nERRCTR:", "\r\nBER:", "\r\n"})) << results;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i] == '\n') {
            EXPECT_EQ(results[i - 1], '\r') << "a lone LF at " << i;
        }
}

}  // namespace
}  // namespace tarvex::e2e
