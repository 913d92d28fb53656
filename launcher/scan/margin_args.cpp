/*
 * Turns the form's link and the dialog's scan settings into an argument vector, and reads the
 * program's progress lines back. Option spellings, ranges and defaults are looked up by value name
 * in the rows of scanOptionRows(), so they are not repeated here. scanFormFrom first copies the
 * form's fields; marginArguments then checks DUT type, lanes and result path before it adds any
 * word, and hands back either words or a refusal. Nothing is remembered between calls.
 */
#include "scan/margin_args.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "form/form_state.h"
#include "scan_options.h"

namespace margin_scan {

namespace {

// A whole decimal number with nothing around it.
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    // 18 digits always fit a long long, so a longer text is refused before it can overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first foreign character, so "12x" fails on the end pointer; it does
    // accept a minus, so "-0" needs the test of the first character.
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-')
        return std::nullopt;
    return value;
}

// defaultKinds() compares these words with the row's default text, so a changed word affects both
// the command line and the default.
const char* kindsWord(Kinds kinds) {
    switch (kinds) {
        case Kinds::Voltage:
            return "voltage";
        case Kinds::Timing:
            return "timing";
        case Kinds::Both:
            break;
    }
    return "both";
}

const char* sidesWord(Sides sides) {
    switch (sides) {
        case Sides::LowLeft:
            return "low-left";
        case Sides::HighRight:
            return "high-right";
        case Sides::Both:
            break;
    }
    return "both";
}

// tarvex-margin's row of this value name.
const tarvex::OptionSpec& row(std::string_view dest) {
    for (const auto& r : tarvex::margin::scanOptionRows())
        if (r.dest == dest) return r;
    // A value name without a row is a programming error, not operator input, hence an exception
    // instead of a refusal.
    throw std::logic_error("tarvex-margin has no option " + std::string(dest));
}

const std::string& shortForm(std::string_view dest) { return row(dest).shortForm; }
const std::string& longForm(std::string_view dest) { return row(dest).longForm; }

ScanRange rangeOf(std::string_view dest) {
    const tarvex::OptionSpec& r = row(dest);
    // A row without a min or max gives 0 for it; the default text must start with a number, or
    // stoi throws.
    return {r.min.value_or(0), r.max.value_or(0), std::stoi(r.defaultText)};
}

// The DUT types a scan serves: the choices of its -D (the refusal names
// them in the window's own order).
const std::vector<std::string>& scannedDutTypes() { return row("dutType").choices; }

}  // namespace

ScanRange dwellRange() { return rangeOf("dwellMs"); }

ScanRange errorLimitRange() { return rangeOf("errorLimit"); }

Kinds defaultKinds() {
    const std::string& word = row("kinds").defaultText;
    for (const Kinds k : {Kinds::Both, Kinds::Voltage, Kinds::Timing})
        if (word == kindsWord(k)) return k;
    // A default text that matches none of the words counts as Both.
    return Kinds::Both;
}

Sides defaultSides() {
    const std::string& word = row("sides").defaultText;
    for (const Sides s : {Sides::Both, Sides::LowLeft, Sides::HighRight})
        if (word == sidesWord(s)) return s;
    return Sides::Both;
}

ScanForm scanFormFrom(const form::FormState& state) {
    using form::Field;
    using form::Switch;
    ScanForm scan;
    scan.vendorSwitch = state.vendorSwitch();
    // Each argument goes out as a word of its own, so quotes left around the name would reach the
    // program as part of it.
    scan.adapter = form::unquoted(state.text(Field::FtdiName));
    scan.port = state.text(Field::TestedPort);
    scan.lane0 = state.optionOn(Switch::Lane0);
    scan.lane1 = state.optionOn(Switch::Lane1);
    scan.testedLane = state.text(Field::TestedLane);
    scan.dutType = state.text(Field::DutType);
    scan.tbt3 = state.optionOn(Switch::Tbt3);
    scan.gen3 = state.optionOn(Field::Gen);
    // Left empty when the option is off, which marginArguments takes as "do not pass it".
    if (state.optionOn(Field::SwapLanes)) scan.swapLanes = state.optionValue(Field::SwapLanes);
    return scan;
}

Arguments marginArguments(const ScanForm& form, const ScanSettings& settings,
                          const std::string& jsonPath) {
    Arguments out;
    // Clears the words, so a result never carries both a command line and a refusal.
    const auto refuse = [&out](std::string why) {
        out.words.clear();
        out.refusal = std::move(why);
        return out;
    };
    const auto& dutTypes = scannedDutTypes();
    if (std::find(dutTypes.begin(), dutTypes.end(), form.dutType) == dutTypes.end())
        return refuse("Margin Scan serves the DUT types Router, Receptacle and All, not '" +
                      form.dutType + "'.");
    if (!form.lane0 && !form.lane1) return refuse("No lane is enabled.");
    // The tested lane must be switched on itself: "1" needs only lane 1, while "All" with lane 1
    // off is refused.
    const bool laneOn = (form.testedLane == "0" && form.lane0) ||
                        (form.testedLane == "1" && form.lane1) ||
                        (form.testedLane == "All" && form.lane0 && form.lane1);
    if (!laneOn)
        return refuse("Tested Lane '" + form.testedLane + "' is not one of the enabled lanes.");
    if (jsonPath.empty()) return refuse("No file for the results.");

    std::vector<std::string>& w = out.words;
    if (!form.vendorSwitch.empty()) w.push_back(form.vendorSwitch);
    // An option and its value are added together or not at all; an option with an empty value
    // would otherwise reach the program.
    if (!form.adapter.empty()) w.insert(w.end(), {shortForm("ftdiName"), form.adapter});
    // The port, dwell and error limit go as they are: the program refuses
    // values outside its ranges itself, and the dialog shows its refusal.
    w.insert(w.end(), {shortForm("dutPort"), form.port});
    if (form.lane0) w.push_back(shortForm("lane0"));
    if (form.lane1) w.push_back(shortForm("lane1"));
    w.insert(w.end(),
             {shortForm("testedLane"), form.testedLane, shortForm("dutType"), form.dutType});
    if (form.tbt3) w.push_back(shortForm("tbt3_support"));
    if (form.gen3) w.push_back(shortForm("gen3_support"));
    if (!form.swapLanes.empty()) w.insert(w.end(), {shortForm("swap_lanes"), form.swapLanes});
    w.insert(w.end(), {longForm("kinds"), kindsWord(settings.kinds), longForm("sides"),
                       sidesWord(settings.sides), longForm("dwellMs"),
                       std::to_string(settings.dwellMs), longForm("errorLimit"),
                       std::to_string(settings.errorLimit)});
    if (settings.optionalRange) w.push_back(longForm("optionalRange"));
    if (settings.hw) w.push_back(longForm("hw"));
    w.insert(w.end(), {longForm("jsonPath"), jsonPath});
    return out;
}

std::optional<Progress> parseProgress(const std::string& line) {
    static constexpr std::string_view kPrefix = "PROGRESS ";
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    std::string_view rest = std::string_view(line).substr(kPrefix.size());
    // Only the first word after the prefix counts: "PROGRESS 12/96 lane 0" leaves "12/96", which
    // gives done 12 and planned 96.
    rest = rest.substr(0, rest.find_first_of(" \r\n"));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto done = wholeNumber(rest.substr(0, slash));
    const auto planned = wholeNumber(rest.substr(slash + 1));
    // The limit on planned, with done no larger than it, keeps both casts to int below in range.
    // "0/0" passes, so a caller must cope with planned being 0.
    if (!done || !planned || *planned > 1'000'000 || *done > *planned) return std::nullopt;
    return Progress{int(*done), int(*planned)};
}

}  // namespace margin_scan
