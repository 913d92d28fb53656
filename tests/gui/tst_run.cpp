// EngineRun against the scripted engine stand-in, through a fake RunHost:
// prompts and their answers, the Change Preset pop-up, the summary and error
// boxes, the shell pane, and the pure helpers behind them.
#include "window/engine_run.h"
#include "window/preset_popup.h"
#include "window/run_host.h"
#include "window/shell_pane.h"

#include "helpers/operator.h"
#include "helpers/standin_scratch.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

using namespace engine_run;

namespace {

// TARVEX_BIN_DIR has to expand to a string literal, because the path is formed by literal
// concatenation at compile time.
const QString kStandin = QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin");

// A window stand-in with the Preset rule of the form reduced to what a run
// relies on: the first pick during a run answers a file semaphore (or does
// nothing) and clears the run flag; later picks go through the general rule.
class FakeHost : public RunHost {
public:
    // The pane is a child of window, which deletes it. That needs window declared ahead of shell,
    // as it is below, so that the parent already exists when the pane is built.
    FakeHost() : shell(new QTextEdit(&window)) { window.resize(400, 300); }

    QWidget* hostWindow() override { return &window; }
    QTextEdit* shellPane() override { return shell; }
    // Both commands are plain fields, so a test can point the host at another engine between two
    // runs. engineThatCannotStart relies on this.
    EngineCommand engineCommand(bool usedForInit) const override { return usedForInit ? initCommand : command; }
    QString runName(bool usedForInit) const override
    {
        return usedForInit ? QStringLiteral("operation CONTROLLER_INIT") : name;
    }
    bool collectsResults() const override { return collects; }
    bool presetPopupOffersChoice() const override { return offersChoice; }
    int presetValue() const override { return preset; }
    void setPresetValue(int value) override { preset = value; }
    // Counts the calls instead of changing any form state, so a test can tell a pick that went
    // through the general rule from one that answered the engine.
    void applyPresetRule() override { ++presetRuleApplied; }
    void runStateChanged(bool running) override { runStates.append(running); }

    // The run flag splits the picks of one run. In fileSemaphorePresetPick the value 5 finds the
    // flag set, goes into the result file and clears the flag; the value 6 then finds it cleared
    // and counts one rule application. The value is stored first in both cases.
    void pickPreset(int value)
    {
        preset = value;
        // A test that never sets run gets the general rule for its picks.
        if (run && run->runFlag()) {
            if (fileSemaphore) {
                QFile file(resultFile);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(QByteArray::number(value));
            }
            // The file object went out of scope with the block above, so the value is flushed and
            // closed before the flag drops. If the file can't be opened, QVERIFY returns early and
            // the flag stays set.
            run->clearRunFlag();
        } else {
            applyPresetRule();
        }
    }

    QWidget window;
    QTextEdit* shell;
    // Not owned. The test sets it once the EngineRun exists, since the run itself is built from
    // this host.
    EngineRun* run = nullptr;
    EngineCommand command;
    EngineCommand initCommand;
    QString name = QStringLiteral("test Receiver BER");
    bool collects = false;
    bool offersChoice = true;
    int preset = 0;
    int presetRuleApplied = 0;
    bool fileSemaphore = false;
    QString resultFile;
    QList<bool> runStates;
};

using Bench = StandinScratch;

// Returns the text colour of the first fragment that contains the text. A fragment is a stretch of
// one block with a single format, so text that crosses a line or a format change isn't found, and
// the result is then an invalid QColor.
QColor colourOf(QTextEdit* pane, const QString& text)
{
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat().foreground().color();
    }
    return {};
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and a slot with a matching _data
// slot runs once for each row that one adds.
class TestRun : public QObject {
    Q_OBJECT

private slots:
    void recognition_data();
    void recognition();
    void formatTimestamp_data();
    void formatTimestamp();

    void run_data();
    void run();
    void shellPaneStylesAndStamps();
    void linesWaitWhileABoxIsOpen();
    void chattyErrorStreamAndInvalidUtf8();
    void argumentsReachEngineWhole();
    void fileSemaphorePresetPick();
    void stopEndsAStuckEngine_data();
    void stopEndsAStuckEngine();
    void engineThatCannotStart();
};

// The two prompt columns count how often a kind of prompt is found in the line, not whether it is
// found, because a run opens one box per Enter prompt. The last column counts result markers the
// same way.
void TestRun::recognition_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("enterValue");
    QTest::addColumn<int>("updatePreset");
    QTest::addColumn<int>("markers");
    QTest::newRow("bert preset, any case") << "SET BERT PRESET TO 3" << 1 << 0 << 0;
    QTest::newRow("tx frequency variation")
        << "Start Tx Frequency Variation Measurement and Push <Enter>" << 1 << 0 << 0;
    // Two Enter prompts share the line, so the expected count is 2. The run row with two boxes
    // shows the effect of this.
    QTest::newRow("clock and bert in one line") << "Set BERT preset to 1; Turn On the Clock Switch" << 2 << 0 << 0;
    QTest::newRow("console preset loop")
        << "Set new TxFFE preset value (in range 0-15) or any other key for exit" << 0 << 1 << 0;
    QTest::newRow("semaphore preset loop") << "Set new TxFFE preset value or Stop the test" << 0 << 1 << 0;
    // "Setting" breaks the match on "Set BERT preset": the engine isn't waiting for Enter here, so
    // a box would send it an answer it never asked for.
    QTest::newRow("semaphore bert form is not a prompt") << "Setting BERT preset to 3" << 0 << 0 << 0;
    QTest::newRow("result once") << "Lane0_RightMargin:5" << 0 << 0 << 1;
    QTest::newRow("retimer key") << "Ret1_ERRCTR:0" << 0 << 0 << 1;
    // A count of 2 makes the summary carry the line twice, as the summary row in run_data expects.
    QTest::newRow("two markers") << "BerLevelContour BERLevelContour:2" << 0 << 0 << 2;
    // Prompts match in any case but markers don't: "BER:1e-12" is a result line in run_data, while
    // the lower-case form counts 0.
    QTest::newRow("markers keep their case") << "ber:1e-12" << 0 << 0 << 0;
}

void TestRun::recognition()
{
    QFETCH(QString, line);
    QFETCH(int, enterValue);
    QFETCH(int, updatePreset);
    QFETCH(int, markers);
    const QList<Prompt> prompts = promptsIn(line);
    QCOMPARE(prompts.count(Prompt::EnterValue), enterValue);
    QCOMPARE(prompts.count(Prompt::UpdatePreset), updatePreset);
    QCOMPARE(resultMarkerCount(line), markers);
}

// Microseconds travel beside the QDateTime because that type resolves no finer than milliseconds.
// They are padded to six digits, so 42 becomes ".000042", and 0 leaves out the fraction together
// with its point.
void TestRun::formatTimestamp_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("text");
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4));
    QTest::newRow("zero micros drop the fraction") << t << 0 << "2024-03-07 09:05:04";
    QTest::newRow("padded micros") << t << 42 << "2024-03-07 09:05:04.000042";
    // The year 999 shows that the year is padded to four digits as well.
    QTest::newRow("24-hour clock") << QDateTime(QDate(999, 12, 31), QTime(23, 59, 59)) << 999999
                                   << "0999-12-31 23:59:59.999999";
}

void TestRun::formatTimestamp()
{
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, text);
    QCOMPARE(shell_pane::formatTimestamp(time, micros), text);
}

// Each row is one whole run. Entries in seen read "box:title|text" for a message box, with an
// empty title for prompts and summaries, and "popup:text:choice" or "popup:text:nochoice" for the
// preset pop-up.
void TestRun::run_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("collects");
    QTest::addColumn<bool>("offersChoice");
    QTest::addColumn<int>("presetBefore");
    QTest::addColumn<QStringList>("popupActions");
    QTest::addColumn<QByteArray>("answers");      // what the engine read
    QTest::addColumn<QStringList>("seen");        // boxes and pop-ups, in order
    QTest::addColumn<int>("presetAfter");
    QTest::addColumn<int>("presetRuleApplied");
    QTest::addColumn<QByteArray>("consoleMiddle"); // between the two banners

    const QStringList none;
    QTest::newRow("bert preset box answered with a line end")
        << QStringList{"out Set BERT preset to 3", "read", "out done"} << false << true << 0 << none
        << QByteArray("\n") << QStringList{"box:|Set BERT preset to 3\n"} << 0 << 0 << QByteArray();
    // Each box is answered with its own line end. The script reads twice, so a single answer for
    // the whole line would leave the engine waiting.
    QTest::newRow("two prompts in one line, two boxes")
        << QStringList{"out Set BERT preset to 1; Turn On the Clock Switch", "read", "read"} << false << true << 0
        << none << QByteArray("\n\n")
        << QStringList{"box:|Set BERT preset to 1; Turn On the Clock Switch\n",
                       "box:|Set BERT preset to 1; Turn On the Clock Switch\n"}
        << 0 << 0 << QByteArray();
    // OK has four effects that the row checks together: "7" and a line end go to the engine, the
    // host's preset becomes 7, the preset rule is applied once, and the console gets a line
    // between the banners.
    QTest::newRow("change preset OK sends the picked preset")
        << QStringList{"out ", "out Set new TxFFE preset value (in range 0-15) or any other key for exit", "out ",
                       "read", "out loop over"}
        << false << true << 0 << QStringList{"ok:7"} << QByteArray("7\n")
        << QStringList{"popup:Set preset value or exit:choice"} << 7 << 1 << QByteArray("Preset changed to:7\n");
    // The word "Exit" is sent as the answer, while the preset, the rule count and the console stay
    // untouched.
    QTest::newRow("change preset Exit")
        << QStringList{"out Set new TxFFE preset value (in range 0-15) or any other key for exit", "read",
                       "out still reading"}
        << false << true << 0 << QStringList{"exit"} << QByteArray("Exit\n")
        << QStringList{"popup:Set preset value or exit:choice"} << 0 << 0 << QByteArray();
    // Nothing can be picked here, yet OK still sends the value the host holds, 4, and still
    // applies the rule once.
    QTest::newRow("pop-up without choice, OK sends the current preset")
        << QStringList{"out Set new TxFFE preset value (in range 0-15) or any other key for exit", "read"}
        << false << false << 4 << QStringList{"ok"} << QByteArray("4\n")
        << QStringList{"popup:Press OK to continue or press Exit:nochoice"} << 4 << 1
        << QByteArray("Preset changed to:4\n");
    // The script has no read after the prompt, because closing the pop-up gives the engine no
    // input and a read would wait until the test timed out.
    QTest::newRow("pop-up closed by its frame writes nothing")
        << QStringList{"out Set new TxFFE preset value or Stop the test", "out after"} << false << true << 0
        << QStringList{"close"} << QByteArray() << QStringList{"popup:Set preset value or exit:choice"} << 0 << 0
        << QByteArray();
    // "noise" has no marker and is left out, the line with two markers appears twice, and the
    // carriage return that ends the last line doesn't reach the box.
    QTest::newRow("summary holds the result lines in order")
        << QStringList{"out BER:1e-12", "out Lane0_RightMargin:5", "out noise", "out BerLevelContour BERLevelContour:2",
                       "out Ret1_ERRCTR:0\\r"}
        << true << true << 0 << none << QByteArray()
        << QStringList{"box:|BER:1e-12\nLane0_RightMargin:5\nBerLevelContour BERLevelContour:2\n"
                       "BerLevelContour BERLevelContour:2\nRet1_ERRCTR:0\n"}
        << 0 << 0 << QByteArray();
    QTest::newRow("no summary outside the result runs")
        << QStringList{"out BER:1e-12", "out ERRCTR:0"} << false << true << 0 << none << QByteArray() << QStringList{}
        << 0 << 0 << QByteArray();
    // The final line is still taken when the engine ends without closing it, and the summary adds
    // the missing line end.
    QTest::newRow("last line without line end counts")
        << QStringList{"outraw DWCTR:12"} << true << true << 0 << none << QByteArray()
        << QStringList{"box:|DWCTR:12\n"} << 0 << 0 << QByteArray();
    QTest::newRow("error box after the summary box")
        << QStringList{"out BER:0", "err boom", "exit 1"} << true << true << 0 << none << QByteArray()
        << QStringList{"box:|BER:0\n", "box:ERROR|boom\n"} << 0 << 0 << QByteArray();
    // The emoji is four bytes in UTF-8 and two units in UTF-16. The script sends one more than the
    // limit and the box must hold exactly the limit; cutting by UTF-16 units would leave about
    // half as many.
    QTest::newRow("error text cut by characters, not UTF-16 units")
        << QStringList{QStringLiteral("err ") +
                       QStringLiteral("\\xf0\\x9f\\x98\\x80").repeated(STDERR_READ_AMOUNT + 1)}
        << false << true << 0 << none << QByteArray()
        << QStringList{QStringLiteral("box:ERROR|") + QStringLiteral("\U0001F600").repeated(STDERR_READ_AMOUNT)}
        << 0 << 0 << QByteArray();
}

// Plays one row from start to finish and then compares what the engine read, what the operator
// saw, what the host was told and what the console received.
void TestRun::run()
{
    QFETCH(QStringList, script);
    QFETCH(bool, collects);
    QFETCH(bool, offersChoice);
    QFETCH(int, presetBefore);
    QFETCH(QStringList, popupActions);
    QFETCH(QByteArray, answers);
    QFETCH(QStringList, seen);
    QFETCH(int, presetAfter);
    QFETCH(int, presetRuleApplied);
    QFETCH(QByteArray, consoleMiddle);

    Bench bench;
    bench.script(script);
    FakeHost host;
    host.command = {kStandin, {QStringLiteral("-Tt"), QStringLiteral("RXBER")}};
    host.collects = collects;
    host.offersChoice = offersChoice;
    host.preset = presetBefore;
    // Built after the host and so destroyed before it, which keeps the host alive for as long as
    // the run may call it.
    EngineRun run(host);
    host.run = &run;
    QByteArray console;
    run.setConsoleWriter([&](const QByteArray& text) { console += text; });
    QSignalSpy finished(&run, &EngineRun::finished);
    // Created before the start because nothing else in this test answers the boxes, and an open
    // box holds the run up.
    Operator op(host.shell, popupActions);

    // The argument false selects the ordinary command; true would select the one for controller
    // initialisation. The run must count as running as soon as this call returns.
    run.start(false);
    QVERIFY(run.running());
    // The result choice was taken at the start: later form changes do not count.
    host.collects = !collects;
    QVERIFY(finished.wait(10000));

    QVERIFY(!run.running());
    // The flag has to be down after the run even in rows where no preset was picked.
    QVERIFY(!run.runFlag());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(host.runStates, (QList<bool>{true, false}));
    QCOMPARE(bench.read(QStringLiteral("log.txt")), answers);
    QCOMPARE(op.seen, seen);
    // Boxes and pop-ups must follow one another: the peak is 1 when anything opened and 0 when
    // nothing did.
    QCOMPARE(op.mostOpenAtOnce, seen.isEmpty() ? 0 : 1);
    QCOMPARE(host.preset, presetAfter);
    QCOMPARE(host.presetRuleApplied, presetRuleApplied);
    // The comparison is exact, so the engine's own output must not leak onto the console.
    QCOMPARE(console, "#############RUNNING COMMAND#############\n" + consoleMiddle +
                          "#############FINISHED COMMAND#############\n");
}

void TestRun::shellPaneStylesAndStamps()
{
    Bench bench;
    bench.script({"out plain line", "out Warning: lane 1 not locked", "err red tail"});
    FakeHost host;
    host.command = {kStandin, {}};
    host.initCommand = {kStandin, {QStringLiteral("-O"), QStringLiteral("CONTROLLER_INIT")}};
    // This text must be gone after the start. The expression below is anchored at the beginning of
    // the pane and would fail if the old text were kept.
    host.shell->setPlainText(QStringLiteral("left over from the last run"));
    EngineRun run(host);
    run.setConsoleWriter([](const QByteArray&) {});
    QSignalSpy finished(&run, &EngineRun::finished);
    Operator op(host.shell, {});
    run.start(true);
    QVERIFY(finished.wait(10000));

    // The fraction is optional because formatTimestamp drops it when the microseconds are 0.
    const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");
    // Both %1 places take the same pattern from a single arg call. The expression also fixes the
    // order: output lines first, then the error text, then the closing stamp.
    const QRegularExpression whole(QStringLiteral("^Started operation CONTROLLER_INIT at %1\n\n"
                                                  "plain line\nWarning: lane 1 not locked\nred tail\n\n"
                                                  "Finished operation CONTROLLER_INIT at %1$")
                                       .arg(stamp));
    QVERIFY2(whole.match(host.shell->toPlainText()).hasMatch(), qPrintable(host.shell->toPlainText()));
    QCOMPARE(bench.read(QStringLiteral("args.txt")), QByteArray("-O\nCONTROLLER_INIT\n"));
    QCOMPARE(colourOf(host.shell, QStringLiteral("Started")), QColor(QStringLiteral("green")));
    QCOMPARE(colourOf(host.shell, QStringLiteral("Finished")), QColor(QStringLiteral("green")));
    // The warning arrives on standard output, so its red comes from the line's content and not
    // from the stream, unlike "red tail" below.
    QCOMPARE(colourOf(host.shell, QStringLiteral("lane 1 not locked")), QColor(QStringLiteral("red")));
    QCOMPARE(colourOf(host.shell, QStringLiteral("red tail")), QColor(QStringLiteral("red")));
    QVERIFY(colourOf(host.shell, QStringLiteral("plain line")) != QColor(QStringLiteral("red")));
    // The script sets no exit status, and error output is enough to open the box.
    QCOMPARE(op.seen, QStringList{"box:ERROR|red tail\n"});
}

void TestRun::linesWaitWhileABoxIsOpen()
{
    // The engine prints on without waiting: the window must still take one
    // line at a time, the second box only after the first was answered.
    Bench bench;
    // Both reads stand last, so all four lines may already be waiting when the first box opens.
    // That is what makes the order of the pane's text worth checking.
    bench.script({"out Set BERT preset to 1", "out between", "out Set BERT preset to 2", "out after", "read",
                  "read"});
    FakeHost host;
    host.command = {kStandin, {}};
    EngineRun run(host);
    run.setConsoleWriter([](const QByteArray&) {});
    QSignalSpy finished(&run, &EngineRun::finished);
    Operator op(host.shell, {});
    run.start(false);
    QVERIFY(finished.wait(10000));

    // Guards the indexing below, since QCOMPARE leaves the function when it fails.
    QCOMPARE(op.seen.size(), 2);
    QCOMPARE(op.mostOpenAtOnce, 1);
    // shellAtBox holds the pane's text at the moment a box opened. The first one must end with its
    // own prompt, with "between" not shown yet although the engine doesn't wait before printing
    // it.
    QVERIFY(op.shellAtBox[0].endsWith(QLatin1String("Set BERT preset to 1\n")));
    QVERIFY(op.shellAtBox[1].endsWith(QLatin1String("between\nSet BERT preset to 2\n")));
    QCOMPARE(bench.read(QStringLiteral("log.txt")), QByteArray("\n\n"));
}

void TestRun::chattyErrorStreamAndInvalidUtf8()
{
    // Far more error output than a pipe holds, before the engine's last
    // line: the engine must not block on it, and only the first
    // STDERR_READ_AMOUNT characters are shown.
    Bench bench;
    // The bulk output comes first, so an undrained error pipe would block the engine before either
    // line. The bytes ff and fe are invalid in UTF-8 and become one replacement character each, c3
    // a9 decodes to é, and the BER marker is still found between them.
    bench.script({"errbulk 1000000", "out \\xff\\xfeBER:1 \\xc3\\xa9", "out end"});
    FakeHost host;
    host.command = {kStandin, {}};
    host.collects = true;
    EngineRun run(host);
    run.setConsoleWriter([](const QByteArray&) {});
    QSignalSpy finished(&run, &EngineRun::finished);
    Operator op(host.shell, {});
    run.start(false);
    QVERIFY(finished.wait(20000));

    QVERIFY(host.shell->toPlainText().contains(QStringLiteral("\uFFFD\uFFFDBER:1 \u00e9\nend\n")));
    QCOMPARE(op.seen.size(), 2);
    QCOMPARE(op.seen[0], QStringLiteral("box:|\uFFFD\uFFFDBER:1 \u00e9\n"));
    QCOMPARE(op.seen[1], QStringLiteral("box:ERROR|") + QString(STDERR_READ_AMOUNT, QLatin1Char('E')));
}

// The engine gets the argument vector as it is: an install path and values
// with blanks stay whole, nothing is split or unquoted on the way.
void TestRun::argumentsReachEngineWhole()
{
    Bench bench;
    bench.script({});
    QVERIFY(QDir(bench.dir.path()).mkpath(QStringLiteral("My Tools")));
    const QString engine = bench.path(QStringLiteral("My Tools/TarvexToolCLI"));
    // QFile::copy carries the permissions over, so the copy can be executed from the directory
    // with the blank in its name.
    QVERIFY(QFile::copy(kStandin, engine));
    FakeHost host;
    // The raw string puts backslashes, blanks and double quotes into one argument. Shell-style
    // splitting or unquoting would change it, and the recorded lines below would differ.
    host.command = {engine,
                    {"-Dp", "0", "-L0", "-L1", "-Nf", "Dual RS232-HS A", "-Sp", R"(C:\My Results\"r".txt)", "-U",
                     "Full"}};
    EngineRun run(host);
    run.setConsoleWriter([](const QByteArray&) {});
    QSignalSpy finished(&run, &EngineRun::finished);
    Operator op(host.shell, {});
    run.start(false);
    QVERIFY(finished.wait(10000));
    QCOMPARE(op.seen, QStringList{});
    QCOMPARE(bench.read(QStringLiteral("args.txt")),
             QByteArray("-Dp\n0\n-L0\n-L1\n-Nf\nDual RS232-HS A\n-Sp\nC:\\My Results\\\"r\".txt\n-U\nFull\n"));
}

void TestRun::fileSemaphorePresetPick()
{
    // In file-semaphore mode the engine reads the preset from the result
    // file; the operator answers through the main window's Preset field while
    // the pop-up is open. The first pick writes the file, the second one is
    // an ordinary form change, and the pop-up keeps showing the shared value.
    Bench bench;
    const QString resultFile = bench.path(QStringLiteral("results.txt"));
    // The engine takes two answers by different routes: waitfile logs the content of the result
    // file as "file:5", then read takes the line that the pop-up's OK sends.
    bench.script({"out Set new TxFFE preset value or Stop the test", "waitfile " + resultFile, "read",
                  "out BER:1"});
    FakeHost host;
    host.command = {kStandin, {QStringLiteral("-S"), QStringLiteral("-Sp"), resultFile}};
    host.fileSemaphore = true;
    host.resultFile = resultFile;
    EngineRun run(host);
    host.run = &run;
    QByteArray console;
    run.setConsoleWriter([&](const QByteArray& text) { console += text; });
    QSignalSpy finished(&run, &EngineRun::finished);
    QSignalSpy popupOpen(&run, &EngineRun::presetPopupOpen);
    QVERIFY(!run.runFlag());
    run.start(false);

    PresetPopup* popup = nullptr;
    QTRY_VERIFY((popup = host.window.findChild<PresetPopup*>()) && popup->isVisible());
    QCOMPARE(popupOpen.count(), 1);
    QCOMPARE(popupOpen.at(0).at(0).toBool(), true);
    // The pop-up must leave the main window usable, because the first answer is picked there.
    QVERIFY(!popup->isModal());
    QCOMPARE(popup->windowTitle(), QStringLiteral("Change Preset"));
    QCOMPARE(popup->size(), QSize(232, 150));
    // Still set while the pop-up is open and no pick has been made; this is what sends the next
    // pick to the file.
    QVERIFY(run.runFlag());

    host.pickPreset(5);
    QVERIFY(!run.runFlag());
    // Polls until the engine has seen the file. Picking 6 before that would not prove which value
    // it read.
    QTRY_COMPARE(bench.read(QStringLiteral("log.txt")), QByteArray("file:5\n"));
    QCOMPARE(host.presetRuleApplied, 0);

    host.pickPreset(6);
    QCOMPARE(host.presetRuleApplied, 1);
    auto* combo = popup->findChild<QComboBox*>(QStringLiteral("presets"));
    // The pop-up follows a change made outside it, so the OK pressed below sends 6 and not an
    // earlier value.
    QTRY_COMPARE(combo->currentText(), QStringLiteral("6"));

    // Created this late on purpose of the sequence: an operator present from the start would have
    // answered the pop-up before the two picks.
    Operator op(host.shell, {"ok"});
    QVERIFY(finished.wait(10000));
    QCOMPARE(bench.read(QStringLiteral("log.txt")), QByteArray("file:5\n6\n"));
    QVERIFY(console.contains("Preset changed to:6\n"));
    // One application came from the second pick and one from OK. The first pick, which answered
    // the engine, added none.
    QCOMPARE(host.presetRuleApplied, 2);
    QCOMPARE(popupOpen.count(), 2);
    QCOMPARE(popupOpen.at(1).at(0).toBool(), false);
}

// The outcome texts tell three endings apart: the signal ended the engine, the engine handled it
// and exited by itself, or the grace time ran out and it was killed.
void TestRun::stopEndsAStuckEngine_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("outcome");  // what the shell pane says of the end
    // The line matches no known prompt, so no box opens and the engine would wait for input until
    // it is stopped.
    QTest::newRow("unknown prompt") << QStringList{"out Enter the secret word", "read"} << "secret word"
                                    << "The engine was ended by the stop signal after ";
    QTest::newRow("waiting behind the pop-up")
        << QStringList{"out Set new TxFFE preset value or Stop the test", "hang"} << "Stop the test"
        << "The engine was ended by the stop signal after ";
    // The engine's own answer to SIGTERM: clean-up, then its status.
    QTest::newRow("ends when asked") << QStringList{"onterm", "out waiting", "hang"} << "waiting"
                                     << "The engine ended as asked after ";
    // The 0.5 s in the text is the 500 ms grace time set in the test below; change the two
    // together.
    QTest::newRow("killed after the grace time") << QStringList{"ignoreterm", "out deaf", "hang"} << "deaf"
                                                 << "The engine did not end within 0.5 s and was killed";
}

void TestRun::stopEndsAStuckEngine()
{
    QFETCH(QStringList, script);
    QFETCH(QString, shown);
    QFETCH(QString, outcome);
    Bench bench;
    bench.script(script);
    FakeHost host;
    host.command = {kStandin, {}};
    EngineRun run(host);
    run.setConsoleWriter([](const QByteArray&) {});
    run.setStopGraceMs(500);
    QSignalSpy finished(&run, &EngineRun::finished);
    run.start(false);
    // Waits for the script's output before stopping. onterm and ignoreterm come earlier in their
    // scripts than this line, so the engine's reaction to the signal is in place by then.
    QTRY_VERIFY(host.shell->toPlainText().contains(shown));
    run.start(false);  // a second start while running is ignored
    // No end may be reported within 200 ms, which shows the engine is really stuck and the ignored
    // second start didn't finish the run.
    QVERIFY(!finished.wait(200));

    run.stop();
    // Checked without returning to the event loop, so stop() itself must write this line.
    QVERIFY(host.shell->toPlainText().contains(QLatin1String("Stop: asking the engine to end")));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!run.running());
    QVERIFY2(host.shell->toPlainText().contains(QLatin1String("Engine stopped. ") + outcome),
             qPrintable(host.shell->toPlainText()));
    // The pop-up may be deleted or merely hidden; either way it must not outlast the run it
    // belongs to.
    QVERIFY(!host.window.findChild<PresetPopup*>() || !host.window.findChild<PresetPopup*>()->isVisible());
}

// A failed start must look like any other run to the host: the same pair of state changes, one
// error box, the closing banner and the finished signal.
void TestRun::engineThatCannotStart()
{
    FakeHost host;
    host.command = {QStringLiteral("/nonexistent/TarvexToolCLI"), {QStringLiteral("-O"), QStringLiteral("CONTROLLER_INIT")}};
    EngineRun run(host);
    QByteArray console;
    run.setConsoleWriter([&](const QByteArray& text) { console += text; });
    QSignalSpy finished(&run, &EngineRun::finished);
    Operator op(host.shell, {});
    run.start(false);
    // The spy's wait counts a signal emitted from here on, so the failure has to be reported
    // through the event loop and not inside start().
    QVERIFY(finished.wait(10000));
    QCOMPARE(op.seen.size(), 1);
    QVERIFY2(op.seen[0].startsWith(QLatin1String("box:ERROR|Could not start the engine /nonexistent/TarvexToolCLI")),
             qPrintable(op.seen[0]));
    QCOMPARE(host.runStates, (QList<bool>{true, false}));
    QVERIFY(console.endsWith("#############FINISHED COMMAND#############\n"));

    // The next run works as usual.
    Bench bench;
    // Reuses the same EngineRun with a new command, which shows that the failed start left nothing
    // behind and that the command is fetched from the host again.
    bench.script({"out again"});
    host.command = {kStandin, {}};
    run.start(false);
    QVERIFY(finished.wait(10000));
    QVERIFY(host.shell->toPlainText().contains(QLatin1String("again")));
}

// Creates the QApplication that the widgets in FakeHost need before any test runs. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestRun)
#include "tst_run.moc"
