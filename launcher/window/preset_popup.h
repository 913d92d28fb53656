#pragma once
// The Change Preset pop-up: a transient window above the main window that
// offers OK and Exit, and with presets on offer a pick-only drop-down that
// shows and sets the main window's Preset value. It does not block the main
// window. EngineRun owns the answer: it listens to okPressed/exitPressed and
// to finished(), which also comes when the window frame closes it.
#include <QDialog>

class QComboBox;
class QTimer;
class RunHost;

class PresetPopup : public QDialog {
    Q_OBJECT
public:
    PresetPopup(RunHost& host, bool offersChoice, QWidget* parent);

    static constexpr int kWidth = 232;
    static constexpr int kHeight = 150;
    static constexpr int kLeft = 620;
    static constexpr int kTop = 370;

signals:
    void okPressed();
    void exitPressed();

private:
    void syncFromHost();

    RunHost& host_;
    QComboBox* presets_ = nullptr;
    QTimer* sync_ = nullptr;
};
