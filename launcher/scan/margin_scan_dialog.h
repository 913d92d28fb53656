#pragma once
// The Margin Scan dialog: runs tarvex-margin (next to the engine program)
// for the link the main window's form describes plus the scan settings
// chosen here, shows its progress and output, and plots the results it
// writes as JSON, per target and lane. Stop ends the program with SIGTERM
// (it resets the fixture and writes what it has, marked incomplete); the
// plot then shows the partial results as such.
//
// One scan at a time, on the window's thread. The form is read when a scan
// starts, so the dialog may stay open while the form changes.
#include <QDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/margin_args.h"
#include "scan/margin_results.h"

class ChildProcess;
class MarginPlot;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

class MarginScanDialog : public QDialog {
    Q_OBJECT
public:
    using FormSource = std::function<margin_scan::ScanForm()>;
    // marginProgram: the program's full path. form: the main window's form
    // as it stands. busy: true while the main window runs the engine, which
    // holds the adapter.
    MarginScanDialog(const QString& marginProgram, FormSource form, std::function<bool()> busy,
                     QWidget* parent = nullptr);
    ~MarginScanDialog() override;

    // The program file name next to the engine: "tarvex-margin" (".exe" on Windows).
    static QString programFileName();

    enum class Control { Start, Stop, SavePng, SaveCsv };
    QPushButton* button(Control control) const;
    QComboBox* selector() const { return selector_; }
    QProgressBar* progressBar() const { return progress_; }
    QPlainTextEdit* outputPane() const { return output_; }
    MarginPlot* plot() const { return plot_; }
    QString statusText() const;

    margin_scan::ScanSettings settings() const;
    void setSettings(const margin_scan::ScanSettings& settings);

    bool running() const { return proc_ != nullptr; }
    // The last scan's results, its plot model, and the arguments it ran with.
    const std::optional<margin_scan::Scan>& scan() const { return scan_; }
    const margin_scan::MarginPlotModel& plotModel() const { return model_; }
    const QStringList& lastArguments() const { return lastArguments_; }
    // The JSON the last scan wrote, as read.
    const QByteArray& lastJson() const { return lastJson_; }

    // What Start and Stop do.
    void start();
    void stop();
    // What Save PNG and Save CSV do once a file is chosen; false (with the
    // reason in the status line) when the file cannot be written.
    bool savePng(const QString& path);
    bool saveCsv(const QString& path);

    // Re-reads the form: the summary line and whether Start can be used.
    void refreshForm();

signals:
    void runningChanged(bool running);
    void finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void readLine(const QByteArray& raw);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onFailedToStart();
    void endScan(const QString& failure);
    void appendOutput(const QString& text, bool warning = false);
    void setStatus(const QString& text);
    void fillSelector();
    void updateButtons();

    const QString program_;
    FormSource form_;
    std::function<bool()> busy_;

    QLabel* formSummary_ = nullptr;
    QComboBox* kinds_ = nullptr;
    QComboBox* sides_ = nullptr;
    QSpinBox* dwell_ = nullptr;
    QSpinBox* errorLimit_ = nullptr;
    QCheckBox* optionalRange_ = nullptr;
    QCheckBox* hw_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* savePng_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* selector_ = nullptr;
    MarginPlot* plot_ = nullptr;
    QPlainTextEdit* output_ = nullptr;

    ChildProcess* proc_ = nullptr;  // the running scan
    std::unique_ptr<QTemporaryDir> scratch_;
    QString jsonPath_;
    bool stopRequested_ = false;
    QString formRefusal_;  // why the form cannot be scanned; empty when it can
    QStringList lastArguments_;
    QByteArray lastJson_;
    std::optional<margin_scan::Scan> scan_;
    margin_scan::MarginPlotModel model_;
};
