#pragma once
// The tarvex-margin command line a Margin Scan starts: the link as the main
// window's form describes it (adapter, port, lanes, tested lane, DUT type,
// link bring-up flags) plus the scan's own settings, as an argument vector
// (one word each, never split from text). Plain C++, so the cases are tested
// without a window.
#include <optional>
#include <string>
#include <vector>

namespace form {
class FormState;
}

namespace margin_scan {

// What the scan takes from the form.
struct ScanForm {
    std::string adapter;     // -Nf; empty: the program's own choice
    std::string port;        // -Dp, as the Tested Port field holds it
    bool lane0 = true;       // -L0
    bool lane1 = true;       // -L1
    std::string testedLane;  // -L: "0", "1" or "All"
    std::string dutType;     // -D: only Router, Receptacle and All are scanned
    bool tbt3 = false;       // -T
    bool gen3 = true;        // -G3
    std::string swapLanes;   // -Sw, when the form's command carries it
    std::string vendorSwitch;  // "-asv" or "-QN5" in a vendor mode: the vendor's driver scans
};

enum class Kinds { Both, Voltage, Timing };
enum class Sides { Both, LowLeft, HighRight };

// What the dialog's spin boxes offer and start at: the range and default of
// tarvex-margin's row (scan_options.h); the program checks the values itself.
struct ScanRange {
    int min = 0;
    int max = 0;
    int initial = 0;
};
ScanRange dwellRange();       // --dwell, ms
ScanRange errorLimitRange();  // --error-limit

// --kinds and --sides as tarvex-margin takes them when they are not given.
Kinds defaultKinds();
Sides defaultSides();

struct ScanSettings {
    Kinds kinds = defaultKinds();
    Sides sides = defaultSides();
    int dwellMs = dwellRange().initial;
    int errorLimit = errorLimitRange().initial;
    bool optionalRange = false;
    bool hw = false;
};

// The form as it stands: field values, and the lane and link options that
// the form has on.
ScanForm scanFormFrom(const form::FormState& state);

struct Arguments {
    std::vector<std::string> words;  // empty when refused
    std::string refusal;             // why, for the operator; empty when accepted
};

// The program's arguments, writing its JSON to jsonPath: the engine's
// options by their short forms, as the form's command line has them, the
// scan's own by their long forms. Refused (with the reason) for a DUT type
// or lane choice the form cannot scan, so Start stays off while the form
// shows one. Values with a range (port, dwell, error limit) are the
// program's to refuse.
Arguments marginArguments(const ScanForm& form, const ScanSettings& settings,
                          const std::string& jsonPath);

// A "PROGRESS <done>/<planned> ..." line: done and planned; nothing for any
// other line.
struct Progress {
    int done = 0;
    int planned = 0;
};
std::optional<Progress> parseProgress(const std::string& line);

}  // namespace margin_scan
