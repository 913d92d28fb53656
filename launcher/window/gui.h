#pragma once
// The main window: the form in which the user picks one test or one port
// operation and its parameters, the engine command line that the form
// describes, and the buttons that run it.
//
// The form itself, its rules and its command line live in FormState (plain
// C++, form/form_state.h); the window builds one element per field row
// (form/form_rows.h) as a FieldView, mirrors the state into them, and
// reports the user's input back. A run of the engine goes through EngineRun, which calls back
// through RunHost; while it runs the form is locked (runStateChanged).
// Everything runs on the window's one thread.
#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>

#include "form/form_state.h"
#include "window/field_view.h"
#include "window/run_host.h"

class EngineRun;
class MarginScanDialog;
class QPushButton;
class QTextEdit;

class GUI : public QMainWindow, public RunHost {
    Q_OBJECT
public:
    enum class Mode { Normal, Full };  // Full: "-debug"
    using Field = form::Field;
    enum class Button { RunCommand, InitController, Clear, Stop, MarginScan };

    // tests_file_path: the engine program's full path. vendorSwitch: "",
    // "-asv" or "-QN5".
    GUI(Mode full_mode, const QString& tests_file_path, const QString& vendorSwitch, QWidget* parent = nullptr);
    ~GUI() override;

    // Builds the window, shows it and runs the event loop until it is closed.
    int start_gui(const QString& version);
    // Builds the window (start-up sequence) without showing it; once only.
    void _create_gui(const QString& version);

    FieldView& field(Field field);
    QPushButton* button(Button button) const;
    QTextEdit* commandBox() const;
    EngineRun* engineRun() const { return _run; }
    // The Margin Scan dialog, created by the button's first use.
    MarginScanDialog* marginScanDialog();
    // tarvex-margin, next to the engine program.
    QString marginProgramPath() const;
    // Help > About: the version and where runs are recorded.
    QString aboutText() const;
    // Help > Open results folder.
    bool openResultsFolder();
    const form::FormState& formState() const { return _state; }

    // The full command line as one text (engine path, a blank, the options).
    QString commandText() const;
    // What the command box shows: "TarvexToolCLI.exe " and the options.
    QString commandBoxText() const;
    bool fullMode() const { return _full_mode; }

    // RunHost
    QWidget* hostWindow() override;
    QTextEdit* shellPane() override;
    EngineCommand engineCommand(bool usedForInit) const override;
    QString runName(bool usedForInit) const override;
    bool collectsResults() const override;
    bool presetPopupOffersChoice() const override;
    int presetValue() const override;
    void setPresetValue(int preset) override;
    void applyPresetRule() override;
    void runStateChanged(bool running) override;

private:
    // Construction of the form from the field rows.
    void _add_frame_widgets(form::Frame frame, QWidget* container);
    void _arrange_grid(form::Frame frame, QWidget* container);
    void _bind_events();
    void _mirror_state();

    void _update_command_string();
    bool _preset_pick_answers_run();
    void _shrink_properties_frame();

    // Buttons.
    void _run_command_button_event(bool used_for_init);
    void _reset_command_button_event();
    void _stop_command_button_event();
    void _margin_scan_button_event();
    void _set_preset_field_open(bool open);
    void _apply_run_lock();

    const bool _full_mode;
    const QString _tests_file_path;
    form::FormState _state;
    bool _created = false;
    bool _running = false;
    bool _preset_popup_open = false;
    QString _version;
    MarginScanDialog* _scan_dialog = nullptr;  // child, made on first use
    EngineRun* _run = nullptr;  // child; deleted first so a run never outlives the form

    // One view per field row, in Field order, made with the window.
    std::array<std::unique_ptr<FieldView>, form::kFieldCount> _fields;

    // Children of the window, made with it.
    QWidget* _properties_frame = nullptr;
    QTextEdit* _shell = nullptr;
    QTextEdit* _command_box = nullptr;  // full mode only
    QPushButton *_run_button = nullptr, *_init_button = nullptr, *_clear_button = nullptr,
                *_stop_button = nullptr, *_scan_button = nullptr;
};
