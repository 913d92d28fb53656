#pragma once
// The Test Plan dialog: runs tarvex-plan (next to the engine) on a plan file
// with --events and follows its JSON event lines: the expanded steps in a
// table (a dry run as soon as a plan is chosen), each step's verdict as it
// ends, the overall progress, operator steps and engine prompts as message
// boxes whose answers go to the program's standard input, hook and engine
// output in a pane, and the report once the plan has ended. Stop asks the
// program to end (it stops the running engine, which resets the fixture,
// and writes a report marked incomplete), and kills it after a grace time.
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <functional>

class ChildProcess;
class MeasurementTable;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

class TestPlanDialog : public QDialog {
    Q_OBJECT
public:
    // planProgram: tarvex-plan's full path. busy: true while the main window
    // runs the engine, which holds the adapter.
    TestPlanDialog(const QString& planProgram, std::function<bool()> busy,
                   QWidget* parent = nullptr);
    ~TestPlanDialog() override;

    // "tarvex-plan" (".exe" on Windows).
    static QString programFileName();

    enum class Control { Choose, Run, Stop, OpenReport };
    QPushButton* button(Control control) const;
    QTableWidget* stepsTable() const { return steps_; }
    QProgressBar* progressBar() const { return progress_; }
    QPlainTextEdit* outputPane() const { return output_; }
    // The measurements of the run as they arrive; hidden until the first.
    MeasurementTable* measurementsTable() const { return measurements_; }
    QString statusText() const;
    // The operator or prompt question waiting for an answer; null when none.
    QDialog* pendingQuestion() const { return question_; }
    // report.html of the last run, once it has ended; empty before.
    QUrl reportUrl() const { return reportUrl_; }
    bool running() const { return proc_ != nullptr; }
    // Where runs go: the folder row, shown and changeable; each run gets a
    // folder "PLAN NAME-UTC TIME" in it (passed as --out).
    QLineEdit* resultsFolderEdit() const { return resultsFolder_; }
    QPushButton* browseResultsButton() const { return browseResults_; }

    // What choosing a file does: its steps from a dry run.
    void setPlanFile(const QString& path);
    QString planFile() const { return planFile_; }
    void run();
    void stop();

signals:
    void runningChanged(bool running);
    // The dry run or the run has ended.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Mode { DryRun, Run };
    void startProgram(Mode mode);
    void readLine(const QByteArray& raw);
    void handleEvent(const QJsonObject& event);
    void ask(const QJsonObject& event, bool operatorStep);
    void answer(const QByteArray& line);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void endProgram(const QString& failure);
    void setVerdict(int index, const QString& verdict);
    void appendOutput(const QString& text, bool warning = false);
    void updateButtons();

    const QString program_;
    std::function<bool()> busy_;

    QLineEdit* planPath_ = nullptr;
    QLineEdit* resultsFolder_ = nullptr;
    QPushButton* browseResults_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* openReport_ = nullptr;
    QTableWidget* steps_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    MeasurementTable* measurements_ = nullptr;

    ChildProcess* proc_ = nullptr;
    Mode mode_ = Mode::DryRun;
    QString planFile_;
    QString planName_;        // from the dry run: names the run's folder
    QString runFolder_;       // the run's --out
    bool planReady_ = false;  // the last dry run listed the steps
    bool stopRequested_ = false;
    bool ended_ = false;      // the run's "end" event came
    int stepsEnded_ = 0;
    QString resultsDir_;
    QString errors_;          // the program's error output of this run
    QUrl reportUrl_;
    QPointer<QDialog> question_;
};

// The parent's one Test Plan dialog (made on first use), shown and raised.
TestPlanDialog* showTestPlanDialog(QWidget* parent, const QString& planProgram,
                                   std::function<bool()> busy);
