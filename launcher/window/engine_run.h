#pragma once
// One run of the engine from the main window: starts TarvexToolCLI without a
// shell, shows its output in the host's shell pane, answers the prompts it
// recognises, and shows the result summary and the error output at the end.
//
// Contract: lives on the window's thread; one run at a time (start() while
// running() is ignored). start() returns once the engine is started; output
// is read asynchronously but handled strictly one line at a time, in order:
// while a message box or the Change Preset pop-up waits for the operator,
// later lines are queued, never handled re-entrantly. finished() is emitted
// once per started run, after the end-of-run boxes were closed.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class ChildProcess;
class QDialog;
class RunHost;

namespace engine_run {

// Markers of result lines collected into the summary (matched with case).
inline const QStringList TESTS_POPUPING_RESULTS_VALUES = {
    QStringLiteral("DWCTR:"),
    QStringLiteral("ERRCTR:"),
    QStringLiteral("BRSTRSTCTR:"),
    QStringLiteral("BER:"),
    QStringLiteral("ReceiverLaneMarginingMode:"),
    QStringLiteral("TwoLaneMargining:"),
    QStringLiteral("IndependentHighLowVoltageMargin:"),
    QStringLiteral("IndependentLeftRightTimingMargin:"),
    QStringLiteral("TimeMargining_Supported:"),
    QStringLiteral("MandatoryVoltageMarginSteps:"),
    QStringLiteral("OptionalVoltageOffsetRange_Supported:"),
    QStringLiteral("OptionalVoltageMarginSteps:"),
    QStringLiteral("DestructiveTimeMargining:"),
    QStringLiteral("TimeMarginSteps:"),
    QStringLiteral("MaximumTimeOffset:"),
    QStringLiteral("MinBERLevelContourSupport:"),
    QStringLiteral("MaxBERLevelContourSupport:"),
    QStringLiteral("LaneSelect:"),
    QStringLiteral("MarginTest:"),
    QStringLiteral("EnableOptionalVoltageOffsetRange:"),
    QStringLiteral("TimingOffset:"),
    QStringLiteral("VoltageOffset:"),
    QStringLiteral("BerLevelContour"),
    QStringLiteral("BERLevelContour:"),
    QStringLiteral("Lane0_RightMargin:"),
    QStringLiteral("Lane0_LeftMargin:"),
    QStringLiteral("Lane1_RightMargin:"),
    QStringLiteral("Lane1_LeftMargin:"),
    QStringLiteral("Lane0_HighMargin:"),
    QStringLiteral("Lane0_LowMargin:"),
    QStringLiteral("Lane1_HighMargin:"),
    QStringLiteral("Lane1_LowMargin:"),
};

// The most characters of the engine's error output shown after a run.
inline constexpr int STDERR_READ_AMOUNT = 10000;

// How long the engine has after Stop to end on its own (its error exit
// resets the fixture) before it is killed.
inline constexpr int STOP_GRACE_MS = 20000;

// How many times a line goes into the summary: once per marker it contains.
int resultMarkerCount(const QString& line);

// What a line asks of the window, one entry per prompt mark it holds in any
// case (the engine's partner_messages.h: consolePromptMarks), in the marks'
// order: enter-value prompts (a bare line end) first, then preset prompts
// (the Change Preset pop-up).
enum class Prompt { EnterValue, UpdatePreset };
QList<Prompt> promptsIn(const QString& line);

}  // namespace engine_run

class EngineRun : public QObject {
    Q_OBJECT
public:
    explicit EngineRun(RunHost& host, QObject* parent = nullptr);
    ~EngineRun() override;

    // _run_command_button_event: Run Command (false) or Init Controller (true).
    void start(bool usedForInit);
    bool running() const;
    // Asks the engine to end (SIGTERM: its error exit resets the fixture),
    // kills it when it has not ended after STOP_GRACE_MS, and closes a
    // waiting Change Preset pop-up; the shell pane says which happened. The
    // end of the run follows as usual, without answering prompts still
    // queued.
    void stop();
    bool stopping() const { return running_ && stopped_; }
    // The grace time of the next run's Stop (tests shorten it).
    void setStopGraceMs(int ms) { stopGraceMs_ = ms; }

    // _txffe_change_preset_flag: set when a run starts reading; cleared at its
    // end, by Clear, and by the first Preset pick during the run (GUI's rule).
    bool runFlag() const;
    void clearRunFlag();

    // Writes to the engine's standard input (nothing when no run).
    void writeToEngine(const QByteArray& bytes);

    // The summary collected so far in this run.
    QString summary() const { return summary_; }

    // Where the run's console lines go (the launcher's standard output).
    void setConsoleWriter(std::function<void(const QByteArray&)> writer);

signals:
    void finished();
    // The Change Preset pop-up opened (true) or closed (false): the window
    // lets the Preset field be used while it is open.
    void presetPopupOpen(bool open);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onFailedToStart();
    void drain();
    void beginLine(const QByteArray& raw);
    void queueEnd();
    void waitFor(QDialog* dialog, std::function<void()> onClosed = {});
    void resume();
    void messageOkButtonEvent(const QString& message);
    void changePresetForTxcmEvent();
    void pressOkTxcmEvent();
    void pressExitTxcmEvent();
    void showMessage(const QString& message);
    void showError(const QString& message);
    void endCommand();
    void console(const QByteArray& text);

    RunHost& host_;
    ChildProcess* proc_ = nullptr;  // _subproc: the current or last run's engine
    std::function<void(const QByteArray&)> consoleWriter_;
    bool running_ = false;          // from start() until finished()
    bool runFlag_ = false;
    bool stopped_ = false;
    int stopGraceMs_ = engine_run::STOP_GRACE_MS;
    QElapsedTimer sinceStop_;
    QString stopOutcome_;           // how the engine ended after Stop
    bool engineEnded_ = false;      // finished, or failed to start
    bool endQueued_ = false;
    bool draining_ = false;
    bool finishPending_ = false;
    QPointer<QDialog> waitingOn_;   // the box or pop-up the run waits for
    std::deque<std::function<void()>> steps_;  // the current line's (or the end's) remaining steps
    std::deque<QByteArray> lines_;  // output lines not yet handled
    QByteArray stderr_;             // error output, capped as it arrives
    QString startError_;
    QString runName_;
    bool collectsResults_ = false;
    QString summary_;
};
