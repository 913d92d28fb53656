// Form > Add this test to a plan: the form's test written as a step into a
// new plan file, then another appended to it, each time the Test Plan dialog
// reading the file (a stand-in tarvex-plan next to the engine); the menu
// entry asks for the file and writes nothing when the question is cancelled.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "helpers/plan_standin.h"
#include "helpers/window_setup.h"
#include "test_plan/test_plan_dialog.h"

namespace {

// The engine's folder with the stand-in tarvex-plan in it.
struct Bench {
    QTemporaryDir dir;
    Bench() {
        QFile script(dir.filePath(TestPlanDialog::programFileName()));
        if (!script.open(QIODevice::WriteOnly)) qFatal("no stand-in");
        script.write(kFakePlan);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile mode(dir.filePath(QStringLiteral("mode")));
        if (!mode.open(QIODevice::WriteOnly)) qFatal("no mode file");
        mode.write("run");
    }
    QString engine() const { return dir.filePath(QStringLiteral("TarvexToolCLI")); }
    QByteArray read(const QString& name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

}  // namespace

class AddToPlanTest : public QObject {
    Q_OBJECT
private slots:
    void newPlanThenAppended() {
        Bench bench;
        auto gui = shownWindow(bench.engine());
        pick(*gui, GUI::Field::Test, QStringLiteral("Receiver BER"));
        pick(*gui, GUI::Field::TestedLane, QStringLiteral("1"));
        const QString plan = bench.dir.filePath(QStringLiteral("session.toml"));

        TestPlanDialog* dialog = gui->addTestToPlan(plan);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->planFile(), plan);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 10000);
        QVERIFY(bench.read("args.txt").startsWith(plan.toUtf8() + "\n--dry-run\n--events\n--\n"));
        const QByteArray first = bench.read("session.toml");
        QVERIFY2(first.startsWith("plan = \"session\"\n\n[[steps]]\nname = \"Receiver BER lane 1\"\n"
                                  "test = \"RXBER\"\n"),
                 first.constData());
        QVERIFY(first.contains("TestedLane = \"1\""));
        QVERIFY(first.contains("Pattern = \"PRBS31\""));
        QVERIFY(first.contains("\n# Once per lane: for_each = { lane = [0, 1] }"));

        pick(*gui, GUI::Field::ToolUsageMode, QStringLiteral("Operations"));
        QCOMPARE(gui->addTestToPlan(plan), dialog);  // the one dialog, on the file again
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 10000);
        const QByteArray both = bench.read("session.toml");
        QVERIFY(both.startsWith(first + "\n[[steps]]\nname = \"SET_TX_COMPLIANCE\"\noperation = \"SET_TX_COMPLIANCE\"\n"));
        QCOMPARE(gui->findChildren<TestPlanDialog*>().size(), 1);
    }

    void menuEntryAsksForTheFile() {
        Bench bench;
        auto gui = shownWindow(bench.engine());
        QAction* entry = nullptr;
        for (QAction* menu : gui->menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == QLatin1String("&Add this test to a plan...")) entry = a;
        QVERIFY(entry);
        bool asked = false;
        QTimer::singleShot(0, this, [&asked] {
            // The file question is modal: cancelled, nothing is written.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        entry->trigger();
        QVERIFY(asked);
        QVERIFY(gui->findChildren<TestPlanDialog*>().isEmpty());
        QCOMPARE(QDir(bench.dir.path()).entryList({QStringLiteral("*.toml")}).size(), 0);
    }
};

QTEST_MAIN(AddToPlanTest)
#include "tst_add_to_plan.moc"
