// How the window starts a program (driven with the scripted engine
// stand-in): output in whole lines with the unfinished last one before the
// end, error output apart, the results record's environment, standard input,
// and the two ways of stopping.
#include "window/child_process.h"
#include "window/record_location.h"

#include <QSignalSpy>
#include <QTest>

#include "helpers/standin_scratch.h"

Q_DECLARE_METATYPE(ChildProcess::Stop)

namespace {

const QString kStandin = QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin");

}  // namespace

class TestChildProcess : public QObject {
    Q_OBJECT

private slots:
    // The first test expects the default results path in the child's environment, so a value
    // inherited from the caller's shell must not be there to compete with it.
    void initTestCase() { qunsetenv("TARVEX_RESULTS"); }

    void lines_channels_and_environment() {
        StandinScratch scratch;
        // The pause splits one line over two writes: "par", then "tial\r" and the line end 50 ms
        // later, which must come out as a single "partial\r\n". The final "last" has no line end
        // at all.
        scratch.script({"outraw par", "sleep 50", "out tial\\r", "err oops", "outenv TARVEX_RESULTS",
                        "outraw last"});
        ChildProcess child(ChildProcess::Stop::Kill);
        QStringList lines;
        QByteArray errors;
        connect(&child, &ChildProcess::linesRead, this, [&](const QList<QByteArray>& read) {
            for (const QByteArray& line : read)
                lines << QString::fromUtf8(line);
        });
        connect(&child, &ChildProcess::errorRead, this, [&](const QByteArray& bytes) { errors += bytes; });
        QSignalSpy finished(&child, &ChildProcess::finished);
        child.start(kStandin, {QStringLiteral("-Dp"), QStringLiteral("two words")}, ChildProcess::Input::Unwritten);
        QVERIFY(finished.wait(10000));
        // Added as soon as the wait returns, so the unterminated "last" must already have been
        // delivered by then.
        lines << QStringLiteral("(finished)");

        QCOMPARE(lines, QStringList({"partial\r\n", "TARVEX_RESULTS=" + results_record::defaultPath() + "\n",
                                     "last", "(finished)"}));
        QCOMPARE(errors, QByteArray("oops\n"));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(scratch.read(QStringLiteral("args.txt")), QByteArray("-Dp\ntwo words\n"));
    }

    void input_reaches_the_program() {
        StandinScratch scratch;
        scratch.script({"out ready", "read", "exit 0"});
        ChildProcess child(ChildProcess::Stop::Kill);
        QSignalSpy ready(&child, &ChildProcess::linesRead);
        QSignalSpy finished(&child, &ChildProcess::finished);
        child.start(kStandin, {}, ChildProcess::Input::Written);
        QVERIFY(ready.wait(10000));
        child.write("answer\n");
        QVERIFY(finished.wait(10000));
        QCOMPARE(scratch.read(QStringLiteral("log.txt")), QByteArray("answer\n"));
    }

    // Kill ends the program at once; AskThenKill lets it end itself, and
    // kills it when it does not within the grace time.
    void stop_data() {
        QTest::addColumn<QString>("onTerm");
        // The enum can be a column of the data table because it is declared as a metatype above.
        QTest::addColumn<ChildProcess::Stop>("how");
        QTest::addColumn<int>("graceMs");
        QTest::addColumn<QProcess::ExitStatus>("status");
        QTest::addColumn<QByteArray>("logged");
        // SIGKILL cannot be caught, so the handler set by "onterm" never runs and the log stays
        // empty.
        QTest::newRow("kill") << "onterm" << ChildProcess::Stop::Kill << 0 << QProcess::CrashExit << QByteArray();
        QTest::newRow("asked, ends") << "onterm" << ChildProcess::Stop::AskThenKill << 60000 << QProcess::NormalExit
                                     << QByteArray("terminated\n");
        // SIGTERM has no effect here, so the end comes from the kill after 300 ms and counts as a
        // crash.
        QTest::newRow("asked, ignores, killed")
            << "ignoreterm" << ChildProcess::Stop::AskThenKill << 300 << QProcess::CrashExit << QByteArray();
    }
    void stop() {
        QFETCH(QString, onTerm);
        QFETCH(ChildProcess::Stop, how);
        QFETCH(int, graceMs);
        QFETCH(QProcess::ExitStatus, status);
        QFETCH(QByteArray, logged);
        StandinScratch scratch;
        // The signal command precedes "ready", so the SIGTERM behaviour is in place before the
        // test calls stop().
        scratch.script({onTerm, "out ready", "hang"});
        ChildProcess child(how, graceMs);
        QSignalSpy ready(&child, &ChildProcess::linesRead);
        QSignalSpy finished(&child, &ChildProcess::finished);
        child.start(kStandin, {}, ChildProcess::Input::Unwritten);
        QVERIFY(ready.wait(10000));
        child.stop();
        // Longer than the longest grace time of 60 s, so a program that missed its SIGTERM would
        // show up as a wrong exit status, not as a timeout.
        QVERIFY(finished.wait(70000));
        QCOMPARE(finished.at(0).at(1).value<QProcess::ExitStatus>(), status);
        QCOMPARE(scratch.read(QStringLiteral("log.txt")), logged);
    }

    // The owner goes first: the program is stopped and waited for, and the
    // owner hears nothing more.
    void destroyed_while_running() {
        StandinScratch scratch;
        scratch.script({"onterm", "out ready", "hang"});
        auto child = std::make_unique<ChildProcess>(ChildProcess::Stop::AskThenKill, 60000);
        QSignalSpy ready(child.get(), &ChildProcess::linesRead);
        int heard = 0;
        child->start(kStandin, {}, ChildProcess::Input::Unwritten);
        QVERIFY(ready.wait(10000));
        // Connected only after "ready" has arrived, so that line is not counted.
        connect(child.get(), &ChildProcess::linesRead, this, [&heard] { ++heard; });
        connect(child.get(), &ChildProcess::finished, this, [&heard] { ++heard; });
        child.reset();
        // Read with no wait in between: the entry is there only if the destructor stayed until the
        // program had ended.
        QCOMPARE(scratch.read(QStringLiteral("log.txt")), QByteArray("terminated\n"));
        QCOMPARE(heard, 0);
    }

    void failed_start() {
        ChildProcess child(ChildProcess::Stop::Kill);
        QSignalSpy failed(&child, &ChildProcess::failedToStart);
        QSignalSpy finished(&child, &ChildProcess::finished);
        child.start(QStringLiteral("/nonexistent/tarvex-margin"), {}, ChildProcess::Input::Unwritten);
        // The signal may already have come during start(), and wait() would then time out waiting
        // for another, so the count is checked first.
        QVERIFY(failed.count() == 1 || failed.wait(10000));
        QVERIFY(!child.errorString().isEmpty());
        QCOMPARE(child.program(), QStringLiteral("/nonexistent/tarvex-margin"));
        QVERIFY(!child.running());
        QCOMPARE(finished.count(), 0);
    }
};

QTEST_MAIN(TestChildProcess)
#include "tst_child_process.moc"
