// The main window as a whole: structure and captions, Clear, and the form
// locked while the engine runs (driven with the scripted engine stand-in).
// The rows' own consistency is checked without a window (form_state_test).
#include "window/engine_run.h"
#include "window/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QSplitter>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>

namespace {

const QString kEngine = QStringLiteral("/opt/tarvex/TarvexToolCLI");
// The directory comes from the build as a macro. Tests that start this program first check that it
// exists.
const QString kStandin = QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin");
// The command text of an untouched form, compared character by character, double blanks included.
// A changed default or option order must be changed here too. The program name does not follow
// kEngine. Other expectations are made from it by replacing "-Pr 0".
const QString kStart = QStringLiteral(
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -D Receptacle");

// Everything a user can see of the form, one line a field.
QStringList snapshot(GUI& gui) {
    QStringList lines;
    // Walks the form's own table of rows, so a new row joins the comparison without a change here.
    for (const form::FieldRow& row : form::fieldRows()) {
        FieldView& widget = gui.field(row.field);
        QWidget* element = widget.widget();
        QString value = widget.displayedText();
        // A check box is described by its tick instead of the displayed text.
        if (auto* check = qobject_cast<QCheckBox*>(element))
            value = check->isChecked() ? "ticked" : "unticked";
        auto* combo = qobject_cast<QComboBox*>(element);
        // isVisibleTo asks whether the element would show inside the GUI, whether or not the
        // window itself is on screen. A list counts as editable only while it is enabled, so a
        // locked one leaves that column blank. The display number closes the line to catch a state
        // that looks the same otherwise.
        lines << QStringLiteral("%1 %2 %3 %4 [%5] %6 %7")
                     .arg(widget.label()->text())
                     .arg(element->isVisibleTo(&gui) ? "shown" : "hidden")
                     .arg(element->isEnabled() ? "enabled" : "disabled")
                     .arg(combo && combo->isEditable() && combo->isEnabled() ? "editable" : "")
                     .arg(widget.choices().join('|'))
                     .arg(value)
                     .arg(static_cast<int>(widget.display()));
    }
    return lines;
}

// Refuses a field that a user could not reach, so the order of picks in a test matters: whatever
// brings a field up must be picked before it. A failed check marks the test as failed and returns
// from this helper, not from the test.
void pick(FieldView& widget, const QString& choice) {
    auto* combo = qobject_cast<QComboBox*>(widget.widget());
    QVERIFY(combo && combo->isVisible() && combo->isEnabled());
    const int index = combo->findText(choice);
    QVERIFY2(index >= 0, qPrintable(choice));
    // The index goes first so that handlers already find the new text. setCurrentIndex does not
    // send activated, the signal for a user's choice, so it is sent by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void type(FieldView& widget, const QString& text) {
    auto* entry = qobject_cast<QLineEdit*>(widget.widget());
    QVERIFY(entry && entry->isVisible() && entry->isEnabled());
    entry->selectAll();
    // Clears the old text, so that an empty argument would leave the entry empty.
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
    // Ends the edit as a user would, so that whatever is bound to Tab or to leaving the entry has
    // run before the test goes on.
    QTest::keyClick(entry, Qt::Key_Tab);
}

// QAbstractButton::click() silently does nothing on a disabled button; the check turns that into a
// failure. It also catches the null that a qobject_cast gives for a field that is no check box.
void click(QAbstractButton* button) {
    QVERIFY(button && button->isVisible() && button->isEnabled());
    button->click();
}

// Finds hidden frames as well, so a caller has to ask for visibility separately. Null if no frame
// has the title.
QGroupBox* frame_titled(QWidget& window, const QString& title) {
    for (auto* box : window.findChildren<QGroupBox*>())
        if (box->title() == title)
            return box;
    return nullptr;
}

// The constructor of GUI is not enough: _create_gui has to run before a test asks for fields or
// buttons. The text passed to it ends up in the title, as "Tarvex Tool (Version 1.1.2)".
struct Window {
    explicit Window(GUI::Mode mode = GUI::Mode::Normal, const QString& engine = kEngine, const QString& vendor = {})
        : gui(mode, engine, vendor) {
        gui._create_gui(QStringLiteral("1.1.2"));
        gui.show();
    }
    GUI gui;
};

}  // namespace

// Holds no window of its own; each test makes what it needs. What does carry over between tests is
// the environment set with qputenv.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void structure_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("normal") << false;
        QTest::newRow("full") << true;
    }
    void structure() {
        QFETCH(bool, full);
        Window window(full ? GUI::Mode::Full : GUI::Mode::Normal);
        GUI& gui = window.gui;
        QCOMPARE(gui.windowTitle(), QStringLiteral("Tarvex Tool (Version 1.1.2)"));
        QCOMPARE(gui.palette().color(QPalette::Window), QColor("#ECECEC"));

        for (const char* title : {"Parameters", "Functions", "Properties", "Command"}) {
            QGroupBox* box = frame_titled(gui, title);
            QVERIFY2(box && box->isVisible(), title);
        }
        // The shell pane is the first output tab, below the form.
        QCOMPARE(gui.outputTabs()->tabText(0), QStringLiteral("Shell"));
        QCOMPARE(gui.outputTabs()->widget(0), gui.shellPane());
        QCOMPARE(gui.splitter()->orientation(), Qt::Vertical);
        QCOMPARE(gui.splitter()->indexOf(gui.formArea()), 0);
        QCOMPARE(gui.splitter()->indexOf(gui.outputTabs()), 1);
        QGroupBox* settings = frame_titled(gui, "Settings");
        // Passes in normal mode whether the frame is absent or just hidden.
        QCOMPARE(settings && settings->isVisible(), full);

        // Stays null unless a button carries exactly this text, and the checks on its look are
        // made only if it was found.
        QPushButton* banner = nullptr;
        for (auto* button : gui.findChildren<QPushButton*>())
            if (button->text() == "Warning, You are running in Debug Mode")
                banner = button;
        QCOMPARE(banner != nullptr, full);
        if (banner) {
            QVERIFY(!banner->isEnabled());
            QCOMPARE(banner->font().pointSize(), 16);
            QVERIFY(banner->font().bold());
            // Both positions are mapped to the GUI first, because coordinates relative to
            // different parents cannot be compared.
            QVERIFY(banner->mapTo(&gui, QPoint()).y() < frame_titled(gui, "Parameters")->mapTo(&gui, QPoint()).y());
        }

        // Normal mode has no command box, so a null check must come before its use.
        // commandBoxText() still answers there, as the Clear test relies on.
        QCOMPARE(gui.commandBox() != nullptr, full);
        if (full)
            QCOMPARE(gui.commandBox()->toPlainText(), kStart);
        QCOMPARE(gui.button(GUI::Button::RunCommand)->text(), QStringLiteral("Run Command"));
        QCOMPARE(gui.button(GUI::Button::InitController)->text(), QStringLiteral("Init Controller"));
        QCOMPARE(gui.button(GUI::Button::Clear)->text(), QStringLiteral("Clear"));
        QVERIFY(!gui.button(GUI::Button::Stop)->isVisible());
        QVERIFY(gui.shellPane()->isVisible());

        auto* test = qobject_cast<QComboBox*>(gui.field(GUI::Field::Test).widget());
        // With 25 entries the last index is 24. The first, the last and one in between pin the
        // order without listing the whole table.
        QCOMPARE(test->count(), 25);
        QCOMPARE(test->itemText(0), QStringLiteral("Transmitter Equalization"));
        QCOMPARE(test->itemText(19), QStringLiteral("Transmitter Electrical Idle Voltage"));
        QCOMPARE(test->itemText(24), QStringLiteral("TxFFE Swap Detection"));
        QCOMPARE(gui.field(GUI::Field::Operation).choices().size(), 11);
        // Controller init is reached through its own button, not through this list.
        QVERIFY(!gui.field(GUI::Field::Operation).choices().contains("CONTROLLER_INIT"));
        // One for each preset from 0 to 15.
        QCOMPARE(gui.field(GUI::Field::Preset).choices().size(), 16);
        QCOMPARE(gui.field(GUI::Field::TestedPort).label()->text(), QStringLiteral("Tested Port:"));
        QCOMPARE(gui.field(GUI::Field::RxVoltageOffsetRange).label()->text(),
                 QStringLiteral("Rx Voltage Offset Range:"));
    }

    void early_operation_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("shown");
        QTest::newRow("normal") << false << "" << false;
        QTest::newRow("full") << true << "" << true;
        QTest::newRow("full, QN5") << true << "-QN5" << true;
        // Full mode alone is not enough: with this vendor switch the field stays hidden, while
        // -QN5 leaves it shown.
        QTest::newRow("full, asv") << true << "-asv" << false;
    }
    void early_operation() {
        QFETCH(bool, full);
        QFETCH(QString, vendor);
        QFETCH(bool, shown);
        Window window(full ? GUI::Mode::Full : GUI::Mode::Normal, kEngine, vendor);
        FieldView& early = window.gui.field(GUI::Field::EarlyOperation);
        QCOMPARE(early.widget()->isVisibleTo(&window.gui), shown);
        // No other rule brings it up later.
        pick(window.gui.field(GUI::Field::ToolUsageMode), "Operations");
        pick(window.gui.field(GUI::Field::Operation), "RUN_HW_LANE_MARGINING");
        QCOMPARE(early.widget()->isVisibleTo(&window.gui), shown);
    }

    void run_names_data() {
        QTest::addColumn<QStringList>("operations");  // empty: stay in Tests mode
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("collects");
        QTest::addColumn<bool>("offers_preset");
        QTest::newRow("start") << QStringList{} << "test Transmitter Equalization" << false << true;
        QTest::newRow("receiver test") << QStringList{"Receiver BER"} << "test Receiver BER" << true << false;
        QTest::newRow("operation") << QStringList{"Operations", "START_BER_TEST"} << "operation START_BER_TEST"
                                   << false << true;
        // Whether results are collected depends on the operation: END_BER_TEST does,
        // START_BER_TEST above does not.
        QTest::newRow("result operation") << QStringList{"Operations", "END_BER_TEST"} << "operation END_BER_TEST"
                                          << true << true;
    }
    void run_names() {
        QFETCH(QStringList, operations);
        QFETCH(QString, run);
        QFETCH(bool, collects);
        QFETCH(bool, offers_preset);
        Window window;
        // The length of the list chooses the path: none leaves the start form, one is a test name,
        // two are the usage mode and then an operation.
        if (operations.size() == 1) {
            pick(window.gui.field(GUI::Field::Test), operations[0]);
        } else if (operations.size() == 2) {
            pick(window.gui.field(GUI::Field::ToolUsageMode), operations[0]);
            pick(window.gui.field(GUI::Field::Operation), operations[1]);
        }
        QCOMPARE(window.gui.runName(false), run);
        // With true the name is that of controller init, whatever the form has selected.
        QCOMPARE(window.gui.runName(true), QStringLiteral("operation CONTROLLER_INIT"));
        QCOMPARE(window.gui.collectsResults(), collects);
        QCOMPARE(window.gui.presetPopupOffersChoice(), offers_preset);
    }

    void clear_restores_start_data() {
        QTest::addColumn<bool>("full");
        // Picks the case in the switch of clear_restores_start, so the numbers must be kept in
        // step.
        QTest::addColumn<int>("scenario");
        QTest::newRow("hardware margining, voltage") << false << 0;
        QTest::newRow("receiver BER, lane 1, time 25") << false << 1;
        QTest::newRow("average unit interval") << false << 2;
        QTest::newRow("full mode settings") << true << 3;
        QTest::newRow("single lane operation, modification") << true << 4;
    }
    void clear_restores_start() {
        QFETCH(bool, full);
        QFETCH(int, scenario);
        const GUI::Mode mode = full ? GUI::Mode::Full : GUI::Mode::Normal;
        // An untouched window of the same mode is the reference for a cleared form, so the
        // expected fields need not be written out.
        Window fresh(mode);
        Window window(mode);
        GUI& gui = window.gui;
        // The return type must be spelled out; without it the lambda would return a FieldView by
        // value instead of a reference.
        auto f = [&](GUI::Field field) -> FieldView& { return gui.field(field); };
        switch (scenario) {
        case 0:
            pick(f(GUI::Field::ToolUsageMode), "Operations");
            pick(f(GUI::Field::Operation), "RUN_HW_LANE_MARGINING");
            pick(f(GUI::Field::MarginTest), "Voltage");
            pick(f(GUI::Field::IndependentMargin), "Either High or Low");
            pick(f(GUI::Field::RxVoltageOffsetRange), "Optional");
            type(f(GUI::Field::BerLevelContour), "4");
            break;
        case 1:
            pick(f(GUI::Field::Test), "Receiver BER");
            pick(f(GUI::Field::TestedLane), "1");
            type(f(GUI::Field::Time), "25");
            pick(f(GUI::Field::Preset), "9");
            type(f(GUI::Field::TestedPort), "12");
            break;
        case 2:
            pick(f(GUI::Field::Test), "Transmitter Average Unit Interval");
            pick(f(GUI::Field::SwapLanes), "Router");
            break;
        case 3:
            type(f(GUI::Field::FtdiName), "Dual RS232-HS A");
            pick(f(GUI::Field::SbDebugMode), "Traffic");
            click(qobject_cast<QCheckBox*>(f(GUI::Field::FileSemaphore).widget()));
            click(qobject_cast<QCheckBox*>(f(GUI::Field::DebugPrint).widget()));
            click(qobject_cast<QCheckBox*>(f(GUI::Field::EarlyOperation).widget()));
            break;
        case 4:
            pick(f(GUI::Field::ToolUsageMode), "Operations");
            pick(f(GUI::Field::Link), "Single Lane");
            click(qobject_cast<QCheckBox*>(f(GUI::Field::PresetModification).widget()));
            pick(f(GUI::Field::Preset), "3");
            break;
        }
        // Read before Clear, since the later check compares with the form as the scenario left it,
        // not with a fresh one.
        const QStringList init = gui.engineCommand(true).arguments;
        // Gives the pane something to lose; otherwise finding it empty would prove nothing.
        gui.shellPane()->setPlainText("old output");
        click(gui.button(GUI::Button::Clear));

        QCOMPARE(gui.commandBoxText(), kStart);
        QCOMPARE(gui.commandText(), fresh.gui.commandText());
        // Goes beyond the command text: it also catches a field left shown, enabled or filled that
        // adds nothing to the command.
        QCOMPARE(snapshot(gui), snapshot(fresh.gui));
        QCOMPARE(gui.engineCommand(true).arguments, init);  // Init Controller keeps its FTDI name and debug mode
        QVERIFY(gui.shellPane()->toPlainText().isEmpty());
        if (full)
            QCOMPARE(gui.commandBox()->toPlainText(), kStart);
    }

    void run_locks_the_form() {
        Window window;
        GUI& gui = window.gui;
        const QStringList before = snapshot(gui);
        // Called directly, so the lock is tested without an engine process.
        gui.runStateChanged(true);
        for (const form::FieldRow& row : form::fieldRows())
            QVERIFY(!gui.field(row.field).widget()->isEnabled());
        QVERIFY(!gui.button(GUI::Button::RunCommand)->isEnabled());
        QVERIFY(!gui.button(GUI::Button::InitController)->isEnabled());
        QVERIFY(!gui.button(GUI::Button::Clear)->isEnabled());
        QVERIFY(gui.button(GUI::Button::Stop)->isVisible());
        QVERIFY(gui.button(GUI::Button::Stop)->isEnabled());
        QVERIFY(gui.shellPane()->isReadOnly());

        // The pop-up's OK goes through the Preset rule although the field is locked.
        gui.setPresetValue(7);
        gui.applyPresetRule();
        // replace() changes the string in place, so it works on a copy of the constant.
        QCOMPARE(gui.commandBoxText(), QString(kStart).replace("-Pr 0", "-Pr 7"));

        gui.runStateChanged(false);
        // Unlocking gives back the enabled states, not the values. The 7 set during the lock has
        // to be put back to 0 before the form can match the earlier snapshot.
        gui.setPresetValue(0);
        gui.applyPresetRule();
        QCOMPARE(snapshot(gui), before);
        QVERIFY(!gui.button(GUI::Button::Stop)->isVisible());
        QVERIFY(gui.button(GUI::Button::Clear)->isEnabled());
        QVERIFY(!gui.shellPane()->isReadOnly());
    }

    // A run of the stand-in: arguments it receives, the Preset field open only
    // while Change Preset is, the first pick answering the file semaphore.
    void run_with_preset_request_in_file_semaphore_mode() {
        QVERIFY2(QFile::exists(kStandin), "build tarvex-engine-standin first");
        QTemporaryDir dir;
        const QString script = dir.filePath("script");
        const QString args = dir.filePath("args");
        const QString answers = dir.filePath("answers");
        const QString result = dir.filePath("results.txt");
        {
            // The inner block closes the file, so the whole script is on disk before the engine
            // starts.
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("out Set new TxFFE preset value (in range 0-15) or any other key for exit\n"
                       "read\n"
                       "exit 0\n");
        }
        qputenv("TARVEX_STANDIN_SCRIPT", script.toLocal8Bit());
        qputenv("TARVEX_STANDIN_ARGS", args.toLocal8Bit());
        qputenv("TARVEX_STANDIN_LOG", answers.toLocal8Bit());

        Window window(GUI::Mode::Full, kStandin);
        GUI& gui = window.gui;
        type(gui.field(GUI::Field::FtdiName), "Dual RS232-HS A");
        click(qobject_cast<QCheckBox*>(gui.field(GUI::Field::FileSemaphore).widget()));
        type(gui.field(GUI::Field::ResultFilePath), result);
        // Kept from before the run, to show which of the later picks changes the form.
        const QString command = gui.commandText();

        // Set up before the click, so that the signal cannot be missed.
        QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
        click(gui.button(GUI::Button::RunCommand));
        QTRY_VERIFY(gui.field(GUI::Field::Preset).widget()->isEnabled());  // Change Preset is open
        QVERIFY(!gui.field(GUI::Field::SwapLanes).widget()->isEnabled());
        QVERIFY(!gui.field(GUI::Field::Test).widget()->isEnabled());
        QVERIFY(!gui.field(GUI::Field::FtdiName).widget()->isEnabled());
        QVERIFY(!gui.button(GUI::Button::Clear)->isEnabled());
        QVERIFY(!gui.button(GUI::Button::RunCommand)->isEnabled());

        pick(gui.field(GUI::Field::Preset), "5");
        QFile file(result);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file must hold the bare number, without a line end.
        QCOMPARE(file.readAll(), QByteArray("5"));
        QCOMPARE(gui.commandText(), command);  // the first pick is the answer, not a form change
        pick(gui.field(GUI::Field::Preset), "6");
        // The request is answered by now, so this pick is an ordinary form change. Going from "-Pr
        // 0" straight to "-Pr 6" also shows that the 5 was not taken into the command.
        QCOMPARE(gui.commandText(), QString(command).replace("-Pr 0", "-Pr 6"));

        QPushButton* exit = nullptr;
        // The pop-up is a window of its own, so it is looked up among the top-level widgets by
        // title; the visibility check passes over one that is closed but not yet deleted.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == "Change Preset")
                for (auto* button : top->findChildren<QPushButton*>())
                    if (button->text() == "Exit")
                        exit = button;
        QVERIFY(exit);
        exit->click();
        // wait() sees just the signals that come after it is called, so a run that has already
        // ended is recognised by the count.
        QVERIFY(finished.size() == 1 || finished.wait(10000));
        QVERIFY(!gui.engineRun()->running());
        QVERIFY(gui.field(GUI::Field::Test).widget()->isEnabled());
        QVERIFY(gui.field(GUI::Field::SwapLanes).widget()->isEnabled());
        QVERIFY(gui.field(GUI::Field::Preset).widget()->isEnabled());
        QVERIFY(!gui.button(GUI::Button::Stop)->isVisible());

        QFile received(args);
        QVERIFY(received.open(QIODevice::ReadOnly));
        const QStringList words = QString::fromUtf8(received.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(words.contains("Dual RS232-HS A"), qPrintable(words.join(',')));  // one argument
        QCOMPARE(words.mid(0, 6), QStringList({"-Dp", "0", "-L0", "-L1", "-L", "All"}));
        QFile log(answers);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Exit"));
    }

    void init_controller_runs_the_stored_command_and_stop_ends_it() {
        QVERIFY2(QFile::exists(kStandin), "build tarvex-engine-standin first");
        QTemporaryDir dir;
        const QString script = dir.filePath("script");
        const QString args = dir.filePath("args");
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // "hang" keeps the process alive, so this run ends through Stop and not by itself.
            file.write("out waiting\nhang\n");
        }
        qputenv("TARVEX_STANDIN_SCRIPT", script.toLocal8Bit());
        qputenv("TARVEX_STANDIN_ARGS", args.toLocal8Bit());
        // The test before this one leaves the variable set to a path in its temporary directory,
        // which is gone by now.
        qunsetenv("TARVEX_STANDIN_LOG");

        Window window(GUI::Mode::Normal, kStandin);
        GUI& gui = window.gui;
        QSignalSpy finished(gui.engineRun(), &EngineRun::finished);
        click(gui.button(GUI::Button::InitController));
        // Waits for output, so that Stop meets a process that is really running.
        QTRY_VERIFY(gui.shellPane()->toPlainText().contains("waiting"));
        QVERIFY(!gui.button(GUI::Button::InitController)->isEnabled());
        click(gui.button(GUI::Button::Stop));
        QVERIFY(finished.size() == 1 || finished.wait(10000));
        QVERIFY(gui.button(GUI::Button::InitController)->isEnabled());
        QVERIFY(!gui.button(GUI::Button::Stop)->isVisible());

        // The whole list is compared, in order. The form stands on its start test, yet no -Tt
        // appears: the button runs its own command with -O CONTROLLER_INIT.
        QFile received(args);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(received.readAll()).split('\n', Qt::SkipEmptyParts),
                 QStringList({"-Dp", "0", "-L0", "-L1", "-L", "All", "-G3", "-O", "CONTROLLER_INIT", "-U",
                              "Disabled"}));
    }
};

// Creates the QApplication that the windows need, then runs the slots in the order of their
// declaration.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
