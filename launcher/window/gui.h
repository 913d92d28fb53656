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
//
// Layout: the form scrolls in the top pane of a vertical splitter and the
// output tabs (the shell pane first) take the rest, so the window fits a
// small screen and the output grows with it. The form's values, the window's
// geometry and the splitter are kept in the QSettings given to
// useSettings() (start_gui() uses the user's); without one nothing is read or
// kept, which is how the suites start from the defaults.
#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>

#include "form/form_state.h"
#include "window/field_view.h"
#include "window/run_host.h"

class EngineRun;
class MarginScanDialog;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QSettings;
class QSplitter;
class QTabWidget;
class HistoryView;
class TestPlanDialog;
class QTextEdit;
class QVBoxLayout;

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
    // With settings, their form values, geometry and splitter are restored.
    void _create_gui(const QString& version);

    // Where the form, geometry and splitter are kept; the window owns it.
    // Before _create_gui.
    void useSettings(QSettings* settings);
    QSettings* settings() const { return _settings; }
    // Writes the form's shown values, the geometry and the splitter (also
    // done when the window closes).
    void saveSettings();
    // Form menu > Reset form: the form as right after start, and the kept
    // form values forgotten.
    void resetForm();
    // The size the window opens with when no geometry is kept: what the form
    // and the output ask for, bounded so that it fits a 1280x720 screen
    // with its frame, and the available screen.
    QSize firstSize() const;

    // Escape: asks before stopping a run; the answer box is named
    // "confirmStop". Nothing when no run.
    void confirmStop();

    FieldView& field(Field field);
    QPushButton* button(Button button) const;
    QTextEdit* commandBox() const;
    // The output beside the form: tab "Shell" holds the shell pane; more
    // views (a results history) go in as further tabs.
    QTabWidget* outputTabs() const { return _output_tabs; }
    HistoryView* historyView() const { return _history; }
    QSplitter* splitter() const { return _splitter; }
    QScrollArea* formArea() const { return _form_area; }
    EngineRun* engineRun() const { return _run; }
    // The Margin Scan dialog, created by the button's first use.
    MarginScanDialog* marginScanDialog();
    // tarvex-margin, next to the engine program.
    QString marginProgramPath() const;
    // Help > About: the version and where runs are recorded.
    QString aboutText() const;
    // Help > Open results folder.
    bool openResultsFolder();
    // Form > Add this test to a plan: the form's test as a step appended to
    // `planFile` (a new file is made; empty: a file dialog asks), then the
    // Test Plan dialog on that file. Null when nothing was written.
    TestPlanDialog* addTestToPlan(QString planFile = {});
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window as a whole (gui.cpp).
    void _build_menus();
    void _build_output_tabs();
    void _bind_keys();
    void _set_tab_order();
    void _fit_form_pane();
    void _schedule_fit_form_pane();

    // The form's frames and fields from the field rows (gui_form.cpp).
    QWidget* _build_form_area();
    void _fill_form(QWidget* parameters);
    void _add_frame_widgets(form::Frame frame, QWidget* container);
    void _arrange_grid(form::Frame frame, QWidget* container);
    void _keep_column_widths(form::Frame frame, QGridLayout* grid);
    void _bind_events();
    void _mirror_state();
    void _name_for_accessibility(Field id);
    void _update_command_string();
    void _shrink_properties_frame();

    // The Command frame, its buttons and the runs (gui_runs.cpp).
    void _build_command_frame(QWidget* central, QVBoxLayout* root);
    bool _preset_pick_answers_run();
    void _run_command_button_event(bool used_for_init);
    void _reset_command_button_event();
    void _stop_command_button_event();
    void _margin_scan_button_event();
    void _set_preset_field_open(bool open);
    void _apply_run_lock();

    // What the settings keep (gui_settings.cpp).
    void _restore_settings();
    void _restore_form();
    bool _geometry_kept() const;
    QString _form_group() const;
    QString _window_key(const QString& key) const;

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
    std::array<QWidget*, 3> _frames{};  // in form::Frame order
    QSplitter* _splitter = nullptr;
    QScrollArea* _form_area = nullptr;
    QTabWidget* _output_tabs = nullptr;
    HistoryView* _history = nullptr;
    QSettings* _settings = nullptr;  // child; none: nothing is kept
    bool _fit_pending = false;
    bool _split_done = false;  // the splitter's first sizes are set
    QTextEdit* _shell = nullptr;
    QTextEdit* _command_box = nullptr;  // full mode only
    QPushButton *_run_button = nullptr, *_init_button = nullptr, *_clear_button = nullptr,
                *_stop_button = nullptr, *_scan_button = nullptr;
};
