// The SCPI client against a small in-test scope: resources, identities and
// answers parsed, and each fault a plan must survive (a slow answer, a
// dropped connection, an error in the queue, a block that lies or is too
// big, a refused connection) ending as it should, and in bounded time.
#include <gtest/gtest.h>

#include <functional>

#include "fake_scope.h"
#include "scpi.h"

namespace tarvex::scpi {
namespace {

using namespace std::chrono_literals;
using test::FakeScope;

struct ResourceCase {
    const char* name;
    const char* text;
    const char* want;  // "socket host port", "vxi11 host device", or the error's start
};

class Resources : public testing::TestWithParam<ResourceCase> {};

// A successful parse is flattened to one line of text, a failed one to its error, so one table
// serves both. Only as many characters as the row's text has are compared, which lets an error row
// quote just the start of a message.
TEST_P(Resources, Parsed) {
    std::string error;
    const auto r = parseResource(GetParam().text, error);
    std::string got;
    if (!r)
        got = error;
    else if (r->kind == Resource::Kind::Socket)
        got = "socket " + r->host + " " + std::to_string(r->port);
    else
        got = "vxi11 " + r->host + " " + r->device;
    EXPECT_EQ(got.substr(0, std::string(GetParam().want).size()), GetParam().want) << got;
}

// A board number, lower case and a leading blank are accepted, and INSTR without a device means
// inst0. Port 0 is refused although it is a number. Each error opens with the resource text in
// quotes, so a user can find the bad entry.
INSTANTIATE_TEST_SUITE_P(
    Scpi, Resources,
    testing::Values(
        ResourceCase{"Socket", "TCPIP::scope-lab-3::5025::SOCKET", "socket scope-lab-3 5025"},
        ResourceCase{"SocketBoardAndCase", " tcpip0::10.0.0.7::5555::socket", "socket 10.0.0.7 5555"},
        ResourceCase{"Instr", "TCPIP::10.0.0.8::INSTR", "vxi11 10.0.0.8 inst0"},
        ResourceCase{"InstrDevice", "TCPIP0::scope::hislip0::INSTR", "vxi11 scope hislip0"},
        ResourceCase{"PortZero", "TCPIP::h::0::SOCKET", "'TCPIP::h::0::SOCKET': the port '0'"},
        ResourceCase{"PortText", "TCPIP::h::http::SOCKET", "'TCPIP::h::http::SOCKET': the port"},
        ResourceCase{"NoHost", "TCPIP::::5025::SOCKET", "'TCPIP::::5025::SOCKET': no host"},
        ResourceCase{"SocketNoPort", "TCPIP::h::SOCKET", "'TCPIP::h::SOCKET': expected"},
        ResourceCase{"Gpib", "GPIB0::7::INSTR", "'GPIB0::7::INSTR': expected"},
        ResourceCase{"HostPort", "scope:5025", "'scope:5025': expected"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ScpiAnswers, IdentityAndNumbers) {
    // Only the first three commas separate fields, so the firmware keeps its own comma. The blank
    // after the maker's comma and the trailing carriage return are dropped.
    const Identity id = parseIdentity("Tarvex, SIMSCOPE-4,SIM0001,1.1.2,build 7\r");
    EXPECT_EQ(id.maker, "Tarvex");
    EXPECT_EQ(id.model, "SIMSCOPE-4");
    EXPECT_EQ(id.serial, "SIM0001");
    EXPECT_EQ(id.firmware, "1.1.2,build 7");
    const Identity shortOne = parseIdentity("ACME,X1");
    EXPECT_EQ(shortOne.model, "X1");
    // A field the answer lacks is left empty instead of making the whole identity fail.
    EXPECT_EQ(shortOne.serial, "");
    EXPECT_EQ(parseNumber(" +1.25E-03 "), 1.25e-3);
    EXPECT_EQ(parseNumber("-7"), -7.0);
    // The scope's "no measurement" value parses as an ordinary number; parseNumber does not single
    // it out.
    EXPECT_EQ(parseNumber("9.91E37"), 9.91e37);
    EXPECT_EQ(parseNumber("OVERLOAD"), std::nullopt);
    // Blanks around the number are fine, but other text after it makes the whole answer no number,
    // so a unit is never silently cut off.
    EXPECT_EQ(parseNumber("12 mV"), std::nullopt);
    EXPECT_EQ(parseNumber(""), std::nullopt);
}

// ---- The instrument against the in-test scope ------------------------------

struct FaultCase {
    const char* name;
    // Sets the fault up before the instrument is created, so the very first command already meets
    // it.
    std::function<void(FakeScope&)> knobs;
    // Returns the result as text; a ScpiError it throws is turned into text by the test body.
    std::function<std::string(Instrument&)> act;
    // The result, or "error <kind>: <message>"; `want` is found in it, with
    // "{resource}" standing for the scope's resource.
    const char* want;
    // Two for the rows in which the client has to connect again.
    int connections = 1;  // how many the scope saw
};

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// kind is added. The return after it covers values outside the enumeration.
std::string kindName(ScpiError::Kind k) {
    switch (k) {
        case ScpiError::Kind::Unreachable: return "unreachable";
        case ScpiError::Kind::Unsupported: return "unsupported";
        case ScpiError::Kind::Timeout: return "timeout";
        case ScpiError::Kind::Dropped: return "dropped";
        case ScpiError::Kind::Protocol: return "protocol";
        case ScpiError::Kind::Instrument: return "instrument";
    }
    return "?";
}

std::string blockText(const std::vector<unsigned char>& b) {
    // Takes the first four bytes unconditionally, so the block must hold at least that many.
    return std::to_string(b.size()) + " bytes, " + std::string(b.begin(), b.begin() + 4);
}

// GoogleTest finds PrintTo by the argument's namespace, so it has to stay beside the type. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndAsTheyShould) {
    // Declared before the instrument and so destroyed after it.
    FakeScope scope;
    GetParam().knobs(scope);
    std::string error;
    const Resource r = *parseResource(scope.resource(), error);
    Instrument inst(r, 400ms);
    std::string got;
    // The elapsed time is checked inside the body, before the scope is destroyed. Its destructor
    // waits for the serving thread, which in the slow case is still sleeping through its 2500 ms.
    const auto t0 = Clock::now();
    try {
        got = GetParam().act(inst);
    } catch (const ScpiError& e) {
        got = "error " + kindName(e.kind()) + ": " + e.what();
    }
    // Nothing waits much past the instrument's timeout (the slow scope
    // answers after 2.5 s).
    EXPECT_LT(Clock::now() - t0, 2000ms) << got;
    // The port is picked at run time, so a row cannot spell out the resource and the placeholder
    // is filled in here.
    std::string want = GetParam().want;
    if (const auto at = want.find("{resource}"); at != std::string::npos)
        want.replace(at, 10, scope.resource());
    EXPECT_NE(got.find(want), std::string::npos) << got << "\nwanted: " << want;
    // Catches a reconnect that the text alone would not show, as well as one that should have
    // happened and did not.
    EXPECT_EQ(scope.connections(), GetParam().connections) << got;
}

const auto none = [](FakeScope&) {};
// No source is set, so the fake scope measures channel 0 and answers 120.5.
const auto height = [](Instrument& i) { return i.query(":MEAS:EYE:HEIG?"); };

// One dropped query is repeated on a second connection and succeeds; when that is dropped too, the
// client gives up without a third. In the short block, the client counts the closing newline as
// data: 2000 bytes and the newline make the 2001 of 2100 in the message. The cap row is refused
// for its declared 5000 bytes against 4096.
INSTANTIATE_TEST_SUITE_P(
    Scpi, Faults,
    testing::Values(
        FaultCase{"Identity", none,
                  [](Instrument& i) {
                      const Identity id = i.identify();
                      return id.maker + "|" + id.model + "|" + id.serial + "|" + id.firmware;
                  },
                  "Tarvex|SIMSCOPE-4|SIM0001|1.1.2"},
        FaultCase{"SetupThenOpcThenQuery", none,
                  [](Instrument& i) {
                      // This command has no answer of its own. The result of 120.5 + 10 * 1 =
                      // 130.5 shows that it took effect before the query was measured.
                      i.write(":MEAS:SOUR CHAN1");
                      i.waitComplete();
                      return i.query(":MEAS:EYE:HEIG?");
                  },
                  "130.5"},
        FaultCase{"SlowAnswerTimesOutNamingResourceAndWait",
                  [](FakeScope& s) { s.answerDelayMs = 2500; }, height,
                  "error timeout: {resource}: no answer to ':MEAS:EYE:HEIG?' (waited 400 ms)"},
        FaultCase{"DroppedOnceReconnects", [](FakeScope& s) { s.dropConnections = 1; }, height,
                  "120.5", 2},
        FaultCase{"DroppedAgainFails", [](FakeScope& s) { s.dropConnections = 2; }, height,
                  "error dropped: the instrument closed the connection (again after one reconnect)",
                  2},
        FaultCase{"ErrorInTheQueue", [](FakeScope& s) { s.queueErrors = 1; },
                  [](Instrument& i) {
                      // The query is answered as usual although it leaves an error behind, which
                      // only shows when the queue is drained.
                      i.query(":MEAS:JITT:TJ?");
                      std::string all;
                      for (const auto& e : i.drainErrors()) all += "[" + e + "]";
                      // The second drain finds nothing, so the first one must have emptied the
                      // queue.
                      return all + " then " + std::to_string(i.drainErrors().size());
                  },
                  "[-222,\"Data out of range\"] then 0"},
        FaultCase{"UnknownHeaderQueuesAnError", none,
                  [](Instrument& i) {
                      i.write(":BOGUS:THING 1");
                      // at() throws if nothing was queued. That is no ScpiError, so the test fails
                      // instead of reading past the end.
                      return i.drainErrors().at(0);
                  },
                  "-113,\"Undefined header\""},
        FaultCase{"MegabyteBlock", [](FakeScope& s) { s.blockBytes = 1 << 20; },
                  [](Instrument& i) { return blockText(i.queryBlock(":DISP:DATA? PNG", 8 << 20)); },
                  "1048576 bytes, \x89PNG"},
        FaultCase{"BlockAboveTheCap", [](FakeScope& s) { s.blockBytes = 5000; },
                  [](Instrument& i) { return blockText(i.queryBlock(":DISP:DATA? PNG", 4096)); },
                  "error protocol: {resource}: the block answering ':DISP:DATA? PNG' holds 5000 "
                  "bytes, above the cap of 4096"},
        FaultCase{"BlockLongerThanItsLength", [](FakeScope& s) { s.blockLengthLie = -100; },
                  [](Instrument& i) { return blockText(i.queryBlock(":DISP:DATA? PNG", 4096)); },
                  "error protocol: {resource}: the block answering ':DISP:DATA? PNG' is longer "
                  "than its length of 1900 bytes"},
        FaultCase{"BlockShorterThanItsLength", [](FakeScope& s) { s.blockLengthLie = 100; },
                  [](Instrument& i) { return blockText(i.queryBlock(":DISP:DATA? PNG", 4096)); },
                  "error timeout: {resource}: the block answering ':DISP:DATA? PNG' ended after "
                  "2001 of the 2100 bytes its length gives (waited 400 ms)"},
        FaultCase{"AfterALyingBlockTheNextQueryStartsAfresh",
                  [](FakeScope& s) { s.blockLengthLie = -100; },
                  [](Instrument& i) {
                      // The error is swallowed, as only the state it leaves matters. The block
                      // declares 1900 bytes and sends 2000, so on the same connection the leftover
                      // bytes could be taken for the identity. The expected second connection
                      // shows that the client drops the old one.
                      try {
                          i.queryBlock(":DISP:DATA? PNG", 4096);
                      } catch (const ScpiError&) {
                      }
                      return i.query("*IDN?");
                  },
                  "Tarvex,SIMSCOPE-4", 2},
        FaultCase{"NoBlockAtAll", none,
                  [](Instrument& i) { return blockText(i.queryBlock("*IDN?", 4096)); },
                  "error protocol: {resource}: the block answering '*IDN?' is no definite-length "
                  "block (it starts 'Tarvex,SIMSCOPE-4,SI')"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ScpiConnect, RefusedAndUnresolvedNameTheResource) {
    int freePort = 0;
    {
        // Lives just long enough to be given a port; once it is destroyed nothing listens there,
        // so connecting is refused.
        FakeScope gone;
        freePort = gone.port();
    }
    std::string error;
    for (const auto& [text, want] :
         {std::pair<std::string, std::string>{"TCPIP::127.0.0.1::" + std::to_string(freePort) +
                                                  "::SOCKET",
                                              "::SOCKET: cannot connect: "},
          {"TCPIP::no-such-scope.invalid::5025::SOCKET",
           "TCPIP::no-such-scope.invalid::5025::SOCKET: the name 'no-such-scope.invalid' does not "
           "resolve"}}) {
        // parseResource looks only at the form of the text, so the unresolvable name passes it and
        // fails later. The constructor stands outside the try block, so it must not throw; the
        // failure is expected from the first command.
        Instrument inst(*parseResource(text, error), 1000ms);
        try {
            inst.identify();
            ADD_FAILURE() << text << " answered";
        } catch (const ScpiError& e) {
            // A refused connection and an unknown name count as the same kind, and only the
            // message tells them apart.
            EXPECT_EQ(e.kind(), ScpiError::Kind::Unreachable);
            EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tarvex::scpi
