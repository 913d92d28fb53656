/*
 * Runs the plan program as a child process and turns the JSON event lines it prints into a step
 * table, measurements, progress, operator questions and a report link. Choosing a file starts a
 * dry run, whose plan event fills the table and sets planReady_; Run works only after that. Both
 * modes pass through startProgram, readLine and handleEvent and finish in endProgram, which lets
 * go of the process and any open question. mode_ tells the shared steps which of the two is under
 * way, and replies travel back to the program through answer.
 */
#include "test_plan/test_plan_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QRegularExpression>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <ctime>

#include "test_plan/measurement_table.h"
#include "user_folders.h"
#include "window/child_process.h"
#include "window/user_folder.h"

namespace {

// After Stop the runner stops the engine, which resets the fixture, and
// writes the report; one that has not ended by then is killed.
constexpr int kStopGraceMs = 20000;
// The output pane drops its oldest lines beyond this many, so a long run cannot grow it without
// end.
constexpr int kOutputBlocks = 5000;

// The order must match the header labels and the column count given to steps_ in the constructor.
enum Column { Name, Command, Verdict };

// For display: arguments with spaces or quotes single-quoted.
QString commandText(const QJsonArray& argv) {
    QStringList words;
    for (const QJsonValue& v : argv) {
        QString word = v.toString();
        // An empty word must be quoted too, or it would vanish from the joined text. A quote
        // inside closes the quoting, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        if (word.isEmpty() || word.contains(QRegularExpression(QStringLiteral("[\\s'\"\\\\$`]"))))
            word = QLatin1Char('\'') + word.replace(QLatin1String("'"), QLatin1String("'\\''")) +
                   QLatin1Char('\'');
        words << word;
    }
    return words.join(QLatin1Char(' '));
}

QColor verdictColour(const QString& verdict) {
    if (verdict == QLatin1String("pass")) return QColor(11, 107, 43);
    if (verdict == QLatin1String("fail") || verdict == QLatin1String("error"))
        return QColor(176, 0, 32);
    // Grey covers whatever is neither passed nor failed, such as a step still marked as running.
    return QColor(90, 90, 90);
}

}  // namespace

QString TestPlanDialog::programFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("tarvex-plan.exe");
#else
    return QStringLiteral("tarvex-plan");
#endif
}

TestPlanDialog::TestPlanDialog(const QString& planProgram, std::function<bool()> busy,
                               QWidget* parent)
    : QDialog(parent), program_(planProgram), busy_(std::move(busy)) {
    setWindowTitle(tr("Test Plan"));
    resize(900, 640);
    auto* root = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    planPath_ = new QLineEdit(this);
    planPath_->setReadOnly(true);
    planPath_->setPlaceholderText(tr("Choose a plan file (.toml)"));
    choose_ = new QPushButton(tr("Choose..."), this);
    fileRow->addWidget(new QLabel(tr("Plan:"), this));
    fileRow->addWidget(planPath_, 1);
    fileRow->addWidget(choose_);
    root->addLayout(fileRow);

    // Runs go to the per-user results folder unless the user chose another;
    // never the install folder, which a normal user may not write.
    auto* resultsRow = new QHBoxLayout;
    // The field shows native separators, so each reader of its text converts it back with
    // fromNativeSeparators before using it as a path.
    resultsFolder_ = new QLineEdit(QDir::toNativeSeparators(user_folder::resultsFolder()), this);
    resultsFolder_->setObjectName(QStringLiteral("resultsFolder"));
    browseResults_ = new QPushButton(tr("Browse..."), this);
    auto* resultsLabel = new QLabel(tr("Results:"), this);
    resultsLabel->setBuddy(resultsFolder_);
    resultsRow->addWidget(resultsLabel);
    resultsRow->addWidget(resultsFolder_, 1);
    resultsRow->addWidget(browseResults_);
    root->addLayout(resultsRow);

    steps_ = new QTableWidget(0, 3, this);
    steps_->setObjectName(QStringLiteral("planSteps"));
    steps_->setHorizontalHeaderLabels({tr("Step"), tr("Command"), tr("Verdict")});
    steps_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    steps_->setSelectionBehavior(QAbstractItemView::SelectRows);
    steps_->horizontalHeader()->setSectionResizeMode(Command, QHeaderView::Stretch);
    steps_->verticalHeader()->setVisible(false);
    root->addWidget(steps_, 3);
    measurements_ = new MeasurementTable(this);
    root->addWidget(measurements_, 2);

    auto* runRow = new QHBoxLayout;
    run_ = new QPushButton(tr("Run"), this);
    stop_ = new QPushButton(tr("Stop"), this);
    openReport_ = new QPushButton(tr("Open report"), this);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 would make the bar show an endless busy animation, so the maximum is at
    // least 1 here and wherever the range is set from the step count.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v/%m"));
    runRow->addWidget(run_);
    runRow->addWidget(stop_);
    runRow->addWidget(progress_, 1);
    runRow->addWidget(openReport_);
    root->addLayout(runRow);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    root->addWidget(status_);

    output_ = new QPlainTextEdit(this);
    output_->setReadOnly(true);
    output_->setMaximumBlockCount(kOutputBlocks);
    output_->setMinimumHeight(120);
    root->addWidget(output_, 2);

    connect(choose_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Choose a test plan"), planFile_,
                                                          tr("Test plans (*.toml);;All files (*)"));
        if (!path.isEmpty()) setPlanFile(path);
    });
    // editingFinished comes on Enter or loss of focus, not when code sets the text; that is why
    // the Browse handler stores its folder itself.
    connect(resultsFolder_, &QLineEdit::editingFinished, this, [this] {
        user_folder::setResultsFolder(QDir::fromNativeSeparators(resultsFolder_->text()));
    });
    connect(browseResults_, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Results folder"), QDir::fromNativeSeparators(resultsFolder_->text()));
        if (folder.isEmpty()) return;
        resultsFolder_->setText(QDir::toNativeSeparators(folder));
        user_folder::setResultsFolder(folder);
    });
    connect(run_, &QPushButton::clicked, this, &TestPlanDialog::run);
    connect(stop_, &QPushButton::clicked, this, &TestPlanDialog::stop);
    connect(openReport_, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(reportUrl_); });
    // Comes last because it touches the buttons and fields made above; with no plan read yet, Run,
    // Stop and Open report start disabled.
    updateButtons();
}

TestPlanDialog::~TestPlanDialog() {
    // Closing the launcher mid-plan: the runner still stops the engine.
    delete question_;
    delete proc_;
}

QPushButton* TestPlanDialog::button(Control control) const {
    switch (control) {
        case Control::Choose: return choose_;
        case Control::Run: return run_;
        case Control::Stop: return stop_;
        case Control::OpenReport: return openReport_;
    }
    return nullptr;
}

QString TestPlanDialog::statusText() const { return status_->text(); }

void TestPlanDialog::closeEvent(QCloseEvent* event) {
    // Only a real run holds the dialog open. During a dry run the close goes through, since that
    // run has no fixture to reset.
    if (running() && mode_ == Mode::Run) {
        status_->setText(tr("A plan is running; stop it first."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Derives each control's state afresh from the dialog's fields, so it has to be called after a
// program starts or ends. Stop stays off in a dry run, which stop() would ignore anyway.
void TestPlanDialog::updateButtons() {
    const bool runningPlan = running();
    choose_->setEnabled(!runningPlan);
    resultsFolder_->setEnabled(!runningPlan);
    browseResults_->setEnabled(!runningPlan);
    run_->setEnabled(!runningPlan && planReady_);
    stop_->setEnabled(runningPlan && mode_ == Mode::Run);
    openReport_->setEnabled(!runningPlan && reportUrl_.isValid());
}

void TestPlanDialog::appendOutput(const QString& text, bool warning) {
    // Trailing line breaks go because the pane starts a new paragraph for each append; text made
    // of line breaks alone adds nothing.
    QString shown = text;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r'))) shown.chop(1);
    if (shown.isEmpty()) return;
    // Escaping comes before the breaks are put in, otherwise the tags themselves would be escaped:
    // "a<b", a line break and "c" become "a&lt;b<br>c".
    if (warning)
        output_->appendHtml(
            QStringLiteral("<span style=\"color:red\">%1</span>")
                .arg(shown.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))));
    else
        output_->appendPlainText(shown);
}

void TestPlanDialog::setPlanFile(const QString& path) {
    if (running()) return;
    planFile_ = path;
    planPath_->setText(QDir::toNativeSeparators(path));
    // The old plan's readiness and rows go before the new file is read, so a refused plan cannot
    // leave the previous steps on show or ready to run.
    planReady_ = false;
    steps_->setRowCount(0);
    startProgram(Mode::DryRun);
}

void TestPlanDialog::run() {
    if (running() || !planReady_) return;
    // busy_ may be an empty function, and calling one would throw, hence the test before the call.
    if (busy_ && busy_()) {
        status_->setText(tr("The main window is running the engine, which holds the adapter; run "
                            "the plan when it has ended."));
        return;
    }
    // The folder is made (or refused, with the system's reason) before
    // anything runs; a relative one is taken in the data folder.
    user_folder::setResultsFolder(QDir::fromNativeSeparators(resultsFolder_->text()));
    // Read back after storing, so the field and the run both use the folder as the settings
    // resolve it, not as it was typed.
    const QString folder = user_folder::resultsFolder();
    resultsFolder_->setText(QDir::toNativeSeparators(folder));
    if (const QString problem = user_folder::resultsFolderProblem(folder); !problem.isEmpty()) {
        status_->setText(problem);
        return;
    }
    const QString name =
        QString::fromStdString(tarvex::runFolderName(planName_.toStdString(), std::time(nullptr)));
    // The first free name is taken: if the name and its "-2" form both exist, the run goes to
    // "-3".
    runFolder_ = QDir(folder).filePath(name);
    // A second run within the same second: tarvex-plan refuses a folder that exists.
    for (int n = 2; QFileInfo::exists(runFolder_); ++n)
        runFolder_ = QDir(folder).filePath(name + QLatin1Char('-') + QString::number(n));
    startProgram(Mode::Run);
}

// Clears what the last program left behind and starts the next one. planReady_ and the step rows
// are kept, because a real run depends on what its dry run found. The caller must have made sure
// that no program is running, since proc_ is overwritten here.
void TestPlanDialog::startProgram(Mode mode) {
    mode_ = mode;
    stopRequested_ = false;
    ended_ = false;
    stepsEnded_ = 0;
    errors_.clear();
    resultsDir_.clear();
    reportUrl_ = QUrl();
    output_->clear();
    measurements_->reset();
    progress_->setRange(0, std::max(steps_->rowCount(), 1));
    progress_->setValue(0);
    // The rows still carry the verdicts of an earlier run of the same plan; they are blanked
    // before new ones arrive.
    for (int row = 0; row < steps_->rowCount(); ++row) setVerdict(row, QString());
    status_->setText(mode == Mode::DryRun ? tr("Reading the plan...") : tr("Running the plan..."));

    // The dry run touches no bench: it is simply killed if the dialog goes.
    proc_ = new ChildProcess(mode == Mode::Run ? ChildProcess::Stop::AskThenKill
                                               : ChildProcess::Stop::Kill,
                             kStopGraceMs, this);
    connect(proc_, &ChildProcess::linesRead, this, [this](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines) readLine(line);
    });
    // Error text is shown at once and also collected, because onFinished quotes it as the reason
    // when a dry run is refused.
    connect(proc_, &ChildProcess::errorRead, this, [this](const QByteArray& bytes) {
        errors_ += QString::fromUtf8(bytes);
        appendOutput(QString::fromUtf8(bytes), true);
    });
    connect(proc_, &ChildProcess::finished, this, &TestPlanDialog::onFinished);
    connect(proc_, &ChildProcess::failedToStart, this, [this] {
        // The message is built first: endProgram clears proc_, and the error text comes from it.
        const QString failure = tr("Could not start %1: %2").arg(program_, proc_->errorString());
        appendOutput(failure, true);
        endProgram(failure);
    });
    updateButtons();
    // Sent before the start, so that a start which fails at once still gives runningChanged(true)
    // before the matching false from endProgram.
    if (mode == Mode::Run) emit runningChanged(true);
    // A real run gets "--out FOLDER PLAN --events", a dry run "PLAN --dry-run --events".
    QStringList arguments;
    if (mode == Mode::Run) arguments << QStringLiteral("--out") << QDir::toNativeSeparators(runFolder_);
    arguments << planFile_;
    if (mode == Mode::DryRun) arguments << QStringLiteral("--dry-run");
    arguments << QStringLiteral("--events");
    // A real run asks for Input::Written because answer() writes the operator's replies to the
    // program.
    proc_->start(program_, arguments,
                 mode == Mode::Run ? ChildProcess::Input::Written : ChildProcess::Input::Unwritten);
}

void TestPlanDialog::stop() {
    // Does nothing in a dry run or on a second call, so the program is asked to stop once per run.
    // The dialog stays in its running state until onFinished arrives.
    if (!proc_ || mode_ != Mode::Run || stopRequested_) return;
    // onFinished reads this to tell a kill that followed Stop from a crash.
    stopRequested_ = true;
    delete question_;
    status_->setText(tr("Stopping: the running step is being stopped and the fixture reset..."));
    proc_->stop();
}

// Event lines drive the dialog; anything else the program prints is shown.
void TestPlanDialog::readLine(const QByteArray& raw) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(raw.trimmed(), &error);
    // Only a JSON object counts as an event; a line such as [1,2] parses but is still shown as
    // plain output.
    if (error.error == QJsonParseError::NoError && document.isObject())
        handleEvent(document.object());
    else
        appendOutput(QString::fromUtf8(raw));
}

void TestPlanDialog::setVerdict(int index, const QString& verdict) {
    // Events without an index arrive here as -1, and an index beyond the table is ignored as well.
    if (index < 0 || index >= steps_->rowCount()) return;
    auto* item = new QTableWidgetItem(verdict);
    item->setForeground(verdictColour(verdict));
    steps_->setItem(index, Verdict, item);
}

void TestPlanDialog::handleEvent(const QJsonObject& event) {
    // The event's kind may stand under "event" or, failing that, under "type".
    QString kind = event.value(QLatin1String("event")).toString();
    if (kind.isEmpty()) kind = event.value(QLatin1String("type")).toString();
    const int index = event.value(QLatin1String("index")).toInt(-1);
    // The plan event rebuilds the table in either mode, but only a dry run makes the plan ready.
    // The folder it names is kept so that endProgram can look for a report there, and the plan's
    // name goes into the next run folder's name.
    if (kind == QLatin1String("plan")) {
        const QJsonArray steps = event.value(QLatin1String("steps")).toArray();
        steps_->setRowCount(static_cast<int>(steps.size()));
        for (int row = 0; row < steps.size(); ++row) {
            const QJsonObject step = steps.at(row).toObject();
            steps_->setItem(row, Name, new QTableWidgetItem(step.value(QLatin1String("name")).toString()));
            const QJsonArray command = step.value(QLatin1String("command")).toArray();
            steps_->setItem(row, Command,
                            new QTableWidgetItem(command.isEmpty() ? tr("(operator step)")
                                                                   : commandText(command)));
            setVerdict(row, QString());
        }
        steps_->resizeColumnToContents(Name);
        resultsDir_ = event.value(QLatin1String("dir")).toString();
        planName_ = event.value(QLatin1String("name")).toString();
        progress_->setRange(0, std::max(static_cast<int>(steps.size()), 1));
        progress_->setValue(0);
        if (mode_ == Mode::DryRun) planReady_ = true;
        return;
    }
    // The index counts from 0 and the text from 1: index 2 of 5 steps reads "Step 3/5".
    if (kind == QLatin1String("step_start")) {
        setVerdict(index, tr("running"));
        if (index >= 0 && index < steps_->rowCount()) steps_->scrollToItem(steps_->item(index, Name));
        status_->setText(tr("Step %1/%2: %3")
                             .arg(index + 1)
                             .arg(steps_->rowCount())
                             .arg(event.value(QLatin1String("name")).toString()));
        return;
    }
    if (kind == QLatin1String("step_end")) {
        setVerdict(index, event.value(QLatin1String("verdict")).toString());
        // Progress counts ended steps, not their index. It is capped because the bar ignores a
        // value above its maximum.
        progress_->setValue(std::min(++stepsEnded_, progress_->maximum()));
        // A missing time reads as -1 and leaves the status line as it was; 42.4 is shown as about
        // 42 s.
        const double remaining = event.value(QLatin1String("remaining_s")).toDouble(-1);
        if (remaining >= 0)
            status_->setText(tr("%1 of %2 steps done, about %3 s left")
                                 .arg(stepsEnded_)
                                 .arg(steps_->rowCount())
                                 .arg(qRound(remaining)));
        return;
    }
    if (kind == QLatin1String("operator") || kind == QLatin1String("prompt")) {
        ask(event, kind == QLatin1String("operator"));
        return;
    }
    if (kind == QLatin1String("output")) {
        appendOutput(QStringLiteral("[%1] %2").arg(event.value(QLatin1String("source")).toString(),
                                                   event.value(QLatin1String("line")).toString()));
        return;
    }
    if (kind == QLatin1String("measurement")) {
        // The event carries only the step's index, so its name is taken from the table. Without a
        // matching row the name is empty and the measurement table shows the index instead.
        const QTableWidgetItem* step = index >= 0 && index < steps_->rowCount() ? steps_->item(index, Name) : nullptr;
        measurements_->add(event, step ? step->text() : QString());
        return;
    }
    if (kind == QLatin1String("end")) {
        // Without this mark onFinished treats a real run as failed, even with exit status 0.
        ended_ = true;
        const QString report = event.value(QLatin1String("report")).toString();
        if (!report.isEmpty()) reportUrl_ = QUrl::fromLocalFile(report);
        // An event that does not say whether it is complete counts as complete. With complete
        // false the line reads, for example, "3 passed, 1 failed, 2 not run (incomplete)."
        status_->setText(tr("%1 passed, %2 failed, %3 not run%4.")
                             .arg(event.value(QLatin1String("passed")).toInt())
                             .arg(event.value(QLatin1String("failed")).toInt())
                             .arg(event.value(QLatin1String("not_run")).toInt())
                             .arg(event.value(QLatin1String("complete")).toBool(true)
                                      ? QString()
                                      : tr(" (incomplete)")));
        return;
    }
    // An event this dialog does not know yet is shown rather than lost.
    appendOutput(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

// One question at a time, not modal to the event loop: output keeps coming
// while the operator reads it.
void TestPlanDialog::ask(const QJsonObject& event, bool operatorStep) {
    // A new question takes the place of one still open, so a reply always belongs to the latest.
    delete question_;
    const QString text = event.value(QLatin1String("text")).toString();
    QDialog* dialog = nullptr;
    if (operatorStep) {
        auto* box = new QMessageBox(QMessageBox::Information, tr("Operator step"), text,
                                    QMessageBox::NoButton, this);
        // The text comes from the event, so it is shown as it stands and not read as markup.
        box->setTextFormat(Qt::PlainText);
        QPushButton* go = box->addButton(tr("Continue"), QMessageBox::AcceptRole);
        box->addButton(tr("Stop the plan"), QMessageBox::RejectRole);
        box->setDefaultButton(go);
        // The result code says little for buttons added by hand, so the clicked button is compared
        // instead. Closing the box without Continue sends "stop", which leaves it to the runner to
        // end the plan.
        connect(box, &QMessageBox::finished, this, [this, box, go] {
            answer(box->clickedButton() == go ? "continue" : "stop");
        });
        dialog = box;
    } else {
        auto* input = new QInputDialog(this);
        input->setWindowTitle(tr("Engine prompt"));
        input->setLabelText(text);
        input->setOkButtonText(tr("Reply"));
        input->setCancelButtonText(tr("Stop the plan"));
        // A prompt expects free text, so no word can be set aside to mean stop; cancelling
        // therefore goes through stop(), which also sets stopRequested_.
        connect(input, &QInputDialog::finished, this, [this, input](int result) {
            if (result == QDialog::Accepted)
                answer(input->textValue().toUtf8());
            else
                stop();
        });
        dialog = input;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Remembered so that stop(), endProgram, the destructor or the next question can remove it
    // while it is open.
    question_ = dialog;
    dialog->open();
}

void TestPlanDialog::answer(const QByteArray& line) {
    // A line break inside the reply would answer a question not yet asked.
    QByteArray one = line;
    // Each character is replaced by its own space, so a reply of "a", CR, LF, "b" goes out as a,
    // two spaces, b and the one line feed that ends it.
    one.replace('\r', ' ').replace('\n', ' ');
    // The question may be answered when the program is already gone; the reply is then dropped.
    if (proc_) proc_->write(one + '\n');
}

// Chooses the failure text, empty for a good end. A crash is tested first because the exit code
// means nothing then. A real run that sent its end event is no failure here whatever its exit
// code, so the event's summary stays in the status line.
void TestPlanDialog::onFinished(int exitCode, QProcess::ExitStatus status) {
    QString failure;
    if (status == QProcess::CrashExit)
        failure = stopRequested_ ? tr("tarvex-plan was killed after Stop") : tr("tarvex-plan crashed");
    else if (mode_ == Mode::DryRun && exitCode != 0)
        failure = tr("The plan was refused: %1").arg(errors_.trimmed().isEmpty()
                                                         ? tr("status %1").arg(exitCode)
                                                         : errors_.trimmed());
    else if (mode_ == Mode::Run && !ended_)
        failure = tr("tarvex-plan ended with status %1 before the plan ended").arg(exitCode);
    endProgram(failure);
}

// The common end for a finished program and one that never started; an empty failure means it
// ended as expected.
void TestPlanDialog::endProgram(const QString& failure) {
    if (proc_) {
        // This runs inside one of the process object's own signals, so the object is deleted
        // later, not here. Disconnecting first keeps anything it still sends from reaching a
        // dialog that has moved on.
        proc_->disconnect(this);
        proc_->deleteLater();
        proc_ = nullptr;
    }
    delete question_;
    const Mode mode = mode_;
    if (mode == Mode::DryRun) {
        // The plan event may have set planReady_ before the program failed, so a failure takes it
        // back.
        if (!failure.isEmpty()) planReady_ = false;
        status_->setText(failure.isEmpty()
                             ? tr("%n step(s); Run runs them.", nullptr, steps_->rowCount())
                             : failure);
    } else {
        // Without an end event the runner still leaves what it finished.
        const QString report = resultsDir_.isEmpty() ? QString()
                                                     : QDir(resultsDir_).filePath(QStringLiteral("report.html"));
        // The report named by the end event comes first; report.html in the plan event's folder is
        // used only when there is none and the file exists.
        if (!reportUrl_.isValid() && !report.isEmpty() && QFileInfo::exists(report))
            reportUrl_ = QUrl::fromLocalFile(report);
        // A failure replaces the status line, while a stop that ended in good order only adds to
        // it: "2 passed, 0 failed, 3 not run (incomplete). Stopped."
        if (!failure.isEmpty()) status_->setText(failure);
        else if (stopRequested_) status_->setText(status_->text() + tr(" Stopped."));
        // A report that was announced but is not on disk is forgotten, so Open report stays
        // disabled.
        if (reportUrl_.isValid() && !QFileInfo::exists(reportUrl_.toLocalFile())) reportUrl_ = QUrl();
    }
    updateButtons();
    // Signals go out last, when proc_ is cleared and the controls are up to date. A dry run sends
    // only finished().
    if (mode == Mode::Run) emit runningChanged(false);
    emit finished();
}

TestPlanDialog* showTestPlanDialog(QWidget* parent, const QString& planProgram,
                                   std::function<bool()> busy) {
    // One dialog per parent: a later call finds the first one and brings it to the front with its
    // plan and output, and that call's planProgram and busy are not used. parent must not be null;
    // it owns the dialog.
    auto* dialog = parent->findChild<TestPlanDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) dialog = new TestPlanDialog(planProgram, std::move(busy), parent);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}
