#pragma once
// The seam between the main window (form, layout, rules) and a run of the
// engine (process, shell pane, prompts, summary). GUI implements RunHost;
// EngineRun (engine_run.h) drives one run at a time through it. Everything
// runs on the window's one thread.
#include <QString>
#include <QStringList>

class QWidget;
class QTextEdit;

// What a run starts: the engine program and its argument vector, each
// argument one word for the engine whatever it holds. Never split from text.
struct EngineCommand {
    QString program;
    QStringList arguments;
};

class RunHost {
public:
    virtual ~RunHost() = default;

    // Parent for message boxes and the Change Preset pop-up.
    virtual QWidget* hostWindow() = 0;
    // The shell pane the run writes to ("Warning" and "Time" styles).
    virtual QTextEdit* shellPane() = 0;
    // The engine with the form's options, or with the stored
    // controller-initialisation options for Init Controller.
    virtual EngineCommand engineCommand(bool usedForInit) const = 0;
    // _generate_message: "operation X" / "test Name".
    virtual QString runName(bool usedForInit) const = 0;
    // Operation in OPERATIONS_POPUPING_RESULTS or Test in TESTS_POPUPING_RESULTS.
    virtual bool collectsResults() const = 0;
    // Test value in TX_TESTS_SUPPORTS_MODIFICATION: the pop-up offers presets.
    virtual bool presetPopupOffersChoice() const = 0;
    // The Preset field's value holder, shared with the pop-up's drop-down.
    virtual int presetValue() const = 0;
    virtual void setPresetValue(int preset) = 0;
    // The general rule on the Preset field (puts -Pr on the command line).
    virtual void applyPresetRule() = 0;
    // A run started (true) or ended (false): the window locks or frees its
    // form and buttons and shows or hides Stop.
    virtual void runStateChanged(bool running) = 0;
};
