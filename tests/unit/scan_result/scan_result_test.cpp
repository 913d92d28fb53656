// tarvex-margin's result: the JSON as the program writes it (byte for byte),
// read back whole; the CSV; the record's text and its reader, which leaves
// out what is no margin; the shapes the reader refuses; and the eye numbers.
#include "scan_result.h"

#include <gtest/gtest.h>

namespace tarvex::margin {
namespace {

// The unit follows from the kind, and 64 steps and the method "sw" are fixed. Voltage values in
// sample() fit 250 mV over 64 steps: one step is 3.90625 mV, so 30 give 117.1875 and 3 give
// 11.71875.
ScanMargin margin(int lane, const char* kind, const char* side, int steps, double value,
                  double maxValue, bool complete = true, bool exceeds = false) {
    ScanMargin m;
    m.lane = lane;
    m.kind = kind;
    m.side = side;
    m.steps = steps;
    m.value = value;
    m.unit = std::string(kind) == "voltage" ? "mV" : "UI";
    m.maxSteps = 64;
    m.maxValue = maxValue;
    m.exceeds = exceeds;
    m.method = "sw";
    m.complete = complete;
    return m;
}

// The scan that most tests start from; each gets its own copy and may change it. It is unfinished
// and carries an error, and its margins include a plain one, one that exceeds and one that is
// incomplete, so each flag is seen in both states.
ScanResult sample() {
    ScanResult s;
    s.version = "1.1.2";
    s.complete = false;
    s.error = "ERROR: x";
    s.vendorId = "0x1234";
    s.deviceId = "0x5678";
    // Designated initializers must follow the order in which the members are declared, so a new
    // setting goes in at its own place in the list.
    s.settings = ScanSettings{.port = 1,
                              .lanes = {0, 1},
                              .testedLane = "All",
                              .dutType = "Router",
                              .kinds = {"voltage", "timing"},
                              .sides = {"low"},
                              .dwellMs = 100,
                              .errorLimit = 0,
                              .optionalRange = false,
                              .hw = true};
    ScanTarget router;
    router.name = "Router";
    router.capability.raw = "0x00000000001f2003";
    router.capability.hwSupported = true;
    router.capability.mode = 3;
    router.capability.voltageSteps = 64;
    router.capability.maxVoltageOffsetMv = 250;
    router.capability.maxTimingOffsetUi = 0.5;
    router.supported = true;
    router.results = {margin(0, "voltage", "low", 30, 117.1875, 250),
                      margin(0, "timing", "both", 16, 0.5, 0.5, true, true),
                      margin(1, "voltage", "low", 3, 11.71875, 250, false)};
    // Has a note but no margins and no capability figures. The JSON keeps such a target, while the
    // CSV, the record's text and the eyes have nothing to show for it until a test gives it a
    // margin.
    ScanTarget retimer;
    retimer.name = "Retimer1";
    retimer.note = "no timing steps";
    s.targets = {router, retimer};
    return s;
}

TEST(ScanJson, WrittenAsTheProgramWritesIt) {
    ScanResult s = sample();
    // One target with one margin is enough to show each level once and keeps the expected text
    // short.
    s.targets.resize(1);
    s.targets[0].results.resize(1);
    // The sum's 0.27000000000000002 keeps number()'s ten digits.
    s.targets[0].capability.optionalMaxVoltageOffsetMv = 0.1 + 0.17;
    // Members sample() leaves alone, such as swSupported, are still written with their false or 0,
    // and the missing note as null. The text ends with a line end, and whole numbers such as 250
    // have no decimal point.
    EXPECT_EQ(toJson(s), R"({
  "program": "tarvex-margin",
  "version": "1.1.2",
  "complete": false,
  "error": "ERROR: x",
  "dut": {
    "vendorId": "0x1234",
    "deviceId": "0x5678"
  },
  "settings": {
    "port": 1,
    "lanes": [
      0,
      1
    ],
    "testedLane": "All",
    "dutType": "Router",
    "kinds": [
      "voltage",
      "timing"
    ],
    "sides": [
      "low"
    ],
    "dwellMs": 100,
    "errorLimit": 0,
    "optionalRange": false,
    "hw": true
  },
  "targets": [
    {
      "name": "Router",
      "capability": {
        "raw": "0x00000000001f2003",
        "hwSupported": true,
        "swSupported": false,
        "timingSupported": false,
        "independentVoltage": 0,
        "independentTiming": 0,
        "voltageSteps": 64,
        "maxVoltageOffsetMv": 250,
        "timingSteps": 0,
        "maxTimingOffsetUi": 0.5,
        "mode": 3,
        "twoLanes": false,
        "optionalRangeSupported": false,
        "optionalVoltageSteps": 0,
        "optionalMaxVoltageOffsetMv": 0.27
      },
      "supported": true,
      "note": null,
      "results": [
        {
          "lane": 0,
          "kind": "voltage",
          "side": "low",
          "steps": 30,
          "value": 117.1875,
          "unit": "mV",
          "maxSteps": 64,
          "maxValue": 250,
          "exceeds": false,
          "method": "sw",
          "complete": true,
          "failedAtStep0": false,
          "optionalRange": false
        }
      ]
    }
  ]
}
)");
}

TEST(ScanJson, NullsForWhatIsNotThere) {
    ScanResult s;
    s.vendorId = "0x1234";  // one id alone is no DUT
    const std::string text = toJson(s);
    // What is absent keeps its key and gets null, except the targets, which become an empty list.
    EXPECT_NE(text.find(R"("error": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("dut": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("settings": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("targets": [])"), std::string::npos) << text;
    // Bytes that are not UTF-8 still make a file that parses.
    s.error = "bad \xff byte";
    EXPECT_TRUE(parseScanJson(toJson(s)));
}

TEST(ScanJson, ReadsBackWhatItWrote) {
    const ScanResult s = sample();
    std::string why;
    const auto back = parseScanJson(toJson(s), &why);
    ASSERT_TRUE(back) << why;
    // Compares every member that equality covers. It can hold exactly because no value in sample()
    // needs more than the ten digits the file keeps; 117.1875 has seven.
    EXPECT_EQ(*back, s);
    // A value with more digits than the file keeps reads back as written,
    // and writes the same file again.
    ScanResult sum = s;
    // The sum is 0.30000000000000004 and is written as 0.3, so a comparison with `sum` itself
    // would fail. Writing what was read must give the same text, so a file does not drift when it
    // is loaded and saved.
    sum.targets[0].results[0].value = 0.1 + 0.2;
    const auto once = parseScanJson(toJson(sum));
    ASSERT_TRUE(once);
    EXPECT_EQ(once->targets[0].results[0].value, 0.3);
    EXPECT_EQ(toJson(*once), toJson(sum));
}

TEST(ScanJson, LenientWhereTheShapeAllows) {
    // The first target has a text where its list of results belongs, the second has no name.
    // Neither spoils the scan: the first simply ends up without margins.
    const auto scan = parseScanJson(
        R"({"complete":true,"targets":[{"name":"Router","results":"none"},
            {"results":[{"lane":2,"kind":"timing","value":0.25,"exceeds":"yes"}]}]})");
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->complete);
    EXPECT_FALSE(scan->error);
    EXPECT_FALSE(scan->settings);
    ASSERT_EQ(scan->targets.size(), 2u);
    EXPECT_TRUE(scan->targets[0].results.empty());
    // at() throws on an empty list, so a lost result fails the test instead of reading past the
    // end.
    const ScanMargin& m = scan->targets[1].results.at(0);
    EXPECT_EQ(m.lane, 2);
    EXPECT_EQ(m.value, 0.25);
    EXPECT_FALSE(m.exceeds) << "only true is true";
    // Missing from the input, and read as false: a margin counts as complete only where the file
    // says so.
    EXPECT_FALSE(m.complete);
    // A null list of targets is taken as none, whereas the number in the table below is refused.
    EXPECT_TRUE(parseScanJson(R"({"targets":null})"));
}

// `why` is the exact reason the reader must give, so rewording a message there means changing its
// rows here.
struct BadScan {
    const char* name;
    const char* text;
    const char* why;
};

// GoogleTest prints a parameter through this. Without it, a struct with no output operator is
// shown as raw bytes, which differ from run to run because they are pointers.
void PrintTo(const BadScan& c, std::ostream* os) { *os << c.name; }

class BadScans : public testing::TestWithParam<BadScan> {};

TEST_P(BadScans, AreRefusedWithTheReason) {
    std::string why;
    EXPECT_FALSE(parseScanJson(GetParam().text, &why));
    EXPECT_EQ(why, GetParam().why);
}

// The first two rows do not parse at all; "List" parses but is no object, and so gets another
// reason. In the rows on lane, kind and value exactly one of the three is wrong, so each check is
// needed for its own row to be refused.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BadScans,
    testing::Values(
        BadScan{"Torn", R"({"targets":[)", "not JSON"},
        BadScan{"Empty", "", "not JSON"},
        BadScan{"List", "[1]", "not one JSON object"},
        BadScan{"TargetsNumber", R"({"targets":3})", "\"targets\" is not a list"},
        BadScan{"TargetNumber", R"({"targets":[1]})", "a target is not an object"},
        BadScan{"ResultText", R"({"targets":[{"results":["x"]}]})", "a result is not an object"},
        BadScan{"UnknownKind", R"({"targets":[{"results":[{"lane":0,"kind":"eye","value":1}]}]})",
                "a result lacks its lane, kind or value"},
        BadScan{"NegativeLane",
                R"({"targets":[{"results":[{"lane":-1,"kind":"timing","value":1}]}]})",
                "a result lacks its lane, kind or value"},
        BadScan{"FractionLane",
                R"({"targets":[{"results":[{"lane":0.5,"kind":"timing","value":1}]}]})",
                "a result lacks its lane, kind or value"},
        BadScan{"ValueText",
                R"({"targets":[{"results":[{"lane":0,"kind":"voltage","value":"1"}]}]})",
                "a result lacks its lane, kind or value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanCsv, OneRowPerMarginQuotedWhereNeeded) {
    ScanResult s = sample();
    // A comma or a quote in a name calls for quotes around the field, and quotes inside are
    // doubled. Names without either stay bare, as the Router rows show.
    s.targets[1].name = "Odd, \"name\"";
    // 0.1 + 0.2 must come out as 0.3 here too, so the CSV and the JSON show the same number for
    // one margin.
    s.targets[1].results = {margin(0, "voltage", "high", 1, 0.1 + 0.2, 4)};
    EXPECT_EQ(toCsv(s),
              "target,lane,kind,side,steps,value,unit,max_steps,max_value,exceeds,method,complete\n"
              "Router,0,voltage,low,30,117.1875,mV,64,250,false,sw,true\n"
              "Router,0,timing,both,16,0.5,UI,64,0.5,true,sw,true\n"
              "Router,1,voltage,low,3,11.71875,mV,64,250,false,sw,false\n"
              "\"Odd, \"\"name\"\"\",0,voltage,high,1,0.3,mV,64,4,false,sw,true\n");
}

TEST(RecordText, OneEntryPerMarginAndReadBack) {
    const ScanResult s = sample();
    const auto entries = toRecordText(s);
    // The remarks follow the step count inside the parentheses, and a margin with nothing to
    // remark has the count alone. The target's name opens each key, so the reader can group the
    // entries again.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"Router Lane0 voltage low", "117.1875mV (30 steps)"},
                           {"Router Lane0 timing both", "0.5UI (16 steps, exceeds)"},
                           {"Router Lane1 voltage low", "11.71875mV (3 steps, incomplete)"}}));
    const std::vector<ScanTarget> back = parseRecordText(entries);
    // Only the Router comes back: Retimer1 has no margins, so it left no entry from which it could
    // be rebuilt.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "Router");
    ASSERT_EQ(back[0].results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ScanMargin& got = back[0].results[i];
        const ScanMargin& want = s.targets[0].results[i];
        // Compares only what the text carries. The largest step and value and the method are not
        // in it, so comparing whole margins would fail.
        EXPECT_EQ(std::tie(got.lane, got.kind, got.side, got.steps, got.value, got.unit,
                           got.exceeds, got.complete),
                  std::tie(want.lane, want.kind, want.side, want.steps, want.value, want.unit,
                           want.exceeds, want.complete))
            << i;
    }
}

// `margin` tells whether the reader must take the pair as a margin or leave it out.
struct RecordEntry {
    const char* name;
    const char* key;
    const char* value;
    bool margin;
};

void PrintTo(const RecordEntry& c, std::ostream* os) { *os << c.name; }

class RecordEntries : public testing::TestWithParam<RecordEntry> {};

TEST_P(RecordEntries, MarginOrLeftOut) {
    // A pair that is left out leaves no target behind either, so the number of targets alone tells
    // the two cases apart.
    const auto targets = parseRecordText({{GetParam().key, GetParam().value}});
    EXPECT_EQ(targets.size(), GetParam().margin ? 1u : 0u);
}

// Key and value must match from end to end. Reading a number only as far as it goes would accept
// "1-2mV" as 1 and "Lane0x" as lane 0, and "Trailing" differs from a good value by one blank. A
// name may contain blanks but not be missing, and "exceeds" has to stand before "incomplete".
INSTANTIATE_TEST_SUITE_P(
    Entries, RecordEntries,
    testing::Values(
        RecordEntry{"Plain", "Router Lane0 voltage low", "64.125mV (18 steps)", true},
        RecordEntry{"NameWithBlanks", "My Dut Lane1 timing right", "-0.5UI (0 steps)", true},
        RecordEntry{"Exponent", "Router Lane0 voltage high", "1e-05mV (1 steps, incomplete)",
                    true},
        RecordEntry{"BothNotes", "Router Lane0 voltage high", "2mV (3 steps, exceeds, incomplete)",
                    true},
        RecordEntry{"OtherResult", "TimeMargining_Supported", "True", false},
        RecordEntry{"NoName", "Lane0 voltage low", "1mV (1 steps)", false},
        RecordEntry{"UnknownSide", "Router Lane0 voltage up", "1mV (1 steps)", false},
        RecordEntry{"UnknownKind", "Router Lane0 eye low", "1mV (1 steps)", false},
        RecordEntry{"LaneWithoutNumber", "Router Lane voltage low", "1mV (1 steps)", false},
        RecordEntry{"LaneNotANumber", "Router Lane0x voltage low", "1mV (1 steps)", false},
        RecordEntry{"UnknownUnit", "Router Lane0 voltage low", "1kV (1 steps)", false},
        RecordEntry{"NoValue", "Router Lane0 voltage low", "mV (1 steps)", false},
        RecordEntry{"NotANumber", "Router Lane0 voltage low", "1-2mV (1 steps)", false},
        RecordEntry{"BlankBeforeUnit", "Router Lane0 voltage low", "1 mV (1 steps)", false},
        RecordEntry{"NoSteps", "Router Lane0 voltage low", "1mV (x steps)", false},
        RecordEntry{"NotesSwapped", "Router Lane0 voltage low", "1mV (1 steps, incomplete, exceeds)",
                    false},
        RecordEntry{"Trailing", "Router Lane0 voltage low", "1mV (1 steps) ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Eyes, OnePerTargetAndLaneWithTheBoxAndTheMargins) {
    ScanResult s = sample();
    // Without a capability figure the box is the margins' own largest offset.
    s.targets[1].results = {margin(0, "voltage", "high", 5, 40, 160)};
    s.targets[1].results[0].method = "hw";
    const std::vector<Eye> e = eyes(s);
    // Three eyes from four margins: the voltage and the timing margin of the Router's lane 0 share
    // one, its lane 1 has the second and the retimer's lane 0 the third.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].label(), "Router Lane 0");
    EXPECT_EQ(e[0].maxVoltageMv, 250);
    EXPECT_EQ(e[0].maxTimingUi, 0.5);
    EXPECT_EQ(e[0].low, 117.1875);
    EXPECT_FALSE(e[0].high);
    EXPECT_EQ(e[0].left, 0.5) << "both sets both";
    EXPECT_EQ(e[0].right, 0.5);
    // Only the timing margin of this lane exceeds, and that is enough for the whole eye.
    EXPECT_TRUE(e[0].complete && e[0].exceeds);
    EXPECT_EQ(e[1].label(), "Router Lane 1");
    EXPECT_FALSE(e[1].complete);
    // No timing margin was taken on this lane, so the side is absent rather than 0, which would
    // read as a closed eye.
    EXPECT_FALSE(e[1].left);
    EXPECT_EQ(e[2].label(), "Retimer1 Lane 0");
    EXPECT_EQ(e[2].maxVoltageMv, 160);
    // With neither a capability figure nor a timing margin to go by, the width of the box stays 0.
    EXPECT_EQ(e[2].maxTimingUi, 0);
    EXPECT_EQ(e[2].high, 40);
}

}  // namespace
}  // namespace tarvex::margin
