// The window in its vendor modes against the real engine and the simulated
// bench: the vendor switch goes first on the engine's command line and the
// variant's own commands reach the DUT (QN5: retimer register 16; Ashgrove:
// the router's PHY).
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "helpers/operator.h"
#include "helpers/simulated_bench.h"
#include "helpers/window_setup.h"
#include "window/engine_run.h"
#include "window/gui.h"

namespace {

std::unique_ptr<GUI> vendorWindow(const QString& vendor) {
    return shownWindow(SimulatedBench::bin(QStringLiteral("TarvexToolCLI")), vendor);
}

// Runs the form's command to its end, every pop-up and box answered; the
// boxes seen, or nothing if the run did not end in time.
QStringList runToTheEnd(GUI& gui) {
    QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
    Operator op(gui.shellPane(), {});
    gui.button(GUI::Button::RunCommand)->click();
    return finished.wait(60000) ? op.seen : QStringList{QStringLiteral("timeout")};
}

QStringList errorBoxes(const QStringList& seen) {
    QStringList errors;
    for (const QString& box : seen)
        if (box.startsWith(QLatin1String("box:ERROR|")) || box == QLatin1String("timeout"))
            errors << box;
    return errors;
}

}  // namespace

class TestVendorWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void qn5TransmitterTestProgramsTheRetimer();
    void ashgroveTransmitterTestProgramsTheRouterPhy();
};

void TestVendorWindow::init() {
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
}

// QN5 mode: a router transmitter test behind the bench's retimer; the
// retimer's register 16 takes the clock-switch command of the RxFlow.
void TestVendorWindow::qn5TransmitterTestProgramsTheRetimer() {
    SimulatedBench bench(R"({"dut": {"retimers": 1}})");
    QVERIFY(bench.started());
    const auto gui = vendorWindow(QStringLiteral("-QN5"));
    pick(*gui, GUI::Field::Test, QStringLiteral("Transmitter DCD"));
    const QStringList arguments = gui->engineCommand(false).arguments;
    QVERIFY2(arguments.value(0) == QLatin1String("-QN5") &&
                 arguments.join(' ').contains(QLatin1String("-Tt TX")) &&
                 arguments.join(' ').contains(QLatin1String("-D Router")),
             qPrintable(arguments.join(' ')));

    const QStringList seen = runToTheEnd(*gui);
    const QString shell = gui->shellPane()->toPlainText();
    QVERIFY2(errorBoxes(seen).isEmpty(), qPrintable(errorBoxes(seen).join('\n') + '\n' + shell));
    QVERIFY2(shell.contains(QLatin1String("Test TX finished")), qPrintable(shell));

    QStringList commands;
    for (const QJsonObject& e : bench.events())
        if (e.value(QStringLiteral("ev")) == QStringLiteral("reg16"))
            commands << e.value(QStringLiteral("device")).toString() + ' ' +
                            e.value(QStringLiteral("value")).toString();
    QVERIFY2(commands.contains(QStringLiteral("retimer1 0x3008180eb")),
             qPrintable(commands.join(',')));
}

// Ashgrove mode: the router's transmitter compliance goes through its PHY
// (the pattern generator's start sequence), not a port operation alone.
void TestVendorWindow::ashgroveTransmitterTestProgramsTheRouterPhy() {
    SimulatedBench bench;
    QVERIFY(bench.started());
    const auto gui = vendorWindow(QStringLiteral("-asv"));
    pick(*gui, GUI::Field::Test, QStringLiteral("Transmitter DCD"));
    const QStringList arguments = gui->engineCommand(false).arguments;
    QVERIFY2(arguments.value(0) == QLatin1String("-asv") &&
                 arguments.join(' ').contains(QLatin1String("-Tt TX")),
             qPrintable(arguments.join(' ')));

    const QStringList seen = runToTheEnd(*gui);
    const QString shell = gui->shellPane()->toPlainText();
    QVERIFY2(errorBoxes(seen).isEmpty(), qPrintable(errorBoxes(seen).join('\n') + '\n' + shell));
    QVERIFY2(shell.contains(QLatin1String("Test TX finished")), qPrintable(shell));

    QStringList writes;
    for (const QJsonObject& e : bench.events())
        if (e.value(QStringLiteral("ev")) == QStringLiteral("phy_write"))
            writes << e.value(QStringLiteral("addr")).toString() + '=' +
                          e.value(QStringLiteral("value")).toString();
    // PRBS15 on the router's lane 0: the generator's start word.
    QVERIFY2(writes.contains(QStringLiteral("0x18=0x1000000")) &&
                 writes.contains(QStringLiteral("0x1c=0x800000")),
             qPrintable(writes.join(',')));
}

QTEST_MAIN(TestVendorWindow)
#include "tst_vendor_window.moc"
