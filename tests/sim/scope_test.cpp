// The simulated scope of a running tarvex-bench, as an instrument client sees
// it over raw-socket SCPI while the scripted tester drives the DUT into
// transmitter compliance and through its presets; then its test knobs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "scripted_tester.h"
#include "transport/frames.h"
#include "transport/sideband_vocabulary.h"

namespace tarvex::simtest::scope {
namespace {

using nlohmann::json;
namespace op = sb::op;

// A raw-socket SCPI client: lines out, lines or blocks back.
class ScpiClient {
public:
    explicit ScpiClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    ~ScpiClient() { ::close(fd_); }
    // The object owns its descriptor and closes it on destruction, so a copy would close the same
    // number twice.
    ScpiClient(const ScpiClient&) = delete;
    ScpiClient& operator=(const ScpiClient&) = delete;

    // Adds the newline that ends a SCPI command. MSG_NOSIGNAL turns a connection the bench has
    // dropped into a failed assertion instead of a SIGPIPE that kills the test program. The
    // assertion leaves this method only; the caller goes on.
    void write(const std::string& line) {
        const std::string s = line + "\n";
        ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // One byte, or nullopt at end of stream or after the timeout.
    std::optional<char> byte(Ms timeout = 5000ms) {
        // The socket is read only when the buffer is used up, so the timeout applies to each wait
        // for more data and not to a whole line. closed is set at the end of the stream or on a
        // receive error, but not on a timeout, which lets a test tell the two apart.
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
            char b[65536];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                closed = true;
                return std::nullopt;
            }
            buf_.assign(b, b + n);
        }
        return buf_[pos_++];
    }
    // The next answer line; nullopt when none comes.
    std::optional<std::string> line(Ms timeout = 5000ms) {
        // The newline is taken off the stream but not returned. Text that arrived before a timeout
        // is not put back, so a caller that polls with a short timeout should do so before an
        // answer starts.
        std::string s;
        for (;;) {
            const auto c = byte(timeout);
            if (!c) return std::nullopt;
            if (*c == '\n') return s;
            s += *c;
        }
    }
    std::optional<std::string> query(const std::string& q, Ms timeout = 5000ms) {
        write(q);
        return line(timeout);
    }
    // The promised length and the bytes received are kept apart so that a test can compare them.
    struct Block {
        std::size_t declared = 0;
        std::string data;  // what arrived up to the timeout or the end of the stream
    };
    // A definite-length block: its header, then whatever comes.
    Block block(const std::string& q, Ms settle = 300ms) {
        // The header is #, one digit that says how many digits follow, then the length: #41234
        // announces 1234 bytes. The length is recorded but does not stop the reading, which goes
        // on until the stream is quiet for settle or ends. That way data also holds the line end
        // after the block, and a false length cannot hide or cut anything.
        write(q);
        Block b;
        // A timeout gives nullopt, which also differs from '#', so no answer comes back as an
        // empty block.
        if (byte() != '#') return b;
        const int digits = *byte() - '0';
        std::string len;
        for (int i = 0; i < digits; ++i) len += *byte();
        b.declared = std::stoul(len);
        for (;;) {
            // byte() fetches a whole buffer but hands out one character; the append below then
            // takes the rest in one go.
            if (pos_ == buf_.size()) {
                const auto c = byte(settle);  // refills the buffer
                if (!c) break;
                b.data += *c;
            }
            b.data.append(buf_.data() + pos_, buf_.size() - pos_);
            pos_ = buf_.size();
        }
        return b;
    }
    bool closed = false;

private:
    int fd_ = -1;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
};

// Throws when there was no answer, so a measurement that never came ends the test instead of
// entering a comparison.
double number(const std::optional<std::string>& s) {
    if (!s) throw std::runtime_error("no answer");
    return std::stod(*s);
}

// Link bring-up as the engine does it, both lanes, TxActive on both.
void bringUp(Tester& t) {
    // Set before any frame goes out, because the Tester answers the DUT's reads of the TxFFE
    // register from this field while it pumps.
    t.testerTxffe = 0x80800000;
    t.send(hexFrame("FE 61 09 23 67 97 FE 40"));
    t.send(LT_Packet().sendResume(0));
    t.send(LT_Packet().sendResume(1));
    // Frames are sorted only while the Tester reads, so the wait has to pump; it ends when the DUT
    // has sent two LT frames.
    ASSERT_TRUE(t.pumpUntil([&] { return t.lts.size() == 2; }));
}

// TXCM to the retimer next to the tester: lane, preset, Tx modifications on.
void enterTxCompliance(Tester& t, unsigned lane, unsigned preset) {
    namespace c = sb::compliance;
    // The metadata is written first because the opcode write starts the operation, which works on
    // what it finds there. The opcode register reading 0 afterwards is the sign that the operation
    // has finished without an error.
    const RegValue md = c::kLane.put(lane) | c::kPreset.put(preset) | c::kModification.put(true);
    t.writeRT(1, sb::kMetadataReg, md);
    t.writeRT(1, sb::kOpcodeReg, op::TXCM);
    ASSERT_EQ(t.readRT(1, sb::kOpcodeReg), 0u);
}

// The tester's side of a TxFFE request on both lanes, as the engine's preset
// loop does it: NewRequest with the preset, then taken back once applied.
void requestPreset(Tester& t, unsigned p) {
    // The DUT's state is in the upper 16 bits of register 13, one byte for each lane.
    auto dut = [&] { return static_cast<unsigned>(t.readRT(0, 13) >> 16); };
    // The same preset for both lanes. For preset 7 this is 0x0707: the request goes out as
    // 0x80808787 and the DUT must show 0xC7C7, then the request is withdrawn with 0x80800707 and
    // the DUT must fall back to 0x8787. Waiting for the second state leaves the exchange finished
    // before the next preset is asked for.
    const unsigned both = p | (p << 8);
    t.testerTxffe = 0x80808080 | both;
    ASSERT_TRUE(t.pumpUntil([&] { return dut() == (((0xC0 | p) << 8) | (0xC0 | p)); })) << p;
    t.testerTxffe = 0x80800000 | both;
    ASSERT_TRUE(t.pumpUntil([&] { return dut() == (((0x80 | p) << 8) | (0x80 | p)); })) << p;
}

struct Figures {
    double height, width, jitter;
};

// The source is selected first and holds for the three queries that follow on this connection. The
// queries use short, long and lower-case spellings, so the scope's reading of headers is tested
// along the way. A braced list is evaluated from left to right, which keeps each answer with its
// field.
Figures measureLane(ScpiClient& s, unsigned lane) {
    s.write(":MEAS:SOUR CHAN" + std::to_string(lane));
    return {number(s.query(":MEAS:EYE:HEIG?")), number(s.query(":MEASure:EYE:WIDTh?")),
            number(s.query(":meas:jitt:tj?"))};
}

TEST(ScopeWithTheDut, PresetSweepOverTxFfeShowsOneBestPresetPerLane) {
    // Port 0 lets the bench take a free port; scpiPort() then reads which one it was.
    BenchProcess bench("", {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    EXPECT_EQ(scope.query("*IDN?"), "Tarvex,SIMSCOPE-4,SIM0001,1.1.2");
    Tester t(bench.dir());
    bringUp(t);

    // No compliance pattern yet: nothing to measure on either lane.
    for (unsigned lane : {0u, 1u}) {
        scope.write(":MEAS:SOUR CHAN" + std::to_string(lane));
        // 9.91E37 is the number SCPI uses for "not a number", here meaning that there is no signal
        // to measure.
        EXPECT_EQ(scope.query(":MEAS:EYE:HEIG?"), "9.91E37");
    }

    const std::map<unsigned, unsigned> expectedBest{{0, 7}, {1, 12}};
    for (const auto& [lane, best] : expectedBest) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        enterTxCompliance(t, lane, 0);
        // Only the lane in compliance carries the pattern.
        scope.write(":MEAS:SOUR CHAN" + std::to_string(1 - lane));
        // On the second round this also shows that lane 0 has stopped sending the pattern now that
        // lane 1 is in compliance.
        EXPECT_EQ(scope.query(":MEAS:JITT:TJ?"), "9.91E37");

        std::vector<Figures> sweep;
        for (unsigned p = 0; p < 16; ++p) {
            // Preset 0 needs no request, since the compliance command above has already set it.
            if (p > 0) requestPreset(t, p);
            sweep.push_back(measureLane(scope, lane));
        }
        // The strict comparison keeps the lowest preset on a tie. Jitter is best when small, so it
        // is passed in negated.
        auto argmax = [&](auto key) {
            unsigned at = 0;
            for (unsigned p = 1; p < 16; ++p)
                if (key(sweep[p]) > key(sweep[at])) at = p;
            return at;
        };
        EXPECT_EQ(argmax([](const Figures& f) { return f.height; }), best);
        EXPECT_EQ(argmax([](const Figures& f) { return f.width; }), best);
        EXPECT_EQ(argmax([](const Figures& f) { return -f.jitter; }), best);
        // The compliance word's preset counts as much as a TxFFE request's:
        // preset 0 read the same before and after the sweep.
        requestPreset(t, 0);
        // Equality to the last digits works only because the simulated figures carry no random
        // noise between readings.
        EXPECT_DOUBLE_EQ(measureLane(scope, lane).height, sweep[0].height);
    }
    // An empty queue shows that the commands sent so far were all understood.
    EXPECT_EQ(scope.query("SYST:ERR?"), "0,\"No error\"");

    // A re-plug ends compliance.
    ASSERT_EQ(bench.fixture("-disconnect_porta"), 0);
    // Lane 1 was the last one in compliance, so it is the lane on which the end can be seen.
    scope.write(":MEAS:SOUR CHAN1");
    EXPECT_EQ(scope.query(":MEAS:EYE:WIDT?"), "9.91E37");
}

TEST(ScopeWithTheDut, SlowAnswerInFlightNeverStallsTheSideband) {
    BenchProcess bench(R"({"scope": {"delay_ms": 2000}})", {"--scpi", "0"});
    Tester t(bench.dir());
    ScpiClient slow(bench.scpiPort());
    // The answer is left pending on purpose. The register read has to finish within the 2 s delay,
    // the zero timeout then finds nothing, and the last wait of 5 s is long enough to receive it.
    slow.write("*IDN?");
    EXPECT_EQ(t.readAT(0, 2), 0x1234u);
    EXPECT_FALSE(slow.line(0ms)) << "the slow answer came before the sideband's";
    EXPECT_EQ(slow.line(), "Tarvex,SIMSCOPE-4,SIM0001,1.1.2");
}

TEST(ScopeWithTheDut, ClientsInParallelKeepTheirOwnSource) {
    BenchProcess bench("", {"--scpi", "0"});
    Tester t(bench.dir());
    bringUp(t);
    enterTxCompliance(t, 0, 7);
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    // Even clients measure lane 0 and odd ones lane 1, at the same time. A source shared between
    // connections would mix 180 and 9.91E37 within the 20 rounds.
    for (unsigned k = 0; k < 6; ++k)
        clients.emplace_back([&, k] {
            ScpiClient c(bench.scpiPort());
            for (int round = 0; round < 20; ++round) {
                c.write(":MEAS:SOUR CHAN" + std::to_string(k % 2));
                const auto h = c.query(":MEAS:EYE:HEIG?");
                // Lane 0 carries preset 7 (its best eye); lane 1 nothing.
                if (!h || (k % 2 == 0 ? *h != "1.80000E+02" : *h != "9.91E37")) ++wrong;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ScopeWithTheDut, EyeDiagramIsAPngInADefiniteLengthBlock) {
    BenchProcess bench("", {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    const auto b = scope.block(":DISP:DATA? PNG");
    // The extra byte is the line end, which the declared length does not count.
    ASSERT_EQ(b.data.size(), b.declared + 1);
    EXPECT_EQ(b.data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(b.data.back(), '\n');
    // A plain answer after the block shows that nothing of the block was left in the stream.
    EXPECT_EQ(scope.query("*OPC?"), "1");
}

TEST(ScopeOnTcpBench, OfferedOnAFreePortNamedBesideTheAdapters) {
    BenchProcess bench("", {"--tcp"});
    ScpiClient scope(bench.scpiPort());
    EXPECT_EQ(scope.query("*IDN?"), "Tarvex,SIMSCOPE-4,SIM0001,1.1.2");
    const auto ready = bench.events("ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["scpi"], "TCPIP::127.0.0.1::" + std::to_string(bench.scpiPort()) + "::SOCKET");
    EXPECT_EQ(bench.stop(), 0);
    // Checked while bench still exists, because its destructor removes the whole directory and
    // would hide a file left behind by the program.
    EXPECT_FALSE(std::filesystem::exists(bench.dir() + "/scpi.tcp"));
}

// ---------------------------------------------------------------- knobs

TEST(ScopeKnobs, SlowAnswerComesAfterTheDelay) {
    BenchProcess bench(R"({"scope": {"delay_ms": 300}})", {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    // Taken after the connection is made, so the time measured is that of the query alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scope.query("*OPC?"), "1");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(ScopeKnobs, ConnectionDroppedAfterNAnswersAndAReconnectServesAgain) {
    BenchProcess bench(R"({"scope": {"drop_after": 2}})", {"--scpi", "0"});
    {
        ScpiClient scope(bench.scpiPort());
        scope.write("*CLS");  // no answer: not counted
        EXPECT_EQ(scope.query("*OPC?"), "1");
        EXPECT_EQ(scope.query("*IDN?"), "Tarvex,SIMSCOPE-4,SIM0001,1.1.2");
        // The third query gets no answer, and closed shows that the connection ended instead of
        // the wait running out.
        EXPECT_FALSE(scope.query("*OPC?"));
        EXPECT_TRUE(scope.closed);
    }
    ScpiClient again(bench.scpiPort());
    EXPECT_EQ(again.query("*OPC?"), "1");
    std::vector<std::string> reasons;
    // Client 1 is the first connection. The second one is still open and must not add a reason.
    for (const auto& e : bench.events("scpi_client"))
        if (e["client"] == 1 && e["state"] == "disconnected") reasons.push_back(e["reason"]);
    EXPECT_EQ(reasons, std::vector<std::string>{"dropped"});
}

TEST(ScopeKnobs, ErrorLeftInTheQueueAfterTheNamedQuery) {
    // The scenario names the query in its long form while the test sends the short one; both must
    // count as the same query. The height query before it shows that other queries leave no error.
    BenchProcess bench(R"({"scope": {"error": {"after": ":MEASure:JITTer:TJ?", "code": -222,
        "message": "Data out of range", "times": 1}}})",
                       {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    EXPECT_EQ(scope.query(":MEAS:EYE:HEIG?"), "9.91E37");
    EXPECT_EQ(scope.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(scope.query(":MEAS:JITT:TJ?"), "9.91E37");
    EXPECT_EQ(scope.query("SYST:ERR?"), "-222,\"Data out of range\"");
    EXPECT_EQ(scope.query(":MEAS:JITT:TJ?"), "9.91E37");  // once only
    EXPECT_EQ(scope.query("SYST:ERR?"), "0,\"No error\"");
}

TEST(ScopeKnobs, LyingBlockLengthDeclaresMoreThanItSends) {
    BenchProcess bench(R"({"scope": {"block_length_lie": 1000}})", {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    const auto b = scope.block(":DISP:DATA? PNG");
    // The image and its line end, then nothing although 999 more were promised.
    ASSERT_GT(b.data.size(), 8u);
    // One is taken off for the line end, which data holds but the block's length does not cover.
    EXPECT_EQ(b.declared, b.data.size() - 1 + 1000);
    EXPECT_EQ(b.data.substr(0, 4), "\x89PNG");
}

TEST(ScopeKnobs, ScreenshotPaddedToAMegabyte) {
    BenchProcess bench(R"({"scope": {"screenshot_min_bytes": 1048576}})", {"--scpi", "0"});
    ScpiClient scope(bench.scpiPort());
    const auto b = scope.block(":DISP:DATA? PNG");
    EXPECT_GE(b.declared, 1048576u);
    ASSERT_EQ(b.data.size(), b.declared + 1);
    // A PNG ends with a 12-byte chunk: 4 bytes of length, the type IEND and 4 of checksum. Its
    // type therefore starts 8 bytes before the end, which shows that the padding lies inside the
    // image and not after it.
    EXPECT_EQ(b.data.substr(b.declared - 8, 4), "IEND");
}

}  // namespace
}  // namespace tarvex::simtest::scope
