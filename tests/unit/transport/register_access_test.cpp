// Register access through a real connection (sim backend) against a
// scripted DUT: answers, wide values, late answers left in the slot, error
// answers and silence until the 20th attempt, link checks, link transactions,
// and a failing adapter handed from the receive thread to the main thread.
#include <condition_variable>
#include <thread>
#include <utility>

#include "connection_test_support.h"
#include "transport/frames.h"

namespace tarvex::test {
namespace {

using namespace std::chrono_literals;

// Drives register reads, writes and link transactions through a real FTDI object while bench_
// plays the adapter and the DUT. A test usually installs a responder, calls openWith, makes its
// request on the main thread and then inspects the messages the bench recorded. Answers come back
// through the connection's receive thread, so tests wait for the bench or the response slot before
// counting. The clock handed to openWith decides whether waiting costs real time. The last group
// breaks the adapter and checks which thread reports it, and that it is reported once.
class RegisterAccess : public ConnectionTest {
protected:
    void SetUp() override {
        // The base class prepares first; useBench then puts this bench into the configuration that
        // openWith uses.
        ConnectionTest::SetUp();
        useBench(bench_);
    }
    void TearDown() override {
        // Closing happens here, while bench_ still exists, and capture takes the closing line. A
        // test that has reset con_ itself skips this.
        if (con_) capture([&] { con_->close(); });
    }

    // `clock` unset: the steady clock.
    FTDI& openWith(TransportSettings settings = {}, Clock* clock = nullptr) {
        // Set on each call, so a clock from an earlier opening does not carry over.
        config_.clock = clock;
        // Opening with false skips the identifier request, so the first data message the bench
        // records belongs to the test.
        const Outcome o = capture([&] { con_ = open(false, std::nullopt, settings); });
        EXPECT_FALSE(o.exitStatus) << o.err;
        return *con_;
    }

    BenchPeer bench_{"A", "B"};
    // Clocks a test may give the connection; they outlive it.
    FakeTime fakeTime_;
    NoTimeout noTimeout_;
    SteadyClock steady_;
    // As the last member this is destroyed first. Moving it above the clocks or bench_ would let
    // the connection outlive what it uses.
    std::unique_ptr<FTDI> con_;
};

TEST_F(RegisterAccess, ReadReturnsTheAnsweredValue) {
    bench_.setResponder(BenchPeer::registers({{0, 0x1234}}));
    EXPECT_EQ(openWith().read_SB_AT(0, 2), 0x1234u);
    const auto sent = bench_.dataMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0xFE, 0x05, 0x00, 0x02, 0xE0, 0x00, 0xFE, 0x40}));
}

TEST_F(RegisterAccess, WriteAcceptedAtOnce) {
    bench_.setResponder(BenchPeer::registers({}));
    openWith().write_SB_AT(8, 0x1234);
    const auto sent = bench_.dataMessages();
    ASSERT_EQ(sent.size(), 1u);
    // 0x84 is the length 4 with the write bit 0x80 added. The value follows lowest byte first, so
    // 0x1234 becomes 34 12 00 00.
    EXPECT_EQ(sent[0],
              (Bytes{0xFE, 0x05, 0x08, 0x84, 0x34, 0x12, 0x00, 0x00, 0x11, 0x63, 0xFE, 0x40}));
}

TEST_F(RegisterAccess, RetimerRegistersUpToTwelveBytes) {
    // The value fills 96 bits: eight bytes shifted above four. The conversion to RegValue must
    // come before the shift, or the upper half would be lost in 64 bits. The low bytes are 0xFE,
    // the same byte that opens a frame, so the data must not be taken for a frame boundary.
    const RegValue wide = (RegValue{0x0102030405060708ull} << 32) | 0xFEFEFEFEu;
    bench_.setResponder([&](const Bytes& f) -> Bytes {
        const auto r = parseRequest(f);
        // Returning no bytes means the DUT stays silent, so a request sent to the wrong retimer
        // would show up as a timeout.
        if (!r || r->at() || r->rtIndex() != 1) return {};
        return r->write ? RT_Packet().writeResp(1, r->addr, 0, r->len)
                        : RT_Packet().readResp(1, r->addr, wide, r->len);
    });
    FTDI& con = openWith();
    EXPECT_EQ(con.read_SB_RT(1, 8, 12), wide);
    con.write_SB_RT(1, 16, wide, 12);
    const auto sent = bench_.dataMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], RT_Packet().writeCmd(1, 16, wide, 12));
}

TEST_F(RegisterAccess, AnswerInChunksAndSplitMessages) {
    FTDI& con = openWith();
    std::thread dut([&] {
        // The answer must follow the request. Sent earlier, it could already lie in the slot, and
        // the read would not have to wait for the pieces.
        ASSERT_TRUE(bench_.waitForData(1, 2s));
        const Bytes answer = AT_Packet().readResp(0, 0xFE12, 2);
        Bytes raw;
        for (std::size_t at = 0; at < answer.size(); at += 3) {
            const std::size_t n = std::min<std::size_t>(3, answer.size() - at);
            // Each bench message is the type 0x01, a two-byte length with the high byte first, and
            // then at most three bytes of the answer.
            raw.insert(raw.end(), {0x01, 0x00, static_cast<std::uint8_t>(n)});
            raw.insert(raw.end(), answer.begin() + static_cast<long>(at),
                       answer.begin() + static_cast<long>(at + n));
        }
        // Four bytes are one whole header and a single data byte, so the first piece stops inside
        // a message and the receiver has to keep the remainder pending.
        bench_.sendRaw(Bytes(raw.begin(), raw.begin() + 4));
        std::this_thread::sleep_for(5ms);
        bench_.sendRaw(Bytes(raw.begin() + 4, raw.end()));
    });
    EXPECT_EQ(con.read_SB_AT(0, 2), 0xFE12u);
    dut.join();
}

TEST_F(RegisterAccess, LateAnswerInSlotServesNextRequest) {
    // The stored answer is from retimer 5 with length 4, while the request asks retimer 2 for two
    // bytes. Only the register number agrees, and that is enough for the slot to serve it.
    FTDI& con = openWith();
    // An answer for register 8 from retimer 5, arriving after its request gave up.
    bench_.sendData(RT_Packet().readResp(5, 8, 0x77, 4));
    // The receive thread fills the slot in its own time; this polls for up to two seconds. Reading
    // before the slot is filled would test an ordinary wait instead.
    for (int i = 0; i < 400 && !con.localSbRegs().readResponse(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(con.localSbRegs().readResponse());
    // The bench stays silent: only the slot can give the value.
    EXPECT_EQ(con.read_SB_RT(2, 8, 2), 0x77u);
    ASSERT_TRUE(bench_.waitForData(1, 2s));
    EXPECT_EQ(bench_.dataMessages().size(), 1u);
    // Using the answer empties the slot, so it cannot serve a second request.
    EXPECT_FALSE(con.localSbRegs().readResponse());
}

// An opcode write whose acknowledgement does not come in time is not sent
// again blindly: that would start the operation twice. The DUT here starts
// an operation the moment its opcode is written.
enum class FirstWrite {
    Acknowledged,
    AckLate,  // the acknowledgement comes just before the next answer
    // The operation does start, but nothing ever tells the host so.
    AckLost,
    Lost,     // the write never reaches the DUT
};
// One way the first write can go, and what must follow. A late acknowledgement, or a register
// still showing the opcode, proves that the write arrived. With neither, a lost write and a
// finished operation look alike, and the opcode is written again.
struct OpcodeCase {
    const char* name;
    FirstWrite first;
    bool stillRunning;  // the register keeps showing the opcode
    int starts;         // operations the DUT started
    bool writtenAgain;  // what writeOpcode reports
};

TEST_F(RegisterAccess, OpcodeIsWrittenAgainOnlyWhenItsFirstWriteMayHaveBeenLost) {
    // Sent lowest byte first, the value is 45 42 45 52, the letters E, B, E, R.
    constexpr RegValue kOpcode = 0x52454245;  // "EBER"
    for (const OpcodeCase& c : {
             OpcodeCase{"Acknowledged", FirstWrite::Acknowledged, false, 1, false},
             OpcodeCase{"AckLate", FirstWrite::AckLate, false, 1, false},
             OpcodeCase{"AckLostWhileRunning", FirstWrite::AckLost, true, 1, false},
             OpcodeCase{"AckLostAfterCompletion", FirstWrite::AckLost, false, 2, true},
             OpcodeCase{"WriteLost", FirstWrite::Lost, false, 1, true},
         }) {
        SCOPED_TRACE(c.name);
        // The connection of the previous row has to be closed before openWith replaces it, since
        // all rows share one bench.
        if (con_) capture([&] { con_->close(); });
        struct Dut {
            RegValue reg8 = 0;
            int writes = 0, starts = 0;
            Bytes held;  // a late acknowledgement
        };
        // The responder stays installed in bench_ after this pass, so it shares ownership of the
        // state and copies the row instead of referring to locals.
        auto dut = std::make_shared<Dut>();
        bench_.setResponder([dut, c](const Bytes& f) -> Bytes {
            const auto r = parseRequest(f);
            if (!r || !r->at() || r->addr != 8) return {};
            // A held acknowledgement goes out ahead of the answer to the next request for this
            // register, and exchange clears it so that it is sent once.
            Bytes out = std::exchange(dut->held, {});
            const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
            if (!r->write) {
                append(AT_Packet().readResp(8, dut->reg8, r->len));
                return out;
            }
            const bool firstWrite = ++dut->writes == 1;
            // A lost write is counted as an attempt but neither starts anything nor changes the
            // register.
            if (firstWrite && c.first == FirstWrite::Lost) return out;
            ++dut->starts;
            // A finished operation leaves 0, the same value the register had before the write;
            // only a running one still shows the opcode.
            dut->reg8 = c.stillRunning ? r->data : 0;
            const Bytes ack = AT_Packet().writeResp(8, 0, r->len);
            // Every write after the first is acknowledged, so a repeat settles the matter.
            if (!firstWrite || c.first == FirstWrite::Acknowledged)
                append(ack);
            else if (c.first == FirstWrite::AckLate)
                dut->held = ack;
            return out;
        });
        FTDI& con = openWith();
        bool writtenAgain = false;
        const Outcome o = capture([&] { writtenAgain = con.writeOpcode(false, 0, 8, kOpcode); });
        EXPECT_FALSE(o.exitStatus) << o.err;
        EXPECT_EQ(writtenAgain, c.writtenAgain);
        // For AckLostAfterCompletion the first write starts one operation and leaves 0 without an
        // acknowledgement; the repeat starts another, giving 2. For WriteLost only the repeat
        // starts one, giving 1.
        EXPECT_EQ(dut->starts, c.starts);
    }
}

struct TimeoutCase {
    const char* name;
    std::function<void(FTDI&)> call;
    std::function<Bytes(const Request&)> dut;  // the DUT's answer to each attempt
    std::string err;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class RequestTimeout : public RegisterAccess, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(RequestTimeout, GivesUpAfterTwentyAttempts) {
    const auto& c = GetParam();
    bench_.setResponder([&](const Bytes& f) -> Bytes {
        const auto r = parseRequest(f);
        return r ? c.dut(*r) : Bytes{};
    });
    // The fake clock adds up the waiting time, so twenty timeouts can be checked as an exact sum
    // without being lived through.
    FTDI& con = openWith({}, &fakeTime_);
    const Outcome o = capture([&] { c.call(con); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.exitFailure, Failure::Transport);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");  // no clean-up: the adapter is not closed
    // Each attempt uses one full response timeout, with no extra pause between attempts, even when
    // an unusable answer has arrived.
    EXPECT_EQ(fakeTime_.slept, 20 * seconds(FTDI::uartResponseTimeout));
    // The bench may record the last messages a little after the call returns, so wait for the
    // twentieth before checking that there are no more.
    EXPECT_TRUE(bench_.waitForData(20, 2s));
    EXPECT_EQ(bench_.dataMessages().size(), 20u);
}

// Besides silence, three kinds of answer do not end a request: a read answer of length zero, a
// write answer with a non-zero status, and an answer for a different register. The messages give
// the register in decimal.
const TimeoutCase kTimeouts[] = {
    {"ReadAnsweredWithLengthZero", [](FTDI& f) { f.read_SB_AT(0, 4); },
     [](const Request& r) { return AT_Packet().readResp(r.addr, std::nullopt, 0); },
     "\nERROR: Side Band AT Read Request Timeout (addr:0)\n"},
    {"WriteRefused", [](FTDI& f) { f.write_SB_AT(9, 5); },
     [](const Request& r) { return AT_Packet().writeResp(r.addr, 1, 0); },
     "\nERROR: Side Band AT Write Request Timeout (addr:9)\n"},
    {"RetimerReadSilent", [](FTDI& f) { f.read_SB_RT(1, 13); },
     [](const Request&) { return Bytes{}; },
     "\nERROR: Side Band RT Read Request Timeout (addr:13)\n"},
    {"RetimerWriteAnsweredForOtherRegister", [](FTDI& f) { f.write_SB_RT(0, 13, 1); },
     [](const Request& r) { return RT_Packet().writeResp(0, r.addr + 1, 0, r.len); },
     "\nERROR: Side Band RT Write Request Timeout (addr:13)\n"},
};

INSTANTIATE_TEST_SUITE_P(Access, RequestTimeout, ::testing::ValuesIn(kTimeouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterAccess, LinkCheckAsksUntilItsTimeIsUp) {
    FTDI& con = openWith({}, &fakeTime_);
    // Unlike a register request, an unanswered link check returns false and leaves the run going,
    // without printing anything.
    Outcome o = capture([&] { EXPECT_FALSE(con.check_SB_linkUp(0.35)); });
    EXPECT_EQ(o.out + o.err, "");
    // At 0, 0.1, 0.2 and 0.3 s.
    EXPECT_TRUE(bench_.waitForData(4, 2s));
    EXPECT_EQ(bench_.dataMessages().size(), 4u);
    // The limit is tested before an attempt, not during it: the one begun at 0.3 s still gets its
    // whole timeout and ends past 0.35 s.
    EXPECT_EQ(fakeTime_.slept, 4 * seconds(FTDI::uartResponseTimeout));
}

TEST_F(RegisterAccess, LinkCheckEndsAtTheFirstAnswer) {
    bench_.setResponder(BenchPeer::registers({}));
    EXPECT_TRUE(openWith().check_SB_linkUp());
    EXPECT_EQ(bench_.dataMessages().size(), 1u);
}

TEST_F(RegisterAccess, DebugLinesInWireOrder) {
    bench_.setResponder(BenchPeer::registers({{0, 0x1234}}));
    // The opening's own output is taken inside openWith, so the capture below holds the lines of
    // this one read.
    FTDI& con = openWith({true, true, true});
    const Outcome o = capture([&] { con.read_SB_AT(0, 2); });
    EXPECT_EQ(o.out,
              "     Tx-->:\\xfe\\x05\\x00\\x02\\xe0\\x00\\xfe\\x40\n"
              "Tx UART: AT Command Read Reg:0 (size=2)\n"
              "     Rx<--:" +
                  byteNotation(AT_Packet().readResp(0, 0x1234, 2)) +
                  "\n"
                  "Rx UART: AT Response Read Reg:0 (size=2) Value:0x1234 Status:True\n");
}

struct SendCase {
    const char* name;
    std::function<void(FTDI&)> call;
    Bytes frame;
    std::string line;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class LinkTransaction : public RegisterAccess, public ::testing::WithParamInterface<SendCase> {};

// No responder is installed: these transactions expect no answer, and a repeat would show as a
// second message.
TEST_P(LinkTransaction, SentOnceWithDebugLines) {
    const auto& c = GetParam();
    FTDI& con = openWith({true, true, true});
    const Outcome o = capture([&] { c.call(con); });
    EXPECT_EQ(o.out, "     Tx-->:" + byteNotation(c.frame) + "\n" + c.line + "\n");
    ASSERT_TRUE(bench_.waitForData(1, 2s));
    EXPECT_EQ(bench_.dataMessages(), std::vector<Bytes>{c.frame});
}

// In the three-byte frames the last byte is the complement of the second: 0xA2 and 0x5D add up to
// 0xFF. The broadcast is a longer frame that closes with FE 40.
const SendCase kSends[] = {
    {"Resume",
     [](FTDI& f) { f.write_SB_LT_RESUME(1); },
     {0xFE, 0xA2, 0x5D},
     "Tx UART: LT_Resume Transaction sent (USB4 Port Lane1 started USB4 transmission)"},
    {"Fall",
     [](FTDI& f) { f.write_SB_LT_FALL(0); },
     {0xFE, 0x80, 0x7F},
     "Tx UART: LT_Fall Transaction sent (Lane0 Disable event)"},
    {"LRoff",
     [](FTDI& f) { f.write_SB_LT_LROFF(); },
     {0xFE, 0x83, 0x7C},
     "Tx UART: LT_LRoff Transaction sent (disconnect or System Sleep state)"},
    {"Broadcast",
     [](FTDI& f) { f.write_SB_RT_broadcast(true, true, true, false); },
     {0xFE, 0x61, 0x09, 0x23, 0x67, 0x97, 0xFE, 0x40},
     "Tx UART: Broadcast sent"},
};

INSTANTIATE_TEST_SUITE_P(Access, LinkTransaction, ::testing::ValuesIn(kSends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterAccess, BreakOnAndOff) {
    FTDI& con = openWith();
    con.uartBreak(true);
    con.uartBreak(false);
    // Break changes are recorded apart from data messages, so waitForData would not see them; this
    // polls for up to two seconds.
    for (int i = 0; i < 400 && bench_.breakMessages().size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(bench_.breakMessages(), (std::vector<Bytes>{{0x01}, {0x00}}));
}

// The DUT's own requests arrive while the engine sends requests: both
// threads transmit, and every message on the wire must be one whole frame.
TEST_F(RegisterAccess, FramesOfBothThreadsNeverInterleave) {
    bench_.setResponder(BenchPeer::registers({{1, 0xab}}));
    FTDI& con = openWith();
    // Both threads use this flag, so it is atomic. The plain counter dutRequests is read only
    // after the join.
    std::atomic<bool> done{false};
    int dutRequests = 0;
    std::thread dut([&] {
        while (!done) {
            bench_.sendData(AT_Packet().readCmd(12, 3));
            ++dutRequests;
            std::this_thread::sleep_for(200us);
        }
    });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(con.read_SB_AT(1, 2), 0xabu);
    done = true;
    dut.join();
    // The total assumes one message per read and one answer per DUT request, so a repeated read
    // would also upset the count.
    ASSERT_TRUE(bench_.waitForData(200 + dutRequests, 2s));
    int answers = 0;
    for (const Bytes& m : bench_.dataMessages()) {
        const auto r = parseRequest(m);
        // A frame with bytes of another mixed in would not parse, so this line is the actual check
        // for interleaving.
        ASSERT_TRUE(r) << byteNotation(m);
        // The second byte tells the two senders apart: 0x04 marks an answer given to the DUT, 0x05
        // a request from the main thread.
        if (r->stx == 0x04) {
            EXPECT_EQ(m, AT_Packet().readResp(12, 0x03F303, 3));
            ++answers;
        }
    }
    EXPECT_EQ(answers, dutRequests);
}

// A failing adapter, as the receive thread sees it. The thread does not end
// the run: the main thread does, through the transport failure, at its next
// request or pause, or in the request it is waiting in.
struct ReceiveFailureCase {
    const char* name;
    std::function<void(BenchPeer&)> fail;
    std::string err;
};

void PrintTo(const ReceiveFailureCase& c, std::ostream* os) { *os << c.name; }

class ReceiveFailure : public RegisterAccess,
                       public ::testing::WithParamInterface<ReceiveFailureCase> {};

TEST_P(ReceiveFailure, EndsTheRequestWaitingForAnAnswer) {
    FTDI& con = openWith({}, &noTimeout_);
    std::thread bench([&] {
        // Breaking the adapter only after the request is out makes sure the main thread is already
        // inside read_SB_AT.
        ASSERT_TRUE(bench_.waitForData(1, 2s));
        GetParam().fail(bench_);
    });
    const Outcome o = capture([&] { con.read_SB_AT(0); });
    bench.join();
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.exitFailure, Failure::Transport);
    EXPECT_EQ(o.err, GetParam().err);
    EXPECT_EQ(o.out, "");  // not closed, nothing reset
}

TEST_P(ReceiveFailure, CutsALongPauseShort) {
    std::optional<std::string> lastResort;
    config_.unclaimedFailure = [&](const std::string& m) { lastResort = m; };
    // The grace period is far longer than the test should take, so the last resort cannot get in
    // before the main thread.
    config_.failureGrace = std::chrono::minutes(1);
    FTDI& con = openWith({}, &steady_);
    GetParam().fail(bench_);
    const auto start = std::chrono::steady_clock::now();
    // The pause must be on the same clock object the connection was given, as that is the one a
    // failure interrupts. The 30 s limit is half the pause, so a full sleep cannot pass.
    const Outcome o = capture([&] { steady_.sleepFor(std::chrono::minutes(1)); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, GetParam().err);
    EXPECT_EQ(o.out, "");
    // Taken up by the main thread: the last resort stays out of it, and a
    // later call ends the run again without a second message.
    const Outcome again = capture([&] { con.write_SB_LT_LROFF(); });
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.exitFailure, Failure::Transport);
    EXPECT_EQ(again.err, "");
    // Destroying the connection before the check leaves nothing that could still call the last
    // resort, and TearDown then finds nothing to close.
    con_.reset();
    EXPECT_FALSE(lastResort);
    // The clock pauses normally again once the connection is gone.
    EXPECT_NO_THROW(steady_.sleepFor(1ms));
}

TEST_P(ReceiveFailure, LastResortWhenTheMainThreadDoesNotCome) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> lastResort;
    // The callback runs while the main thread waits, so the message is handed over under the
    // mutex.
    config_.unclaimedFailure = [&](const std::string& msg) {
        std::lock_guard g(m);
        lastResort = msg;
        cv.notify_all();
    };
    // The main thread makes no call on the connection until the message is there, so this short
    // grace period runs out first.
    config_.failureGrace = 1ms;
    FTDI& con = openWith();
    GetParam().fail(bench_);
    {
        std::unique_lock lk(m);
        // The predicate also covers a callback that ran before the wait began; its notification
        // alone would be missed.
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return lastResort.has_value(); }));
        EXPECT_EQ(*lastResort, GetParam().err);
    }
    // The last resort wrote the message; the main thread only stops.
    const Outcome o = capture([&] { con.read_SB_AT(0); });
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err, "");
}

const ReceiveFailureCase kReceiveFailures[] = {
    {"BenchClosesConnection", [](BenchPeer& b) { b.dropConnection(); },
     "\nERROR - FTDI Read Failed - the bench closed the connection\n"},
    {"UnknownMessageType",
     [](BenchPeer& b) {
         // Apart from its type the message is well formed: type 0x07, length 00 01 and one data
         // byte, so the type alone causes the failure.
         b.sendRaw({0x07, 0x00, 0x01, 0x00});
     },
     "\nERROR - FTDI Read Failed - the bench sent a message of unknown type 0x07\n"},
};

INSTANTIATE_TEST_SUITE_P(Access, ReceiveFailure, ::testing::ValuesIn(kReceiveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::test
