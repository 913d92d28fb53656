// Runs from the real main window: its buttons, the form's lock during a run,
// the Change Preset answer reaching the command line, against the scripted
// stand-in; and, against the real engine and the simulated bench, a Receiver
// BER test, a Transmitter Equalization whose new preset reaches the DUT and a
// margining operation's summary.
#include "window/engine_run.h"
#include "window/gui.h"

#include "helpers/operator.h"
#include "helpers/simulated_bench.h"
#include "helpers/standin_scratch.h"
#include "helpers/window_setup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

}  // namespace

class TestRunWindow : public QObject {
    Q_OBJECT

private slots:
    void runCommandAnswersThePresetPopup();
    void initControllerAndStop();
    void receiverBerAgainstTheSimulatedBench();
    void transmitterEqualizationPresetReachesTheDut();
    void hardwareMarginingResultsInTheSummary();
    void stopDuringTheBerWaitResetsTheFixture();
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

// Result lines of a summary box: each a result line of the engine's output.
static void expectSummaryOfResultLines(const QString& box, const QString& shell, const QRegularExpression& result)
{
    QVERIFY2(box.startsWith(QLatin1String("box:|")), qPrintable(box));
    const QStringList lines = box.mid(5).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines)
        QVERIFY2(result.match(line).hasMatch() && shell.contains(line + QLatin1Char('\n')), qPrintable(line));
}

static void expectNoErrorBox(const QStringList& seen)
{
    for (const QString& box : seen)
        QVERIFY2(!box.startsWith(QLatin1String("box:ERROR|")), qPrintable(box));
}

// The window in normal mode, shown, running the real engine.
static std::unique_ptr<GUI> windowOnTheRealEngine()
{
    return shownWindow(SimulatedBench::bin(QStringLiteral("TarvexToolCLI")));
}

// Runs the form's command to its end with an operator answering the pop-ups;
// returns the boxes and pop-ups seen, empty if the run did not end in time.
static QStringList runToTheEnd(GUI& gui, const QStringList& popupActions)
{
    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
    Operator op(gui.shellPane(), popupActions);
    gui.button(GUI::Button::RunCommand)->click();
    return finished.wait(60000) ? op.seen : QStringList{};
}

void TestRunWindow::receiverBerAgainstTheSimulatedBench()
{
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    SimulatedBench bench;
    QVERIFY(bench.started());

    const auto window = windowOnTheRealEngine();
    GUI& gui = *window;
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

    const QStringList seen = runToTheEnd(gui, {});
    const QString shell = gui.shellPane()->toPlainText();
    QVERIFY2(shell.contains(QLatin1String("Test RXBER finished")), qPrintable(shell));
    QVERIFY2(!seen.isEmpty() && seen.first().startsWith(QLatin1String("box:|Set BERT preset to ")),
             qPrintable(seen.join(QLatin1Char(','))));
    // The summary box, last: exactly the result lines, in their order.
    QVERIFY2(seen.last().startsWith(QLatin1String("box:|DWCTR:")), qPrintable(seen.last()));
    expectSummaryOfResultLines(seen.last(), shell,
                               QRegularExpression(QStringLiteral(R"(^(Ret\d+_)?(DWCTR|ERRCTR|BER):\S+$)")));
    QVERIFY(seen.last().count(QLatin1Char('\n')) >= 2);
    expectNoErrorBox(seen);
}

// Transmitter Equalization as the window starts it: a receptacle (the bench
// has one retimer) with modification on, so the engine asks for new presets;
// the preset picked in the pop-up must reach the DUT's transmitter.
void TestRunWindow::transmitterEqualizationPresetReachesTheDut()
{
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    SimulatedBench bench;
    QVERIFY(bench.started());

    const auto window = windowOnTheRealEngine();
    GUI& gui = *window;
    pick(gui, GUI::Field::Test, QStringLiteral("Transmitter Equalization"));
    const QString command = gui.commandText();
    for (const char* part : {"-Tt TX ", "-M ", "-Pr 0", "-D Receptacle"})
        QVERIFY2(command.contains(QLatin1String(part)), qPrintable(command));

    const QStringList seen = runToTheEnd(gui, {"ok:7", "exit"});
    const QString shell = gui.shellPane()->toPlainText();
    QCOMPARE(seen, (QStringList{"popup:Set preset value or exit:choice", "popup:Set preset value or exit:choice"}));
    QVERIFY2(shell.contains(QLatin1String("\n7\n")), qPrintable(shell));
    QVERIFY2(gui.commandText().contains(QLatin1String("-Pr 7")), qPrintable(gui.commandText()));

    // After the pop-up's answer the tester requests preset 7 (register 13,
    // new-request bit with the preset of a lane) and a device applies it.
    bool requested = false;
    bool applied = false;
    for (const QJsonObject& e : bench.events()) {
        const quint64 value = e.value(QStringLiteral("value")).toString().toULongLong(nullptr, 0);
        for (int lane = 0; lane < 2; ++lane) {
            const quint64 laneBits = value >> (8 * lane);
            if (e.value(QStringLiteral("ev")) == QStringLiteral("tester_txffe") && (laneBits & 0x8F) == 0x87)
                requested = true;
            if (requested && e.value(QStringLiteral("ev")) == QStringLiteral("txffe") &&
                ((laneBits >> 16) & 0xF) == 7)
                applied = true;
        }
    }
    QVERIFY(requested);
    QVERIFY(applied);
    expectNoErrorBox(seen);
}

// A margining operation from Operations mode: its result lines are the summary.
void TestRunWindow::hardwareMarginingResultsInTheSummary()
{
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    SimulatedBench bench;
    QVERIFY(bench.started());

    const auto window = windowOnTheRealEngine();
    GUI& gui = *window;
    pick(gui, GUI::Field::ToolUsageMode, QStringLiteral("Operations"));
    pick(gui, GUI::Field::Operation, QStringLiteral("RUN_HW_LANE_MARGINING"));
    QVERIFY2(gui.commandText().contains(QLatin1String("-O RUN_HW_LANE_MARGINING")), qPrintable(gui.commandText()));

    const QStringList seen = runToTheEnd(gui, {});
    const QString shell = gui.shellPane()->toPlainText();
    QVERIFY2(!seen.isEmpty(), qPrintable(shell));
    // The window's defaults: timing, left side, the minimum of both sides.
    expectSummaryOfResultLines(seen.last(), shell,
                               QRegularExpression(QStringLiteral(
                                   R"(^(Ret\d+_)?\S*(MarginTest:|LaneSelect:|BerLevelContour|)"
                                   R"(EnableOptionalVoltageOffsetRange:|TimingOffset:)\S*.*$)")));
    for (const char* line : {"MarginTest:Timing Left\n", "LaneSelect:All Lanes\n",
                             "Lane0_Minimum_between_Right_and_Left_MarginExceedsMaximumTimingOffset:False\n"})
        QVERIFY2(seen.last().contains(QLatin1String(line)), qPrintable(seen.last()));
    expectNoErrorBox(seen);
}

// Stop while the engine waits out a BER count: the engine is asked to end,
// its error exit resets the fixture (the bench sees the reset flags after
// the Stop), it ends well inside the grace time, and the shell says so.
void TestRunWindow::stopDuringTheBerWaitResetsTheFixture()
{
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    SimulatedBench bench;
    QVERIFY(bench.started());

    const auto window = windowOnTheRealEngine();
    GUI& gui = *window;
    pick(gui, GUI::Field::Test, QStringLiteral("Receiver BER"));
    auto* time = qobject_cast<QLineEdit*>(gui.field(GUI::Field::Time).widget());
    time->setFocus();
    time->selectAll();
    QTest::keyClicks(time, QStringLiteral("30"));
    QTest::keyClick(time, Qt::Key_Return);
    QVERIFY2(gui.commandText().contains(QLatin1String("-Wt 30")), qPrintable(gui.commandText()));

    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
    Operator op(gui.shellPane(), {});
    gui.button(GUI::Button::RunCommand)->click();
    QTRY_VERIFY_WITH_TIMEOUT(gui.shellPane()->toPlainText().contains(QLatin1String("Lock done, wait 30 sec")), 60000);
    const auto flagsBefore = [&bench] {
        QStringList flags;
        for (const QJsonObject& e : bench.events())
            if (e.value(QStringLiteral("ev")) == QStringLiteral("fixture"))
                flags << e.value(QStringLiteral("flag")).toString();
        return flags;
    };
    const QStringList before = flagsBefore();

    QElapsedTimer sinceStop;
    sinceStop.start();
    gui.button(GUI::Button::Stop)->click();
    QTRY_VERIFY_WITH_TIMEOUT(gui.shellPane()->toPlainText().contains(QLatin1String("Engine stopped.")), 5000);
    qInfo("Stop during the BER wait: the run ended %lld ms after Stop", static_cast<long long>(sinceStop.elapsed()));
    QVERIFY(finished.wait(10000) || finished.size() == 1);
    const QString shell = gui.shellPane()->toPlainText();
    QVERIFY2(shell.contains(QLatin1String("The engine ended as asked")), qPrintable(shell));
    QVERIFY2(!shell.contains(QLatin1String("Test RXBER finished")), qPrintable(shell));

    const QStringList after = flagsBefore().mid(before.size());
    const QStringList reset{"-disconnect_porta", "-pd_sbu_mux_enable", "-high_speed_config_usb4_only", "-connect_porta"};
    QVERIFY2(after.size() >= reset.size() && after.mid(after.size() - reset.size()) == reset,
             qPrintable(after.join(QLatin1Char(' '))));
    // The engine's own account of the interruption reaches the error box.
    QVERIFY2(!op.seen.isEmpty() && op.seen.last().startsWith(QLatin1String("box:ERROR|")) &&
                 op.seen.last().contains(QLatin1String("SIGTERM")),
             qPrintable(op.seen.join(QLatin1Char(','))));
}

QTEST_MAIN(TestRunWindow)
#include "tst_run_window.moc"
