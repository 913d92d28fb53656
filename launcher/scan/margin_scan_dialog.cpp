/*
 * Runs one scan at a time as a child process and shows its progress, output and results. start()
 * builds the arguments, gives the program a JSON path in a temporary folder and connects its
 * signals; readLine() then feeds the progress bar or the output pane. A normal end, a crash and a
 * failed start all lead to endScan(), which reads the JSON, rebuilds the plot model and drops the
 * folder. Which controls are enabled depends on the running state, the form's refusal and scan_,
 * so updateButtons() has to follow a change of any of them.
 */
#include "scan/margin_scan_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>

#include "scan/margin_plot.h"
#include "window/child_process.h"
#include "window/user_folder.h"

using namespace margin_scan;

namespace {

// After Stop the program resets the fixture before it ends; one that does
// not end by then is killed.
constexpr int kStopGraceMs = 20000;

// What the output pane keeps of a long scan.
constexpr int kOutputBlocks = 5000;

QString formText(const ScanForm& form) {
    QStringList lanes;
    if (form.lane0) lanes << QStringLiteral("0");
    if (form.lane1) lanes << QStringLiteral("1");
    // All five values go into one arg() call, so a "%2" inside an adapter name is not taken for a
    // place to fill.
    return QObject::tr("Adapter %1, port %2, lanes %3, tested lane %4, DUT type %5")
        .arg(form.adapter.empty() ? QObject::tr("(default)") : QString::fromStdString(form.adapter),
             QString::fromStdString(form.port),
             lanes.isEmpty() ? QObject::tr("none") : lanes.join(QLatin1Char('+')),
             QString::fromStdString(form.testedLane), QString::fromStdString(form.dutType));
}

}  // namespace

QString MarginScanDialog::programFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("tarvex-margin.exe");
#else
    return QStringLiteral("tarvex-margin");
#endif
}

MarginScanDialog::MarginScanDialog(const QString& marginProgram, FormSource form,
                                   std::function<bool()> busy, QWidget* parent)
    : QDialog(parent), program_(marginProgram), form_(std::move(form)), busy_(std::move(busy)) {
    setWindowTitle(tr("Margin Scan"));
    auto* root = new QVBoxLayout(this);

    auto* settingsBox = new QGroupBox(tr("Scan"), this);
    auto* settingsLayout = new QFormLayout(settingsBox);
    formSummary_ = new QLabel(settingsBox);
    formSummary_->setWordWrap(true);
    settingsLayout->addRow(tr("From the form:"), formSummary_);
    kinds_ = new QComboBox(settingsBox);
    // The order of the items here and in the sides box must match the enums, since settings()
    // casts the index: "Timing" is index 2, Kinds::Timing.
    kinds_->addItems({tr("Voltage and timing"), tr("Voltage"), tr("Timing")});
    settingsLayout->addRow(tr("Kinds:"), kinds_);
    sides_ = new QComboBox(settingsBox);
    sides_->addItems({tr("Both sides"), tr("Low / left"), tr("High / right")});
    settingsLayout->addRow(tr("Sides:"), sides_);
    dwell_ = new QSpinBox(settingsBox);
    // The range comes before the value: a spin box clamps to its current range, and the initial 0
    // to 99 would cut a larger default.
    dwell_->setRange(dwellRange().min, dwellRange().max);
    dwell_->setValue(dwellRange().initial);
    dwell_->setSuffix(tr(" ms"));
    settingsLayout->addRow(tr("Dwell per step:"), dwell_);
    errorLimit_ = new QSpinBox(settingsBox);
    errorLimit_->setRange(errorLimitRange().min, errorLimitRange().max);
    errorLimit_->setValue(errorLimitRange().initial);
    settingsLayout->addRow(tr("Error limit:"), errorLimit_);
    optionalRange_ = new QCheckBox(tr("Optional voltage offset range"), settingsBox);
    hw_ = new QCheckBox(tr("Hardware margining where the capability allows"), settingsBox);
    settingsLayout->addRow(QString(), optionalRange_);
    settingsLayout->addRow(QString(), hw_);
    root->addWidget(settingsBox);

    auto* runRow = new QHBoxLayout;
    start_ = new QPushButton(tr("Start"), this);
    stop_ = new QPushButton(tr("Stop"), this);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 would make Qt show a busy animation, so an idle bar has a maximum of 1.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v/%m"));
    runRow->addWidget(start_);
    runRow->addWidget(stop_);
    runRow->addWidget(progress_, 1);
    root->addLayout(runRow);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    root->addWidget(status_);

    auto* plotRow = new QHBoxLayout;
    selector_ = new QComboBox(this);
    selector_->setObjectName(QStringLiteral("targetLane"));
    savePng_ = new QPushButton(tr("Save PNG"), this);
    saveCsv_ = new QPushButton(tr("Save CSV"), this);
    plotRow->addWidget(new QLabel(tr("Target and lane:"), this));
    plotRow->addWidget(selector_, 1);
    plotRow->addWidget(savePng_);
    plotRow->addWidget(saveCsv_);
    root->addLayout(plotRow);
    plot_ = new MarginPlot(this);
    // The plot keeps this address; start() and endScan() assign to model_ in place, so it stays
    // valid from scan to scan.
    plot_->setModel(&model_);
    root->addWidget(plot_, 3);

    output_ = new QPlainTextEdit(this);
    output_->setReadOnly(true);
    output_->setMaximumBlockCount(kOutputBlocks);
    output_->setMinimumHeight(90);
    root->addWidget(output_, 1);

    connect(start_, &QPushButton::clicked, this, &MarginScanDialog::start);
    connect(stop_, &QPushButton::clicked, this, &MarginScanDialog::stop);
    connect(selector_, &QComboBox::currentIndexChanged, this, [this](int index) {
        model_.select(index);
        plot_->update();
    });
    connect(savePng_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("Save PNG"), user_folder::defaultSavePath(QStringLiteral("margin-scan.png")),
            tr("PNG images (*.png)"));
        if (!path.isEmpty()) savePng(path);
    });
    connect(saveCsv_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("Save CSV"), user_folder::defaultSavePath(QStringLiteral("margin-scan.csv")),
            tr("CSV files (*.csv)"));
        if (!path.isEmpty()) saveCsv(path);
    });
    // Has to come after all widgets are made, as it writes to the summary, status and buttons. It
    // also calls form_, so the form source must be usable during construction.
    refreshForm();
    updateButtons();
}

MarginScanDialog::~MarginScanDialog() {
    // Closing the launcher mid-scan: the program still gets its chance to
    // reset the fixture.
    delete proc_;
}

QPushButton* MarginScanDialog::button(Control control) const {
    switch (control) {
        case Control::Start:
            return start_;
        case Control::Stop:
            return stop_;
        case Control::SavePng:
            return savePng_;
        case Control::SaveCsv:
            return saveCsv_;
    }
    return nullptr;
}

QString MarginScanDialog::statusText() const { return status_->text(); }

ScanSettings MarginScanDialog::settings() const {
    ScanSettings s;
    s.kinds = static_cast<Kinds>(kinds_->currentIndex());
    s.sides = static_cast<Sides>(sides_->currentIndex());
    s.dwellMs = dwell_->value();
    s.errorLimit = errorLimit_->value();
    s.optionalRange = optionalRange_->isChecked();
    s.hw = hw_->isChecked();
    return s;
}

// The counterpart of settings(); the spin boxes clamp, so a dwell or error limit outside the range
// reads back as the nearest bound.
void MarginScanDialog::setSettings(const ScanSettings& s) {
    kinds_->setCurrentIndex(static_cast<int>(s.kinds));
    sides_->setCurrentIndex(static_cast<int>(s.sides));
    dwell_->setValue(s.dwellMs);
    errorLimit_->setValue(s.errorLimit);
    optionalRange_->setChecked(s.optionalRange);
    hw_->setChecked(s.hw);
}

void MarginScanDialog::refreshForm() {
    // Without a form source the default ScanForm has no tested lane, which marginArguments
    // refuses, so Start stays off.
    const ScanForm form = form_ ? form_() : ScanForm{};
    formSummary_->setText(formText(form));
    // The program's own refusal of this form (a DUT type it does not scan,
    // lanes that are off): Start stays off and the reason shows until the
    // form changes.
    const QString previous = formRefusal_;
    // The "-" only gets past the check for an empty path; the words are dropped and just the
    // refusal is used.
    formRefusal_ = QString::fromStdString(marginArguments(form, settings(), "-").refusal);
    // A status is cleared only if it still shows the earlier refusal, so a message such as "Scan
    // complete." outlives a refresh.
    if (!running() && !formRefusal_.isEmpty())
        setStatus(formRefusal_);
    else if (!running() && !previous.isEmpty() && status_->text() == previous)
        setStatus(QString());
    updateButtons();
}

void MarginScanDialog::showEvent(QShowEvent* event) {
    // The form may have changed while the dialog was hidden.
    refreshForm();
    QDialog::showEvent(event);
}

void MarginScanDialog::closeEvent(QCloseEvent* event) {
    // A running scan keeps the dialog: closing it would hide the only Stop.
    if (running()) {
        setStatus(tr("A scan is running; stop it first."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void MarginScanDialog::updateButtons() {
    start_->setEnabled(!running() && formRefusal_.isEmpty());
    stop_->setEnabled(running());
    // A scan that was read but holds no eyes can still be saved as CSV, while the PNG needs an
    // entry to draw.
    const bool results = !running() && scan_.has_value();
    savePng_->setEnabled(results && !model_.entries().isEmpty());
    saveCsv_->setEnabled(results);
    // start() reads the settings once, so a change during the scan would not reach the program.
    for (QWidget* control :
         std::initializer_list<QWidget*>{kinds_, sides_, dwell_, errorLimit_, optionalRange_, hw_})
        control->setEnabled(!running());
}

void MarginScanDialog::setStatus(const QString& text) { status_->setText(text); }

void MarginScanDialog::appendOutput(const QString& text, bool warning) {
    if (text.isEmpty()) return;
    QString shown = text;
    // Appending starts a new paragraph by itself, so the final newline would show as an empty
    // line.
    if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
    // Escaping comes before the newlines turn into <br>; the other way round the tags would be
    // escaped too.
    if (warning)
        output_->appendHtml(
            QStringLiteral("<span style=\"color:red\">%1</span>")
                .arg(shown.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))));
    else
        output_->appendPlainText(shown);
}

void MarginScanDialog::start() {
    if (running()) return;
    refreshForm();
    if (busy_ && busy_()) {
        setStatus(
            tr("The main window is running the engine, which holds the adapter; start the scan "
               "when it "
               "has ended."));
        return;
    }
    // A new folder for each scan, so a results file found in it at the end cannot come from an
    // earlier scan.
    scratch_ = std::make_unique<QTemporaryDir>();
    if (!scratch_->isValid()) {
        setStatus(tr("No temporary folder for the results: %1").arg(scratch_->errorString()));
        return;
    }
    jsonPath_ = scratch_->filePath(QStringLiteral("margin-scan.json"));
    // The form is asked again, now with the real path, and this answer decides even if
    // refreshForm() has just shown a refusal.
    const Arguments arguments =
        marginArguments(form_ ? form_() : ScanForm{}, settings(), jsonPath_.toStdString());
    if (!arguments.refusal.empty()) {
        setStatus(QString::fromStdString(arguments.refusal));
        return;
    }
    lastArguments_.clear();
    for (const std::string& word : arguments.words) lastArguments_ << QString::fromStdString(word);

    // Old results are dropped only once nothing above has turned the start down; until then they
    // stay on screen and can still be saved.
    scan_.reset();
    lastJson_.clear();
    model_ = MarginPlotModel();
    fillSelector();
    output_->clear();
    stopRequested_ = false;
    progress_->setRange(0, 1);
    progress_->setValue(0);
    setStatus(tr("Scanning..."));

    proc_ = new ChildProcess(ChildProcess::Stop::AskThenKill, kStopGraceMs, this);
    connect(proc_, &ChildProcess::linesRead, this, [this](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines) readLine(line);
    });
    connect(proc_, &ChildProcess::errorRead, this,
            [this](const QByteArray& bytes) { appendOutput(QString::fromUtf8(bytes), true); });
    connect(proc_, &ChildProcess::finished, this, &MarginScanDialog::onFinished);
    connect(proc_, &ChildProcess::failedToStart, this, &MarginScanDialog::onFailedToStart);
    // Signals are connected, buttons set and runningChanged(true) sent before the start. Should it
    // fail at once, endScan() sends runningChanged(false) and clears proc_, so listeners still get
    // true before false, and nothing may use proc_ after this call.
    updateButtons();
    emit runningChanged(true);
    proc_->start(program_, lastArguments_, ChildProcess::Input::Unwritten);
}

void MarginScanDialog::stop() {
    // A second Stop does nothing. The flag also makes onFinished() and endScan() report a stop
    // instead of a crash or failure.
    if (!proc_ || stopRequested_) return;
    stopRequested_ = true;
    setStatus(tr("Stopping: the fixture is being reset..."));
    // Only asks: proc_ stays set until the process has ended and endScan() runs, within the grace
    // time or after the kill.
    proc_->stop();
}

// Progress lines move the bar; the rest is shown.
void MarginScanDialog::readLine(const QByteArray& raw) {
    // A last line without its newline may be cut short: "PROGRESS 3/96" could arrive as "PROGRESS
    // 3/9" and move the bar wrongly, so it is shown as text.
    if (raw.endsWith('\n')) {
        if (const auto progress = parseProgress(raw.trimmed().toStdString())) {
            // The range is set first because the bar ignores a value outside it; the minimum of 1
            // covers a "0/0" line.
            progress_->setRange(0, std::max(progress->planned, 1));
            progress_->setValue(progress->done);
            return;
        }
    }
    appendOutput(QString::fromUtf8(raw));
}

void MarginScanDialog::onFailedToStart() {
    if (!proc_) return;
    // The text is made before endScan(), which lets go of proc_ and its error string.
    const QString failure = tr("Could not start %1: %2").arg(program_, proc_->errorString());
    appendOutput(failure + QLatin1Char('\n'), true);
    endScan(failure);
}

// The program's last output has come through linesRead and errorRead.
void MarginScanDialog::onFinished(int exitCode, QProcess::ExitStatus status) {
    QString failure;
    // After a Stop, a crash exit is put down to the kill that follows the grace time.
    if (status == QProcess::CrashExit)
        failure = stopRequested_ ? tr("tarvex-margin was killed after Stop")
                                 : tr("tarvex-margin crashed");
    else if (exitCode != 0)
        failure = tr("tarvex-margin ended with status %1").arg(exitCode);
    endScan(failure);
}

// The results the program wrote, whole or partial; without a file the
// failure alone is reported.
void MarginScanDialog::endScan(const QString& failure) {
    if (proc_) {
        // This runs in a slot of the process's own signal, so the object is disconnected and
        // deleted later; deleting it here would destroy the sender while it is still emitting.
        proc_->disconnect(this);
        proc_->deleteLater();
        proc_ = nullptr;
    }
    QFile file(jsonPath_);
    QString why;
    // An empty file counts as no results, so it is not reported as unreadable JSON.
    if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
        lastJson_ = file.readAll();
        scan_ = parseScan(lastJson_, &why);
        if (!scan_) why = tr("its results could not be read (%1)").arg(why);
    } else {
        why = tr("it wrote no results");
    }
    // Without a readable scan the model stays the empty one that start() set, and the plot says
    // "No results".
    if (scan_) model_ = MarginPlotModel(*scan_);
    fillSelector();
    scratch_.reset();

    // Both sides must agree: a file marked complete from a program that ended with status 1 is
    // reported as "Partial results (tarvex-margin ended with status 1)."
    if (scan_ && scan_->complete && failure.isEmpty()) {
        progress_->setValue(progress_->maximum());
        setStatus(tr("Scan complete."));
    } else if (scan_) {
        QString reason = stopRequested_ ? tr("the scan was stopped") : failure;
        // The program's own message follows the outcome: a stopped scan with the error "link lost"
        // gives "the scan was stopped: link lost".
        if (!scan_->error.isEmpty())
            reason += (reason.isEmpty() ? QString() : QStringLiteral(": ")) + scan_->error;
        if (reason.isEmpty()) reason = tr("the scan did not finish");
        setStatus(tr("Partial results (%1).").arg(reason));
    } else {
        setStatus((stopRequested_ ? tr("Scan stopped; %1.").arg(why)
                                  : tr("Scan failed: %1; %2.")
                                        .arg(failure.isEmpty() ? tr("no results") : failure, why)));
    }
    updateButtons();
    // Sent last, when proc_, scan_, the status and the buttons are settled, so a slot that reads
    // the results sees the finished state.
    emit runningChanged(false);
    emit finished();
}

void MarginScanDialog::fillSelector() {
    // Clearing and filling change the combo box's index, and each change would call select() on
    // the new model. With the signals blocked, the repaint has to be asked for below.
    const QSignalBlocker block(selector_);
    selector_->clear();
    for (const MarginPlotModel::Entry& e : model_.entries())
        selector_->addItem(e.complete ? e.label() : tr("%1 (partial)").arg(e.label()));
    selector_->setCurrentIndex(model_.current());
    plot_->update();
}

bool MarginScanDialog::savePng(const QString& path) {
    // Grabs the widget as it stands, so the picture has the plot's current size and shows only the
    // selected entry.
    if (!plot_->grab().save(path, "PNG")) {
        setStatus(tr("Could not write %1.").arg(path));
        return false;
    }
    return true;
}

bool MarginScanDialog::saveCsv(const QString& path) {
    if (!scan_) return false;
    QSaveFile file(path);
    const QByteArray csv = scanCsv(*scan_);
    // QSaveFile replaces the target only on commit(), so a failed or short write leaves an
    // existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        setStatus(tr("Could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
