#include "window/child_process.h"

#include <QTimer>

#include <utility>

#include "window/record_location.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "stop_request.h"
#else
#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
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
#else
    // Its own process group, so that a kill takes what it started; told to
    // end (SIGTERM, as a stop asks) when the window dies without stopping it.
    process_->setChildProcessModifier([] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    });
#endif
    connect(process_, &QProcess::started, this, &ChildProcess::holdGroup);
    connect(process_, &QProcess::readyReadStandardOutput, this, &ChildProcess::readOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &ChildProcess::readErrors);
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Nothing it started outlives it.
        killGroup();
        releaseGroup();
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
    if (process_->state() != QProcess::NotRunning) {
        if (stop_ == Stop::AskThenKill) {
            // The program still gets its chance to clean up.
            if (!askToEnd(process_) || !process_->waitForFinished(graceMs_))
                killGroup();
        } else {
            killGroup();
        }
        process_->waitForFinished(kKilledWaitMs);
    }
    killGroup();
    releaseGroup();
}

// The program leads its own process group (POSIX) or runs in a job that is
// ended when its last handle closes (Windows).
void ChildProcess::holdGroup() {
    const qint64 pid = process_->processId();
#ifdef Q_OS_WIN
    job_ = CreateJobObjectW(nullptr, nullptr);
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job_ || !process ||
        !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info) ||
        !AssignProcessToJobObject(job_, process)) {
        if (job_)
            CloseHandle(job_);
        job_ = nullptr;
    }
    if (process)
        CloseHandle(process);
#else
    group_ = pid;
#endif
}

void ChildProcess::killGroup() {
#ifdef Q_OS_WIN
    if (job_) {
        TerminateJobObject(job_, 1);
        return;
    }
#else
    if (group_ > 0) {
        ::kill(-pid_t(group_), SIGKILL);
        return;
    }
#endif
    if (process_->state() != QProcess::NotRunning)
        process_->kill();
}

void ChildProcess::releaseGroup() {
#ifdef Q_OS_WIN
    if (job_)
        CloseHandle(job_);
    job_ = nullptr;
#else
    group_ = 0;
#endif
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
        killGroup();
        return;
    }
    if (!askToEnd(process_)) {
        killGroup();
        return;
    }
    if (!killTimer_) {
        killTimer_ = new QTimer(this);
        killTimer_->setSingleShot(true);
        connect(killTimer_, &QTimer::timeout, this, [this] {
            if (running())
                killGroup();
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
