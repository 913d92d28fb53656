// The Margin Scan: the tarvex-margin argument vector a form state gives, the
// progress lines, the plot's numbers and the CSV from the program's JSON; the
// dialog from the main window against a scripted stand-in (progress, output,
// Stop giving partial results, refusals, the run lock) and against the real
// program and the simulated bench; and where the window's processes record
// their runs.
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "helpers/margin_fixtures.h"
#include "helpers/operator.h"
#include "helpers/simulated_bench.h"
#include "helpers/standin_scratch.h"
#include "helpers/window_setup.h"
#include "scan/margin_args.h"
#include "scan/margin_results.h"
#include "scan/margin_scan_dialog.h"
#include "window/record_location.h"
#include "window/engine_run.h"
#include "window/gui.h"

using namespace margin_scan;

namespace {

// The form and argument code uses std::string, while QProcess and the expected lists use QString.
// The bytes are read as UTF-8, and each word stays one element, blanks included.
QStringList qt(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& word : words) list << QString::fromStdString(word);
    return list;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty text also fails when
// the file is missing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder holding the fake margin program next to where the engine would be.
struct FakeMargin {
    // The directory and all its files go when this object does, so it is declared before the
    // window that starts programs from it.
    QTemporaryDir dir;
    // Writes three files: the executable script, the JSON text and a mode word, "run" or "hang" in
    // these tests. The last two are flushed when their QFile objects go out of scope at the end of
    // the constructor.
    explicit FakeMargin(const char* mode = "run") {
        QFile script(dir.filePath(QStringLiteral("tarvex-margin")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kFakeMargin);
        // The script has to be closed before it is run: Linux refuses to execute a file that is
        // still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile json(dir.filePath(QStringLiteral("json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(kScanJson);
        QFile modeFile(dir.filePath(QStringLiteral("mode")));
        QVERIFY(modeFile.open(QIODevice::WriteOnly));
        modeFile.write(mode);
    }
    // No file is created at this path. The window takes the margin program from the engine's
    // folder, so the path's directory is what matters.
    QString engine() const { return dir.filePath(QStringLiteral("TarvexToolCLI")); }
    QByteArray read(const char* name) const {
        return readAll(dir.filePath(QString::fromLatin1(name)));
    }
};

// Goes through the main window's button, as an operator would. The result is null both when no
// dialog was made and when it is not shown, so callers check it before use.
MarginScanDialog* openScan(GUI& gui) {
    gui.button(GUI::Button::MarginScan)->click();
    MarginScanDialog* dialog = gui.marginScanDialog();
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Finds the plot entry for one target and lane; null means that the model has none, which the
// tests check before reading its figures.
const MarginPlotModel::Entry* entry(const MarginPlotModel& model, const QString& target, int lane) {
    for (const auto& e : model.entries())
        if (e.target == target && e.lane == lane) return &e;
    return nullptr;
}

}  // namespace

// The slots run in the order declared, in one process, and share the environment and the default
// record file. A slot that changes either has to leave it usable for the next. The tests that need
// the real programs skip themselves when these are not built.
class TestMarginScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentVectorFromTheForm();
    void formStateGivesTheScanForm();
    void progressLines();
    void plotModelAndCsvFromTheJson();
    void dialogRunsTheProgramFromTheWindow();
    void stopShowsPartialResults();
    void refusesOtherDutTypesAndTheBusyAdapter();
    void showsTheProgramsRefusal();
    void resultsRecordPathAndPrecedence();
    void realScanPlotsTheProgramsNumbers();
    void realScanStopped();
};

// Runs once before the other slots. Test mode redirects the standard locations, which the default
// record path is built from.
void TestMarginScan::initTestCase() {
    // The default record file lands in a test folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    // A value set by the caller would win over the default path, and the tests that compare with
    // defaultPath() would fail.
    qunsetenv("TARVEX_RESULTS");
}

// Checks each form and settings pair at two levels: first the exact words or the refusal from
// marginArguments, then, where the program is built, that it rejects the values which were passed
// through unchecked.
void TestMarginScan::argumentVectorFromTheForm() {
    // The fields are given by position: no adapter, port 0, both lanes on, tested lane All, DUT
    // type Router, tbt3 off and gen3 on, with the last two strings empty. The other forms start as
    // copies of this one.
    const ScanForm routerBoth{"", "0", true, true, "All", "Router", false, true, "", ""};
    ScanForm receptacleLane1 = routerBoth;
    receptacleLane1.adapter = "FT232R USB UART A";  // one word, blanks and all
    // The port is text, and its leading zero must survive: the expected word is 07, not 7.
    receptacleLane1.port = "07";
    receptacleLane1.testedLane = "1";
    receptacleLane1.dutType = "Receptacle";
    receptacleLane1.tbt3 = true;
    receptacleLane1.gen3 = false;
    receptacleLane1.swapLanes = "Router";
    // With lane 1 off, -L1 disappears from the words while -L0 stays, and the tested lane must be
    // one that is still on.
    ScanForm singleLane = routerBoth;
    singleLane.lane1 = false;
    singleLane.testedLane = "0";
    singleLane.dutType = "All";

    // Dwell 60000 and error limit 15 are the upper ends of the ranges named in the program's
    // messages below. Both optional flags are on, so their words must appear.
    ScanSettings voltageLow;
    voltageLow.kinds = Kinds::Voltage;
    voltageLow.sides = Sides::LowLeft;
    voltageLow.dwellMs = 60000;
    voltageLow.errorLimit = 15;
    voltageLow.optionalRange = true;
    voltageLow.hw = true;
    ScanSettings timingHigh;
    timingHigh.kinds = Kinds::Timing;
    timingHigh.sides = Sides::HighRight;
    // The lower end of the dwell range. The error limit is left at its default, which the expected
    // words show as 0.
    timingHigh.dwellMs = 1;

    // The words that untouched settings give, shared by several rows. Dwell and error limit are
    // written out even at their defaults, whereas --optional-range and --hw are absent when off.
    const QStringList defaults = {"--kinds", "both",          "--sides", "both",   "--dwell",
                                  "100",     "--error-limit", "0",       "--json", "/tmp/s.json"};
    // A row has one of three outcomes: words that are accepted, no words and a refusal from
    // marginArguments, or words that only the program turns down.
    struct Case {
        const char* name;
        ScanForm form;
        ScanSettings settings;
        QStringList words;  // empty: refused
        const char* refusal = "";
        // A value outside the program's range goes as it is; tarvex-margin
        // refuses it with an error line naming it.
        const char* programRefusal = "";
    };
    // The form is taken by value, so a change made for one row does not reach the base form that
    // later rows start from.
    auto with = [](ScanForm form, auto change) {
        change(form);
        return form;
    };
    // The lane and DUT type rows are refused before any words are made. Ports and settings out of
    // range are passed on as they stand: 64 is one above the highest port, and dwell 0 is one
    // below the lowest. "1; rm" remains a single word, and an empty port still takes its place
    // after -Dp, so the option does not swallow the next word.
    const Case cases[] = {
        {"router, both lanes, defaults",
         routerBoth,
         {},
         QStringList{"-Dp", "0", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3"} + defaults},
        {"adapter, port, lane 1, link flags, every setting",
         receptacleLane1,
         voltageLow,
         {"-Nf",        "FT232R USB UART A",
          "-Dp",        "07",
          "-L0",        "-L1",
          "-L",         "1",
          "-D",         "Receptacle",
          "-T",         "-Sw",
          "Router",     "--kinds",
          "voltage",    "--sides",
          "low-left",   "--dwell",
          "60000",      "--error-limit",
          "15",         "--optional-range",
          "--hw",       "--json",
          "/tmp/s.json"}},
        {"single lane, All",
         singleLane,
         timingHigh,
         {"-Dp", "0", "-L0", "-L", "0", "-D", "All", "-G3", "--kinds", "timing", "--sides",
          "high-right", "--dwell", "1", "--error-limit", "0", "--json", "/tmp/s.json"}},
        {"other DUT type",
         with(routerBoth, [](ScanForm& f) { f.dutType = "TxFrequencyVariation"; }),
         {},
         {},
         "DUT types Router, Receptacle and All"},
        {"port 64",
         with(routerBoth, [](ScanForm& f) { f.port = "64"; }),
         {},
         QStringList{"-Dp", "64", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3"} + defaults,
         "",
         "-Dp/--PortDUT: value 64 out of range (0...63)"},
        {"port not a number",
         with(routerBoth, [](ScanForm& f) { f.port = "1; rm"; }),
         {},
         QStringList{"-Dp", "1; rm", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3"} + defaults,
         "",
         "-Dp/--PortDUT: invalid decimal integer value: '1; rm'"},
        {"port empty",
         with(routerBoth, [](ScanForm& f) { f.port = ""; }),
         {},
         QStringList{"-Dp", "", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3"} + defaults,
         "",
         "-Dp/--PortDUT: invalid decimal integer value: ''"},
        {"tested lane 1 not enabled",
         with(singleLane, [](ScanForm& f) { f.testedLane = "1"; }),
         {},
         {},
         "not one of the enabled lanes"},
        {"no lane", with(singleLane, [](ScanForm& f) { f.lane0 = false; }), {}, {}, "No lane"},
        {"dwell 0",
         routerBoth,
         ScanSettings{Kinds::Both, Sides::Both, 0, 0, false, false},
         QStringList{"-Dp", "0", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3", "--kinds",
                     "both", "--sides", "both", "--dwell", "0", "--error-limit", "0", "--json",
                     "/tmp/s.json"},
         "",
         "-w/--dwell: value 0 out of range (1...60000)"},
        {"error limit 16",
         routerBoth,
         ScanSettings{Kinds::Both, Sides::Both, 100, 16, false, false},
         QStringList{"-Dp", "0", "-L0", "-L1", "-L", "All", "-D", "Router", "-G3", "--kinds",
                     "both", "--sides", "both", "--dwell", "100", "--error-limit", "16",
                     "--json", "/tmp/s.json"},
         "",
         "-e/--error-limit: value 16 out of range (0...15)"},
    };
    const QString program = SimulatedBench::bin(QStringLiteral("tarvex-margin"));
    for (const Case& c : cases) {
        const Arguments out = marginArguments(c.form, c.settings, "/tmp/s.json");
        QVERIFY2(qt(out.words) == c.words,
                 qPrintable(QStringLiteral("%1: %2").arg(c.name, qt(out.words).join(' '))));
        // The empty default refusal is contained in any text, so the second condition does the
        // work for accepted rows: the refusal must be empty exactly when words are expected. For a
        // refused row the words are empty, and a non-empty refusal makes both sides false, which
        // passes.
        QVERIFY2(
            QString::fromStdString(out.refusal).contains(QLatin1String(c.refusal)) &&
                out.refusal.empty() == !c.words.isEmpty(),
            qPrintable(QStringLiteral("%1: %2").arg(c.name, QString::fromStdString(out.refusal))));
        // Rows without a program refusal end here, since running them would go on to look for an
        // adapter. If the program is not built, the other rows end here too and the word check
        // stands alone.
        if (*c.programRefusal == '\0' || !QFile::exists(program)) continue;
        // Refused on its command line, before any adapter: status 2, the usage
        // line and an error line naming the value.
        QProcess margin;
        // The words go over as a list with no shell between, so the empty port and the one with a
        // semicolon reach the program as single arguments.
        margin.start(program, qt(out.words));
        QVERIFY2(margin.waitForFinished(30000), c.name);
        const QString err = QString::fromUtf8(margin.readAllStandardError());
        QVERIFY2(margin.exitStatus() == QProcess::NormalExit && margin.exitCode() == 2 &&
                     err.contains(QLatin1String("tarvex-margin: error: ")) &&
                     err.contains(QLatin1String(c.programRefusal)),
                 qPrintable(QStringLiteral("%1: %2 %3").arg(c.name).arg(margin.exitCode()).arg(err)));
    }
}

// Covers the step before the argument vector: reading the main window's form state into a
// ScanForm, first as it stands after start() and then after edits in the order a user might make
// them.
void TestMarginScan::formStateGivesTheScanForm() {
    using form::Field;
    form::FormState state(true, "/opt/TarvexToolCLI", "-QN5");
    state.start();
    ScanForm form = scanFormFrom(state);
    QCOMPARE(QString::fromStdString(form.port), QStringLiteral("0"));
    QVERIFY(form.lane0 && form.lane1 && form.gen3 && !form.tbt3 && form.adapter.empty());
    // The vendor switch comes from the state's constructor and not from a field.
    QCOMPARE(QString::fromStdString(form.vendorSwitch), QStringLiteral("-QN5"));

    // A value is put in its holder first and then reported through userChanged, as two steps.
    // After the Link edit the scan form has lane 1 off and tested lane 0, although the test does
    // not set either directly.
    state.holder(Field::ToolUsageMode)->set(std::string("Operations"));
    state.userChanged(Field::ToolUsageMode);
    state.holder(Field::Link)->set(std::string("Single Lane"));
    state.userChanged(Field::Link);
    state.holder(Field::DutType)->set(std::string("Receptacle"));
    state.userChanged(Field::DutType);
    // The name is typed with quotation marks and comes out without them, so the adapter is passed
    // as Bench A.
    state.userEntered(Field::FtdiName, "\"Bench A\"");
    state.userEntered(Field::TestedPort, "5");
    form = scanFormFrom(state);
    QCOMPARE(QString::fromStdString(form.adapter), QStringLiteral("Bench A"));
    QCOMPARE(QString::fromStdString(form.port), QStringLiteral("5"));
    QVERIFY(form.lane0 && !form.lane1);
    QCOMPARE(QString::fromStdString(form.testedLane), QStringLiteral("0"));
    QCOMPARE(QString::fromStdString(form.dutType), QStringLiteral("Receptacle"));
    // Default settings are enough here, because the comparison below stops after ten words and the
    // table test covers the rest.
    const Arguments out = marginArguments(form, {}, "/r.json");
    QVERIFY2(out.refusal.empty(), out.refusal.c_str());
    // The vendor's driver scans in a vendor mode, its switch first as for the engine.
    QCOMPARE(qt(out.words).mid(0, 10), (QStringList{"-QN5", "-Nf", "Bench A", "-Dp", "5", "-L0",
                                                    "-L", "0", "-D", "Receptacle"}));
}

// The parser reads output that mixes progress with ordinary text, so a line which does not fit has
// to give nothing instead of a wrong count.
void TestMarginScan::progressLines() {
    struct Case {
        const char* line;
        int done, planned;  // -1: not a progress line
    };
    // The text after the counts is optional and a trailing carriage return is tolerated. The rest
    // is rejected: 5/4 because more is done than planned, a count that is not a number or is
    // negative, a missing total, and PROGRESS anywhere but at the start.
    const Case cases[] = {
        {"PROGRESS 12/96 Retimer1 Lane0 voltage low step 5", 12, 96},
        {"PROGRESS 0/4\r", 0, 4},
        {"PROGRESS 5/4 Router Lane0 timing left step 1", -1, -1},
        {"PROGRESS x/4 Router", -1, -1},
        {"PROGRESS 12 Router", -1, -1},
        {"Router PROGRESS 1/2", -1, -1},
        {"PROGRESS -1/4 Router", -1, -1},
    };
    for (const Case& c : cases) {
        const auto progress = parseProgress(c.line);
        // A done of -1 stands for no result, so has_value() must be false for those rows.
        QVERIFY2(progress.has_value() == (c.done >= 0), c.line);
        if (progress) QVERIFY2(progress->done == c.done && progress->planned == c.planned, c.line);
    }
}

// Follows one JSON text through the parser into the plot model and the CSV, so both are checked
// against the same five results.
void TestMarginScan::plotModelAndCsvFromTheJson() {
    QString why;
    // The second argument is put in as JSON text, so its inner quotation marks are needed to make
    // it a string. The result is an incomplete scan that carries an error.
    const auto scan = parseScan(scanJson(false, "\"DUT silent\""), &why);
    QVERIFY2(scan, qPrintable(why));
    QVERIFY(!scan->complete);
    QCOMPARE(scan->error, QStringLiteral("DUT silent"));

    // Results are grouped by target and lane. The five lines in the CSV below become three
    // entries: Router lane 0 takes three of them, Router lane 1 and Retimer1 lane 0 one each.
    const MarginPlotModel model(*scan);
    QVERIFY(model.partial());
    QCOMPARE(model.entries().size(), 3);
    const auto* router0 = entry(model, QStringLiteral("Router"), 0);
    QVERIFY(router0);
    QCOMPARE(router0->maxVoltageMv, 250.0);
    QCOMPARE(router0->maxTimingUi, 0.5);
    // 250 mV over 64 steps is 3.90625 mV a step, so 30 steps give 117.1875 and 28 give 109.375.
    // These values are exact in binary, so comparing them for equality holds.
    QCOMPARE(router0->low, std::optional<double>(117.1875));
    QCOMPARE(router0->high, std::optional<double>(109.375));
    // The minimum of both sides stands for either side.
    QCOMPARE(router0->left, std::optional<double>(0.5));
    QCOMPARE(router0->right, std::optional<double>(0.5));
    // One result that exceeds marks the whole entry: the timing row reached all 16 of its 16
    // steps, while the voltage rows stopped short.
    QVERIFY(router0->complete && router0->exceeds);
    const auto* router1 = entry(model, QStringLiteral("Router"), 1);
    // Lane 1 has a single result, low voltage. Sides without a result stay empty and are not set
    // to 0, which would read as a measured margin of nothing.
    QVERIFY(router1 && router1->low == 78.125 && !router1->high && !router1->left);
    // No capability figure: the box is the result's own largest offset.
    const auto* retimer = entry(model, QStringLiteral("Retimer1"), 0);
    QVERIFY(retimer && retimer->maxVoltageMv == 160 && retimer->low == 40 && retimer->high == 40);
    QVERIFY(!retimer->complete);
    QCOMPARE(retimer->label(), QStringLiteral("Retimer1 Lane 0"));

    // The CSV has one line per result, not per plot entry, and a "both" result stays one line
    // instead of being spread over two sides. The steps, limits and method that the plot leaves
    // out are written here.
    QCOMPARE(
        scanCsv(*scan),
        QByteArray(
            "target,lane,kind,side,steps,value,unit,max_steps,max_value,exceeds,method,complete\n"
            "Router,0,voltage,low,30,117.1875,mV,64,250,false,sw,true\n"
            "Router,0,voltage,high,28,109.375,mV,64,250,false,sw,true\n"
            "Router,0,timing,both,16,0.5,UI,16,0.5,true,sw,true\n"
            "Router,1,voltage,low,20,78.125,mV,64,250,false,hw,true\n"
            "Retimer1,0,voltage,both,5,40,mV,32,160,false,sw,false\n"));

    // Each text fails at a different depth: the root is an array, targets is a number, the JSON
    // breaks off, and a result has an unknown kind. The error pointer may be left out.
    for (const QByteArray& bad :
         {QByteArray("[1]"), QByteArray("{\"targets\": 3}"), QByteArray("{"),
          QByteArray(R"({"targets":[{"results":[{"lane":0,"kind":"volt","value":1}]}]})")})
        QVERIFY2(!parseScan(bad), bad.constData());
}

// One complete run through the window, checked at each end: the words the program received, the
// progress and text shown, the lock on the main window, the plot and the saved files.
void TestMarginScan::dialogRunsTheProgramFromTheWindow() {
    FakeMargin fake;
    const auto gui = shownWindow(fake.engine());
    // The margin program's path is worked out from the engine's folder, which is how the fake one
    // gets started.
    QCOMPARE(gui->marginProgramPath(), fake.dir.filePath(QStringLiteral("tarvex-margin")));
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);
    // There is no scan yet, so there is nothing to save.
    QVERIFY(!dialog->button(MarginScanDialog::Control::SaveCsv)->isEnabled());
    ScanSettings settings;
    // A value other than the default 100, so that finding --dwell 5 below shows that the settings
    // reached the program.
    settings.dwellMs = 5;
    dialog->setSettings(settings);
    // The spy is created before the click so that the signal of a short run cannot be missed.
    QSignalSpy finished(dialog, &MarginScanDialog::finished);

    dialog->button(MarginScanDialog::Control::Start)->click();
    // These three checks run before the event loop turns again, so the lock has to be in place by
    // the time the click returns.
    QVERIFY(dialog->running());
    QVERIFY(!gui->button(GUI::Button::RunCommand)->isEnabled());
    QVERIFY(!gui->button(GUI::Button::InitController)->isEnabled());
    QVERIFY(finished.wait(10000));
    QVERIFY(gui->button(GUI::Button::RunCommand)->isEnabled());

    QCOMPARE(dialog->statusText(), QStringLiteral("Scan complete."));
    QCOMPARE(dialog->progressBar()->value(), 4);
    QCOMPARE(dialog->progressBar()->maximum(), 4);
    const QString output = dialog->outputPane()->toPlainText();
    // Progress lines move the bar and are kept out of the text pane, where the program's other
    // output appears.
    QVERIFY2(output.contains(QLatin1String("Connected DUT: 1234-8087")) &&
                 output.contains(QLatin1String("117.1875 mV")) &&
                 !output.contains(QLatin1String("PROGRESS")),
             qPrintable(output));
    // Compares what the program was given with what the dialog reports. The file has one argument
    // a line, and skipping empty parts drops the piece after the last newline.
    QCOMPARE(QString::fromUtf8(fake.read("args.txt")).split('\n', Qt::SkipEmptyParts),
             dialog->lastArguments());
    QCOMPARE(dialog->lastArguments().mid(0, 8),
             (QStringList{"-Dp", "0", "-L0", "-L1", "-L", "All", "-D", "Receptacle"}));
    // The comparison stops at --json because the path that follows is chosen by the dialog.
    QVERIFY(dialog->lastArguments().join(' ').contains(
        QLatin1String("--dwell 5 --error-limit 0 --json ")));
    // The record path travels in the environment. TARVEX_RESULTS is unset in this process, so the
    // window has to supply the default.
    QCOMPARE(QString::fromUtf8(fake.read("results-env.txt")), results_record::defaultPath());

    QCOMPARE(dialog->plotModel().entries().size(), 3);
    QCOMPARE(dialog->selector()->count(), 3);
    // The selector adds "(partial)" for an entry that is not complete; the entry's own label does
    // not have it.
    QCOMPARE(dialog->selector()->itemText(2), QStringLiteral("Retimer1 Lane 0 (partial)"));
    // The selector and the model list the entries in the same order, so index 1 must make Router
    // Lane 1 current in the plot.
    dialog->selector()->setCurrentIndex(1);
    QCOMPARE(dialog->plotModel().currentEntry()->label(), QStringLiteral("Router Lane 1"));

    QTemporaryDir out;
    QVERIFY(dialog->button(MarginScanDialog::Control::SaveCsv)->isEnabled());
    QVERIFY(dialog->saveCsv(out.filePath(QStringLiteral("scan.csv"))));
    QCOMPARE(readAll(out.filePath(QStringLiteral("scan.csv"))), scanCsv(*dialog->scan()));
    QVERIFY(dialog->savePng(out.filePath(QStringLiteral("scan.png"))));
    QVERIFY(!QImage(out.filePath(QStringLiteral("scan.png"))).isNull());
    // The folder does not exist, so the write fails. The call returns false and the status line
    // gives the reason, without a message box that would block the test.
    QVERIFY(!dialog->saveCsv(out.filePath(QStringLiteral("missing/scan.csv"))));
    QVERIFY(dialog->statusText().startsWith(QLatin1String("Could not write ")));
}

// A stopped scan is still a result: the program gets the chance to write what it has, and the
// dialog shows this as partial instead of dropping it.
void TestMarginScan::stopShowsPartialResults() {
    FakeMargin fake("hang");
    const auto gui = shownWindow(fake.engine(), QStringLiteral("-QN5"));
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);
    QSignalSpy finished(dialog, &MarginScanDialog::finished);
    dialog->button(MarginScanDialog::Control::Start)->click();
    // Waits until two of the four steps are reported, so that the stop falls in the middle of the
    // run and not before the program is up.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->progressBar()->value(), 2, 10000);
    QCOMPARE(dialog->progressBar()->maximum(), 4);

    // Closing the dialog mid-scan keeps it: its Stop is the way out.
    dialog->close();
    QVERIFY(dialog->isVisible());
    dialog->button(MarginScanDialog::Control::Stop)->click();
    // Stop only asks the program to end. The results are read after finished, once the program has
    // written its JSON and exited.
    QVERIFY(finished.wait(10000));
    QCOMPARE(dialog->statusText(),
             QStringLiteral("Partial results (the scan was stopped: interrupted)."));
    QVERIFY(
        dialog->outputPane()->toPlainText().contains(QLatin1String("interrupted: fixture reset")));
    // The plot keeps all three entries from the JSON, and the scan as a whole is marked partial.
    QVERIFY(dialog->scan() && !dialog->scan()->complete);
    QVERIFY(dialog->plotModel().partial());
    QCOMPARE(dialog->plotModel().entries().size(), 3);
    // The buttons swap back, so another scan can be started from the same dialog.
    QVERIFY(dialog->button(MarginScanDialog::Control::Start)->isEnabled());
    QVERIFY(!dialog->button(MarginScanDialog::Control::Stop)->isEnabled());
}

void TestMarginScan::refusesOtherDutTypesAndTheBusyAdapter() {
    StandinScratch scratch;
    // hang keeps the engine alive until Stop is pressed, which holds the adapter for as long as
    // the checks below need it.
    scratch.script({"out engine busy", "hang"});
    const auto gui = shownWindow(QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin"));
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);

    // A test whose DUT type the scan does not serve: Start stays off, the
    // reason shows; back on a served type it comes back.
    pick(*gui, GUI::Field::Test, QStringLiteral("Transmitter TX Frequency Variation Training"));
    QVERIFY(!dialog->button(MarginScanDialog::Control::Start)->isEnabled());
    QVERIFY2(dialog->statusText().contains(QLatin1String("Router, Receptacle and All")),
             qPrintable(dialog->statusText()));
    pick(*gui, GUI::Field::Test, QStringLiteral("Transmitter DCD"));
    QVERIFY(dialog->button(MarginScanDialog::Control::Start)->isEnabled());
    QVERIFY(dialog->statusText().isEmpty());

    // While the engine runs it holds the adapter: no scan, and no Margin Scan button.
    QSignalSpy finished(gui->engineRun(), &EngineRun::finished);
    gui->button(GUI::Button::RunCommand)->click();
    QVERIFY(!gui->button(GUI::Button::MarginScan)->isEnabled());
    // Calls start() directly instead of clicking, so the refusal is shown to be in start() itself
    // and not just in a disabled button.
    dialog->start();
    QVERIFY(!dialog->running());
    QVERIFY(dialog->statusText().contains(QLatin1String("running the engine")));
    // This is the main window's Stop, which ends the engine. Waiting for its finished signal
    // matters because the Margin Scan button comes back when the run is over, not at the click.
    gui->button(GUI::Button::Stop)->click();
    QVERIFY(finished.wait(10000));
    QVERIFY(gui->button(GUI::Button::MarginScan)->isEnabled());
}

// A port the program does not take: Start runs it, and the dialog shows the
// program's own line and status instead of a check of its own.
void TestMarginScan::showsTheProgramsRefusal() {
    if (!QFile::exists(SimulatedBench::bin(QStringLiteral("tarvex-margin"))))
        QSKIP("tarvex-margin is not built");
    const auto gui = shownWindow(SimulatedBench::bin(QStringLiteral("TarvexToolCLI")));
    auto* port = qobject_cast<QLineEdit*>(gui->field(GUI::Field::TestedPort).widget());
    QVERIFY(port);
    // Selecting the old text first makes the typed 65 replace the port instead of being added to
    // it.
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("65"));
    // Return commits the typed text to the form, which the scan reads when it starts.
    QTest::keyClick(port, Qt::Key_Return);
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);
    QVERIFY(dialog->button(MarginScanDialog::Control::Start)->isEnabled());
    QSignalSpy finished(dialog, &MarginScanDialog::finished);
    dialog->button(MarginScanDialog::Control::Start)->click();
    QVERIFY(finished.wait(30000));
    QVERIFY2(dialog->outputPane()->toPlainText().contains(QLatin1String("-Dp/--PortDUT: value 65 out of range (0...63)")),
             qPrintable(dialog->outputPane()->toPlainText()));
    // Status 2 is the program's exit for a bad command line, the same as in the argument table.
    QVERIFY2(dialog->statusText().contains(QLatin1String("status 2")),
             qPrintable(dialog->statusText()));
}

// First checks the path rules as plain functions on a made-up environment, then checks that the
// window and the engine it starts follow them.
void TestMarginScan::resultsRecordPathAndPrecedence() {
    const QString path = results_record::defaultPath();
    QVERIFY(
        path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + '/'));
    QVERIFY(path.endsWith(QLatin1String("/results.jsonl")));
    // The folder is removed so that the check below shows environmentFor creating it; a program
    // given the path could not create its file in a missing folder.
    QDir(QFileInfo(path).absolutePath()).removeRecursively();

    // Starts from an empty environment and not the system's, so the outcome depends on nothing but
    // the variables set here.
    QProcessEnvironment base;
    base.insert(QStringLiteral("HOME"), QStringLiteral("/home/op"));
    QCOMPARE(results_record::environmentFor(base).value(QStringLiteral("TARVEX_RESULTS")), path);
    QVERIFY(QFileInfo(QFileInfo(path).absolutePath()).isDir());
    // The other variables are kept; the record path is added to them.
    QCOMPARE(results_record::environmentFor(base).value(QStringLiteral("HOME")),
             QStringLiteral("/home/op"));
    // A value that is already set wins over the default, and folderUrl follows it:
    // /data/bench.jsonl gives the folder /data.
    base.insert(QStringLiteral("TARVEX_RESULTS"), QStringLiteral("/data/bench.jsonl"));
    QCOMPARE(results_record::environmentFor(base).value(QStringLiteral("TARVEX_RESULTS")),
             QStringLiteral("/data/bench.jsonl"));
    QCOMPARE(results_record::folderUrl(base), QUrl::fromLocalFile(QStringLiteral("/data")));
    // A variable that is set but empty is kept as it is and not replaced by the default, and there
    // is then no folder to open.
    base.insert(QStringLiteral("TARVEX_RESULTS"), QString());
    QCOMPARE(results_record::environmentFor(base).value(QStringLiteral("TARVEX_RESULTS"),
                                                        QStringLiteral("x")),
             QString());
    QVERIFY(results_record::folderUrl(base).isEmpty());

    // The window: its About text and Open results folder, and the engine it
    // runs, each with the default and with the window's own setting.
    StandinScratch scratch;
    // Makes the engine print the named variable, so the window's shell pane shows what the engine
    // really received.
    scratch.script({"outenv TARVEX_RESULTS"});
    const auto gui = shownWindow(QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin"));
    QList<QUrl> opened;
    // Takes the place of the desktop's opener, so no file manager appears and the URLs can be
    // compared. The lambda holds a reference to the local list, so it has to be taken out again
    // before this function ends.
    results_record::setOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    QVERIFY(gui->aboutText().contains(path));
    QVERIFY(gui->openResultsFolder());
    QSignalSpy finished(gui->engineRun(), &EngineRun::finished);
    gui->button(GUI::Button::RunCommand)->click();
    QVERIFY(finished.wait(10000));
    QVERIFY2(
        gui->shellPane()->toPlainText().contains(QStringLiteral("TARVEX_RESULTS=%1\n").arg(path)),
        qPrintable(gui->shellPane()->toPlainText()));

    QTemporaryDir own;
    const QString ownPath = own.filePath(QStringLiteral("mine.jsonl"));
    // Set while the window is already open: the About text, the folder and the next run must all
    // follow, so the window has to look the variable up at each use and not once at its creation.
    qputenv("TARVEX_RESULTS", ownPath.toLocal8Bit());
    QVERIFY(gui->aboutText().contains(ownPath));
    QVERIFY(gui->openResultsFolder());
    gui->button(GUI::Button::RunCommand)->click();
    // The same spy is used again; wait() returns at the next signal, not for the one already
    // recorded from the first run.
    QVERIFY(finished.wait(10000));
    // Cleared before the last checks, so that one of them failing does not leave the setting
    // behind for the slots that follow.
    qunsetenv("TARVEX_RESULTS");
    results_record::setOpener({});
    QVERIFY(gui->shellPane()->toPlainText().contains(
        QStringLiteral("TARVEX_RESULTS=%1\n").arg(ownPath)));
    // The list holds both openings in order: the default folder first, then the folder of the
    // window's own setting.
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absolutePath()),
                                  QUrl::fromLocalFile(own.path())}));
}

// The real program against the simulated bench: what the plot shows is what
// the program wrote, target by target and lane by lane.
void TestMarginScan::realScanPlotsTheProgramsNumbers() {
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    if (!QFile::exists(SimulatedBench::bin(QStringLiteral("tarvex-margin"))))
        QSKIP("tarvex-margin is not built");
    // Declared before the window so that it is destroyed after it and is still there for as long
    // as the window can run a program.
    SimulatedBench bench;
    QVERIFY(bench.started());
    const auto gui = shownWindow(SimulatedBench::bin(QStringLiteral("TarvexToolCLI")));
    pick(*gui, GUI::Field::ToolUsageMode, QStringLiteral("Operations"));
    pick(*gui, GUI::Field::Operation, QStringLiteral("RUN_SW_LANE_MARGINING"));
    pick(*gui, GUI::Field::DutType, QStringLiteral("All"));
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);
    ScanSettings settings;
    // The shortest dwell the program accepts, which keeps a full scan within the time allowed
    // below.
    settings.dwellMs = 1;
    dialog->setSettings(settings);
    // Earlier runs may have left records here. Removing the file makes the check for exactly one
    // record at the end meaningful.
    QFile::remove(results_record::defaultPath());
    QSignalSpy finished(dialog, &MarginScanDialog::finished);
    dialog->button(MarginScanDialog::Control::Start)->click();
    QVERIFY(finished.wait(60000));
    QVERIFY2(dialog->statusText() == QLatin1String("Scan complete."),
             qPrintable(dialog->statusText() + '\n' + dialog->outputPane()->toPlainText()));
    QCOMPARE(dialog->progressBar()->value(), dialog->progressBar()->maximum());

    const QJsonObject root = QJsonDocument::fromJson(dialog->lastJson()).object();
    QCOMPARE(root.value(QLatin1String("complete")).toBool(), true);
    const QJsonArray targets = root.value(QLatin1String("targets")).toArray();
    QVERIFY(!targets.isEmpty());
    const MarginPlotModel& model = dialog->plotModel();
    QVERIFY(!model.partial());
    // Counts the compared results. The loops would pass without testing anything if the arrays
    // were empty, so the count must end above zero.
    int checked = 0;
    for (const QJsonValue& t : targets) {
        const QString name = t[QLatin1String("name")].toString();
        const QJsonObject cap = t[QLatin1String("capability")].toObject();
        for (const QJsonValue& r : t[QLatin1String("results")].toArray()) {
            const auto* e = entry(model, name, r[QLatin1String("lane")].toInt());
            QVERIFY2(e, qPrintable(name));
            const double value = r[QLatin1String("value")].toDouble();
            const QString side = r[QLatin1String("side")].toString();
            if (r[QLatin1String("kind")].toString() == QLatin1String("voltage")) {
                // The box is compared with the capability just when the program gave one;
                // otherwise the model uses the largest offset of the result, as the fixture test
                // shows.
                if (cap[QLatin1String("maxVoltageOffsetMv")].toDouble() > 0)
                    QCOMPARE(e->maxVoltageMv, cap[QLatin1String("maxVoltageOffsetMv")].toDouble());
                // Two separate tests and no else, because a "both" result has to appear on the low
                // and on the high side.
                if (side == QLatin1String("low") || side == QLatin1String("both"))
                    QCOMPARE(e->low, std::optional<double>(value));
                if (side == QLatin1String("high") || side == QLatin1String("both"))
                    QCOMPARE(e->high, std::optional<double>(value));
            } else {
                // Timing follows the same rules as voltage, with left and right for the sides and
                // UI for the unit.
                if (cap[QLatin1String("maxTimingOffsetUi")].toDouble() > 0)
                    QCOMPARE(e->maxTimingUi, cap[QLatin1String("maxTimingOffsetUi")].toDouble());
                if (side == QLatin1String("left") || side == QLatin1String("both"))
                    QCOMPARE(e->left, std::optional<double>(value));
                if (side == QLatin1String("right") || side == QLatin1String("both"))
                    QCOMPARE(e->right, std::optional<double>(value));
            }
            ++checked;
        }
    }
    QVERIFY(checked > 0);
    // The selector offers one item for each target and lane, however many results the entry has
    // taken in.
    QCOMPARE(dialog->selector()->count(), model.entries().size());

    // The program recorded its run where the window told it to.
    const QList<QByteArray> records = readAll(results_record::defaultPath()).split('\n');
    // Each record ends with a newline, so a file with one record splits into two parts, the second
    // of them empty. A second record or a missing newline changes that.
    const QJsonObject record = QJsonDocument::fromJson(records.value(0)).object();
    QVERIFY2(records.size() == 2 && records.value(1).isEmpty(),
             qPrintable(QString::number(records.size())));
    QCOMPARE(record.value(QLatin1String("program")).toString(), QStringLiteral("tarvex-margin"));
    // The fallback of -1 keeps a record without a status from passing as status 0.
    QCOMPARE(record.value(QLatin1String("status")).toInt(-1), 0);

    // For the README: the dialog with its plot, when asked for.
    const QString shot = qEnvironmentVariable("TARVEX_MARGIN_SCREENSHOT");
    if (!shot.isEmpty()) {
        dialog->resize(640, 820);
        // Gives the resized dialog time to lay itself out and repaint before it is grabbed.
        QTest::qWait(200);
        QVERIFY(dialog->grab().save(shot));
    }
}

// The same stop as with the fake program, here against the real one, which has to react to it and
// still write valid JSON.
void TestMarginScan::realScanStopped() {
    if (const QString missing = SimulatedBench::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not built")));
    if (!QFile::exists(SimulatedBench::bin(QStringLiteral("tarvex-margin"))))
        QSKIP("tarvex-margin is not built");
    SimulatedBench bench;
    QVERIFY(bench.started());
    const auto gui = shownWindow(SimulatedBench::bin(QStringLiteral("TarvexToolCLI")));
    MarginScanDialog* dialog = openScan(*gui);
    QVERIFY(dialog);
    ScanSettings settings;
    // Longer than the dwell in the full scan, so that the scan is still running when Stop is
    // pressed after the first reported step.
    settings.dwellMs = 200;
    dialog->setSettings(settings);
    QSignalSpy finished(dialog, &MarginScanDialog::finished);
    dialog->button(MarginScanDialog::Control::Start)->click();
    // Waits for at least one finished step, so the stop comes after the scan proper has begun.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->progressBar()->value() >= 1, 30000);
    dialog->button(MarginScanDialog::Control::Stop)->click();
    QVERIFY(finished.wait(30000));
    // Only the start of the message is compared, since the reason after it is supplied by the
    // program.
    QVERIFY2(
        dialog->statusText().startsWith(QLatin1String("Partial results (the scan was stopped")),
        qPrintable(dialog->statusText() + '\n' + dialog->outputPane()->toPlainText()));
    // The fallback is true, so JSON that cannot be read or has no "complete" field fails the check
    // instead of passing as a stopped scan.
    QCOMPARE(QJsonDocument::fromJson(dialog->lastJson())
                 .object()
                 .value(QLatin1String("complete"))
                 .toBool(true),
             false);
    QVERIFY(dialog->plotModel().partial());
}

// The tests show widgets, so the main() made here has to create an application that supports them.
// The moc include below serves the Q_OBJECT class declared in this source file.
QTEST_MAIN(TestMarginScan)
#include "tst_margin_scan.moc"
