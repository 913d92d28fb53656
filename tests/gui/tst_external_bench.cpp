// The window and the programs it starts, against a bench that runs outside
// the suite: the Windows build under wine cannot start the Linux bench, so
// scripts/test-windows.sh starts it (TCP offer) and names its folder in
// TARVEX_EXTERNAL_BENCH, with the environment already pointing the engine at
// it (TARVEX_ADAPTER, the stand-in driver's TARVEX_D2XX_BENCH,
// Halden_GUI_path). Skipped without it.
//  - a Receiver BER test from the real window to its summary box, on
//    whatever platform the suite runs (the real `windows` one under wine and
//    Xvfb in CI); TARVEX_SCREENSHOT saves the window with the summary box up;
//  - Stop during the BER wait, asked as the window asks (ChildProcess,
//    AskThenKill with the window's 20 s grace): the engine's error exit, the
//    fixture reset; and Stop of a Margin Scan in the window.
#include "scan/margin_args.h"
#include "scan/margin_scan_dialog.h"
#include "window/child_process.h"
#include "window/engine_run.h"
#include "window/gui.h"

#include "helpers/window_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

const QString kBin = QStringLiteral(TARVEX_BIN_DIR);

QString program(const QString& name)
{
#ifdef Q_OS_WIN
    return kBin + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return kBin + QLatin1Char('/') + name;
#endif
}

QString benchDir()
{
    return qEnvironmentVariable("TARVEX_EXTERNAL_BENCH");
}

// The fixture controller's flags in the bench's event log so far.
QStringList fixtureFlags()
{
    QStringList flags;
    QFile log(benchDir() + QStringLiteral("/events.jsonl"));
    if (!log.open(QIODevice::ReadOnly))
        return flags;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("ev")).toString() == QLatin1String("fixture"))
            flags << event.value(QLatin1String("flag")).toString();
    }
    return flags;
}

const QStringList kReset = {QStringLiteral("-disconnect_porta"), QStringLiteral("-pd_sbu_mux_enable"),
                            QStringLiteral("-high_speed_config_usb4_only"), QStringLiteral("-connect_porta")};

// Accepts the run's message boxes as an operator does, saving the screen
// with the summary box (its text starts with a counter) up first.
class SummaryOperator : public QObject {
public:
    explicit SummaryOperator(QWidget* window, QString screenshot)
        : window_(window), screenshot_(std::move(screenshot))
    {
        connect(&timer_, &QTimer::timeout, this, &SummaryOperator::look);
        timer_.start(20);
    }
    QStringList seen;

private:
    void look()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            if (box->text().startsWith(QLatin1String("DWCTR:")) && !screenshot_.isEmpty() && !shotTaken_) {
                // Once the box has been drawn on the real platform.
                if (!painted_.isValid())
                    painted_.start();
                if (painted_.elapsed() < 700)
                    return;
                shotTaken_ = true;
                // Both drawn by Qt through the platform's style and fonts, the
                // box where it stands over the window (a grab of the screen
                // comes out black under wine).
                QPixmap shot = window_->grab();
                QPoint at = box->geometry().topLeft() - window_->geometry().topLeft();
                if (!shot.rect().contains(QRect(at, box->size())))
                    at = shot.rect().center() - box->rect().center();
                QPainter painter(&shot);
                painter.drawPixmap(at, box->grab());
                painter.end();
                if (!shot.save(screenshot_))
                    qWarning("could not save %s", qPrintable(screenshot_));
            }
            seen << box->text();
            box->accept();
            return;
        }
    }

    QWidget* window_;
    QString screenshot_;
    QElapsedTimer painted_;
    bool shotTaken_ = false;
    QTimer timer_;
};

}  // namespace

class TestExternalBench : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (benchDir().isEmpty())
            QSKIP("TARVEX_EXTERNAL_BENCH is not set: no bench started for this suite");
    }
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The look TarvexTool gives the window (main.cpp).
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    void receiverBerFromTheWindowToTheSummary();
    void stopDuringTheBerWaitResetsTheFixture();
    void stopOfAMarginScan();
};

void TestExternalBench::receiverBerFromTheWindowToTheSummary()
{
    const auto window = shownWindow(program(QStringLiteral("TarvexToolCLI")));
    GUI& gui = *window;
    gui.resize(gui.sizeHint().expandedTo(QSize(1100, 760)));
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
    SummaryOperator op(&gui, qEnvironmentVariable("TARVEX_SCREENSHOT"));
    gui.button(GUI::Button::RunCommand)->click();
    QVERIFY2(finished.wait(90000), qPrintable(gui.shellPane()->toPlainText()));
    const QString shell = gui.shellPane()->toPlainText();
    QVERIFY2(shell.contains(QLatin1String("Test RXBER finished")), qPrintable(shell));
    QVERIFY2(!op.seen.isEmpty() && op.seen.last().startsWith(QLatin1String("DWCTR:")),
             qPrintable(op.seen.join(QLatin1Char(','))));
}

void TestExternalBench::stopDuringTheBerWaitResetsTheFixture()
{
    ChildProcess engine(ChildProcess::Stop::AskThenKill, 20000);
    QByteArray out, err;
    connect(&engine, &ChildProcess::linesRead, this, [&out, &engine](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines) {
            out += line;
            // The operator sets the BERT's preset and presses Enter.
            if (line.startsWith("Set BERT preset to "))
                engine.write("\n");
        }
    });
    connect(&engine, &ChildProcess::errorRead, this, [&err](const QByteArray& bytes) { err += bytes; });
    QSignalSpy finished(&engine, &ChildProcess::finished);
    engine.start(program(QStringLiteral("TarvexToolCLI")),
                 {QStringLiteral("-L0"), QStringLiteral("-L"), QStringLiteral("0"), QStringLiteral("-Tt"),
                  QStringLiteral("RXBER"), QStringLiteral("-Wt"), QStringLiteral("60")},
                 ChildProcess::Input::Written);
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("Lock done, wait 60 sec"), 60000);
    const qsizetype flagsBefore = fixtureFlags().size();

    QElapsedTimer stopped;
    stopped.start();
    engine.stop();
    QVERIFY2(finished.wait(30000), out.constData());
    // Well inside the grace: the engine ended its run, it was not killed.
    QVERIFY(stopped.elapsed() < 20000);
    QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    QCOMPARE(finished.first().at(0).toInt(), 1);
    QVERIFY2(err.contains("the run was interrupted (SIGTERM), exiting."), err.constData());
    QVERIFY2(!out.contains("Test RXBER finished"), out.constData());
    QVERIFY2(out.contains("CONTROLLER_INIT done"), out.constData());
    const QStringList flags = fixtureFlags();
    QVERIFY2(flags.size() >= flagsBefore + kReset.size(), qPrintable(flags.join(QLatin1Char(' '))));
    QCOMPARE(flags.mid(flags.size() - kReset.size()), kReset);
}

void TestExternalBench::stopOfAMarginScan()
{
    const auto gui = shownWindow(program(QStringLiteral("TarvexToolCLI")));
    gui->button(GUI::Button::MarginScan)->click();
    MarginScanDialog* dialog = gui->marginScanDialog();
    QVERIFY(dialog && dialog->isVisible());
    margin_scan::ScanSettings settings;
    settings.dwellMs = 300;
    dialog->setSettings(settings);
    QSignalSpy finished(dialog, &MarginScanDialog::finished);
    dialog->button(MarginScanDialog::Control::Start)->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->progressBar()->value() >= 1, 60000);
    const qsizetype flagsBefore = fixtureFlags().size();
    dialog->button(MarginScanDialog::Control::Stop)->click();
    QVERIFY(finished.wait(30000));
    QVERIFY2(dialog->statusText().startsWith(QLatin1String("Partial results (the scan was stopped")),
             qPrintable(dialog->statusText() + QLatin1Char('\n') + dialog->outputPane()->toPlainText()));
    QVERIFY2(dialog->outputPane()->toPlainText().contains(QLatin1String("interrupted (SIGTERM)")),
             qPrintable(dialog->outputPane()->toPlainText()));
    const QStringList flags = fixtureFlags();
    QVERIFY2(flags.size() >= flagsBefore + kReset.size(), qPrintable(flags.join(QLatin1Char(' '))));
    QCOMPARE(flags.mid(flags.size() - kReset.size()), kReset);
}

QTEST_MAIN(TestExternalBench)
#include "tst_external_bench.moc"
