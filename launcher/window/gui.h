#pragma once
// The main window: the form in which the user picks one test or one port
// operation and its parameters, the engine command line that the form
// describes (`_command`), and the buttons that run it.
//
// Form rules (members named _..._event / _update_... / _get_...) keep three
// things in step: which fields are shown and how, the values tests force, and
// `_command`. A run of the engine goes through EngineRun, which calls back
// through RunHost; while it runs the form is locked (runStateChanged).
// Everything runs on the window's one thread.
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "command/command.h"
#include "widgets/widget.h"
#include "window/run_host.h"

class EngineRun;
class QPushButton;
class QTextEdit;

class GUI : public QMainWindow, public RunHost {
    Q_OBJECT
public:
    enum class Mode { Normal, Full };  // Full: "-debug"

    // The form's fields, for the window's own tables and for tests.
    enum class Field {
        ToolUsageMode, Test, Operation, TestedPort, Link, TestedLane, Usb4Tbt3, Gen, EarlyOperation,
        Pattern, DutType, SwapLanes, Preset, PresetModification, DeEmphasis, PreShooting,
        TxffeSwapDetection, Crosstalk, Time, MarginTest, IndependentMargin, Margin, BerLevelContour,
        RxVoltageOffsetRange, OffsetSteps, ErrorCounter,
        FtdiName, SbDebugMode, FileSemaphore, ResultFilePath, DebugPrint,
    };
    enum class Button { RunCommand, InitController, Clear, Stop };

    // tests_file_path: the engine program's full path (base of every command
    // line). vendorSwitch: "", "-asv" or "-QN5".
    GUI(Mode full_mode, const QString& tests_file_path, const QString& vendorSwitch, QWidget* parent = nullptr);
    ~GUI() override;

    // Builds the window, shows it and runs the event loop until it is closed.
    int start_gui(const QString& version);
    // Builds the window (start-up sequence) without showing it; once only.
    void _create_gui(const QString& version);

    Widget& field(Field field);
    QPushButton* button(Button button) const;
    QTextEdit* commandBox() const;
    EngineRun* engineRun() const { return _run; }

    // The full command line (engine path, a blank, the options).
    QString commandText() const;
    // What the command box shows: "TarvexToolCLI.exe " and the options.
    QString commandBoxText() const { return _command_string; }
    const QString& commandForInit() const { return _command_for_init; }
    bool fullMode() const { return _full_mode; }

    // RunHost
    QWidget* hostWindow() override;
    QTextEdit* shellPane() override;
    QString commandLine(bool usedForInit) const override;
    QString runName(bool usedForInit) const override;
    bool collectsResults() const override;
    bool presetPopupOffersChoice() const override;
    int presetValue() const override;
    void setPresetValue(int preset) override;
    void applyPresetRule() override;
    void runStateChanged(bool running) override;

private:
    using Explicit = Command::Explicit;

    // Construction of the form.
    void _add_DUT_widgets(QWidget* frame);
    void _add_properties_widgets(QWidget* frame);
    void _add_test_equipment_widgets(QWidget* frame);
    void _arrange_grid_widgets(const std::vector<Widget*>& widgets);
    void _add_general_event_to_entry(Widget& widget, const Widget::Handler& handler);
    void _bind_events();
    std::vector<std::pair<CommandArgument, Explicit>> _base_arguments() const;

    // Rules.
    void _update_widget_state(Widget& widget, const QString& state, const Explicit& value = std::nullopt);
    void _update_command_string();
    void _general_widget_event(Widget& widget);
    void _general_widget_event_with_quote(Widget& widget);
    void _DUT_port_event();
    void _update_tested_lane();
    void _lanes_selection_event();
    void _general_lane_check_button_event();
    void _thunderbolt_gen_event();
    void _gen3_event();
    void _switch_gen2(bool to_gen2);
    void _switch_tbt(bool to_tbt3);
    void _switch_usb4(bool to_usb4);
    void _update_preset_label_text(const QString& task);
    void _update_properties_frame_status();
    void _shrink_properties_frame(Widget& frame);
    void _modification_check_button_event();
    void _update_modifications_properties();
    void _tests_update_modifications(const QString& state);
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
    void _update_init(const QString& arg_flag, const QString& arg_val, bool to_remove);
    void _file_semaphore_check_button_event();
    void _file_semaphore_entries_event();
    QString _get_test_command_value() const;
    QString _generate_message(bool used_for_init) const;

    // Buttons.
    void _run_command_button_event(bool used_for_init);
    void _reset_command_button_event(const std::vector<Widget*>& widgets_to_disable, Widget& prop_frame);
    void _stop_command_button_event();
    void _set_preset_field_open(bool open);
    void _apply_run_lock();

    static QString text(const Widget& widget);
    static bool ticked(const Widget& widget);
    static void set_text(Widget& widget, const QString& value);
    static void set_number(Widget& widget, long long value);
    static void set_flag(Widget& widget, bool value);
    static const CommandArgument& arg(const Widget& widget);
    void _add(const Widget& widget, const Explicit& value = std::nullopt);
    void _remove(const Widget& widget);

    const bool _full_mode;
    const bool asv_mode;
    const bool qn5_mode;
    const QString _tests_file_path;
    std::unique_ptr<Command> _command;
    QString _command_for_init;
    QString _command_string;
    bool _created = false;
    bool _running = false;
    bool _preset_popup_open = false;
    EngineRun* _run = nullptr;  // child; deleted first so a run never outlives the form

    // Fields (order of declaration: the three lists, then values without a field).
    std::unique_ptr<Widget> _tool_usage_mode, _test, _operation, _tested_port, _link, _tested_lane,
        _usb4_tbt3, _gen, _early_operation;
    std::unique_ptr<Widget> _pattern, _dut_type, _swap_lanes, _preset, _modification, _deemphasis,
        _preshoot, _txffe_swap_detection, _crosstalk, _time, _margin_test, _independent_margin, _margin,
        _ber_level_contour, _voltage_offset_range, _offset_steps, _error_counter;
    std::unique_ptr<Widget> _ftdi_name, _sb_debug_mode, _file_semaphore, _result_file_path, _debug_print;
    std::unique_ptr<Widget> vendorSpecific_mode, _lane0, _lane1, _tbt3;

    // Frames, panes and buttons.
    std::unique_ptr<Widget> _banner, _main_frame, _parameters_frame, _functions_frame, _properties_frame,
        _settings_frame, _shell_frame, _shell, _command_frame, _command_box, _run_button, _init_button,
        _clear_button, _stop_button;

    std::vector<Widget*> _DUT_frame_widgets;
    std::vector<Widget*> _properties_frame_widgets;
    std::vector<Widget*> _test_equipment_frame_widgets;
    std::vector<Widget*> _disable_on_reset;
};
