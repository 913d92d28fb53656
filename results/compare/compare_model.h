#pragma once
// What the comparison page shows, as data: the two runs' steps matched by
// name, and for each matched step its verdicts, error counters,
// measurements and scan margins, A beside B with the delta (B - A) and the
// worse side. compareHtml() draws it; the tests read it directly.
#include <optional>
#include <string>
#include <vector>

#include "compare.h"

namespace tarvex::results {

enum class Worse { None, A, B };

// Which way a value gets worse: a margin when it shrinks, an error count
// when it grows; some values (words counted) have no worse side.
enum class Better { Higher, Lower, Neither };

// The side whose value is worse, when both are numbers and they differ.
Worse worseSide(Better better, std::optional<double> a, std::optional<double> b);
// A failing verdict ("fail", "error") against a passing one; else None.
Worse worseVerdict(const std::string& a, const std::string& b);

// One compared value. Texts are as the runs give them ("-" when a side
// lacks the value).
struct ValueRow {
    std::size_t step = 0;    // index into Comparison::steps
    std::string what;        // "ERRCTR", "eye_height", "voltage low"
    std::string target;      // "Router", "Retimer 1"; "" for measurements
    std::string lane;        // "" when none
    std::string preset;      // measurements only
    std::string unit;
    std::string aText = "-", bText = "-";
    std::optional<double> a, b;
    std::optional<double> delta;  // b - a
    Worse worse = Worse::None;
};

struct StepPair {
    std::string name;
    int aIndex = -1, bIndex = -1;  // the steps' indexes in their runs
    std::string aVerdict, bVerdict;
    Worse worse = Worse::None;
};

struct Comparison {
    std::vector<StepPair> steps;          // matched, in A's order
    std::vector<std::string> onlyA, onlyB;  // unmatched step names, in run order
    std::vector<ValueRow> counters;       // BER, ERRCTR, DWCTR... of test steps
    std::vector<ValueRow> measurements;   // by name, lane and preset
    std::vector<ValueRow> margins;        // scan margins by target, lane, kind and side
};

// Steps match by name; a name that repeats matches its n-th occurrence on
// the other side with its n-th.
Comparison compareRuns(const RunSide& a, const RunSide& b);

}  // namespace tarvex::results
