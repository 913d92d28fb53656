#pragma once
// The main window's form without the window: every field's value, display,
// choices and caption, which engine options are on and what they send, the
// stored controller-initialisation command, and the form rules. The window
// builds its elements from the field rows, mirrors this state through a
// Listener and reports the user's input; tests drive it directly.
//
// The engine command line is not edited: arguments() and the command box
// text are built from the option states by one function, each option
// written in its row's form (value, flag, quoted value). An option keeps the
// value it took when a rule last put it on (a field can show typed text
// that no rule has taken yet), and options stand in the order they were
// put on: one taken off and put on again goes to the end.
//
// Rules keep their historical names (_usage_mode_event, ...). They change a
// field in one of these ways:
//   enable          shown editable or pick-only; its option follows the field
//   disable         hidden; its option off
//   hideWithOption  hidden; its option follows the field
//   setDisplay      shown, hidden or greyed; its option unchanged
// An option follows its field when a rule puts it on with the field's value
// (a flag: on while its box is ticked; a flag on a text field, Gen and Rx
// Voltage Offset Range, only as its rule says).
// Plain C++; one thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "form/command_line.h"
#include "form/form_rows.h"

namespace form {

// A field's text without the quotes the form keeps around an adapter name.
std::string unquoted(std::string_view text);

// Options that no field holds: the vendor mode's switch, the lane flags that
// the Link field sets and the TBT3 flag of the USB4 / TBT3 field.
enum class Switch { Vendor, Lane0, Lane1, Tbt3 };
inline constexpr std::size_t kSwitchCount = static_cast<std::size_t>(Switch::Tbt3) + 1;

enum class Display {
    Editable,  // shown; a drop-down list also takes typed text
    PickOnly,  // shown; a drop-down list offers only its choices
    Hidden,
    Greyed,  // shown but disabled
};

class FormState {
public:
    // What the window mirrors. Values reach it through the shared value
    // holders; the rest through these calls, made as the rules make the
    // changes. Any may be left empty.
    struct Listener {
        std::function<void(Field)> displayChanged;
        std::function<void(Field)> choicesChanged;
        std::function<void(Field)> captionChanged;
        std::function<void()> commandChanged;  // after each event: commandBoxText() may differ
        // The Properties frame narrows to its base width (the window's
        // layout widens it again for any field shown).
        std::function<void()> shrinkPropertiesFrame;
        // A Preset pick while the engine runs: true when the run took the
        // pick as its answer, so the form does not change.
        std::function<bool()> presetPickAnswersRun;
    };

    // vendorSwitch: "", "-asv" or "-QN5".
    FormState(bool fullMode, std::string enginePath, const std::string& vendorSwitch);

    void setListener(Listener listener);

    // Start-up: initial displays, the base options, the first rules; stores
    // the initialisation command. Once, after the window mirrors the state.
    void start();
    // Clear: every field back to its row's value and choices, then the
    // start-up rules again, so the form and the command line are as right
    // after start. The initialisation command stays.
    void reset();

    // The user picked a choice or clicked a check box; the field's holder
    // already holds the new value.
    void userChanged(Field field);
    // The user left or confirmed a text field that shows `text`.
    void userEntered(Field field, const std::string& text);
    // The general rule alone (the Change Preset pop-up's OK on Preset).
    void applyGeneralRule(Field field);

    const std::shared_ptr<ValueHolder>& holder(Field field) const;
    const CommandArgument& argument(Field field) const;
    // The value as the field shows it ("1"/"0" for a check box).
    std::string text(Field field) const;
    bool ticked(Field field) const;
    Display display(Field field) const;
    bool shown(Field field) const;  // editable or pick-only
    const Choices& choices(Field field) const;
    const std::string& caption(Field field) const;
    bool fullMode() const { return _full_mode; }
    const std::string& vendorSwitch() const { return _vendor_switch; }

    // Whether the option is on the command line, and the value it sends
    // there (empty for a flag).
    bool optionOn(Field field) const { return option(field).on; }
    bool optionOn(Switch which) const { return option(which).on; }
    const std::string& optionValue(Field field) const { return option(field).value; }

    // The engine path, a blank and the options, as one text.
    std::string commandText() const;
    // What the command box shows: "TarvexToolCLI.exe " and the options.
    std::string commandBoxText() const;
    // What runs: the engine program with the form's options, or with the
    // stored initialisation options.
    const std::string& program() const { return _tests_file_path; }
    std::vector<std::string> arguments() const;
    const std::vector<std::string>& initArguments() const { return _init_arguments; }

    // _generate_message: "operation CONTROLLER_INIT", "operation X" or "test Name".
    std::string runName(bool usedForInit) const;
    // The operation or the test collects result lines into a summary.
    bool collectsResults() const;
    // The Change Preset pop-up offers presets (the test takes a modification).
    bool presetPopupOffersChoice() const;

private:
    struct FieldState {
        std::shared_ptr<ValueHolder> value;
        CommandArgument argument{std::string()};
        Display display = Display::Editable;
        Choices choices;
        std::string caption;
        OptionState option;
    };

    FieldState& state(Field field) { return _fields[static_cast<std::size_t>(field)]; }
    const FieldState& state(Field field) const { return _fields[static_cast<std::size_t>(field)]; }
    const OptionState& option(Field field) const { return state(field).option; }
    const OptionState& option(Switch which) const {
        return _switches[static_cast<std::size_t>(which)];
    }
    const OperationRow& operation() const;
    const TestRow& test() const;

    // Every option of the form, fields in row order, then the switches.
    std::vector<WrittenOption> written() const;

    // Changes that the window mirrors.
    void setDisplay(Field field, Display display);
    void setChoices(Field field, const Choices& choices);
    void setCaption(Field field, std::string_view caption);
    void set_text(Field field, std::string_view value);
    void set_flag(Field field, bool value);

    // Options: on (with the field's value now) or off.
    void setOption(Field field, bool on);
    void setOption(Switch which, bool on);
    void putOn(OptionState& option, std::string value);
    // On with the field's value; a flag as its box is ticked; a flag on a
    // text field unchanged.
    void follow(Field field);
    std::string sentValue(Field field) const;

    void enable(Field field, Display shownAs);
    void disable(Field field);
    void hideWithOption(Field field);
    bool element_disabled(Field field) const;

    void startRules(bool storeInit);
    void _base_arguments();

    // After each event: the window shows the command line again.
    void _update_command_string();

    // Rules.
    void _general_widget_event(Field field);
    void _general_widget_event_with_quote(Field field);
    void _DUT_port_event();
    void _update_tested_lane();
    void _lanes_selection_event();
    void _thunderbolt_gen_event();
    void _gen3_event();
    void _switch_gen2(bool to_gen2);
    void _switch_tbt(bool to_tbt3);
    void _switch_usb4(bool to_usb4);
    void _update_preset_label_text(std::string_view task);
    void _update_properties_frame_status();
    void _shrink_properties_frame();
    void _modification_check_button_event();
    void _update_modifications_properties();
    void _tests_update_modifications(bool modifying);
    void _update_operation_parameters();
    void _operation_box_event();
    void _test_box_event();
    void _usage_mode_event();
    void _margin_test_box_event();
    void _margin_Independent_box_event();
    void _margin_box_event();
    void _voltage_offset_range_event();
    void _preset_box_event();
    void _ftdi_name_event();
    void _sbDebugMode_event();
    void _update_init(const std::string& arg_flag, const std::string& arg_val, bool to_remove);
    void _file_semaphore_check_button_event();
    void _file_semaphore_entries_event();

    const bool _full_mode;
    const bool asv_mode;
    const bool qn5_mode;
    const std::string _vendor_switch;  // empty outside a vendor mode
    const std::string _tests_file_path;
    std::array<FieldState, kFieldCount> _fields;
    std::array<OptionState, kSwitchCount> _switches;
    std::uint64_t _options_put_on = 0;
    std::vector<std::string> _init_arguments;
    Listener _listener;
};

}  // namespace form
