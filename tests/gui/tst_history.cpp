// The History view: runs of a results record listed newest first and live
// as lines are appended (and after the file is replaced), the filter, the
// selected run's whole record, Run again into a form (and its refusals),
// Export CSV, a margin scan's plot; and the record that the real engine and
// the real tarvex-margin append against the simulated bench. With a results
// store: the runs and plan runs tarvex-results lists (a stand-in, and the
// real program on a store of its own import), the Bench and Unit columns,
// Compare with…'s command and the page it opens, and the window's store and
// unit tag passed on to the programs it starts.
#include "history/view/history_view.h"

#include "form/form_state.h"
#include "window/gui.h"
#include "history/history_table.h"
#include "scan/margin_plot.h"
#include "scan/margin_results.h"
#include "window/record_location.h"

#include "helpers/margin_fixtures.h"
#include "helpers/simulated_bench.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One record line as the programs write it.
QByteArray line(const QString& program, const QStringList& argv, int status, const QString& run = {},
                const QList<QPair<QString, QString>>& results = {}, const QString& error = {})
{
    // Every line carries the same time, so the order of two runs built here follows from their
    // place in the file. A test that needs a later time replaces the text itself, as
    // realResultsProgramOnAStore() does.
    QJsonObject o;
    o[QStringLiteral("time")] = QStringLiteral("2026-12-16T08:00:00Z");
    o[QStringLiteral("program")] = program;
    o[QStringLiteral("version")] = QStringLiteral("1.1.2");
    o[QStringLiteral("argv")] = QJsonArray::fromStringList(argv);
    // An empty run name stands for a command that never became a run: both the run and the DUT are
    // then null, and the view shows "DUT: (not connected)" for it.
    o[QStringLiteral("run")] = run.isEmpty() ? QJsonValue() : QJsonValue(run);
    QJsonObject dut;
    dut[QStringLiteral("vendorId")] = QStringLiteral("0x8087");
    dut[QStringLiteral("deviceId")] = QStringLiteral("0x1234");
    o[QStringLiteral("dut")] = run.isEmpty() ? QJsonValue() : QJsonValue(dut);
    // The results are an array of key and value pairs because their order counts. A QJsonObject
    // would sort its keys and put BER before ERRCTR, while the Results column is expected to read
    // "ERRCTR=12, BER=1.2e-9".
    QJsonArray entries;
    for (const auto& [key, value] : results)
        entries.append(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    o[QStringLiteral("results")] = entries;
    o[QStringLiteral("status")] = status;
    o[QStringLiteral("error")] = error.isEmpty() ? QJsonValue() : QJsonValue(error);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Split at single blanks, so a doubled blank in the text would add an empty argument. Run again
// must give these words back unchanged and in this order.
const QStringList kBer = QString::fromLatin1(
    "-Dp 0 -L0 -L1 -L 0 -G3 -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None -Pr 0 -X").split(' ');
const QStringList kCap = QString::fromLatin1(
    "-L0 -L1 -G3 -U Disabled -D Router -O READ_LANE_MARGIN_CAP -L All").split(' ');

// Router lane 0 of kScanJson as tarvex-margin records it.
const QList<QPair<QString, QString>> kScanResults = {
    {QStringLiteral("Router Lane0 voltage low"), QStringLiteral("117.1875mV (30 steps)")},
    {QStringLiteral("Router Lane0 voltage high"), QStringLiteral("109.375mV (28 steps)")},
    {QStringLiteral("Router Lane0 timing both"), QStringLiteral("0.5UI (16 steps, exceeds)")},
    {QStringLiteral("Router Lane1 voltage low"), QStringLiteral("78.125mV (20 steps)")},
    {QStringLiteral("Retimer1 Lane0 voltage both"), QStringLiteral("40mV (5 steps, incomplete)")},
};

// Creates the file when it is not there yet. The file is closed on return, so the bytes are
// written out before the caller starts waiting for the view. A failed check leaves only this
// helper; the calling test is marked as failed but runs on.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Three runs (BER failed, capabilities passed, a bad command line) and a
// foreign line.
QByteArray threeRuns()
{
    // Written oldest first. The view turns the order round: row 0 is the bad command line, row 1
    // the capabilities run and row 2 the failed BER run. The "Connected DUT" line is no record and
    // counts as one skipped line.
    return line(QStringLiteral("TarvexToolCLI"), kBer, 1, QStringLiteral("RXBER"),
                {{QStringLiteral("ERRCTR"), QStringLiteral("12")}, {QStringLiteral("BER"), QStringLiteral("1.2e-9")}},
                QStringLiteral("!!! Lock failed, errors: 12")) +
           "Connected DUT: 1234-8087\n" +
           line(QStringLiteral("TarvexToolCLI"), kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP"),
                {{QStringLiteral("TimeMargining_Supported"), QStringLiteral("True")}}) +
           line(QStringLiteral("TarvexToolCLI"), {QStringLiteral("-Zz")}, 2, {}, {},
                QStringLiteral("TarvexToolCLI.exe: error: unrecognized arguments: -Zz"));
}

// The table's columns: Bench and Unit show only with a store.
enum Column { Time, Program, Run, Dut, Status, Bench, Unit, Results };

// A stand-in for tarvex-results: records its arguments (a run's end marked
// "--"), lists runs.jsonl and plans.jsonl beside it, and writes a page for
// compare, or refuses with status 2 when the file "refuse" is there.
const QByteArray kFakeResults = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" -- >> "$dir/args.txt"
case "$1" in
list)
  if [ "$2" = --plans ]; then cat "$dir/plans.jsonl"; else cat "$dir/runs.jsonl"; fi;;
compare)
  if [ -f "$dir/refuse" ]; then echo "tarvex-results: $3: no run.json there" >&2; exit 2; fi
  printf '<html>%s vs %s</html>\n' "$2" "$3" > "$5";;
esac
)SH";

// The record line with what the store adds.
QByteArray storeLine(const QByteArray& recordLine, const QString& id, const QString& host, const QString& unit)
{
    // Parses the finished line again and adds the three store fields, so a run from the store
    // differs from one in the local record by these alone.
    QJsonObject o = QJsonDocument::fromJson(recordLine).object();
    o[QStringLiteral("id")] = id;
    o[QStringLiteral("bench")] = QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("adapter"), QStringLiteral("sim:/b")}};
    o[QStringLiteral("unit")] = unit;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray planLine(const QString& id, const QString& started, const QString& unit, const QString& folder)
{
    // Only the host is given for the bench here, unlike in storeLine(), which adds an adapter.
    const QJsonObject o{{QStringLiteral("id"), id},
                        {QStringLiteral("plan"), QStringLiteral("Gen3 receiver")},
                        {QStringLiteral("started"), started},
                        {QStringLiteral("unit"), unit},
                        {QStringLiteral("bench"), QJsonObject{{QStringLiteral("host"), QStringLiteral("bench-2")}}},
                        {QStringLiteral("folder"), folder}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The stand-in in `dir` as `name`, with two runs of two benches (and a line
// that is no run) and three plan runs, one in a folder with blanks and quotes.
QString fakeResults(const QTemporaryDir& dir, const QString& name = QStringLiteral("tarvex-results"))
{
    const QString program = dir.filePath(name);
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly) || file.write(kFakeResults) != kFakeResults.size()) return {};
    // Closed before the permissions change, so the whole script is in the file by the time it can
    // be started.
    file.close();
    // A new file is not executable, and QProcess could not start the script without this bit.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    QFile runs(dir.filePath(QStringLiteral("runs.jsonl")));
    if (!runs.open(QIODevice::WriteOnly)) return {};
    runs.write(storeLine(line(QStringLiteral("TarvexToolCLI"), kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP")),
                         QStringLiteral("7"), QStringLiteral("bench-1"), QStringLiteral("rev-B 0042")));
    // Valid JSON but not a run, so the view has to judge the content and not only the syntax. It
    // counts as the one skipped line.
    runs.write("{\"not\": \"a run\"}\n");
    runs.write(storeLine(line(QStringLiteral("TarvexToolCLI"), kBer, 1, QStringLiteral("RXBER")), QStringLiteral("8"),
                         QStringLiteral("bench-2"), QStringLiteral("rev-C 0007")));
    QFile plans(dir.filePath(QStringLiteral("plans.jsonl")));
    if (!plans.open(QIODevice::WriteOnly)) return {};
    // The plan runs are listed newest first: p2 becomes row 0 of the plan table, p1 row 1 and p0
    // row 2. The folder of p2 has blanks and quotes to show that a folder reaches the program as
    // one argument.
    plans.write(planLine(QStringLiteral("p2"), QStringLiteral("2026-12-17T09:00:00Z"), QStringLiteral("rev-C 0007"),
                         dir.filePath(QStringLiteral("plan C \"run\" 2"))));
    plans.write(planLine(QStringLiteral("p1"), QStringLiteral("2026-12-16T08:40:00Z"), QStringLiteral("rev-B 0042"),
                         dir.filePath(QStringLiteral("plan-B"))));
    plans.write(planLine(QStringLiteral("p0"), QStringLiteral("2026-12-01T08:00:00Z"), QStringLiteral("rev-A 0001"),
                         dir.filePath(QStringLiteral("plan-A"))));
    // This line must not become a row: the tests wait for exactly three plan runs.
    plans.write("not json\n");
    return program;
}

QStringList recordedArguments(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("args.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The last newline leaves an empty piece after the split, which is no argument. "list",
    // "--jsonl" and the end mark "--" thus come back as exactly three entries.
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

QStringList column(const HistoryView& view, int col)
{
    // Reads through the table's own model, so the result has the rows and the order the user sees,
    // after filter and sorting. A hidden column can be read as well.
    QStringList out;
    for (int row = 0; row < view.table()->model()->rowCount(); ++row)
        out << view.table()->model()->index(row, col).data().toString();
    return out;
}

void select(HistoryView& view, const QList<int>& rows)
{
    // Replaces the old selection with the given rows, counted as the table shows them now. An
    // appended run moves older runs down, so row numbers hold only until the next append.
    QItemSelectionModel* selection = view.table()->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(view.table()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The view shows the details of the current row, which is separate from the selection. The
    // first row given becomes current, and NoUpdate keeps this from changing the rows just
    // selected. An empty list leaves the current row as it was.
    if (!rows.isEmpty())
        selection->setCurrentIndex(view.table()->model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

// A plan run's folder as tarvex-plan writes it, of one BER step whose lane
// counted `errors` (a limit of none).
bool writePlanFolder(const QString& folder, const QString& started, const QString& unit, int errors)
{
    // The limit allows no errors, so `errors` decides the whole outcome: 0 gives status 0 and the
    // verdict pass, 5 gives status 1 and the verdict fail. The host bench-7 differs from the hosts
    // in the record, so a plan run's bench can be told from a run's.
    if (!QDir().mkpath(folder)) return false;
    const QJsonObject bench{{QStringLiteral("host"), QStringLiteral("bench-7")},
                            {QStringLiteral("adapter"), QStringLiteral("sim:/b7")}};
    const QJsonArray command{QStringLiteral("TarvexToolCLI"), QStringLiteral("-Tt"), QStringLiteral("RXBER")};
    // The run file describes the plan and its steps; what a step measured stands only in
    // steps.jsonl. Index, name, kind and command of the step are repeated there and have to agree.
    const QJsonObject run{
        {QStringLiteral("format"), 1},
        {QStringLiteral("plan"), QStringLiteral("Gen3 receiver")},
        {QStringLiteral("plan_sha256"), QStringLiteral("9f2c1e0b7a4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0918273645546f")},
        {QStringLiteral("tool_version"), QStringLiteral("1.1.2")},
        {QStringLiteral("started"), started},
        {QStringLiteral("ended"), started},
        {QStringLiteral("unit"), unit},
        {QStringLiteral("bench"), bench},
        {QStringLiteral("steps"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("name"), QStringLiteral("RX BER lane 1")},
                                {QStringLiteral("kind"), QStringLiteral("test")},
                                {QStringLiteral("command"), command}}}}};
    // The count is text, as results are in the record, while the limit's maximum below is a
    // number. The same text goes into the results and into the limit's entry, so the two cannot
    // differ.
    const QString count = QString::number(errors);
    const QString verdict = errors == 0 ? QStringLiteral("pass") : QStringLiteral("fail");
    const QJsonObject step{
        {QStringLiteral("index"), 0},
        {QStringLiteral("name"), QStringLiteral("RX BER lane 1")},
        {QStringLiteral("kind"), QStringLiteral("test")},
        {QStringLiteral("command"), command},
        {QStringLiteral("start"), started},
        {QStringLiteral("end"), started},
        {QStringLiteral("status"), errors == 0 ? 0 : 1},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("run"), QStringLiteral("RXBER")},
        {QStringLiteral("results"),
         QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("ERRCTR")}, {QStringLiteral("value"), count}}}},
        {QStringLiteral("limits"),
         QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("ERRCTR")},
                                {QStringLiteral("min"), QJsonValue()},
                                {QStringLiteral("max"), 0},
                                {QStringLiteral("value"), count},
                                {QStringLiteral("verdict"), verdict},
                                {QStringLiteral("reason"), QJsonValue()}}}},
        {QStringLiteral("measurements"), QJsonArray()},
        {QStringLiteral("scan"), QJsonValue()}};
    QFile runFile(QDir(folder).filePath(QStringLiteral("run.json")));
    QFile stepsFile(QDir(folder).filePath(QStringLiteral("steps.jsonl")));
    const QByteArray runBytes = QJsonDocument(run).toJson();
    // One step takes one line, so it has to be compact JSON with a newline at its end. run.json is
    // read as a whole and may be indented.
    const QByteArray stepBytes = QJsonDocument(step).toJson(QJsonDocument::Compact) + '\n';
    // A file that cannot be opened or is not written in full gives false, and the later files are
    // then not tried.
    return runFile.open(QIODevice::WriteOnly) && runFile.write(runBytes) == runBytes.size() &&
           stepsFile.open(QIODevice::WriteOnly) && stepsFile.write(stepBytes) == stepBytes.size();
}

}  // namespace

// Each test makes its own temporary folder and view, so records never mix. The changes to the
// process that outlast a view, the TARVEX_STORE variable and the window's unit and store, are put
// back by the tests that make them.
class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void listsNewestFirstAndFollowsAppends();
    void startsOverWhenTheFileIsReplaced();
    void filters_data();
    void filters();
    void selectionShowsTheWholeRecord();
    void runAgain_data();
    void runAgain();
    void runAgainIntoTheWindow();
    void exportsTheSelectedRuns();
    void marginScanShowsItsPlot_data();
    void marginScanShowsItsPlot();
    void realEngineAndMarginScanAppend();
    void storeListsRunsWithTheirBenchAndUnit();
    void compareWithTwoPlanRuns_data();
    void compareWithTwoPlanRuns();
    void windowStoreAndUnitTag_data();
    void windowStoreAndUnitTag();
    void realResultsProgramOnAStore();
};

void TestHistory::listsNewestFirstAndFollowsAppends()
{
    // The view starts on a path without a file and must notice when the file appears. Nothing here
    // tells it to read again: the waiting checks run the event loop until the view has followed
    // the file by itself.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    HistoryView view;
    view.setRecordPath(path);  // not there yet
    QCOMPARE(view.runCount(), 0);
    // Set up after setRecordPath(), so it counts only the updates caused by the two appends.
    QSignalSpy updated(&view, &HistoryView::updated);

    append(path, threeRuns());
    QTRY_COMPARE(view.runCount(), 3);
    QCOMPARE(view.skippedLines(), 1);
    // Four lines were appended: three are runs and the foreign one is only counted.
    QCOMPARE(view.countLabel()->text(), QStringLiteral("3 runs, 1 lines skipped"));
    QCOMPARE(column(view, 2), (QStringList{QString(), QStringLiteral("READ_LANE_MARGIN_CAP"), QStringLiteral("RXBER")}));
    // The status texts come from the exit statuses, newest first: 2 is a bad command line, 0
    // passed and 1 failed.
    QCOMPARE(column(view, 4), (QStringList{QStringLiteral("bad command line"), QStringLiteral("passed"),
                                          QStringLiteral("failed")}));
    QCOMPARE(column(view, 3).at(1), QStringLiteral("0x8087 0x1234"));
    QCOMPARE(column(view, Results).at(2), QStringLiteral("ERRCTR=12, BER=1.2e-9"));
    // The local record's look: no Bench or Unit column, no plan runs.
    QVERIFY(view.table()->isColumnHidden(Bench));
    QVERIFY(view.table()->isColumnHidden(Unit));
    QVERIFY(view.planTable()->isHidden());

    // A run ending now goes on top; the selection stays on its run.
    select(view, {1});
    append(path, line(QStringLiteral("tarvex-margin"), {QStringLiteral("-D"), QStringLiteral("Router")}, 0,
                      QStringLiteral("MARGIN_SCAN")));
    QTRY_COMPARE(view.runCount(), 4);
    QCOMPARE(column(view, 1).first(), QStringLiteral("tarvex-margin"));
    QCOMPARE(view.currentRun()->run.value_or(""), std::string("READ_LANE_MARGIN_CAP"));
    // One update for the three runs appended together and one for the single run: a change is
    // reported once for each append, not once for each line.
    QCOMPARE(updated.count(), 2);
}

void TestHistory::startsOverWhenTheFileIsReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, threeRuns());
    HistoryView view;
    view.setRecordPath(path);
    // No waiting here: setRecordPath() has read an existing file by the time it returns.
    QCOMPARE(view.runCount(), 3);

    // Rotated: the old file moved away, a new one started.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
    // The new file is shorter than the old one and holds one run. Keeping the old reading position
    // or the old rows would give a wrong count, so the view has to begin again from nothing.
    append(path, line(QStringLiteral("TarvexToolCLI"), kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP")));
    QTRY_COMPARE(view.runCount(), 1);
    // The skipped line belonged to the old file. The counter falls from 1 back to 0, and the label
    // leaves its second part out.
    QCOMPARE(view.skippedLines(), 0);
    QCOMPARE(view.countLabel()->text(), QStringLiteral("1 runs"));

    // Followed after the rotation too.
    append(path, line(QStringLiteral("TarvexToolCLI"), kBer, 1, QStringLiteral("RXBER")));
    QTRY_COMPARE(view.runCount(), 2);
}

void TestHistory::filters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");  // index in the status list
    QTest::addColumn<QStringList>("runs");
    // The expected runs are read from the Run column, newest first. The bad command line has no
    // run name and appears as an empty string.
    QTest::newRow("all") << QString() << 0
                         << QStringList{QString(), QStringLiteral("READ_LANE_MARGIN_CAP"), QStringLiteral("RXBER")};
    // Lower case finds the argument PRBS31, so the text filter ignores case.
    QTest::newRow("text in an argument") << QStringLiteral("prbs31") << 0 << QStringList{QStringLiteral("RXBER")};
    QTest::newRow("text in a result") << QStringLiteral("TimeMargining") << 0
                                      << QStringList{QStringLiteral("READ_LANE_MARGIN_CAP")};
    QTest::newRow("text in the error") << QStringLiteral("unrecognized") << 0 << QStringList{QString()};
    QTest::newRow("passed") << QString() << 1 << QStringList{QStringLiteral("READ_LANE_MARGIN_CAP")};
    QTest::newRow("failed") << QString() << 2 << QStringList{QStringLiteral("RXBER")};
    // Takes in the bad command line with its status 2 as well as the failed run with status 1,
    // which makes it wider than "failed".
    QTest::newRow("not passed") << QString() << 4 << QStringList{QString(), QStringLiteral("RXBER")};
    // Both the BER run and the capabilities run have -L0 among their arguments; the status leaves
    // only the one that passed. Text and status must both match.
    QTest::newRow("text and status") << QStringLiteral("-L0") << 1
                                     << QStringList{QStringLiteral("READ_LANE_MARGIN_CAP")};
    QTest::newRow("nothing") << QStringLiteral("no such text") << 0 << QStringList{};
}

void TestHistory::filters()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QStringList, runs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, threeRuns());
    HistoryView view;
    view.setRecordPath(path);
    view.filterEdit()->setText(text);
    view.statusFilter()->setCurrentIndex(status);
    // Checked without waiting, because the filter works on runs already read and takes effect at
    // once.
    QCOMPARE(column(view, 2), runs);

    // A run appended while filtered shows only when it matches.
    const QByteArray more = line(QStringLiteral("TarvexToolCLI"), kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP"));
    append(path, more);
    QTRY_COMPARE(view.runCount(), 4);
    // The filter is built from the data kept with the chosen list entry, since the index in the
    // list need not be the value of the StatusFilter.
    const history::Filter filter{
        text.toStdString(), static_cast<history::StatusFilter>(view.statusFilter()->currentData().toInt())};
    const bool shown = filter.matches(*history::parseRunLine(more.trimmed().toStdString()));
    // runCount() counts every run read, so it reaches 4 under any filter, while the table grows
    // only on a match. With "passed" the table goes from 1 row to 2; with "failed" it stays at 1.
    QCOMPARE(view.table()->model()->rowCount(), runs.size() + (shown ? 1 : 0));
}

void TestHistory::selectionShowsTheWholeRecord()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, threeRuns());
    HistoryView view;
    view.setRecordPath(path);
    // Row 2 is the oldest of the three, the BER run, the one with results as well as an error and
    // so with the most parts to show.
    select(view, {2});
    const QString details = view.details()->toPlainText();
    for (const QString& part : {QStringLiteral("Program: TarvexToolCLI 1.1.2"), QStringLiteral("Run: RXBER"),
                                QStringLiteral("DUT: vendor 0x8087, device 0x1234"), QStringLiteral("Status: 1 (failed)"),
                                QStringLiteral("Arguments: ") + kBer.join(' '), QStringLiteral("  ERRCTR: 12"),
                                QStringLiteral("  BER: 1.2e-9"), QStringLiteral("Error:\n!!! Lock failed, errors: 12")})
        QVERIFY2(details.contains(part), qPrintable(part + QStringLiteral(" in\n") + details));
    // The view itself is never shown in this test, so the question is whether the plot would be
    // visible within it. A run that is no margin scan has none.
    QVERIFY(!view.marginPlot()->isVisibleTo(&view));

    select(view, {0});
    QVERIFY(view.details()->toPlainText().contains(QLatin1String("DUT: (not connected)")));
    select(view, {});
    // Clearing the selection leaves the current index in place, so it is cleared by its own call
    // before the details can be expected to be empty.
    view.table()->selectionModel()->clearCurrentIndex();
    QVERIFY(view.details()->toPlainText().isEmpty());
}

void TestHistory::runAgain_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("withForm");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("refusal");  // empty: loaded
    const QString margin = QStringLiteral("tarvex-margin");
    const QString engine = QStringLiteral("TarvexToolCLI");
    QTest::newRow("receiver BER") << line(engine, kBer, 1, QStringLiteral("RXBER")) << true << false << QString();
    QTest::newRow("operation") << line(engine, kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP")) << true << false
                               << QString();
    // Status 0 does not help here: the form builds command lines for the engine, and this record
    // comes from another program.
    QTest::newRow("margin scan") << line(margin, {QStringLiteral("-D"), QStringLiteral("All")}, 0) << true << false
                                 << QStringLiteral("a margin scan");
    // The same words as the "operation" row plus -Ex, so the one extra option alone causes the
    // refusal. A form loaded without it would run something other than what the record says.
    QTest::newRow("option without a field") << line(engine, kCap + QStringList{QStringLiteral("-Ex")}, 0) << true
                                            << false << QStringLiteral("the form has no field for -Ex");
    QTest::newRow("bad command line") << line(engine, {QStringLiteral("-Zz")}, 2) << true << false
                                      << QStringLiteral("the engine refuses this command line");
    // The record itself could be loaded, as the first row shows with the same arguments; only the
    // lock stands in the way.
    QTest::newRow("while a run is in progress") << line(engine, kBer, 1) << true << true
                                                << QStringLiteral("a run is in progress");
    QTest::newRow("no form") << line(engine, kBer, 1) << false << false << QStringLiteral("no form");
}

void TestHistory::runAgain()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, withForm);
    QFETCH(bool, locked);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, record);
    form::FormState state(false, "TarvexToolCLI", "");
    state.start();
    // Kept for the refusals: a refused record must leave the form exactly as it was, with no part
    // of the record already applied.
    const std::vector<std::string> before = state.arguments();
    HistoryView view;
    view.setRecordPath(path);
    // The second argument is asked whether a run is in progress. It copies the flag, so the answer
    // stays the same for the whole row.
    if (withForm)
        view.setForm(&state, [locked] { return locked; });
    select(view, {0});
    // The button depends only on there being a form. A lock or an unfit record does not disable
    // it; the refusal then comes with its reason when it is used.
    QCOMPARE(view.runAgainButton()->isEnabled(), withForm);
    QSignalSpy loaded(&view, &HistoryView::formLoaded);
    QSignalSpy refused(&view, &HistoryView::runAgainRefused);

    // Called directly and not through the button, because the row without a form has the button
    // disabled and still expects a refusal.
    view.runAgain();
    if (refusal.isEmpty()) {
        QCOMPARE(loaded.count(), 1);
        // Compared word for word with the record, order included: loading a record and building
        // the command again must come out as the same command.
        QCOMPARE(state.arguments(), view.currentRun()->argv);
        QVERIFY(view.messageLabel()->text().startsWith(QLatin1String("Loaded into the form: ")));
    } else {
        QCOMPARE(refused.count(), 1);
        QVERIFY2(refused.first().first().toString().contains(refusal), qPrintable(refused.first().first().toString()));
        QVERIFY(view.messageLabel()->text().contains(refusal));
        QCOMPARE(state.arguments(), before);
    }
}

// Wired as the main window wires it: the window mirrors what Run again set.
void TestHistory::runAgainIntoTheWindow()
{
    // A command that sets many fields, so a field the window fails to mirror shows up in one of
    // the checks below. -Mo comes last and has no value.
    const QStringList argv = QString::fromLatin1(
        "-Dp 3 -L0 -L1 -L All -G3 -U Full -D Router -O RUN_HW_LANE_MARGINING -Mt V -Mm H -Mi Either -Mb 0 "
        "-Nf Dual_A -Mo").split(' ');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, line(QStringLiteral("TarvexToolCLI"), argv, 0, QStringLiteral("RUN_HW_LANE_MARGINING")));
    GUI gui(GUI::Mode::Full, QStringLiteral("TarvexToolCLI"), QString());
    gui._create_gui(QStringLiteral("1.1.2"));
    HistoryView view;
    view.setRecordPath(path);
    // The window hands its own form; the suite reaches it through the const view.
    view.setForm(const_cast<form::FormState*>(&gui.formState()));
    select(view, {0});
    view.runAgain();
    // The argument false asks for the run command, not the init command. Its arguments are the
    // record's words, free of the quotes and doubled blanks that the box text below has.
    QCOMPARE(gui.engineCommand(false).arguments, argv);
    QCOMPARE(gui.commandBoxText(), QStringLiteral("TarvexToolCLI.exe -Dp 3 -L0  -L1  -L All -G3  -U Full -D Router "
                                                  "-O RUN_HW_LANE_MARGINING -Mt V -Mm H -Mi Either -Mb 0 "
                                                  "-Nf \"Dual_A\" -Mo "));
    auto* margin = qobject_cast<QComboBox*>(gui.field(GUI::Field::MarginTest).widget());
    QVERIFY(margin);
    // The record says "-Mt V"; the list shows the choice that stands for that code.
    QCOMPARE(margin->currentText(), QStringLiteral("Voltage"));
    // The rules have to run after the load too, since this field must be visible for such an
    // operation. The window is not shown in this test, hence isVisibleTo.
    QVERIFY(gui.field(GUI::Field::Margin).widget()->isVisibleTo(&gui));
}

void TestHistory::exportsTheSelectedRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    append(path, threeRuns());
    HistoryView view;
    view.setRecordPath(path);
    // Nothing is selected yet, and an export without runs is not offered.
    QVERIFY(!view.exportButton()->isEnabled());
    // Selected from the bottom up on purpose. The file is expected in the order of the table, row
    // 0 before row 2, whatever the order of the clicks.
    select(view, {2, 0});
    QVERIFY(view.exportButton()->isEnabled());

    const QString csvPath = dir.filePath(QStringLiteral("runs.csv"));
    QVERIFY(view.exportCsv(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const history::HistoryRun* runs[] = {view.runAt(0), view.runAt(2)};
    // The text is compared with what history::csv() gives for the same two runs, so this test
    // covers which runs are exported and in which order, not the format.
    QCOMPARE(csv.readAll(), QByteArray::fromStdString(history::csv(runs)));
    QCOMPARE(view.messageLabel()->text(), QStringLiteral("Exported 2 runs to ") + csvPath);

    // The folder is missing, so the file cannot be opened. The call returns false and the message
    // label gives the failure, so the user is not left without an answer.
    QVERIFY(!view.exportCsv(dir.filePath(QStringLiteral("no/such/folder/runs.csv"))));
    QVERIFY(view.messageLabel()->text().startsWith(QLatin1String("Export CSV: ")));
}

void TestHistory::marginScanShowsItsPlot_data()
{
    QTest::addColumn<bool>("jsonFile");
    QTest::addColumn<bool>("fileMatches");
    QTest::addColumn<double>("routerBoxMv");  // the outer box of Router Lane 0
    // The record line has only measured margins: Router Lane 0 has 117.1875 mV low and 109.375 mV
    // high, and the outer box takes the larger of the two.
    QTest::newRow("from the record line") << false << false << 117.1875;
    // With the JSON file the outer box is 250 mV, more than any margin in the record line, so this
    // number tells which source the plot was drawn from.
    QTest::newRow("from the JSON file the arguments name") << true << true << 250.0;
    // A later scan may have overwritten the file under the same name. Its values then no longer
    // agree with the record, and the plot has to come from the record line again.
    QTest::newRow("JSON file of a later scan") << true << false << 117.1875;
}

void TestHistory::marginScanShowsItsPlot()
{
    QFETCH(bool, jsonFile);
    QFETCH(bool, fileMatches);
    QFETCH(double, routerBoxMv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    const QString json = dir.filePath(QStringLiteral("scan.json"));
    QByteArray scan = kScanJson;
    // The fixture has two placeholders that must be replaced before the text is valid JSON. The
    // scan is marked as not complete and without an error.
    scan.replace("%COMPLETE%", "false").replace("%ERROR%", "null");
    // Changing 117.1875 to 99.5 makes the file disagree with the record's low margin, which is how
    // a later scan would look. In the row without a file this has no effect, since nothing is
    // written.
    if (!fileMatches)
        scan.replace("117.1875", "99.5");
    QStringList argv{QStringLiteral("-D"), QStringLiteral("All")};
    if (jsonFile) {
        append(path + QStringLiteral(".unused"), {});
        QFile file(json);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(scan);
        argv << QStringLiteral("--json") << json;
    }
    append(path, line(QStringLiteral("tarvex-margin"), argv, 1, QStringLiteral("MARGIN_SCAN"), kScanResults));
    HistoryView view;
    view.setRecordPath(path);
    select(view, {0});
    QVERIFY(view.marginPlot()->isVisibleTo(&view));
    const margin_scan::MarginPlotModel* model = view.marginModel();
    QVERIFY(model);
    // The list beside the plot offers one item for each entry of the model.
    QCOMPARE(view.marginEntries()->count(), model->entries().size());
    // The five results make three entries: three of them belong to Router Lane 0 (low, high and
    // timing), one to Router Lane 1 and one to Retimer1 Lane 0.
    QCOMPARE(model->entries().size(), 3);  // Router lanes 0 and 1, Retimer1 lane 0
    QCOMPARE(model->entries().first().label(), QStringLiteral("Router Lane 0"));
    QCOMPARE(model->entries().first().maxVoltageMv, routerBoxMv);
    // The same in every row, because a file is used only when it agrees with the record. Only the
    // outer box differs between the sources.
    QCOMPARE(*model->entries().first().low, 117.1875);
    // The source names the file only when the plot was drawn from it; a file that exists but does
    // not match must not be named.
    QCOMPARE(view.marginSource()->text().contains(json), jsonFile && fileMatches);
}

void TestHistory::realEngineAndMarginScanAppend()
{
    // Without the built programs there is nothing to test, so the test is skipped and not failed.
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    if (!QFile::exists(SimulatedBench::bin(QStringLiteral("tarvex-margin"))))
        QSKIP("tarvex-margin is not built");
    // Has to stay alive until the last program has ended, since the programs work against it.
    SimulatedBench bench;
    QVERIFY(bench.started());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.jsonl"));
    HistoryView view;
    view.setRecordPath(path);

    struct Run {
        QString program;
        QStringList arguments;
        QString adapter;  // empty: the bench's
        int status;
    };
    const QList<Run> runs = {
        {QStringLiteral("TarvexToolCLI"), kCap, {}, 0},
        {QStringLiteral("tarvex-margin"),
         {QStringLiteral("-D"), QStringLiteral("Router"), QStringLiteral("-k"), QStringLiteral("voltage"),
          QStringLiteral("-w"), QStringLiteral("1"), QStringLiteral("--json"), dir.filePath(QStringLiteral("scan.json"))},
         {}, 0},
        // No adapter there: the run fails once started.
        {QStringLiteral("TarvexToolCLI"), kCap, QStringLiteral("sim:") + dir.filePath(QStringLiteral("none")), 1},
    };
    // The runs go one after another, each waited for, so their lines are appended in this order
    // and the rows can be predicted.
    for (const Run& run : runs) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the program append to the file the view follows and not to the user's own record.
        environment.insert(QStringLiteral("TARVEX_RESULTS"), path);
        // The last run is pointed at a bench that does not exist. It gets as far as starting and
        // still has to leave a line, with status 1 and an error.
        if (!run.adapter.isEmpty())
            environment.insert(QStringLiteral("TARVEX_ADAPTER"), run.adapter);
        process.setProcessEnvironment(environment);
        process.start(SimulatedBench::bin(run.program), run.arguments);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), run.status);
    }
    // waitForFinished() does not run the event loop, so the view could not follow the file while
    // the programs ran. It may read all three lines at once now, so the count is awaited and not
    // the number of updates.
    QTRY_COMPARE_WITH_TIMEOUT(view.runCount(), 3, 10000);
    // Each line the programs wrote was understood, which ties the reader to the real format and
    // not only to what line() builds.
    QCOMPARE(view.skippedLines(), 0);
    QCOMPARE(column(view, 1), (QStringList{QStringLiteral("TarvexToolCLI"), QStringLiteral("tarvex-margin"),
                                          QStringLiteral("TarvexToolCLI")}));
    QCOMPARE(column(view, 4), (QStringList{QStringLiteral("failed"), QStringLiteral("passed"), QStringLiteral("passed")}));
    // Row 0 is the last run, the one without an adapter; only its record needs an error.
    QVERIFY(view.runAt(0)->error.has_value());
    QCOMPARE(view.runAt(2)->run.value_or(""), std::string("READ_LANE_MARGIN_CAP"));
    QVERIFY(!view.runAt(2)->results.empty());

    // The scan's plot, from its JSON file.
    select(view, {1});
    QVERIFY(view.marginModel());
    QVERIFY(!view.marginModel()->entries().isEmpty());
    QVERIFY(view.marginSource()->text().contains(QLatin1String("scan.json")));

    // The engine's own run loads back into a form word for word.
    form::FormState state(false, "TarvexToolCLI", "");
    // A separate form in its starting state, so the arguments compared below can only come from
    // the record.
    state.start();
    view.setForm(&state);
    select(view, {2});
    view.runAgain();
    QCOMPARE(state.arguments(), view.runAt(2)->argv);
}

void TestHistory::storeListsRunsWithTheirBenchAndUnit()
{
    QTemporaryDir dir;
    const QString program = fakeResults(dir);
    QVERIFY(!program.isEmpty());
    HistoryView view;
    // Set before store mode is switched on, because switching it on starts this program to fetch
    // the list.
    view.setResultsProgram(program);
    QSignalSpy updated(&view, &HistoryView::updated);
    view.setStoreMode(true);
    // The program runs in its own process, so the list arrives later. The first update means the
    // runs are there; the plan runs come from a second start and are awaited separately below.
    QTRY_COMPARE(updated.count(), 1);
    QCOMPARE(view.runCount(), 2);
    QCOMPARE(view.skippedLines(), 1);
    // Newest first as ever, with where and on which unit each ran.
    QCOMPARE(column(view, Run), (QStringList{QStringLiteral("RXBER"), QStringLiteral("READ_LANE_MARGIN_CAP")}));
    QCOMPARE(column(view, Bench), (QStringList{QStringLiteral("bench-2"), QStringLiteral("bench-1")}));
    QCOMPARE(column(view, Unit), (QStringList{QStringLiteral("rev-C 0007"), QStringLiteral("rev-B 0042")}));
    QVERIFY(!view.table()->isColumnHidden(Bench));
    QCOMPARE(view.table()->model()->headerData(Bench, Qt::Horizontal).toString(), QStringLiteral("Bench"));
    // The filter finds a bench and a unit too.
    view.filterEdit()->setText(QStringLiteral("BENCH-1"));
    QCOMPARE(column(view, Bench), QStringList{QStringLiteral("bench-1")});
    view.filterEdit()->setText(QStringLiteral("rev-c"));
    QCOMPARE(column(view, Unit), QStringList{QStringLiteral("rev-C 0007")});
    view.filterEdit()->clear();

    // The plan runs, after the runs; a line without a folder is left out.
    QTRY_COMPARE(view.planTable()->rowCount(), 3);
    QVERIFY(!view.planTable()->isHidden());
    // The second plan run in the store's order, so planRuns() and the rows of the table can be
    // used with the same index.
    QCOMPARE(view.planRuns()[1].folder, dir.filePath(QStringLiteral("plan-B")));
    QCOMPARE(view.planTable()->item(0, 2)->text(), QStringLiteral("rev-C 0007"));
    QCOMPARE(view.planTable()->item(0, 3)->text(), QStringLiteral("bench-2"));
    // Two starts, each closed by the end mark "--": first the runs, then the plan runs. The check
    // waits because the file grows while the programs run.
    QTRY_COMPARE(recordedArguments(dir), (QStringList{QStringLiteral("list"), QStringLiteral("--jsonl"), QStringLiteral("--"),
                                                      QStringLiteral("list"), QStringLiteral("--plans"),
                                                      QStringLiteral("--jsonl"), QStringLiteral("--")}));

    // Another run ends: listed again from the store.
    view.refresh();
    // Exactly one more update for one refresh. The store's list replaces the rows, so the count
    // stays at 2 and does not become 4.
    QTRY_COMPARE(updated.count(), 2);
    QCOMPARE(view.runCount(), 2);

    // Back to the local record.
    view.setStoreMode(false);
    QVERIFY(view.table()->isColumnHidden(Bench));
    QVERIFY(view.planTable()->isHidden());
    // No record path was ever set in this test, so the local record has no runs. Any count above 0
    // would be rows left over from the store.
    QCOMPARE(view.runCount(), 0);
}

void TestHistory::compareWithTwoPlanRuns_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("written and opened") << false;
    QTest::newRow("refused") << true;
}

void TestHistory::compareWithTwoPlanRuns()
{
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString program = fakeResults(dir);
    QVERIFY(!program.isEmpty());
    if (refused) {
        QFile refuse(dir.filePath(QStringLiteral("refuse")));
        QVERIFY(refuse.open(QIODevice::WriteOnly));
    }
    HistoryView view;
    view.setResultsProgram(program);
    QList<QUrl> opened;
    // Stands in for the desktop's browser and notes the address. Returning true tells the view
    // that the page was opened.
    view.setUrlOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    view.setStoreMode(true);
    QTRY_COMPARE(view.planTable()->rowCount(), 3);
    // Drops the arguments of the two list commands, so that only the compare command is left to
    // check. This has to come after the plan runs have arrived, when both lists are through.
    QFile::remove(dir.filePath(QStringLiteral("args.txt")));

    // The earlier run is A; folders go as they are, one argument each.
    view.planTable()->selectRow(0);
    view.planTable()->selectionModel()->select(view.planTable()->model()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy compared(&view, &HistoryView::compared);
    QSignalSpy failed(&view, &HistoryView::compareFailed);
    QVERIFY(view.compareButton()->isEnabled());
    view.compareButton()->click();
    // Waits for either outcome, so a wrong one fails in the checks below at once and not after the
    // time limit.
    QTRY_COMPARE(compared.count() + failed.count(), 1);

    const QStringList args = recordedArguments(dir);
    QCOMPARE(args.size(), 6);
    QCOMPARE(args.mid(0, 3), (QStringList{QStringLiteral("compare"), dir.filePath(QStringLiteral("plan-B")),
                                          dir.filePath(QStringLiteral("plan C \"run\" 2"))}));
    QCOMPARE(args[3], QStringLiteral("--out"));
    const QString out = args[4];
    QVERIFY(QFileInfo(out).fileName().startsWith(QLatin1String("tarvex-compare-")));
    QVERIFY(out.endsWith(QLatin1String(".html")));
    if (refused) {
        QVERIFY(opened.isEmpty());
        QVERIFY(!QFile::exists(out));
        QVERIFY2(view.messageLabel()->text().contains(QLatin1String("status 2: tarvex-results: ")),
                 qPrintable(view.messageLabel()->text()));
        // The program's error text names the second folder, which ends in `"run" 2`, followed by
        // ": no run.json there". Finding both joined shows that the message carries the text to
        // its end.
        QVERIFY(view.messageLabel()->text().contains(QLatin1String("2: no run.json there")));
        return;
    }
    // The signal carries the same file name that the program was given after --out.
    QCOMPARE(compared.first().first().toString(), out);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(out)});
    QFile page(out);
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY(page.readAll().startsWith("<html>"));
    // The view leaves the page in place once it is opened, so the test removes it.
    page.remove();

    // More than two: nothing runs, the message says what to do.
    view.planTable()->selectAll();
    QFile::remove(dir.filePath(QStringLiteral("args.txt")));
    view.compareButton()->click();
    QVERIFY(view.messageLabel()->text().contains(QLatin1String("select two plan runs")));
    QVERIFY(recordedArguments(dir).isEmpty());
}

// The window: TARVEX_STORE (or the settings' store) puts History in store
// mode, with tarvex-results next to the engine; the unit tag set in the
// entry is kept in the settings and goes to the programs the window starts.
void TestHistory::windowStoreAndUnitTag_data()
{
    QTest::addColumn<QByteArray>("variable");  // "-": unset
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("store");
    QTest::addColumn<QString>("passedOn");  // TARVEX_STORE of the programs started
    // The unit tag is the same in every row; only where the store comes from varies. The expected
    // value is what a started program finds in TARVEX_STORE.
    QTest::newRow("variable") << QByteArray("postgresql://lab/results") << QString() << true
                              << QStringLiteral("postgresql://lab/results");
    // The variable wins over the settings even when it switches the store off. The word off itself
    // is passed on, so the programs do not use the store from the settings either.
    QTest::newRow("variable off beats setting") << QByteArray("off") << QStringLiteral("postgresql://lab/r") << false
                                                << QStringLiteral("off");
    // With the variable unset the settings decide, and the window has to put their store into the
    // environment of the programs itself.
    QTest::newRow("setting") << QByteArray("-") << QStringLiteral("postgresql://lab/r") << true
                             << QStringLiteral("postgresql://lab/r");
    QTest::newRow("none") << QByteArray("-") << QString() << false << QString();
}

void TestHistory::windowStoreAndUnitTag()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, setting);
    QFETCH(bool, store);
    QFETCH(QString, passedOn);
    QTemporaryDir dir;
    QVERIFY(!fakeResults(dir, results_store::programFileName()).isEmpty());
    // Both the value and whether it was set are kept, because an empty variable and a missing one
    // read the same through qgetenv.
    const QByteArray before = qgetenv("TARVEX_STORE");
    const bool hadBefore = qEnvironmentVariableIsSet("TARVEX_STORE");
    if (variable == "-")
        qunsetenv("TARVEX_STORE");
    else
        qputenv("TARVEX_STORE", variable);
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The inner block ends this object before the window opens the same file, which writes the
        // two values out.
        QSettings kept(ini, QSettings::IniFormat);
        kept.setValue(QStringLiteral("store"), setting);
        kept.setValue(QStringLiteral("unit"), QStringLiteral("rev-B 0042"));
    }
    {
        // No engine exists at this path and none is started; the window needs the path only to
        // find tarvex-results beside it.
        GUI gui(GUI::Mode::Normal, dir.filePath(QStringLiteral("TarvexToolCLI")), QString());
        // Has to come before _create_gui(), so that the window is built with the store and the
        // unit from this file and not from the user's own settings.
        gui.useSettings(new QSettings(ini, QSettings::IniFormat));
        gui._create_gui(QStringLiteral("1.1.2"));
        HistoryView* view = gui.historyView();
        QCOMPARE(view->resultsProgram(), dir.filePath(results_store::programFileName()));
        QCOMPARE(view->storeMode(), store);
        if (store) {
            QTRY_COMPARE(view->runCount(), 2);
            QCOMPARE(column(*view, Bench).first(), QStringLiteral("bench-2"));
        }
        QCOMPARE(view->unitEdit()->text(), QStringLiteral("rev-B 0042"));
        // Asks for the environment in the way the window does for a program it starts, without
        // starting one. The window's store and unit are added to the one passed in.
        QProcessEnvironment environment = results_record::environmentFor(QProcessEnvironment::systemEnvironment());
        QCOMPARE(environment.value(QStringLiteral("TARVEX_UNIT")), QStringLiteral("rev-B 0042"));
        QCOMPARE(environment.value(QStringLiteral("TARVEX_STORE")), passedOn);

        // A new DUT on the bench: its tag for every program from now on, kept.
        view->unitEdit()->setText(QStringLiteral("rev-C 0007"));
        // setText() does not send editingFinished, so the signal that ends a user's entry is
        // emitted by hand.
        emit view->unitEdit()->editingFinished();
        environment = results_record::environmentFor(QProcessEnvironment::systemEnvironment());
        QCOMPARE(environment.value(QStringLiteral("TARVEX_UNIT")), QStringLiteral("rev-C 0007"));
        // Written to the file now, because the next line reads it through a second QSettings
        // object.
        gui.settings()->sync();
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("unit")).toString(), QStringLiteral("rev-C 0007"));
    }
    if (hadBefore)
        qputenv("TARVEX_STORE", before);
    else
        qunsetenv("TARVEX_STORE");
    // The window's unit and store are kept for the whole process and outlive the window. Left set,
    // they would go to the programs that later tests start.
    results_store::setWindowUnit({});
    results_store::setWindowStore({});
}

// The real tarvex-results on a SQLite store filled by its own import of a
// record (runs of two benches and units, a line that is no run) and two plan
// runs: the lines it lists are the ones the view reads, and Compare with…
// writes the page of the two folders with the failing side marked.
void TestHistory::realResultsProgramOnAStore()
{
    const QString program = SimulatedBench::bin(QStringLiteral("tarvex-results"));
    // The program is a separate build target, so a suite built without it skips this test.
    if (!QFile::exists(program)) QSKIP("tarvex-results is not built");
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("results.jsonl"));
    // Like storeLine() but without an id: these are lines of a local record, and the id belongs to
    // what the store lists.
    const auto withBench = [](const QByteArray& recordLine, const QString& host, const QString& unit) {
        QJsonObject o = QJsonDocument::fromJson(recordLine).object();
        o[QStringLiteral("bench")] = QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("adapter"), QStringLiteral("sim:/b")}};
        o[QStringLiteral("unit")] = unit;
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    QByteArray lines = withBench(line(QStringLiteral("TarvexToolCLI"), kCap, 0, QStringLiteral("READ_LANE_MARGIN_CAP")),
                                 QStringLiteral("bench-1"), QStringLiteral("rev-B 0042"));
    lines += "Connected DUT: 1234-8087\n";
    QByteArray later = line(QStringLiteral("TarvexToolCLI"), kBer, 1, QStringLiteral("RXBER"));
    // An hour later than the first run, so the expected order rests on the time and not on the
    // order of the import.
    later.replace("2026-12-16T08:00:00Z", "2026-12-16T09:00:00Z");
    lines += withBench(later, QStringLiteral("bench-2"), QStringLiteral("rev-C 0007"));
    append(record, lines);
    // Blanks and quotes again, this time through the real program: once in the import and once in
    // the comparison.
    const QString folderA = dir.filePath(QStringLiteral("plan B \"rev\" 1"));
    const QString folderB = dir.filePath(QStringLiteral("plan-C"));
    QVERIFY(writePlanFolder(folderA, QStringLiteral("2026-12-16T08:40:00Z"), QStringLiteral("rev-B 0042"), 0));
    // The same plan and step as in the first folder, but with 5 errors against a limit of 0, so
    // that the page has a difference to mark.
    QVERIFY(writePlanFolder(folderB, QStringLiteral("2026-12-17T09:00:00Z"), QStringLiteral("rev-C 0007"), 5));

    const QString storeFile = dir.filePath(QStringLiteral("results.sqlite"));
    const QByteArray before = qgetenv("TARVEX_STORE");
    const bool hadBefore = qEnvironmentVariableIsSet("TARVEX_STORE");
    // Set for the whole process, so that both the import below and the programs the view starts
    // inherit the same store file.
    qputenv("TARVEX_STORE", storeFile.toLocal8Bit());
    // Puts the variable back however the test ends: a failed check returns from the middle of the
    // function, and the guard still runs.
    const auto restore = qScopeGuard([&] {
        if (hadBefore)
            qputenv("TARVEX_STORE", before);
        else
            qunsetenv("TARVEX_STORE");
    });
    QProcess import;
    import.start(program, {QStringLiteral("import"), record, folderA, folderB});
    QVERIFY(import.waitForFinished(60000));
    // The foreign line in the record must not make the import fail, so an exit code of 0 is
    // expected in spite of it.
    QVERIFY2(import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0, import.readAllStandardError().constData());

    HistoryView view;
    view.setResultsProgram(program);
    QList<QUrl> opened;
    view.setUrlOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    QSignalSpy updated(&view, &HistoryView::updated);
    view.setStoreMode(true);
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
    // Three lines were imported and two runs are listed: the line that is no run did not enter the
    // store.
    QCOMPARE(view.runCount(), 2);
    QCOMPARE(column(view, Run), (QStringList{QStringLiteral("RXBER"), QStringLiteral("READ_LANE_MARGIN_CAP")}));
    QCOMPARE(column(view, Bench), (QStringList{QStringLiteral("bench-2"), QStringLiteral("bench-1")}));
    QCOMPARE(column(view, Unit), (QStringList{QStringLiteral("rev-C 0007"), QStringLiteral("rev-B 0042")}));
    QCOMPARE(column(view, Status), (QStringList{QStringLiteral("failed"), QStringLiteral("passed")}));

    QTRY_COMPARE_WITH_TIMEOUT(view.planTable()->rowCount(), 2, 20000);
    // Gathered and sorted because the order of the plan runs is not what this test checks. The
    // folder named "plan B" sorts before "plan-C", as a blank comes before a hyphen.
    QStringList folders, units, benches;
    for (const auto& p : view.planRuns()) {
        folders << p.folder;
        units << p.unit;
        benches << p.host;
    }
    folders.sort();
    // The store is expected to give absolute paths, so that a folder can be found again from any
    // working directory.
    QCOMPARE(folders, (QStringList{QFileInfo(folderA).absoluteFilePath(), QFileInfo(folderB).absoluteFilePath()}));
    units.sort();
    QCOMPARE(units, (QStringList{QStringLiteral("rev-B 0042"), QStringLiteral("rev-C 0007")}));
    // The host comes from each folder's run.json. The runs listed above have bench-1 and bench-2,
    // so the two kinds of entry are not mixed up.
    QCOMPARE(benches, (QStringList{QStringLiteral("bench-7"), QStringLiteral("bench-7")}));

    // The store holds exactly two plan runs, so selecting all of them makes the pair that Compare
    // needs.
    view.planTable()->selectAll();
    QSignalSpy compared(&view, &HistoryView::compared);
    QSignalSpy failed(&view, &HistoryView::compareFailed);
    view.compareButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(compared.count() + failed.count(), 1, 20000);
    // The wait above ends on a failure too. Here the message label tells why the comparison
    // failed.
    QVERIFY2(failed.isEmpty(), qPrintable(view.messageLabel()->text()));
    const QString out = compared.first().first().toString();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(out)});
    QFile page(out);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    page.remove();
    // The earlier run (rev-B) is A; its lane passed, B's counted 5 errors.
    QVERIFY(html.contains("rev-B 0042"));
    // The first cell after the step's name is A and the second is B. The mark "worse" has to be on
    // B alone, which also shows that the earlier run was taken as A.
    QVERIFY2(html.contains("<td>RX BER lane 1</td><td><span class=\"v-pass\">pass</span></td>"
                           "<td class=\"worse\"><span class=\"v-fail\">fail</span></td>"),
             html.constData());
    // The count is marked as well as the verdict: 5 errors on B against 0 on A.
    QVERIFY(html.contains("<td class=\"num worse\">5</td>"));
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
