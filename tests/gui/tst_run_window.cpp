// Runs from the real main window: its buttons, the form's lock during a run,
// the Change Preset answer reaching the command line, against the scripted
// stand-in; and one Receiver BER test against the real engine and the
// simulated bench.
#include "window/engine_run.h"
#include "window/gui.h"

#include "helpers/operator.h"
#include "helpers/standin_scratch.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kBin = QStringLiteral(TARVEX_BIN_DIR);
const QString kStandin = kBin + QStringLiteral("/tarvex-engine-standin");

using Scratch = StandinScratch;

// The engine's arguments as the stand-in records them, one a line.
QByteArray argumentLines(const QStringList& arguments)
{
    QByteArray lines;
    for (const QString& word : arguments)
        lines += word.toUtf8() + '\n';
    return lines;
}

QList<bool> buttonsEnabled(const GUI& gui)
{
    return {gui.button(GUI::Button::RunCommand)->isEnabled(), gui.button(GUI::Button::InitController)->isEnabled(),
            gui.button(GUI::Button::Clear)->isEnabled(), gui.button(GUI::Button::Stop)->isEnabled()};
}

void pick(GUI& gui, GUI::Field field, const QString& value)
{
    auto* combo = qobject_cast<QComboBox*>(gui.field(field).widget());
    QVERIFY(combo);
    const int index = combo->findText(value);
    QVERIFY2(index >= 0, qPrintable(value));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

}  // namespace

class TestRunWindow : public QObject {
    Q_OBJECT

private slots:
    void runCommandAnswersThePresetPopup();
    void initControllerAndStop();
    void receiverBerAgainstTheSimulatedBench();
};

void TestRunWindow::runCommandAnswersThePresetPopup()
{
    Scratch scratch;
    scratch.script({"out Set new TxFFE preset value (in range 0-15) or any other key for exit", "read",
                    "out done"});
    GUI gui(GUI::Mode::Full, kStandin, QString());
    gui._create_gui(QStringLiteral("1.1.2"));
    gui.show();
    const QString before = gui.commandText();
    const QStringList arguments = gui.engineCommand(false).arguments;
    QVERIFY(before.contains(QLatin1String("-Tt TX ")));
    QVERIFY(before.contains(QLatin1String("-Pr 0")));
    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);

    QCOMPARE(buttonsEnabled(gui), (QList<bool>{true, true, true, false}));
    gui.button(GUI::Button::RunCommand)->click();
    QVERIFY(gui.engineRun()->running());
    QCOMPARE(buttonsEnabled(gui), (QList<bool>{false, false, false, true}));

    Operator op(gui.shellPane(), {"ok:7"});
    QVERIFY(finished.wait(10000));
    QCOMPARE(buttonsEnabled(gui), (QList<bool>{true, true, true, false}));
    QCOMPARE(op.seen, QStringList{"popup:Set preset value or exit:choice"});
    QCOMPARE(scratch.read(QStringLiteral("args.txt")), argumentLines(arguments));
    QCOMPARE(QString::fromUtf8(argumentLines(arguments)).split('\n', Qt::SkipEmptyParts).join(' '),
             before.section(' ', 1).simplified());
    QCOMPARE(scratch.read(QStringLiteral("log.txt")), QByteArray("7\n"));
    QVERIFY2(gui.commandText().contains(QLatin1String("-Pr 7")), qPrintable(gui.commandText()));
    QVERIFY(gui.shellPane()->toPlainText().startsWith(QLatin1String("Started test Transmitter Equalization at ")));
}

void TestRunWindow::initControllerAndStop()
{
    Scratch scratch;
    scratch.script({"out controller init", "hang"});
    GUI gui(GUI::Mode::Normal, kStandin, QStringLiteral("-asv"));
    gui._create_gui(QStringLiteral("1.1.2"));
    gui.show();
    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);

    gui.button(GUI::Button::InitController)->click();
    QTRY_VERIFY(gui.shellPane()->toPlainText().contains(QLatin1String("controller init")));
    QCOMPARE(scratch.read(QStringLiteral("args.txt")),
             QByteArray("-asv\n-Dp\n0\n-L0\n-L1\n-L\nAll\n-G3\n-O\nCONTROLLER_INIT\n-U\nDisabled\n"));
    QVERIFY(gui.shellPane()->toPlainText().startsWith(QLatin1String("Started operation CONTROLLER_INIT at ")));

    gui.button(GUI::Button::Stop)->click();
    QVERIFY(finished.wait(10000));
    QVERIFY(!gui.engineRun()->running());
    QCOMPARE(buttonsEnabled(gui), (QList<bool>{true, true, true, false}));
}

void TestRunWindow::receiverBerAgainstTheSimulatedBench()
{
    const QString engine = kBin + QStringLiteral("/TarvexToolCLI");
    const QString bench = kBin + QStringLiteral("/tarvex-bench");
    const QString fixture = kBin + QStringLiteral("/tarvex-fixture-sim");
    for (const QString& program : {engine, bench, fixture})
        if (!QFile::exists(program))
            QSKIP(qPrintable(program + QStringLiteral(" is not built")));

    // The engine keeps its semaphore directory relative to where it runs.
    QTemporaryDir scratch;
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(scratch.path()));
    auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(oldCwd); });

    const QString benchDir = scratch.filePath(QStringLiteral("bench"));
    QProcess benchProcess;
    benchProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    benchProcess.start(bench, {QStringLiteral("--dir"), benchDir});
    QVERIFY(benchProcess.waitForStarted());
    auto stopBench = qScopeGuard([&] {
        benchProcess.terminate();
        if (!benchProcess.waitForFinished(5000))
            benchProcess.kill();
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(benchDir + QStringLiteral("/adapters")), 10000);
    qputenv("TARVEX_ADAPTER", "sim:" + benchDir.toLocal8Bit());
    qputenv("Halden_GUI_path", fixture.toLocal8Bit());

    GUI gui(GUI::Mode::Normal, engine, QString());
    gui._create_gui(QStringLiteral("1.1.2"));
    gui.show();
    pick(gui, GUI::Field::Test, QStringLiteral("Receiver BER"));
    auto* time = qobject_cast<QLineEdit*>(gui.field(GUI::Field::Time).widget());
    QVERIFY(time && time->isVisible());
    time->setFocus();
    time->selectAll();
    QTest::keyClicks(time, QStringLiteral("1"));
    QTest::keyClick(time, Qt::Key_Return);
    QVERIFY2(gui.commandText().contains(QLatin1String("-Tt RXBER")) &&
                 gui.commandText().contains(QLatin1String("-Wt 1")),
             qPrintable(gui.commandText()));

    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
    Operator op(gui.shellPane(), {});
    gui.button(GUI::Button::RunCommand)->click();
    QVERIFY(finished.wait(60000));

    const QString shell = gui.shellPane()->toPlainText();
    QVERIFY2(shell.contains(QLatin1String("Test RXBER finished")), qPrintable(shell));
    QVERIFY2(!op.seen.isEmpty() && op.seen.first().startsWith(QLatin1String("box:|Set BERT preset to ")),
             qPrintable(op.seen.join(QLatin1Char(','))));
    // The summary box, last: exactly the result lines, in their order.
    QRegularExpression result(QStringLiteral(R"(^(Ret\d+_)?(DWCTR|ERRCTR|BER):\S+$)"));
    const QString summary = op.seen.last();
    QVERIFY2(summary.startsWith(QLatin1String("box:|DWCTR:")), qPrintable(summary));
    const QStringList lines = summary.mid(5).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    for (const QString& line : lines)
        QVERIFY2(result.match(line).hasMatch() && shell.contains(line + QLatin1Char('\n')), qPrintable(line));
    for (const QString& box : op.seen)
        QVERIFY2(!box.startsWith(QLatin1String("box:ERROR|")), qPrintable(box));
}

QTEST_MAIN(TestRunWindow)
#include "tst_run_window.moc"
