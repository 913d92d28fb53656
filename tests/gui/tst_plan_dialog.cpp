// The Test Plan dialog against a scripted stand-in for tarvex-plan: the
// steps from a dry run, a refused plan, a run whose operator step and engine
// prompt are answered (or the plan stopped) through message boxes, Stop in
// the middle of a step, a program that cannot start, the results folder a
// run goes to, measurements shown as they arrive, and the main window's button.
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "helpers/plan_standin.h"
#include "helpers/window_setup.h"
#include "test_plan/measurement_table.h"
#include "test_plan/test_plan_dialog.h"
#include "window/user_folder.h"

namespace {

// Each instance owns a temporary folder with the script, a mode file that selects its behaviour,
// and the records it leaves, such as args.txt. The folder goes away with the object, so tests
// declare it before the dialog: locals are destroyed in reverse order, and the dialog is gone
// before its program is.
struct FakePlan {
    QTemporaryDir dir;
    explicit FakePlan(const char* mode = "run") {
        QFile script(program());
        // qFatal ends the whole run here. QVERIFY would only return from the constructor and let
        // the test carry on without a program.
        if (!script.open(QIODevice::WriteOnly)) qFatal("no stand-in");
        script.write(kFakePlan);
        // Closed before anything can launch it: buffered text is flushed, and Linux refuses to
        // execute a file still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile modeFile(dir.filePath(QStringLiteral("mode")));
        if (!modeFile.open(QIODevice::WriteOnly)) qFatal("no mode file");
        // The destructor flushes and closes this file when the constructor ends, so the mode is on
        // disk before a test can start the script.
        modeFile.write(mode);
    }
    QString program() const { return dir.filePath(TestPlanDialog::programFileName()); }
    QString plan() const { return dir.filePath(QStringLiteral("plan.toml")); }
    // A file that was never written reads as empty, the same as an empty one. The stopped plan
    // below relies on this for prompt-reply.txt.
    QByteArray read(const char* name) const {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// A cell without an item gives an empty string, so the result has one entry per row and a step
// without a verdict can be compared as "".
QStringList column(const QTableWidget* table, int column) {
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return out;
}

// The dialog with the stand-in's plan read.
bool readPlan(TestPlanDialog& dialog, const FakePlan& fake) {
    // True means only that the program has finished within ten seconds, not that the plan was
    // accepted: a refused plan returns true as well. The condition is tested before any waiting,
    // so running() must already be true when setPlanFile returns.
    dialog.setPlanFile(fake.plan());
    return QTest::qWaitFor([&] { return !dialog.running(); }, 10000);
}

}  // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. The usual path is to read the plan with a dry run, start the run, wait
// for running() to fall, then compare the widgets with the files the script left.
class TestPlanDialogTest : public QObject {
    Q_OBJECT
private slots:
    void dryRunListsTheSteps() {
        FakePlan fake;
        TestPlanDialog dialog(fake.program(), {});
        QVERIFY(!dialog.button(TestPlanDialog::Control::Run)->isEnabled());
        QVERIFY(readPlan(dialog, fake));
        // Each launch adds its arguments one per line, closed by a "--" line. Comparing the whole
        // file also shows that reading the plan launched the program exactly once.
        QCOMPARE(fake.read("args.txt"), fake.plan().toUtf8() + "\n--dry-run\n--events\n--\n");
        QCOMPARE(column(dialog.stepsTable(), 0),
                 QStringList({"RX BER lane 0", "Connect the BERT", "Burst lane 1"}));
        QCOMPARE(column(dialog.stepsTable(), 1),
                 QStringList({"TarvexToolCLI -Tt RXBER -Tl 0", "(operator step)",
                              "TarvexToolCLI -Tt BURST --json 'a b'"}));
        QVERIFY(dialog.button(TestPlanDialog::Control::Run)->isEnabled());
        QVERIFY(!dialog.button(TestPlanDialog::Control::Stop)->isEnabled());
        QVERIFY(!dialog.button(TestPlanDialog::Control::OpenReport)->isEnabled());
    }

    void refusedPlanCannotRun() {
        FakePlan fake("refused");
        TestPlanDialog dialog(fake.program(), {});
        QVERIFY(readPlan(dialog, fake));
        // The program's own message, with file, line and column, has to reach the user; contains()
        // leaves room for other words around it.
        QVERIFY2(dialog.statusText().contains(QLatin1String("plan.toml:7:1: unknown key \"limts\"")),
                 qPrintable(dialog.statusText()));
        QCOMPARE(dialog.stepsTable()->rowCount(), 0);
        QVERIFY(!dialog.button(TestPlanDialog::Control::Run)->isEnabled());
    }

    void runAnswersTheQuestions_data() {
        QTest::addColumn<bool>("carryOn");
        QTest::addColumn<QStringList>("verdicts");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("operator continues, prompt answered")
            << true << QStringList({"pass", "pass", "fail"}) << 3
            << QString("2 passed, 1 failed, 0 not run.") << QByteArray("continue");
        // The skipped step counts towards progress, giving 2, while the third never gets a
        // verdict. Both count as not run, so 1 passed + 0 failed + 2 not run still adds up to the
        // three steps.
        QTest::newRow("operator stops the plan")
            << false << QStringList({"pass", "skipped", ""}) << 2
            << QString("1 passed, 0 failed, 2 not run (incomplete).") << QByteArray("stop");
    }
    void runAnswersTheQuestions() {
        QFETCH(bool, carryOn);
        QFETCH(QStringList, verdicts);
        QFETCH(int, progress);
        QFETCH(QString, status);
        QFETCH(QByteArray, answer);
        FakePlan fake;
        TestPlanDialog dialog(fake.program(), {});
        QVERIFY(readPlan(dialog, fake));
        // Created after the dry run, so the two signals expected at the end are the start and the
        // finish of the real run alone.
        QSignalSpy running(&dialog, &TestPlanDialog::runningChanged);
        dialog.button(TestPlanDialog::Control::Run)->click();
        QVERIFY(dialog.button(TestPlanDialog::Control::Stop)->isEnabled());

        // The operator step: a message box showing the text as text.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.pendingQuestion(), 10000);
        auto* box = qobject_cast<QMessageBox*>(dialog.pendingQuestion());
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Connect the BERT to lane 1 <b>now</b>"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // By the time the question is open, the first step's result must already be in the table
        // and the bar, so events are shown as they come and not saved up for the end.
        QCOMPARE(column(dialog.stepsTable(), 2).first(), QString("pass"));
        QCOMPARE(dialog.progressBar()->value(), 1);
        // The button is found by its label. If no label matches, nothing is clicked and a later
        // wait fails after its ten seconds.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == (carryOn ? "Continue" : "Stop the plan")) b->click();
        if (carryOn) {
            // The engine's prompt: its reply goes in as one line.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QInputDialog*>(dialog.pendingQuestion()), 10000);
            // The wait above checks the type and not just for a pending question, since the
            // message box answered a moment ago could still be the pending one.
            auto* input = qobject_cast<QInputDialog*>(dialog.pendingQuestion());
            QCOMPARE(input->labelText(), QString("Type READ or END"));
            // The line break is deliberate: "READ\nEND" must reach the script as "READ END",
            // because a raw break would split it into two replies.
            input->setTextValue("READ\nEND");
            input->accept();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 10000);
        QCOMPARE(fake.read("operator-answer.txt"), answer);
        QCOMPARE(fake.read("prompt-reply.txt"), carryOn ? QByteArray("READ END") : QByteArray());
        QCOMPARE(column(dialog.stepsTable(), 2), verdicts);
        QCOMPARE(dialog.progressBar()->value(), progress);
        QCOMPARE(dialog.progressBar()->maximum(), 3);
        QCOMPARE(dialog.statusText(), status);
        const QString pane = dialog.outputPane()->toPlainText();
        QVERIFY(pane.contains("[engine] ERRCTR:0"));
        // A line that does not parse as an event is shown as it is instead of being dropped.
        QVERIFY(pane.contains("not an event line"));
        // This measurement comes after the operator step, so it shows up only when the plan was
        // continued.
        QCOMPARE(pane.contains("[measure] eye_height 120"), carryOn);
        QVERIFY(dialog.button(TestPlanDialog::Control::OpenReport)->isEnabled());
        QCOMPARE(dialog.reportUrl().toLocalFile(), fake.dir.filePath("results/report.html"));
        QCOMPARE(running.count(), 2);
        // Only the end is compared, because the file also holds the dry run's arguments and this
        // run's --out folder, which comes before the plan.
        QVERIFY(fake.read("args.txt").endsWith(fake.plan().toUtf8() + "\n--events\n--\n"));
    }

    void stopEndsTheRunningStep() {
        FakePlan fake("hang");
        TestPlanDialog dialog(fake.program(), {});
        QVERIFY(readPlan(dialog, fake));
        dialog.run();
        // Stop has to land in the middle of a step, so the test waits for the first one to show as
        // running; the "hang" mode keeps it there.
        QTRY_COMPARE_WITH_TIMEOUT(column(dialog.stepsTable(), 2).first(), QString("running"), 10000);
        QVERIFY(!dialog.button(TestPlanDialog::Control::Choose)->isEnabled());
        dialog.button(TestPlanDialog::Control::Stop)->click();
        // Checked with no return to the event loop: the click itself must change the status,
        // before the program has ended.
        QVERIFY(dialog.statusText().startsWith("Stopping"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 15000);
        // The interrupted step ends as "error", and the steps never reached keep an empty verdict.
        QCOMPARE(column(dialog.stepsTable(), 2), QStringList({"error", "", ""}));
        QVERIFY2(dialog.statusText().contains("(incomplete)"), qPrintable(dialog.statusText()));
        QVERIFY(dialog.button(TestPlanDialog::Control::OpenReport)->isEnabled());
        QVERIFY(dialog.button(TestPlanDialog::Control::Run)->isEnabled());
    }

    // Each measurement event is a row, with its step's name, the newest last;
    // none reaches the output pane, and the next run starts with none.
    void measurementsAsTheyArrive() {
        FakePlan fake("measure");
        TestPlanDialog dialog(fake.program(), {});
        QVERIFY(readPlan(dialog, fake));
        MeasurementTable* table = dialog.measurementsTable();
        // isHidden() and not isVisible(): this dialog is never shown, so isVisible() would be
        // false for the table whatever the dialog did with it.
        QVERIFY(table->isHidden());
        dialog.run();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 10000);
        QVERIFY(!table->isHidden());
        QCOMPARE(table->rowCount(), 3);
        // Unlike column(), this reads the items without a null check, so every cell needs an item,
        // even a blank one like the second in the last row.
        const auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < MeasurementTable::ColumnCount; ++c) cells << table->item(r, c)->text();
            return cells.join(QLatin1Char('|'));
        };
        QCOMPARE(row(0), QString("RX BER lane 0|0|1|eye_height|182.5 mV|≥ 100|pass|scope"));
        // The limit is a maximum of 40 and the value is 45, so the verdict carries the reason. The
        // row above passes a minimum (182.5 against 100), and the row below lies inside a range
        // (0.5 between 0.3 and 0.7).
        QCOMPARE(row(1), QString("RX BER lane 0|0|2|jitter|45 ps|≤ 40|fail: 45 > max 40|scope"));
        QCOMPARE(row(2), QString("RX BER lane 0||2|eye_width|0.5 UI|0.3 … 0.7|pass|measure hook"));
        QVERIFY(table->item(1, MeasurementTable::Verdict)->foreground().color() !=
                table->item(0, MeasurementTable::Verdict)->foreground().color());
        QVERIFY(!dialog.outputPane()->toPlainText().contains("measurement"));

        dialog.run();
        // Read straight after run(), before any new event can arrive, so the old rows must be
        // cleared by run() itself. The later count of 3, not 6, confirms it.
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(table->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 10000);
        QCOMPARE(table->rowCount(), 3);
    }

    void programThatCannotStart() {
        QTemporaryDir empty;
        TestPlanDialog dialog(empty.filePath("tarvex-plan"), {});
        dialog.setPlanFile(empty.filePath("plan.toml"));
        // Waiting covers both a failure reported at once and one that arrives through the event
        // loop.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 10000);
        QVERIFY2(dialog.statusText().startsWith("Could not start"), qPrintable(dialog.statusText()));
        QVERIFY(!dialog.button(TestPlanDialog::Control::Run)->isEnabled());
    }

    void busyWindowHoldsTheRun() {
        FakePlan fake;
        // The second argument is asked whether the window is busy; the other tests leave it empty.
        // When it answers true, run() returns without starting the program, so running() can be
        // checked at once.
        TestPlanDialog dialog(fake.program(), [] { return true; });
        QVERIFY(readPlan(dialog, fake));
        dialog.run();
        QVERIFY(!dialog.running());
        QVERIFY(dialog.statusText().contains("holds the adapter"));
    }

    // The folder row: the per-user folder by default (under XDG_DATA_HOME,
    // never the install folder), a folder the user typed kept for the next
    // dialog, and a folder that cannot be made refused with the system's
    // reason before anything runs. A run goes to FOLDER/P-<UTC time> (--out).
    void resultsFolder_data() {
        QTest::addColumn<QString>("chosen");    // under the scratch folder; empty: the default
        QTest::addColumn<QString>("inTheWay");  // "file" where a folder should be, "locked" parent
        QTest::addColumn<QString>("reason");    // empty: the run starts
        QTest::newRow("default folder in the user's data folder") << "" << "" << "";
        QTest::newRow("a folder of the user's choice") << "mine/plan runs" << "" << "";
        // The parent "blocked" is an ordinary file, so creating "results" beneath it fails with
        // the system's "Not a directory".
        QTest::newRow("a file in the way") << "blocked/results" << "file" << "Not a directory";
        QTest::newRow("a folder the user may not write")
            << "locked/results" << "locked" << "Permission denied";
    }
    void resultsFolder() {
        QFETCH(QString, chosen);
        QFETCH(QString, inTheWay);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        // A data folder of the test's own, and the default again afterwards.
        struct Restore {
            // The destructor puts the setting and the variable back even when a failed check or a
            // skip returns early.
            QByteArray data = qgetenv("XDG_DATA_HOME");
            ~Restore() {
                user_folder::setResultsFolder({});
                qputenv("XDG_DATA_HOME", data);
            }
        } restore;
        qputenv("XDG_DATA_HOME", scratch.filePath("data").toUtf8());
        // Forgets any folder stored earlier, which would otherwise be used in place of the default
        // in the first row.
        user_folder::setResultsFolder({});
        const QString folder = chosen.isEmpty() ? scratch.filePath("data/TarvexTool/results")
                                                : scratch.filePath(chosen);
        const QString above = QFileInfo(folder).absolutePath();
        if (inTheWay == "file") {
            QFile file(above);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (inTheWay == "locked") {
            // The parent is made first and then loses its write permission, so only creating the
            // results folder inside it can fail.
            QVERIFY(QDir().mkpath(above));
            QFile::setPermissions(above, QFile::ReadOwner | QFile::ExeOwner);
            // Root ignores permission bits, so the expected refusal would never come. Write
            // permission is given back before skipping so that the scratch folder can be removed.
            if (QFileInfo(above).isWritable()) {
                QFile::setPermissions(above, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user writes any folder (root)");
            }
        }

        FakePlan fake;
        if (!chosen.isEmpty()) {
            TestPlanDialog first(fake.program(), {});
            first.resultsFolderEdit()->setText(QDir::toNativeSeparators(folder));
            // setText() does not emit editingFinished, so the test emits it to stand for the user
            // leaving the field. This first dialog is destroyed at the end of the block, and the
            // next one can know the folder only from what was stored.
            emit first.resultsFolderEdit()->editingFinished();
        }
        TestPlanDialog dialog(fake.program(), {});
        QCOMPARE(QDir::fromNativeSeparators(dialog.resultsFolderEdit()->text()), folder);
        QVERIFY(readPlan(dialog, fake));
        dialog.button(TestPlanDialog::Control::Run)->click();
        if (reason.isEmpty()) {
            // The stand-in's operator step: the plan is stopped there.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(dialog.pendingQuestion()), 10000);
            for (QAbstractButton* b : qobject_cast<QMessageBox*>(dialog.pendingQuestion())->buttons())
                if (b->text() == "Stop the plan") b->click();
        }
        // For a refused folder nothing was started, so this wait ends at once.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 10000);
        const QString args = QString::fromUtf8(fake.read("args.txt"));
        if (!reason.isEmpty()) {
            // Restored before the comparisons, since a failing one returns from the test and would
            // leave a locked folder behind.
            QFile::setPermissions(above, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(dialog.statusText(),
                     QString("Cannot use the results folder %1: %2").arg(folder, reason));
            QCOMPARE(args.count("\n--\n"), 1);  // the dry run only
        } else {
            // The leading "--" closes the dry run and the $ makes this the last launch. The run
            // folder must look like P-20300102T030405Z: eight digits, T, six digits, Z. Both paths
            // are escaped because their dots would match any character, and passing them in one
            // arg() call keeps a % in the first from being taken as a placeholder.
            QVERIFY2(QRegularExpression(QString("\n--\n--out\n%1/P-\\d{8}T\\d{6}Z\n%2\n--events\n--\n$")
                                            .arg(QRegularExpression::escape(folder),
                                                 QRegularExpression::escape(fake.plan())))
                         .match(args)
                         .hasMatch(),
                     qPrintable(args));
            QVERIFY(QFileInfo(folder).isDir());
        }
    }

    // The button beside Margin Scan opens one dialog on the tarvex-plan
    // next to the engine.
    void mainWindowButton() {
        FakePlan fake;
        auto gui = shownWindow(fake.dir.filePath("TarvexToolCLI"));
        QPushButton* button = nullptr;
        for (QPushButton* b : gui->findChildren<QPushButton*>())
            if (b->text() == "Test Plan") button = b;
        QVERIFY(button);
        button->click();
        // The second click must bring back the same dialog, which the count of one below checks.
        button->click();
        const auto dialogs = gui->findChildren<TestPlanDialog*>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(dialogs.first()->isVisible());
        QVERIFY(readPlan(*dialogs.first(), fake));
        QCOMPARE(dialogs.first()->stepsTable()->rowCount(), 3);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included here,
// after the definition, for the slots to be found and linked.
QTEST_MAIN(TestPlanDialogTest)
#include "tst_plan_dialog.moc"
