#include "window/engine_run.h"

#include "window/child_process.h"
#include "window/preset_popup.h"
#include "window/run_host.h"
#include "window/shell_pane.h"

#include "partner_messages.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace engine_run {

int resultMarkerCount(const QString& line)
{
    int count = 0;
    for (const QString& marker : TESTS_POPUPING_RESULTS_VALUES)
        if (line.contains(marker))
            ++count;
    return count;
}

namespace {

// The engine's prompt marks in lower case, by what they ask of the window.
struct LowerMarks {
    QStringList enterValue;
    QStringList updatePreset;

    LowerMarks()
    {
        using tarvex::partner::ConsoleAnswer;
        for (const auto& mark : tarvex::partner::consolePromptMarks()) {
            const QString lower = QString::fromUtf8(mark.text.data(), qsizetype(mark.text.size())).toLower();
            (mark.answer == ConsoleAnswer::LineEnd ? enterValue : updatePreset).append(lower);
        }
    }
};

}  // namespace

QList<Prompt> promptsIn(const QString& line)
{
    static const LowerMarks marks;
    const QString lower = line.toLower();
    QList<Prompt> prompts;
    for (const QString& entry : marks.enterValue)
        if (lower.contains(entry))
            prompts.append(Prompt::EnterValue);
    for (const QString& entry : marks.updatePreset)
        if (lower.contains(entry))
            prompts.append(Prompt::UpdatePreset);
    return prompts;
}

}  // namespace engine_run

using namespace engine_run;

namespace {

const QByteArray kRunningBanner = "#############RUNNING COMMAND#############\n";
const QByteArray kFinishedBanner = "#############FINISHED COMMAND#############\n";

// Error output is read as it arrives so the engine never blocks on a full
// pipe, but only what can still be shown is kept: at most four bytes a
// character, plus room for a character cut at the edge.
constexpr qsizetype kStderrKeepBytes = 4 * qsizetype(STDERR_READ_AMOUNT) + 4;

constexpr qint64 kSliceMs = 20;

// A line as the shell pane shows it: invalid UTF-8 becomes replacement
// characters, and a CR before the line end (Windows) is dropped.
QString decodeLine(const QByteArray& raw)
{
    QString line = QString::fromUtf8(raw);
    if (line.endsWith(QLatin1String("\r\n")))
        line.remove(line.size() - 2, 1);
    return line;
}

// The first count characters of text; a character outside the BMP counts
// once and is never cut in half.
QString firstCharacters(const QString& text, int count)
{
    qsizetype units = 0;
    for (int n = 0; n < count && units < text.size(); ++n) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                          text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

}  // namespace

EngineRun::EngineRun(RunHost& host, QObject* parent)
    : QObject(parent), host_(host)
{
    consoleWriter_ = [](const QByteArray& text) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    };
}

EngineRun::~EngineRun()
{
    if (waitingOn_) {
        waitingOn_->disconnect(this);
        delete waitingOn_.data();
    }
    delete proc_;  // kills an engine still running
}

void EngineRun::setConsoleWriter(std::function<void(const QByteArray&)> writer)
{
    consoleWriter_ = std::move(writer);
}

void EngineRun::console(const QByteArray& text)
{
    if (consoleWriter_)
        consoleWriter_(text);
}

bool EngineRun::running() const { return running_; }
bool EngineRun::runFlag() const { return runFlag_; }
void EngineRun::clearRunFlag() { runFlag_ = false; }

void EngineRun::writeToEngine(const QByteArray& bytes)
{
    if (proc_)
        proc_->write(bytes);
}

void EngineRun::start(bool usedForInit)
{
    if (running_)
        return;
    console(kRunningBanner);

    // Everything the run depends on is taken now: the form may change while
    // the Change Preset pop-up is open.
    const EngineCommand command = host_.engineCommand(usedForInit);
    runName_ = host_.runName(usedForInit);
    collectsResults_ = host_.collectsResults();

    running_ = true;
    stopped_ = false;
    stopOutcome_.clear();
    engineEnded_ = false;
    endQueued_ = false;
    finishPending_ = false;
    steps_.clear();
    lines_.clear();
    stderr_.clear();
    startError_.clear();
    summary_.clear();

    if (QTextEdit* pane = host_.shellPane())
        pane->clear();
    shell_pane::append(host_.shellPane(),
                       QStringLiteral("Started %1 at %2\n\n").arg(runName_, shell_pane::now()),
                       shell_pane::Style::Time);

    if (proc_) {
        proc_->disconnect(this);
        proc_->deleteLater();
    }
    proc_ = new ChildProcess(ChildProcess::Stop::AskThenKill, stopGraceMs_, this);
    // One drain per read, so that a burst is handed out in time slices.
    connect(proc_, &ChildProcess::linesRead, this, [this](const QList<QByteArray>& lines) {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        drain();
    });
    connect(proc_, &ChildProcess::errorRead, this, [this](const QByteArray& bytes) {
        stderr_ += bytes.left(std::max<qsizetype>(0, kStderrKeepBytes - stderr_.size()));
    });
    connect(proc_, &ChildProcess::finished, this, &EngineRun::onFinished);
    connect(proc_, &ChildProcess::failedToStart, this, &EngineRun::onFailedToStart);

    host_.runStateChanged(true);
    runFlag_ = true;
    if (command.program.isEmpty()) {
        startError_ = QStringLiteral("No engine command to run.\n");
        engineEnded_ = true;
        drain();
        return;
    }
    proc_->start(command.program, command.arguments, ChildProcess::Input::Written);
}

void EngineRun::stop()
{
    if (!running_ || stopped_)
        return;
    // Output still queued is shown, but its prompts are no longer answered.
    stopped_ = true;
    sinceStop_.start();
    if (proc_ && proc_->running() && !engineEnded_) {
        shell_pane::append(host_.shellPane(),
                           QStringLiteral("\nStop: asking the engine to end; it resets the fixture first "
                                          "(killed if still running after %1 s).\n")
                               .arg(stopGraceMs_ / 1000.0),
                           shell_pane::Style::Warning);
        shell_pane::scrollToEnd(host_.shellPane());
        proc_->stop();
    }
    // A pop-up left open would keep the end of the run waiting.
    if (auto* popup = qobject_cast<PresetPopup*>(waitingOn_.data()))
        popup->close();
}

// The engine's last output has come through linesRead and errorRead.
void EngineRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (stopped_) {
        // The engine answers SIGTERM with its error exit and a status; a
        // crash exit after Stop is the kill (or a program that took the
        // signal's default).
        const double seconds = double(sinceStop_.elapsed()) / 1000.0;
        if (status == QProcess::NormalExit)
            stopOutcome_ = QStringLiteral("The engine ended as asked after %1 s (status %2).\n")
                               .arg(seconds, 0, 'f', 1)
                               .arg(exitCode);
        else if (sinceStop_.elapsed() * 20 >= qint64(stopGraceMs_) * 19)  // the kill timer may be 5 % early
            stopOutcome_ = QStringLiteral("The engine did not end within %1 s and was killed; the fixture "
                                          "was not reset.\n")
                               .arg(stopGraceMs_ / 1000.0);
        else
            stopOutcome_ = QStringLiteral("The engine was ended by the stop signal after %1 s.\n")
                               .arg(seconds, 0, 'f', 1);
    }
    engineEnded_ = true;
    drain();
}

void EngineRun::onFailedToStart()
{
    if (engineEnded_)
        return;
    startError_ = QStringLiteral("Could not start the engine %1: %2\n")
                      .arg(proc_->program(), proc_->errorString());
    engineEnded_ = true;
    drain();
}

// Handles output strictly in order: a line's steps all run before the next
// line is looked at, and while a box or the pop-up waits nothing moves.
// Output arriving meanwhile only lands in lines_.
void EngineRun::drain()
{
    if (draining_)
        return;
    draining_ = true;
    QElapsedTimer slice;
    slice.start();
    while (!waitingOn_) {
        // A burst of output must not freeze the window: hand back to the
        // event loop now and then so it redraws, and carry on right after.
        if (slice.hasExpired(kSliceMs)) {
            QTimer::singleShot(0, this, &EngineRun::drain);
            break;
        }
        if (!steps_.empty()) {
            auto step = std::move(steps_.front());
            steps_.pop_front();
            step();
            continue;
        }
        if (!lines_.empty()) {
            const QByteArray raw = std::move(lines_.front());
            lines_.pop_front();
            beginLine(raw);
            continue;
        }
        if (!engineEnded_ || endQueued_)
            break;
        queueEnd();
    }
    draining_ = false;
    if (finishPending_) {
        finishPending_ = false;
        emit finished();
    }
}

void EngineRun::beginLine(const QByteArray& raw)
{
    const QString line = decodeLine(raw);
    QTextEdit* pane = host_.shellPane();
    shell_pane::append(pane, line,
                       line.contains(QLatin1String("Warning")) ? shell_pane::Style::Warning
                                                               : shell_pane::Style::Plain);
    // After Stop nobody reads the answers any more.
    if (!stopped_) {
        for (const Prompt prompt : promptsIn(line)) {
            if (prompt == Prompt::EnterValue)
                steps_.push_back([this, line] { messageOkButtonEvent(line); });
            else
                steps_.push_back([this] { changePresetForTxcmEvent(); });
        }
    }
    if (collectsResults_) {
        QString entry = line;
        if (!entry.endsWith(QLatin1Char('\n')))
            entry += QLatin1Char('\n');
        for (int i = resultMarkerCount(line); i > 0; --i)
            summary_ += entry;
    }
    shell_pane::scrollToEnd(pane);
}

void EngineRun::waitFor(QDialog* dialog, std::function<void()> onClosed)
{
    waitingOn_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, onClosed = std::move(onClosed)] {
        dialog->deleteLater();
        if (waitingOn_ != dialog)
            return;
        if (onClosed)
            onClosed();
        resume();
    });
}

void EngineRun::resume()
{
    waitingOn_.clear();
    drain();
}

void EngineRun::messageOkButtonEvent(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), message, QMessageBox::Ok,
                                host_.hostWindow());
    box->setObjectName(QStringLiteral("engineRunMessage"));
    // The answer goes out however the box is closed; the engine waits for it.
    waitFor(box, [this] { writeToEngine("\n"); });
    box->open();
}

void EngineRun::changePresetForTxcmEvent()
{
    auto* popup = new PresetPopup(host_, host_.presetPopupOffersChoice(), host_.hostWindow());
    connect(popup, &PresetPopup::okPressed, this, &EngineRun::pressOkTxcmEvent);
    connect(popup, &PresetPopup::exitPressed, this, &EngineRun::pressExitTxcmEvent);
    waitFor(popup, [this] { emit presetPopupOpen(false); });
    popup->show();
    emit presetPopupOpen(true);
}

void EngineRun::pressOkTxcmEvent()
{
    const QString preset = QString::number(host_.presetValue());
    writeToEngine(preset.toLatin1() + '\n');
    console("Preset changed to:" + preset.toLatin1() + '\n');
    host_.applyPresetRule();
    if (waitingOn_)
        waitingOn_->close();
}

void EngineRun::pressExitTxcmEvent()
{
    writeToEngine("Exit\n");
    if (waitingOn_)
        waitingOn_->close();
}

void EngineRun::showMessage(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), message, QMessageBox::Ok,
                                host_.hostWindow());
    box->setObjectName(QStringLiteral("engineRunSummary"));
    waitFor(box);
    box->open();
}

void EngineRun::showError(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("ERROR"), message,
                                QMessageBox::Ok, host_.hostWindow());
    box->setObjectName(QStringLiteral("engineRunError"));
    waitFor(box);
    box->open();
}

void EngineRun::queueEnd()
{
    endQueued_ = true;
    steps_.push_back([this] { endCommand(); });
}

// _end_command: the engine has ended and all of its output was handled.
void EngineRun::endCommand()
{
    if (proc_)
        proc_->closeInput();
    const QString errorText = firstCharacters(QString::fromUtf8(stderr_), STDERR_READ_AMOUNT) + startError_;

    QTextEdit* pane = host_.shellPane();
    shell_pane::append(pane, errorText, shell_pane::Style::Warning);
    if (stopped_)
        shell_pane::append(pane, QStringLiteral("Engine stopped.") + (stopOutcome_.isEmpty() ? QStringLiteral("\n") : QLatin1Char(' ') + stopOutcome_), shell_pane::Style::Warning);
    shell_pane::append(pane, QStringLiteral("\nFinished %1 at %2").arg(runName_, shell_pane::now()),
                       shell_pane::Style::Time);
    shell_pane::scrollToEnd(pane);
    runFlag_ = false;

    if (!summary_.isEmpty())
        steps_.push_back([this] { showMessage(summary_); });
    if (!errorText.isEmpty())
        steps_.push_back([this, errorText] { showError(errorText); });
    steps_.push_back([this] {
        console(kFinishedBanner);
        running_ = false;
        host_.runStateChanged(false);
        finishPending_ = true;
    });
}
