/*
 * Keeps the values, displays, choice lists and option states of the form and turns them into the
 * engine's command line. A change comes in through userEntered or userChanged, runs the one rule
 * its row names, and ends in a single commandChanged call, after which the window can read the new
 * state back. A field's value and its option are separate: the option copies the value only when a
 * rule calls follow or setOption, so rules set texts first and follow afterwards. Rules also call
 * each other and the last call wins, which makes their order part of the behaviour. start() runs
 * once to build the opening state and store the initialisation arguments; reset() rebuilds the
 * state but leaves those arguments alone.
 */
#include "form/form_state.h"

#include <algorithm>
#include <utility>

namespace form {

namespace {

// What the rules assume of an operation or a test they do not know: the
// Operation field holds CONTROLLER_INIT until the first operation rule.
constexpr OperationRow kNoOperation{.name = "", .port = true, .lanes = true, .linkSpeed = true};
// Has no direction, so _test_box_event skips both its transmitter and its receiver branch for an
// unknown test, and still forces PRBS31 and Router.
constexpr TestRow kNoTest{
    .name = "", .code = "", .direction = Direction::None, .pattern = "PRBS31", .dutType = "Router"};

// Decides more than the Preset field: _update_modifications_properties also asks it whether
// De-Emphasis and Pre-Shooting may be shown while Preset Modification is ticked.
bool takesModification(const TestRow& test) {
    return test.preset == PresetUse::Modification ||
           test.preset == PresetUse::ModificationWithoutProperties;
}

// The engine settings of the options that no field holds, in Switch order;
// the vendor's option is the switch the window was given.
constexpr std::string_view kSwitchSettings[] = {"", "lane0", "lane1", "tbt3_support"};
// Catches a Switch added without an entry here, but not a wrong order: written() pairs the two by
// index alone, so entry i must belong to switch i.
static_assert(std::size(kSwitchSettings) == kSwitchCount);

}  // namespace

// Strips every quote at both ends, however many, and keeps those inside: ""a"b" becomes a"b. A
// text of quotes alone becomes empty.
std::string unquoted(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// asv_mode and qn5_mode must be declared before _vendor_switch in the class, because members are
// initialised in declaration order and _vendor_switch reads both. A switch other than these two is
// dropped, which leaves _vendor_switch empty and the Vendor option off.
FormState::FormState(bool fullMode, std::string enginePath, const std::string& vendorSwitch)
    : _full_mode(fullMode),
      asv_mode(vendorSwitch == "-asv"),
      qn5_mode(vendorSwitch == "-QN5"),
      _vendor_switch(asv_mode || qn5_mode ? vendorSwitch : std::string()),
      _tests_file_path(std::move(enginePath)) {
    for (const FieldRow& row : fieldRows()) {
        FieldState& field = state(row.field);
        // The holder is created once and handed to the argument as well. Later changes go through
        // set() on this same holder; replacing it would leave the argument with the old one.
        field.value = std::make_shared<ValueHolder>(row.start);
        const bool flag = row.form == OptionForm::Flag;
        field.argument = CommandArgument(std::string(row.option), flag, field.value,
                                         row.form == OptionForm::QuotedValue);
        field.choices = row.choices;
        field.caption = row.caption;
    }
}

void FormState::setListener(Listener listener) { _listener = std::move(listener); }

// ---------------------------------------------------------------------------
// Reading

const std::shared_ptr<ValueHolder>& FormState::holder(Field field) const {
    return state(field).value;
}
const CommandArgument& FormState::argument(Field field) const { return state(field).argument; }

// A box reads as "1" or "0", so its text is never empty; tests for an empty text only mean
// something for the other elements.
std::string FormState::text(Field field) const {
    const auto& value = holder(field)->get();
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
    return to_text(value);
}

// A field that holds no bool counts as unticked rather than failing.
bool FormState::ticked(Field field) const {
    const auto* flag = std::get_if<bool>(&holder(field)->get());
    return flag && *flag;
}

Display FormState::display(Field field) const { return state(field).display; }

// A greyed field is not shown. It therefore does not keep the Properties frame open, and
// element_disabled treats it like a hidden one.
bool FormState::shown(Field field) const {
    return display(field) == Display::Editable || display(field) == Display::PickOnly;
}

bool FormState::element_disabled(Field field) const {
    return display(field) == Display::Hidden || display(field) == Display::Greyed;
}

const Choices& FormState::choices(Field field) const { return state(field).choices; }
const std::string& FormState::caption(Field field) const { return state(field).caption; }

// ---------------------------------------------------------------------------
// The command line

std::vector<WrittenOption> FormState::written() const {
    // Fields come first in Field order, then the switches. The entries point at the option states
    // inside this object, so the list is for immediate use: a later rule changes what it refers
    // to.
    std::vector<WrittenOption> options;
    for (const FieldRow& row : fieldRows())
        options.push_back({row.option, row.form, &option(row.field)});
    // Index 0 is the vendor's switch, whose text comes from the constructor; the others are looked
    // up by setting name.
    for (std::size_t i = 0; i < kSwitchCount; ++i)
        options.push_back({i == 0 ? std::string_view(_vendor_switch) : engineOption(kSwitchSettings[i]),
                           OptionForm::Flag, &_switches[i]});
    return options;
}

// Differs from commandBoxText only in the program: this one starts with the path given to the
// constructor, the box with the fixed program name. The options come from the same list, so the
// two cannot drift apart.
std::string FormState::commandText() const {
    return _tests_file_path + ' ' + optionsText(written());
}

std::string FormState::commandBoxText() const {
    return std::string(ENGINE_PROGRAM_NAME) + ' ' + optionsText(written());
}

std::vector<std::string> FormState::arguments() const { return argumentList(written()); }

// The Operation field keeps a text in Tests mode too, so this answers in either mode. The
// reference is to a table row or to kNoOperation, not to form state, and stays good while a rule
// changes the fields.
const OperationRow& FormState::operation() const {
    const OperationRow* row = findOperation(text(Field::Operation));
    return row ? *row : kNoOperation;
}

const TestRow& FormState::test() const {
    const TestRow* row = findTest(text(Field::Test));
    return row ? *row : kNoTest;
}

std::string FormState::runName(bool usedForInit) const {
    if (usedForInit) return "operation " + std::string(CONTROLLER_INIT);
    // Operation is shown in Operations mode only, since entering Tests mode disables it, so its
    // display tells which of the two is about to run.
    if (shown(Field::Operation)) return "operation " + text(Field::Operation);
    return "test " + text(Field::Test);
}

// Looks at both rows whatever the mode. The idle field still holds a text, SET_TX_COMPLIANCE in
// Tests mode and Transmitter Equalization in Operations mode, so a summary flag on either of those
// rows would also count in the other mode.
bool FormState::collectsResults() const { return operation().summary || test().summary; }

bool FormState::presetPopupOffersChoice() const { return takesModification(test()); }

// ---------------------------------------------------------------------------
// Changes

void FormState::setDisplay(Field field, Display display) {
    state(field).display = display;
    if (_listener.displayChanged) _listener.displayChanged(field);
}

void FormState::setChoices(Field field, const Choices& choices) {
    state(field).choices = choices;
    if (_listener.choicesChanged) _listener.choicesChanged(field);
}

void FormState::setCaption(Field field, std::string_view caption) {
    state(field).caption = caption;
    if (_listener.captionChanged) _listener.captionChanged(field);
}

// Changes the value alone. The option goes on sending the text it copied earlier until a rule
// calls follow or setOption for the field.
void FormState::set_text(Field field, std::string_view value) {
    holder(field)->set(std::string(value));
}
void FormState::set_flag(Field field, bool value) { holder(field)->set(value); }

// The since number records when an option was switched on. One that is already on keeps its number
// and only takes the new value: an option put on as number 3 stays 3 through any number of edits,
// but gets a fresh, higher number once it has been off and comes on again.
void FormState::putOn(OptionState& option, std::string value) {
    if (!option.on) {
        option.on = true;
        option.since = ++_options_put_on;
    }
    option.value = std::move(value);
}

// Works out what the option sends right now. With MARGIN_TEST_TO_ARG as the row's codes, "Voltage"
// would give "V". A text outside the map gives an empty value, which setOption would still switch
// on, so rules for mapped fields look the text up before they follow.
std::string FormState::sentValue(Field field) const {
    const FieldRow& r = row(field);
    if (r.form == OptionForm::Flag) return {};
    if (!r.codes.empty()) {
        for (const auto& [text, code] : r.codes)
            if (text == this->text(field)) return std::string(code);
        return {};
    }
    if (r.form == OptionForm::QuotedValue) return unquoted(text(field));
    return to_text(holder(field)->get());
}

// Switching off keeps the old value in the state, but it is replaced when the option comes on
// again. A field with no option form is left untouched, so callers need not check for it.
void FormState::setOption(Field field, bool on) {
    OptionState& o = state(field).option;
    if (row(field).form == OptionForm::None) return;
    if (on)
        putOn(o, sentValue(field));
    else
        o.on = false;
}

void FormState::setOption(Switch which, bool on) {
    OptionState& o = _switches[static_cast<std::size_t>(which)];
    if (on)
        putOn(o, {});
    else
        o.on = false;
}

// An option with a value goes on even if the text is empty; _general_widget_event is the one that
// checks for that. A flag follows its tick. A flag whose field holds text, such as Gen, is left as
// it is, because only its own rule knows which text means on.
void FormState::follow(Field field) {
    if (row(field).form != OptionForm::Flag)
        setOption(field, true);
    else if (holder(field)->holdsFlag())
        setOption(field, ticked(field));
}

void FormState::enable(Field field, Display shownAs) {
    setDisplay(field, shownAs);
    follow(field);
}

// The usual opposite of enable: hidden and not sent. Rules that want a field out of sight but
// still on the command line use hideWithOption, or a bare setDisplay, which leaves the option as
// it was.
void FormState::disable(Field field) {
    setDisplay(field, Display::Hidden);
    setOption(field, false);
}

void FormState::hideWithOption(Field field) {
    setDisplay(field, Display::Hidden);
    follow(field);
}

// ---------------------------------------------------------------------------
// Start, Clear and the user's input

// The options every command line starts from, in this order; the vendor's
// switch, in a vendor mode, first.
void FormState::_base_arguments() {
    // The order of these calls fixes the since numbers for a fresh form, so moving a line changes
    // the order in which the options were put on.
    setOption(Switch::Vendor, !_vendor_switch.empty());
    follow(Field::TestedPort);
    setOption(Switch::Lane0, true);
    setOption(Switch::Lane1, true);
    follow(Field::TestedLane);
    // Set directly because follow does nothing for a flag that holds text.
    setOption(Field::Gen, true);
    follow(Field::Operation);
    follow(Field::SbDebugMode);
}

void FormState::start() {
    startRules(true);
    _update_command_string();
}

// storeInit is true from start() only. On Clear the stored initialisation arguments stay as they
// are.
void FormState::startRules(bool storeInit) {
    setDisplay(Field::Test, Display::Hidden);
    setDisplay(Field::DeEmphasis, Display::Hidden);
    setDisplay(Field::PreShooting, Display::Hidden);
    if (!_full_mode) setDisplay(Field::Crosstalk, Display::Hidden);
    if (!_full_mode || asv_mode) setDisplay(Field::EarlyOperation, Display::Hidden);
    setDisplay(Field::ResultFilePath, Display::Hidden);

    _base_arguments();

    // The Operation field still holds CONTROLLER_INIT: every Properties
    // field goes hidden with its option off.
    _update_operation_parameters();
    _update_tested_lane();

    // Must come before Tests mode is entered: at this point the options are still those for
    // CONTROLLER_INIT, and the lines below replace them with those of the selected test.
    if (storeInit) _init_arguments = arguments();

    set_text(Field::ToolUsageMode, TESTS_MODE);
    _usage_mode_event();
}

// Puts values and lists back first, since the rules run by startRules read them. Lists that
// already match are skipped, so the listener hears only of real changes.
void FormState::reset() {
    for (const FieldRow& row : fieldRows()) {
        holder(row.field)->set(row.start);
        if (choices(row.field) != row.choices) setChoices(row.field, row.choices);
    }
    // Clearing the states makes each option count as newly put on. Without this, options still on
    // would keep their old since numbers and the order would differ from that of a fresh start.
    for (FieldState& field : _fields) field.option = {};
    _switches = {};
    startRules(false);
    _update_command_string();
}

// Only the field's own rule runs here; whatever it changes in other fields it must follow up
// itself, as those fields get no event. The command is announced once, after the rule has
// finished.
void FormState::userChanged(Field field) {
    switch (row(field).rule) {
        case Rule::General:
            _general_widget_event(field);
            break;
        case Rule::UsageMode:
            _usage_mode_event();
            break;
        case Rule::Test:
            _test_box_event();
            break;
        case Rule::Operation:
            _operation_box_event();
            break;
        case Rule::TestedPort:
            _DUT_port_event();
            break;
        case Rule::Link:
            _lanes_selection_event();
            break;
        case Rule::Usb4Tbt3:
            _thunderbolt_gen_event();
            break;
        case Rule::Gen:
            _gen3_event();
            break;
        case Rule::Preset:
            _preset_box_event();
            break;
        case Rule::PresetModification:
            _modification_check_button_event();
            break;
        case Rule::MarginTest:
            _margin_test_box_event();
            break;
        case Rule::IndependentMargin:
            _margin_Independent_box_event();
            break;
        case Rule::Margin:
            _margin_box_event();
            break;
        case Rule::RxVoltageOffsetRange:
            _voltage_offset_range_event();
            break;
        case Rule::FtdiName:
            _ftdi_name_event();
            break;
        case Rule::SbDebugMode:
            _sbDebugMode_event();
            break;
        case Rule::FileSemaphore:
            _file_semaphore_check_button_event();
            break;
        case Rule::ResultFilePath:
            _file_semaphore_entries_event();
            break;
    }
    _update_command_string();
}

void FormState::userEntered(Field field, const std::string& text) {
    if (row(field).element == Element::WholeNumber) {
        // A text that is no number leaves the field's last number, and the
        // command line, as they are.
        const auto number = parse_whole_number(text);
        if (!number) return;
        holder(field)->set(*number);
    } else {
        holder(field)->set(text);
    }
    userChanged(field);
}

// Runs the general rule whatever rule the row names. For Preset this skips the question to
// presetPickAnswersRun that _preset_box_event asks first.
void FormState::applyGeneralRule(Field field) {
    _general_widget_event(field);
    _update_command_string();
}

// ---------------------------------------------------------------------------
// Rules

void FormState::_update_command_string() {
    if (_listener.commandChanged) _listener.commandChanged();
}

// A greyed field counts as disabled, so this turns its option off. Rules that force a greyed
// value, as _test_box_event does for Pattern, call follow instead.
void FormState::_general_widget_event(Field field) {
    const bool text_field = row(field).element != Element::CheckBox;
    if (element_disabled(field) || (text_field && text(field).empty()))
        setOption(field, false);
    else
        follow(field);
}

// The field shows the name in one pair of double quotes however it was
// typed; the engine gets it bare.
void FormState::_general_widget_event_with_quote(Field field) {
    if (!element_disabled(field) && !text(field).empty())
        set_text(field, '"' + unquoted(text(field)) + '"');
    setOption(field, !element_disabled(field) && !text(field).empty());
}

// Accepts 0 to 64, leading zeros allowed: 007 is checked as 7. A number above the limit, such as
// 65 or 100, stays in the field with its option off, while an empty text or one with any other
// character is also cleared.
void FormState::_DUT_port_event() {
    const std::string value = text(Field::TestedPort);
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char ch) {
        return ch >= '0' && ch <= '9';
    });
    std::string_view significant = value;
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    // The length test comes before stoi, so a long run of digits is turned down without being
    // converted and cannot overflow.
    const bool port = digits && significant.size() <= 2 &&
                      std::stoi(std::string(significant)) <= TESTED_PORT_MAX;
    if (!digits) set_text(Field::TestedPort, "");
    if (port)
        _general_widget_event(Field::TestedPort);
    else
        setOption(Field::TestedPort, false);
}

// Rebuilds the lane list from the two lane switches, so these must be set first. In dual lane the
// list is 0, 1, All and All is selected; in single lane it is 0 alone and All becomes 0. For a
// one-lane test, or any test in QN5 mode, dual lane offers 0 and 1, and All or 1 falls back to 0.
// Only list and text change here; _lanes_selection_event follows the option afterwards.
void FormState::_update_tested_lane() {
    const bool operation_shown = shown(Field::Operation);
    // Which row counts depends on whether Operation is shown, so a mode change must show or hide
    // that field before it runs the lane rule.
    const bool one_lane = operation_shown ? operation().oneLane : test().oneLane;
    const bool qn5_tests = qn5_mode && text(Field::ToolUsageMode) == TESTS_MODE;
    const bool lane0 = optionOn(Switch::Lane0);
    const bool lane1 = optionOn(Switch::Lane1);

    Choices lanes;
    if (lane0) lanes.emplace_back(LANE_0);
    if (lane1) lanes.emplace_back(LANE_1);
    if (text(Field::Link) == DUAL_LANE && !one_lane && !qn5_tests) lanes.emplace_back(LANE_ALL);

    std::string value = text(Field::TestedLane);
    if (lane0 && lane1 && !one_lane && !qn5_tests)
        value = LANE_ALL;
    else if (value == LANE_ALL || value == LANE_1)
        value = lanes.empty() ? std::string() : lanes.front();
    if (lanes.empty()) value.clear();
    setChoices(Field::TestedLane, lanes);
    set_text(Field::TestedLane, value);
}

// Dual lane: both lane flags; single lane: lane 0 alone.
void FormState::_lanes_selection_event() {
    setOption(Switch::Lane0, true);
    setOption(Switch::Lane1, text(Field::Link) == DUAL_LANE);
    _update_tested_lane();
    follow(Field::TestedLane);
}

void FormState::_thunderbolt_gen_event() {
    const std::string value = text(Field::Usb4Tbt3);
    if (value == USB4 || value == TBT3) setOption(Switch::Tbt3, value == TBT3);
}

void FormState::_gen3_event() {
    if (const auto on = lookup(GENERATION_TO_ARG, text(Field::Gen))) setOption(Field::Gen, *on);
}

// Gen 2 is forced in Tests mode only; asked for in Operations mode, it restores the full list.
// Restoring leaves the text alone, so Gen 2 stays selected after leaving a test that forced it,
// until the user picks again.
void FormState::_switch_gen2(bool to_gen2) {
    if (to_gen2 && text(Field::ToolUsageMode) == TESTS_MODE) {
        set_text(Field::Gen, GEN2);
        setChoices(Field::Gen, {std::string(GEN2)});
    } else {
        setChoices(Field::Gen, GENERATIONS);
    }
    _gen3_event();
}

void FormState::_switch_tbt(bool to_tbt3) {
    if (to_tbt3 && text(Field::ToolUsageMode) == TESTS_MODE) {
        set_text(Field::Usb4Tbt3, TBT3);
        setChoices(Field::Usb4Tbt3, {std::string(TBT3)});
    } else {
        setChoices(Field::Usb4Tbt3, THUNDERBOLT_GEN);
    }
    _thunderbolt_gen_event();
}

// Unlike _switch_tbt, this never restores the full list. Leaving a USB4-only test for one without
// a speed limit gets it back through _switch_tbt(false).
void FormState::_switch_usb4(bool to_usb4) {
    if (to_usb4 && text(Field::ToolUsageMode) == TESTS_MODE) {
        set_text(Field::Usb4Tbt3, USB4);
        setChoices(Field::Usb4Tbt3, {std::string(USB4)});
    }
    _thunderbolt_gen_event();
}

// Looks among the tests first, then among the operations; a name found in neither gives the plain
// caption.
void FormState::_update_preset_label_text(std::string_view task) {
    Direction direction = Direction::None;
    if (const TestRow* test = findTest(task))
        direction = test->direction;
    else if (const OperationRow* operation = findOperation(task))
        direction = operation->direction;
    setCaption(Field::Preset, direction == Direction::Transmitter ? PRESET_LABEL_TX
                              : direction == Direction::Receiver  ? PRESET_LABEL_RX
                                                                  : PRESET_LABEL_DEFAULT);
}

void FormState::_update_properties_frame_status() {
    for (const FieldRow& row : fieldRows())
        if (row.frame == Frame::Properties && shown(row.field)) return;
    _shrink_properties_frame();
}

void FormState::_shrink_properties_frame() {
    if (_listener.shrinkPropertiesFrame) _listener.shrinkPropertiesFrame();
}

// The tick drives Preset as well: unticking hides it and turns its option off. Callers whose
// preset does not depend on the tick must therefore enable Preset again after this call.
void FormState::_modification_check_button_event() {
    follow(Field::PresetModification);
    const bool modifying = ticked(Field::PresetModification);
    // Both flags are set before _update_modifications_properties runs, because it makes their
    // options follow these values.
    set_flag(Field::DeEmphasis, modifying);
    set_flag(Field::PreShooting, modifying);
    if (modifying)
        enable(Field::Preset, Display::PickOnly);
    else
        disable(Field::Preset);
    _update_modifications_properties();
}

void FormState::_update_modifications_properties() {
    if (!ticked(Field::PresetModification)) {
        disable(Field::DeEmphasis);
        disable(Field::PreShooting);
    } else if (takesModification(test())) {
        enable(Field::DeEmphasis, Display::Editable);
        enable(Field::PreShooting, Display::Editable);
    } else {
        hideWithOption(Field::DeEmphasis);
        hideWithOption(Field::PreShooting);
    }
}

// Runs the tick's rule as if the user had clicked, then hides the three fields with setDisplay.
// With disable instead, the options just switched on for a modifying test would go off again.
void FormState::_tests_update_modifications(bool modifying) {
    set_flag(Field::PresetModification, modifying);
    _modification_check_button_event();
    setDisplay(Field::PresetModification, Display::Hidden);
    setDisplay(Field::DeEmphasis, Display::Hidden);
    setDisplay(Field::PreShooting, Display::Hidden);
}

void FormState::_update_operation_parameters() {
    const OperationRow& op = operation();
    const bool hw = op.margining == Margining::Hardware;
    const bool sw = op.margining == Margining::Software;
    const bool margining = hw || sw;
    auto rule = [this](Field field, bool on, Display shownAs) {
        if (on)
            enable(field, shownAs);
        else
            disable(field);
    };

    rule(Field::Pattern, op.pattern, Display::PickOnly);
    rule(Field::Preset, op.preset != OperationPreset::None, Display::PickOnly);
    rule(Field::PresetModification, op.modification, Display::Editable);
    rule(Field::Crosstalk, op.crosstalk, Display::Editable);
    rule(Field::MarginTest, margining, Display::PickOnly);
    rule(Field::Margin, margining, Display::PickOnly);
    rule(Field::IndependentMargin, hw, Display::PickOnly);
    rule(Field::RxVoltageOffsetRange, margining, Display::PickOnly);
    rule(Field::BerLevelContour, hw, Display::Editable);
    rule(Field::OffsetSteps, sw, Display::Editable);
    rule(Field::ErrorCounter, sw, Display::PickOnly);
    disable(Field::Time);
    disable(Field::TxffeSwapDetection);

    // A hidden box must not stay ticked: later rules read the tick, and would show or send
    // properties the user can no longer switch off.
    if (display(Field::PresetModification) == Display::Hidden) {
        set_flag(Field::PresetModification, false);
        _update_modifications_properties();
    }
}

void FormState::_operation_box_event() {
    const OperationRow& op = operation();

    _update_operation_parameters();
    // Has to follow _update_operation_parameters, which shows Preset for WhileModifying and Always
    // alike. This call then hides it again unless Preset Modification is ticked, which is the
    // whole of the WhileModifying case; for Always, Preset is put back further down.
    _modification_check_button_event();
    _update_properties_frame_status();

    if (op.port)
        enable(Field::TestedPort, Display::Editable);
    else
        disable(Field::TestedPort);

    if (op.lanes) {
        setDisplay(Field::Link, Display::PickOnly);
        enable(Field::TestedLane, Display::PickOnly);
    } else {
        setDisplay(Field::Link, Display::Hidden);
        disable(Field::TestedLane);
    }

    const Display speed = op.linkSpeed ? Display::PickOnly : Display::Hidden;
    setDisplay(Field::Usb4Tbt3, speed);
    setDisplay(Field::Gen, speed);

    if (op.swapDetection)
        enable(Field::TxffeSwapDetection, Display::Editable);
    else
        disable(Field::TxffeSwapDetection);

    // Their options follow the fields even while these are hidden.
    _thunderbolt_gen_event();
    _gen3_event();

    if (op.preset == OperationPreset::Always) enable(Field::Preset, Display::PickOnly);

    _margin_Independent_box_event();
    _lanes_selection_event();
    _update_preset_label_text(text(Field::Operation));

    _general_widget_event(Field::Operation);
}

void FormState::_test_box_event() {
    const TestRow& t = test();

    if (t.direction == Direction::Transmitter) {
        // A provisional text: _lanes_selection_event, near the end, rebuilds the lane list and may
        // select another lane.
        set_text(Field::TestedLane, qn5_mode ? LANE_0 : LANE_ALL);
        setDisplay(Field::Link, t.oneLane ? Display::Editable : Display::Hidden);
        setDisplay(Field::TestedLane, qn5_mode || t.oneLane ? Display::PickOnly : Display::Hidden);
        disable(Field::Time);
        disable(Field::TxffeSwapDetection);
        if (takesModification(t)) {
            _tests_update_modifications(true);
            const Display properties = t.preset == PresetUse::ModificationWithoutProperties
                                           ? Display::Hidden
                                           : Display::Editable;
            // The call above has hidden both, so they are shown again here for tests that offer
            // them. Their options are on either way.
            setDisplay(Field::DeEmphasis, properties);
            setDisplay(Field::PreShooting, properties);
        } else {
            _tests_update_modifications(false);
        }
    } else if (t.direction == Direction::Receiver) {
        set_text(Field::TestedLane, LANE_ALL);
        setDisplay(Field::Link, Display::PickOnly);
        setDisplay(Field::TestedLane, Display::PickOnly);
        if (t.time)
            enable(Field::Time, Display::Editable);
        else
            disable(Field::Time);
        for (Field field : {Field::TxffeSwapDetection, Field::DutType}) {
            if (t.swapDetection)
                enable(field, Display::Editable);
            else
                disable(field);
        }
        _tests_update_modifications(false);
    }

    // Three cases: the user picks from the short list, no pattern is sent, or the test's own
    // pattern is shown greyed and still sent.
    if (t.patternPick) {
        set_text(Field::Pattern, TESTS_PATTERNS.front());
        setChoices(Field::Pattern, TESTS_PATTERNS);
        enable(Field::Pattern, Display::PickOnly);
    } else if (t.pattern.empty()) {
        disable(Field::Pattern);
    } else {
        set_text(Field::Pattern, t.pattern);
        setChoices(Field::Pattern, PATTERNS);
        setDisplay(Field::Pattern, Display::Greyed);
        follow(Field::Pattern);
    }

    // An OnRequest test outside QN5 mode starts without a preset; Preset appears once the user
    // ticks Preset Modification, through _modification_check_button_event.
    const bool preset = takesModification(t) || t.preset == PresetUse::Generator ||
                        (qn5_mode && t.preset == PresetUse::OnRequest);
    if (preset)
        enable(Field::Preset, Display::PickOnly);
    else
        disable(Field::Preset);
    _update_preset_label_text(text(Field::Test));

    // Its option stays as it was, so off until ticked.
    if (_full_mode && !asv_mode && !qn5_mode)
        setDisplay(Field::PresetModification,
                   t.preset == PresetUse::OnRequest ? Display::Editable : Display::Hidden);

    // Each case settles both speed fields, since the previous test may have cut either list down
    // to one entry.
    switch (t.speed) {
        case LinkSpeed::Usb4Only:
            _switch_usb4(true);
            _switch_gen2(false);
            break;
        case LinkSpeed::Tbt3Gen2Only:
            _switch_gen2(true);
            _switch_tbt(true);
            break;
        case LinkSpeed::Any:
            _switch_gen2(false);
            _switch_tbt(false);
            break;
    }

    _lanes_selection_event();

    if (t.crosstalk)
        enable(Field::Crosstalk, Display::Editable);
    else
        disable(Field::Crosstalk);
    // Outside full mode the box stays hidden, but a test that takes
    // crosstalk still sends -X.
    if (!_full_mode) setDisplay(Field::Crosstalk, Display::Hidden);

    // The text is set before follow, because the option copies it at that moment.
    set_text(Field::DutType, t.dutType);
    follow(Field::DutType);
    follow(Field::Test);

    _update_preset_label_text(text(Field::Test));
    _update_properties_frame_status();
}

void FormState::_usage_mode_event() {
    const std::string mode = text(Field::ToolUsageMode);
    if (mode == OPERATIONS_MODE) {
        // test() goes on reading this field in Operations mode: _update_modifications_properties
        // asks it whether ticking Preset Modification shows De-Emphasis and Pre-Shooting. The text
        // set here decides that, not whichever test was selected last.
        set_text(Field::Test, TX_EQUALIZATION);
        setDisplay(Field::Link, Display::PickOnly);
        setDisplay(Field::TestedLane, Display::PickOnly);
        set_text(Field::Pattern, "PRBS31");
        setChoices(Field::Pattern, PATTERNS);
        enable(Field::Pattern, Display::PickOnly);
        set_text(Field::DutType, "Router");
        enable(Field::DutType, Display::PickOnly);
        _tests_update_modifications(false);
        _switch_gen2(false);
        _switch_tbt(false);
        _shrink_properties_frame();
        // Shown before the operation rule runs, which turns the Operation option off for a
        // disabled field and picks the lane rules by whether it is shown.
        enable(Field::Operation, Display::PickOnly);
        disable(Field::Test);
        disable(Field::Time);
        disable(Field::TxffeSwapDetection);
        // Comes last so that the operation's row has the final say over the fields set above,
        // Pattern among them.
        _operation_box_event();
    } else if (mode == TESTS_MODE) {
        set_text(Field::Operation, SET_TX_COMPLIANCE);
        _operation_box_event();
        // Must precede _test_box_event: while Operation is shown, the lane rule would take its
        // one-lane limit from the operation instead of the test.
        disable(Field::Operation);
        enable(Field::Test, Display::PickOnly);
        setDisplay(Field::DutType, Display::Greyed);
        _test_box_event();
        // Every switch to Tests mode returns to dual lane. The lane rule runs again because the
        // one inside _test_box_event saw the earlier Link text.
        set_text(Field::Link, DUAL_LANE);
        _lanes_selection_event();
    }
}

// Both lists change with the margin test and start at their first choice. Picking Voltage gives
// "High" and "Minimum between High and Low"; the latter maps to Min, so the Margin field ends up
// hidden.
void FormState::_margin_test_box_event() {
    const std::string margin_test = text(Field::MarginTest);
    if (margin_test == MARGIN_TIME) {
        setChoices(Field::Margin, TIMES);
        set_text(Field::Margin, TIMES.front());
        setChoices(Field::IndependentMargin, INDEPENDENT_MARGIN_TIMING);
        set_text(Field::IndependentMargin, INDEPENDENT_MARGIN_TIMING.front());
    } else if (margin_test == MARGIN_VOLTAGE) {
        setChoices(Field::Margin, VOLTAGES);
        set_text(Field::Margin, VOLTAGES.front());
        setChoices(Field::IndependentMargin, INDEPENDENT_MARGIN_VOLTAGE);
        set_text(Field::IndependentMargin, INDEPENDENT_MARGIN_VOLTAGE.front());
    }
    _margin_Independent_box_event();
    if (lookup(MARGIN_TEST_TO_ARG, margin_test)) follow(Field::MarginTest);
    _margin_box_event();
}

void FormState::_margin_Independent_box_event() {
    const std::string code(
        lookup(INDEPENDENT_MARGIN_TO_ARG, text(Field::IndependentMargin)).value_or(""));
    if (operation().margining == Margining::Hardware && !code.empty())
        follow(Field::IndependentMargin);
    // Whatever the operation or mode: a single margin is asked for only
    // when either side may be margined.
    if (code == "Min" || code == "Both")
        setDisplay(Field::Margin, Display::Hidden);
    else if (code == "Either")
        setDisplay(Field::Margin, Display::PickOnly);
}

void FormState::_margin_box_event() {
    // A text outside the map leaves the option with what it last sent.
    if (lookup(MARGIN_TO_ARG, text(Field::Margin))) follow(Field::Margin);
}

// Optional turns the flag on and Mandatory turns it off. Enabling the field does not do this, as
// follow passes over flags that hold text.
void FormState::_voltage_offset_range_event() {
    if (const auto on = lookup(VOLTAGE_OFFSET_TO_ARG, text(Field::RxVoltageOffsetRange)))
        setOption(Field::RxVoltageOffsetRange, *on);
}

// When the listener says the pick answers a pending run, the option stays as it is. With no such
// callback set, every pick goes through the general rule.
void FormState::_preset_box_event() {
    if (_listener.presetPickAnswersRun && _listener.presetPickAnswersRun()) return;
    _general_widget_event(Field::Preset);
}

void FormState::_ftdi_name_event() {
    _general_widget_event_with_quote(Field::FtdiName);
    const std::string name = text(Field::FtdiName);
    // The stored arguments get the name without quotes: abc shows as "abc" in the field and is
    // stored as -Nf followed by abc. Emptying the field takes both words out.
    if (!name.empty())
        _update_init("-Nf", unquoted(name), false);
    else if (std::find(_init_arguments.begin(), _init_arguments.end(), "-Nf") !=
             _init_arguments.end())
        _update_init("-Nf", "", true);
}

void FormState::_sbDebugMode_event() {
    _general_widget_event(Field::SbDebugMode);
    _update_init("-U", text(Field::SbDebugMode), false);
}

// The initialisation command changes only through the FTDI name and the SB
// debug mode: the option's value is replaced, or the option added at the
// end, or the option and its value removed.
void FormState::_update_init(const std::string& arg_flag, const std::string& arg_val,
                             bool to_remove) {
    auto& words = _init_arguments;
    const auto at = std::find(words.begin(), words.end(), arg_flag);
    if (at == words.end()) {
        if (!to_remove) {
            words.push_back(arg_flag);
            words.push_back(arg_val);
        }
        return;
    }
    const auto value = at + 1;
    // The words are a flat list, so the flag and its value go together. If the flag is the last
    // word, only it is erased, as there is nothing after it to remove.
    if (to_remove)
        words.erase(at, value == words.end() ? value : value + 1);
    else if (value != words.end())
        *value = arg_val;
    else
        words.push_back(arg_val);
}

// The path field exists on screen only while the box is ticked, and unticking takes its option off
// the command line as well.
void FormState::_file_semaphore_check_button_event() {
    _general_widget_event(Field::FileSemaphore);
    if (ticked(Field::FileSemaphore))
        enable(Field::ResultFilePath, Display::Editable);
    else
        disable(Field::ResultFilePath);
}

// The path is sent only when all three hold: the box is ticked, the field is usable and the text
// is not empty. Clearing the path therefore drops the option but leaves the box ticked.
void FormState::_file_semaphore_entries_event() {
    setOption(Field::ResultFilePath, ticked(Field::FileSemaphore) &&
                                         !element_disabled(Field::ResultFilePath) &&
                                         !text(Field::ResultFilePath).empty());
}

}  // namespace form
