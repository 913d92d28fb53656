#pragma once
// A program the window starts (the engine, tarvex-margin): started from an
// argument vector without a shell, with the results record's environment
// (results_record.h), without a console window on Windows, its output and
// error output read on separate channels. Output comes in complete lines, as
// many as each read brought; a last line without a line end comes just
// before finished().
//
// One run per object, on the window's thread. How the program is stopped is
// the owner's choice: killed at once, or asked to end (SIGTERM; on Windows
// its stop event, engine/common/stop_request.h) and killed when it has not
// ended after a grace time. The stop rules are those of the process helper
// the other programs use (engine/process/subprocess.h): the program leads
// its own process group (POSIX; on Linux it is sent SIGTERM when the window
// dies) or runs in a job (Windows), and a kill, or its end, takes everything
// it started with it.
// Destroying the object while the program runs stops it the same way and
// waits for it, without signals to the owner.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

class ChildProcess : public QObject {
    Q_OBJECT
public:
    enum class Stop { Kill, AskThenKill };
    // Unwritten: started read-only; nothing is ever written to the program.
    enum class Input { Written, Unwritten };

    // graceMs: how long an asked program has before it is killed.
    explicit ChildProcess(Stop stop, int graceMs = 0, QObject* parent = nullptr);
    ~ChildProcess() override;

    // Input::Written keeps the program's standard input for write().
    void start(const QString& program, const QStringList& arguments, Input input);
    bool running() const;
    QString program() const { return process_->program(); }
    QString errorString() const { return process_->errorString(); }

    // Nothing unless the program runs with its input open.
    void write(const QByteArray& bytes);
    void closeInput();
    // Stops the program as the constructor says; nothing once it has ended.
    void stop();

signals:
    // The complete lines of one read, each with its line end ("\n", or
    // "\r\n" as written); never empty.
    void linesRead(const QList<QByteArray>& lines);
    // Error output as it arrives, never empty.
    void errorRead(const QByteArray& bytes);
    void finished(int exitCode, QProcess::ExitStatus status);
    // The program could not be started (errorString() says why); finished()
    // does not follow.
    void failedToStart();

private:
    void readOutput();
    void readErrors();
    void holdGroup();
    void killGroup();
    void releaseGroup();

    const Stop stop_;
    const int graceMs_;
    QProcess* process_;
    QTimer* killTimer_ = nullptr;
    QByteArray pending_;  // output after the last line end
#ifdef Q_OS_WIN
    void* job_ = nullptr;
#else
    qint64 group_ = 0;  // the running program's process group
#endif
};
