#pragma once
// A scratch directory for one run of the engine stand-in: the script it
// plays, and the files where it records what it received and its arguments.
#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

struct StandinScratch {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    void script(const QStringList& lines)
    {
        QFile file(path(QStringLiteral("script.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        qputenv("TARVEX_STANDIN_SCRIPT", file.fileName().toLocal8Bit());
        qputenv("TARVEX_STANDIN_LOG", path(QStringLiteral("log.txt")).toLocal8Bit());
        qputenv("TARVEX_STANDIN_ARGS", path(QStringLiteral("args.txt")).toLocal8Bit());
    }
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
