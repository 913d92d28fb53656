// Opening the connection against a small bench: adapter listing and choice,
// the opening messages, the DUT identifier, and the exits on failure.
#include "connection_test_support.h"

namespace tarvex::test {
namespace {

// Runs the opening of a connection up to its result, a live FTDI object or an ended run, and
// compares exit status, failure kind and text output. Each test first prepares config_, usually
// through a BenchPeer handed to useBench, and then calls open() inside capture, which turns an
// ending into an Outcome. Settings changed after open() would come too late. Two tables drive the
// broader checks: one for choosing among listed adapters, one for the selector text that names a
// backend. Bad configuration is expected as Failure::Input, trouble with adapters as
// Failure::Transport.
TEST_F(ConnectionTest, MissingControllerVariableEndsBeforeAnything) {
    config_.fixtureProgram.reset();
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "ERROR - the Environtment Variable \"Halden_GUI_path\" not found, exiting.\n");
    EXPECT_EQ(o.exitFailure, Failure::Input);
    EXPECT_EQ(o.out, "");
}

TEST_F(ConnectionTest, MissingControllerFileEndsBeforeListing) {
    BenchPeer bench{"A", "B"};
    // Two adapters are on offer, enough for the default choice to succeed, so the -1 below shows
    // that the run ended before connecting and not that there was nothing to connect to.
    useBench(bench);
    config_.fixtureProgram = "/nonexistent/halden";
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "ERROR - the file /nonexistent/halden not found, exiting.\n");
    EXPECT_EQ(o.exitFailure, Failure::Input);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(bench.connectedAdapter(), -1);
}

TEST_F(ConnectionTest, OpensAndReadsDutIdentifier) {
    BenchPeer bench{"A", "B"};
    bench.setResponder(BenchPeer::registers({{0, 0x1234}, {1, 0xab}}));
    useBench(bench);
    std::unique_ptr<FTDI> con;
    const Outcome o = capture([&] { con = open(true); });
    // This has to be an ASSERT: when the opening ends the run, con stays empty and the lines below
    // would dereference it.
    ASSERT_FALSE(o.exitStatus) << o.err;
    EXPECT_EQ(o.out,
              "FTDI Init Started...\nConnected FTDI devices:\nA\nB\n\nSBU MUX Enabled\n"
              "FTDI Init Done, FTDI Name: None\nConnected DUT: 00ab-1234\n\n");
    EXPECT_EQ(o.err, "");
    // The identifier puts register 1 before register 0, each as four hex digits: 0xab and 0x1234
    // give "00ab-1234".
    EXPECT_EQ(con->dutDevId(), "00ab-1234");
    ASSERT_TRUE(con->dutIds());
    EXPECT_EQ(con->dutIds()->vendorId, "0x1234");
    EXPECT_EQ(con->dutIds()->deviceId, "0x00ab");
    EXPECT_EQ(bench.connectedAdapter(), 1);
    EXPECT_EQ(controllerLog(), "-pd_sbu_mux_enable\n");
    const auto sent = bench.dataMessages();
    ASSERT_EQ(sent.size(), 2u);
    // The first request is spelled out in bytes, so the frame encoder is not checked only against
    // itself: register 0x00, length 0x02. The second may then come from AT_Packet.
    EXPECT_EQ(sent[0], (Bytes{0xFE, 0x05, 0x00, 0x02, 0xE0, 0x00, 0xFE, 0x40}));
    EXPECT_EQ(sent[1], AT_Packet().readCmd(1, 2));

    // Closing twice must act once: the second call neither fails nor prints another line.
    const Outcome closing = capture([&] {
        con->close();
        con->close();
    });
    EXPECT_EQ(closing.out, "FTDI Connection Closed\n");
    EXPECT_TRUE(bench.waitForClose(std::chrono::seconds(2)));
}

TEST_F(ConnectionTest, WithoutDeviceIdSendsNothing) {
    BenchPeer bench{"Dual RS232-HS A", "Dual RS232-HS B"};
    useBench(bench);
    std::unique_ptr<FTDI> con;
    const Outcome o = capture([&] { con = open(false, "Dual RS232-HS A"); });
    ASSERT_FALSE(o.exitStatus) << o.err;
    EXPECT_EQ(o.out,
              "FTDI Init Started...\nConnected FTDI devices:\nDual RS232-HS A\nDual RS232-HS B\n\n"
              "SBU MUX Enabled\nFTDI Init Done, FTDI Name: Dual RS232-HS A\n\n");
    // Without the device ID step the identifier stays empty and dutIds() holds nothing, so callers
    // must test it before use.
    EXPECT_EQ(con->dutDevId(), "");
    EXPECT_FALSE(con->dutIds());
    EXPECT_EQ(bench.connectedAdapter(), 0);
    capture([&] { con->close(); });
    // Asked after close, so the list covers the closing as well as the opening.
    EXPECT_TRUE(bench.dataMessages().empty());
}

// One bench and one requested name, with the adapter that must end up connected. An unset ftdiName
// asks for the default choice, which is a different path from naming an adapter.
struct ChoiceCase {
    const char* name;
    std::vector<BenchPeer::Adapter> adapters;
    std::optional<std::string> ftdiName;
    int opened;             // adapter index the bench sees connected, or -1
    // Compared only over its own length, so a row may stop before the part of a message that
    // varies, as after "cannot connect to ".
    std::string errPrefix;  // empty: opening succeeds
};

// GoogleTest finds this by argument type and prints the row's name in failure reports instead of
// the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class AdapterChoice : public ConnectionTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AdapterChoice, ChoosesOrFails) {
    const ChoiceCase& c = GetParam();
    BenchPeer bench(c.adapters);
    useBench(bench);
    std::unique_ptr<FTDI> con;
    const Outcome o = capture([&] { con = open(false, c.ftdiName); });
    if (c.errPrefix.empty()) {
        EXPECT_FALSE(o.exitStatus) << o.err;
    } else {
        EXPECT_EQ(o.exitStatus, 1);
        EXPECT_EQ(o.exitFailure, Failure::Transport);
        EXPECT_EQ(o.err.substr(0, c.errPrefix.size()), c.errPrefix) << o.err;
    }
    // The bench accepts asynchronously; give it a moment before asking.
    for (int i = 0; i < 200 && bench.connectedAdapter() != c.opened; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop gives up after 200 pauses of 5 ms, about one second. Rows expecting -1 do not wait,
    // since -1 is already the value before a connection.
    EXPECT_EQ(bench.connectedAdapter(), c.opened);
    if (con) capture([&] { con->close(); });
}

// The default choice is index 1 and works with exactly two adapters; one or three fail with
// different messages. A given name lifts that limit but must match exactly, including case, and
// match just one adapter.
const ChoiceCase kChoices[] = {
    {"NoAdapter", {}, {}, -1, "\nERROR - No FTDI devices found. Exiting.\n"},
    {"OneAdapterNoName", {{"A"}}, {}, -1, "ERROR - FTDI Connection Failed - "},
    {"TwoAdaptersNoNameTakesSecond", {{"A"}, {"B"}}, {}, 1, ""},
    {"ThreeAdaptersNoName",
     {{"A"}, {"B"}, {"C"}},
     {},
     -1,
     "\nERROR - Can't locate default FTDI Device. Exiting.\n"},
    {"ThreeAdaptersByName", {{"A"}, {"B"}, {"C"}}, "C", 2, ""},
    {"ByNameWithOneAdapter", {{"Single"}}, "Single", 0, ""},
    {"DuplicatedName", {{"X"}, {"X"}}, "X", -1, "ERROR - FTDI Duplicated Device \"X\", exiting"},
    {"NameDiffersInCase",
     {{"Dual RS232-HS A"}},
     "dual rs232-hs a",
     -1,
     "ERROR - FTDI Device \"dual rs232-hs a\" not found, exiting.\n"},
    {"SocketNotServed",
     {{"A"}, {"B", false}},
     {},
     -1,
     "ERROR - FTDI Connection Failed - cannot connect to "},
};

// Row names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Opening, AdapterChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, NoAdapterListsNothing) {
    BenchPeer bench(std::vector<BenchPeer::Adapter>{});
    useBench(bench);
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "FTDI Init Started...\nConnected FTDI devices:\n\n");
    EXPECT_EQ(o.err, "\nERROR - No FTDI devices found. Exiting.\n");
}

struct SelectorCase {
    const char* name;
    std::string selector;  // "{bench}" is replaced by a bench directory
    std::string err;
    Failure failure;  // input for what this build cannot make of the selector
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.name; }

class AdapterSelection : public ConnectionTest,
                         public ::testing::WithParamInterface<SelectorCase> {};

// The bench is not passed to useBench here, because the selector under test must reach the
// configuration unchanged.
TEST_P(AdapterSelection, FailsClearly) {
    const auto& c = GetParam();
    BenchPeer bench{"A", "B"};
    std::string selector = c.selector;
    // The 7 is the length of "{bench}". With a bench in /tmp/x, "sim:{bench}/adapters" becomes
    // "sim:/tmp/x/adapters", an existing file where a directory is required.
    if (auto at = selector.find("{bench}"); at != std::string::npos)
        selector.replace(at, 7, bench.dir());
    std::string expected = c.err;
    if (auto at = expected.find("{bench}"); at != std::string::npos)
        expected.replace(at, 7, bench.dir());
    config_.adapterSelector = selector;
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(o.exitFailure, c.failure);
}

#ifdef __linux__
// This must stay a string literal, since the rows below join it to their neighbouring literals at
// compile time.
#define EXPECTED_BACKENDS \
    "(expected sim:<bench directory>, tty:<serial device>, tty:auto, libftdi or d2xx)"
#else
#define EXPECTED_BACKENDS "(expected sim:<bench directory>, libftdi or d2xx)"
#endif

// Rows are compiled in only where their message applies. A bare "tty" is reported as lacking a
// device, not as an unknown value.
const SelectorCase kSelectors[] = {
    {"Unknown", "serial:/dev/ttyUSB0",
     "ERROR - unknown TARVEX_ADAPTER value \"serial:/dev/ttyUSB0\" " EXPECTED_BACKENDS
     ", exiting.\n",
     Failure::Input},
    {"SimWithoutDirectory", "sim:",
     "ERROR - TARVEX_ADAPTER=sim: names no bench directory " EXPECTED_BACKENDS ", exiting.\n",
     Failure::Input},
#ifdef __linux__
    {"TtyWithoutDevice", "tty:",
     "ERROR - TARVEX_ADAPTER=tty: names no serial device " EXPECTED_BACKENDS ", exiting.\n",
     Failure::Input},
    {"TtyNotAnOption", "tty",
     "ERROR - TARVEX_ADAPTER=tty names no serial device " EXPECTED_BACKENDS ", exiting.\n",
     Failure::Input},
#endif
#ifndef _WIN32
    {"D2xxNotBuilt", "d2xx",
     "ERROR - the adapter backend \"d2xx\" is not available in this build, exiting.\n",
     Failure::Input},
#endif
    {"MissingBenchDirectory", "sim:/nonexistent/bench",
     "ERROR - FTDI Device List Failed - the bench directory /nonexistent/bench does not exist\n",
     Failure::Transport},
    {"BenchIsAFile", "sim:{bench}/adapters",
     "ERROR - FTDI Device List Failed - the bench directory {bench}/adapters does not exist\n",
     Failure::Transport},
};

INSTANTIATE_TEST_SUITE_P(Opening, AdapterSelection, ::testing::ValuesIn(kSelectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, MalformedAdaptersLineIsAListFailure) {
    BenchPeer bench{"A", "B"};
    std::ofstream(bench.dir() + "/adapters", std::ios::app) << "no tab here\n";
    useBench(bench);
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "ERROR - FTDI Device List Failed - line 5 of " + bench.dir() +
                         "/adapters is not \"description<TAB>socket file\"\n");
}

TEST_F(ConnectionTest, BenchWithoutAdaptersFile) {
    BenchPeer bench{"A"};
    // Only the file goes; the directory stays, which separates this message from the one for a
    // missing directory.
    std::remove((bench.dir() + "/adapters").c_str());
    useBench(bench);
    const Outcome o = capture([&] { open(); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "ERROR - FTDI Device List Failed - the bench directory " + bench.dir() +
                         " has no adapters file\n");
}

}  // namespace
}  // namespace tarvex::test
