#include "window/child_process.h"

#include <QTimer>

#include <utility>

#include "window/results_record.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "stop_request.h"
#endif

namespace {

// How long a killed program is waited for when its owner goes.
constexpr int kKilledWaitMs = 3000;

// Asks the program to end its run: SIGTERM on POSIX. A console program on
// Windows gets no signal and no close message (it has no window): it waits
// on its stop event instead (stop_request.h). False when it cannot be asked
// (on Windows: it has not set up its event yet, so it has touched nothing).
bool askToEnd(QProcess* process) {
#ifdef Q_OS_WIN
    return tarvex::requestStop(long(process->processId()));
#else
    process->terminate();
    return true;
#endif
}

}  // namespace

ChildProcess::ChildProcess(Stop stop, int graceMs, QObject* parent)
    : QObject(parent), stop_(stop), graceMs_(graceMs), process_(new QProcess(this)) {
    process_->setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    process_->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    connect(process_, &QProcess::readyReadStandardOutput, this, &ChildProcess::readOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &ChildProcess::readErrors);
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        readOutput();
        if (!pending_.isEmpty())
            emit linesRead({std::exchange(pending_, {})});
        readErrors();
        emit finished(exitCode, status);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit failedToStart();
    });
}

ChildProcess::~ChildProcess() {
    process_->disconnect(this);
    if (process_->state() == QProcess::NotRunning)
        return;
    if (stop_ == Stop::AskThenKill) {
        // The program still gets its chance to clean up.
        if (!askToEnd(process_) || !process_->waitForFinished(graceMs_))
            process_->kill();
    } else {
        process_->kill();
    }
    process_->waitForFinished(kKilledWaitMs);
}

void ChildProcess::start(const QString& program, const QStringList& arguments, Input input) {
    process_->setProcessEnvironment(results_record::environmentFor(QProcessEnvironment::systemEnvironment()));
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->start(input == Input::Written ? QIODevice::ReadWrite : QIODevice::ReadOnly);
}

bool ChildProcess::running() const { return process_->state() != QProcess::NotRunning; }

void ChildProcess::write(const QByteArray& bytes) {
    if (process_->state() == QProcess::Running && process_->isWritable())
        process_->write(bytes);
}

void ChildProcess::closeInput() { process_->closeWriteChannel(); }

void ChildProcess::stop() {
    if (!running())
        return;
    if (stop_ == Stop::Kill) {
        process_->kill();
        return;
    }
    if (!askToEnd(process_)) {
        process_->kill();
        return;
    }
    if (!killTimer_) {
        killTimer_ = new QTimer(this);
        killTimer_->setSingleShot(true);
        connect(killTimer_, &QTimer::timeout, this, [this] {
            if (running())
                process_->kill();
        });
    }
    killTimer_->start(graceMs_);
}

void ChildProcess::readOutput() {
    pending_ += process_->readAllStandardOutput();
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end; (end = pending_.indexOf('\n', start)) >= 0; start = end + 1)
        lines << pending_.mid(start, end + 1 - start);
    pending_.remove(0, start);
    if (!lines.isEmpty())
        emit linesRead(lines);
}

void ChildProcess::readErrors() {
    const QByteArray bytes = process_->readAllStandardError();
    if (!bytes.isEmpty())
        emit errorRead(bytes);
}
