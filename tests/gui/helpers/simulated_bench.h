#pragma once
// The real engine's surroundings for a window test: a simulated bench in a
// scratch directory (optionally with a scenario), the environment that
// points the engine and its fixture program at it, and the working
// directory the engine keeps its semaphore files under. Undone on
// destruction.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class SimulatedBench {
public:
    static QString bin(const QString& program) { return QStringLiteral(TARVEX_BIN_DIR "/") + program; }

    // The programs a run against the bench needs; empty when all are built.
    static QString missingProgram()
    {
        for (const char* name : {"TarvexToolCLI", "tarvex-bench", "tarvex-fixture-sim"})
            if (!QFile::exists(bin(QString::fromLatin1(name))))
                return bin(QString::fromLatin1(name));
        return {};
    }

    // Starts the bench; check started() before using it.
    explicit SimulatedBench(const QByteArray& scenarioJson = {})
        : oldCwd_(QDir::currentPath())
    {
        QDir::setCurrent(scratch_.path());
        QStringList arguments{QStringLiteral("--dir"), dir()};
        if (!scenarioJson.isEmpty()) {
            QFile scenario(scratch_.filePath(QStringLiteral("scenario.json")));
            if (scenario.open(QIODevice::WriteOnly))
                scenario.write(scenarioJson);
            arguments << QStringLiteral("--scenario") << scenario.fileName();
        }
        bench_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bench_.start(bin(QStringLiteral("tarvex-bench")), arguments);
        started_ = bench_.waitForStarted();
        for (int i = 0; started_ && i < 1000 && !QFile::exists(dir() + QStringLiteral("/adapters")); ++i)
            QTest::qWait(10);
        started_ = started_ && QFile::exists(dir() + QStringLiteral("/adapters"));
        qputenv("TARVEX_ADAPTER", "sim:" + dir().toLocal8Bit());
        qputenv("Halden_GUI_path", bin(QStringLiteral("tarvex-fixture-sim")).toLocal8Bit());
    }

    ~SimulatedBench()
    {
        bench_.terminate();
        if (!bench_.waitForFinished(5000))
            bench_.kill();
        qunsetenv("TARVEX_ADAPTER");
        qunsetenv("Halden_GUI_path");
        QDir::setCurrent(oldCwd_);
    }

    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    bool started() const { return started_; }
    QString dir() const { return scratch_.filePath(QStringLiteral("bench")); }

    // The bench's event log so far, one object a line.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        QFile log(dir() + QStringLiteral("/events.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

private:
    QTemporaryDir scratch_;
    QString oldCwd_;
    QProcess bench_;
    bool started_ = false;
};
