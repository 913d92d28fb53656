// The simulated scope's SCPI session without a socket: headers in their short
// and long forms, the error queue, the source channel, measurements read from
// the lanes at the moment of the query, blocks and the fault knobs.
#include <gtest/gtest.h>

#include "scope_model.h"
#include "scope_scpi.h"

namespace tarvex::sim::scope {
namespace {

// A command of nullopt marks a header that must be refused.
struct HeaderCase {
    const char* name;
    const char* header;
    std::optional<Command> command;
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, ShortAndLongFormsInAnyCase) { EXPECT_EQ(commandOf(GetParam().header), GetParam().command); }

// A keyword counts only in its short form or its whole long form: HEIG and HEIGHT match, HEIGH
// does not. The question mark is part of the header, so *OPC and *OPC? are two commands and *RST?
// is none. Case and the leading colon make no difference.
INSTANTIATE_TEST_SUITE_P(
    Forms, Headers,
    ::testing::Values(HeaderCase{"Idn", "*IDN?", Command::Idn}, HeaderCase{"IdnLower", "*idn?", Command::Idn},
                      HeaderCase{"OpcQuery", "*OPC?", Command::CompleteQuery},
                      HeaderCase{"Opc", "*OPC", Command::Complete},
                      HeaderCase{"RstIsNoQuery", "*RST?", std::nullopt},
                      HeaderCase{"ErrShort", "SYST:ERR?", Command::ErrorQuery},
                      HeaderCase{"ErrLongNext", ":SYSTem:ERRor:NEXT?", Command::ErrorQuery},
                      HeaderCase{"HeightShort", ":MEAS:EYE:HEIG?", Command::EyeHeight},
                      HeaderCase{"HeightLong", ":MEASURE:EYE:HEIGHT?", Command::EyeHeight},
                      HeaderCase{"HeightMixed", "meas:eye:HEIGht?", Command::EyeHeight},
                      HeaderCase{"HeightHalfWord", ":MEAS:EYE:HEIGH?", std::nullopt},
                      HeaderCase{"HeightWithoutMark", ":MEAS:EYE:HEIG", std::nullopt},
                      HeaderCase{"Width", ":MEASure:EYE:WIDTh?", Command::EyeWidth},
                      HeaderCase{"Jitter", ":MEAS:JITT:TJ?", Command::Jitter},
                      HeaderCase{"JitterLong", ":MEASURE:JITTER:TJ?", Command::Jitter},
                      HeaderCase{"Source", ":MEAS:SOUR", Command::Source},
                      HeaderCase{"SourceQuery", ":MEASure:SOURce?", Command::SourceQuery},
                      HeaderCase{"Screenshot", ":DISP:DATA?", Command::Screenshot},
                      HeaderCase{"ScreenshotLong", ":DISPLAY:DATA?", Command::Screenshot},
                      HeaderCase{"Unknown", ":MEAS:EYE:AREA?", std::nullopt},
                      HeaderCase{"TooDeep", ":MEAS:EYE:HEIG:MAX?", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A DUT whose lanes the test sets.
class SessionTest : public ::testing::Test {
protected:
    // Each call replaces faults_, and with it the object an earlier session was given, so that
    // session must not be used afterwards. A test that needs two sessions at once builds the
    // second one on *faults_ itself.
    Session session(const Scenario::Scope& knobs = {}) {
        faults_ = std::make_unique<SharedFaults>(knobs);
        // The lambda looks the lane up on each call, so a change to lanes_ between two commands is
        // what the next measurement sees.
        return Session([this](unsigned lane) { return lanes_[lane]; }, *faults_);
    }
    // Sets only these two fields; whatever else the lane holds stays as it was.
    void transmit(unsigned lane, unsigned preset) {
        lanes_[lane].compliance = true;
        lanes_[lane].preset = preset;
    }
    std::array<LaneTx, 2> lanes_{};
    std::unique_ptr<SharedFaults> faults_;
};

TEST_F(SessionTest, IdentityCompletionAndErrorsOldestFirst) {
    auto s = session();
    EXPECT_EQ(s.handle("*IDN?"), "Tarvex,SIMSCOPE-4,SIM0001,1.1.2\n");
    EXPECT_EQ(s.handle("*OPC?"), "1\n");
    EXPECT_EQ(s.handle("*WAI"), "");
    EXPECT_EQ(s.handle(":MEAS:EYE:AREA?"), "");             // unknown: no answer
    EXPECT_EQ(s.handle(":MEAS:SOUR CHAN7"), "");            // no such input
    EXPECT_EQ(s.handle(":MEAS:SOUR"), "");                  // missing channel
    EXPECT_EQ(s.handle("*IDN? now"), "");                   // parameter on a bare query
    // The four bad commands above answered nothing and queued one error each. They come back in
    // the order sent, and each read removes one.
    EXPECT_EQ(s.handle("SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(s.handle("SYST:ERR?"), "-224,\"Illegal parameter value\"\n");
    EXPECT_EQ(s.handle("SYST:ERR?"), "-109,\"Missing parameter\"\n");
    EXPECT_EQ(s.handle("SYST:ERR?"), "-108,\"Parameter not allowed\"\n");
    EXPECT_EQ(s.handle("SYST:ERR?"), "0,\"No error\"\n");
}

TEST_F(SessionTest, ClearEmptiesTheQueueAndAFullQueueEndsInOverflow) {
    auto s = session();
    // Twelve errors meet a queue of ten: nine stay as they were, the last place turns into the
    // overflow entry and the rest are lost.
    for (int i = 0; i < 12; ++i) s.handle("BOGUS");
    EXPECT_EQ(s.queuedErrors(), 10u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.handle("SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(s.handle("SYST:ERR?"), "-350,\"Queue overflow\"\n");
    // The reads above emptied the queue, so a new error is needed for *CLS to have something to
    // clear.
    s.handle("BOGUS");
    s.handle("*CLS");
    EXPECT_EQ(s.handle("SYST:ERR?"), "0,\"No error\"\n");
}

TEST_F(SessionTest, MeasuresTheSourceLaneAsItIsAtTheQuery) {
    auto s = session();
    transmit(1, 12);
    EXPECT_EQ(s.handle(":MEAS:EYE:HEIG?"), "9.91E37\n");  // lane 0 carries nothing
    // One message holds five commands, run from left to right, so the new source already applies
    // to the queries after it. Setting it answers nothing, each query answers on a line of its
    // own, and the long form channel1 is reported as CHAN1.
    EXPECT_EQ(s.handle(":MEAS:SOUR channel1;:MEAS:SOUR?;:MEAS:EYE:HEIG?;:MEAS:EYE:WIDT?;:MEAS:JITT:TJ?"),
              "CHAN1\n1.65000E+02\n5.80000E-01\n2.19000E+01\n");
    transmit(1, 0);  // the DUT moved on: the next query sees it
    EXPECT_EQ(s.handle(":MEAS:EYE:HEIG?"), formatFigure(measure(1, lanes_[1])->heightMv) + "\n");
    // Back to lane 0, where a new session also starts.
    s.handle("*RST");
    EXPECT_EQ(s.source(), 0u);
}

// The definite-length block: "#", digit count, length, the bytes, "\n".
std::pair<std::size_t, std::size_t> blockLengths(const std::string& answer) {
    EXPECT_EQ(answer.front(), '#');
    // A single digit tells how many digits the length has. In "#3100" followed by 100 bytes and a
    // newline it is 3, the declared length is 100, and the bytes sent are 106 - 2 - 3 - 1 = 100.
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    const std::size_t declared = std::stoul(answer.substr(2, digits));
    EXPECT_EQ(answer.back(), '\n');
    EXPECT_EQ(answer.substr(2 + digits, 4), "\x89PNG");
    return {declared, answer.size() - 2 - digits - 1};
}

TEST_F(SessionTest, ScreenshotBlockWithItsLengthOrTheKnobsLie) {
    transmit(0, 7);
    {
        auto s = session();
        const auto [declared, sent] = blockLengths(s.handle(":DISP:DATA? PNG"));
        EXPECT_EQ(declared, sent);
        // Another format gets no block at all, only an error in the queue.
        EXPECT_EQ(s.handle(":DISP:DATA? JPG"), "");
        EXPECT_EQ(s.handle("SYST:ERR?"), "-224,\"Illegal parameter value\"\n");
    }
    for (std::int64_t lie : {-100, 250}) {
        Scenario::Scope knobs;
        knobs.blockLengthLie = lie;
        auto s = session(knobs);
        const auto [declared, sent] = blockLengths(s.handle(":DISPlay:DATA? png"));
        // Subtracted as signed numbers, since with a lie of -100 the unsigned difference would
        // wrap around.
        EXPECT_EQ(static_cast<std::int64_t>(declared) - static_cast<std::int64_t>(sent), lie);
    }
}

TEST_F(SessionTest, ErrorKnobAfterEveryMeasurementUntilItsTimesAreSpent) {
    Scenario::Scope knobs;
    knobs.error = Scenario::Scope::Error{};
    knobs.error->times = 2;
    auto a = session(knobs);
    // Built on the same SharedFaults instead of through session(), which would start a new count.
    Session b([this](unsigned lane) { return lanes_[lane]; }, *faults_);  // shares the count
    a.handle("*IDN?");
    // An identity query is no measurement, so it must not use up one of the two times.
    EXPECT_EQ(a.queuedErrors(), 0u);
    a.handle(":MEAS:EYE:WIDT?");
    b.handle(":MEAS:JITT:TJ?");
    a.handle(":MEAS:EYE:HEIG?");
    // Three measurements over two sessions leave two errors in all: the first in a, the second in
    // b, and none for the third.
    EXPECT_EQ(a.queuedErrors() + b.queuedErrors(), 2u);
    EXPECT_EQ(a.handle("SYST:ERR?"), "-230,\"Data corrupt or stale\"\n");
}

}  // namespace
}  // namespace tarvex::sim::scope
