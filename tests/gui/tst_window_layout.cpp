// The main window on a small screen: it fits with every test and operation
// shown, every field and button on screen and inside the form's view; it
// resizes below its first size with the output taking what it gains; long
// texts scroll instead of widening it; the form and the window are kept
// across launches; the keyboard runs and stops; fields carry their captions
// for assistive technology and Tab follows the form.
//
// The suite sets up its own offscreen screen: 1280x720 at 100 %, or what
// TARVEX_TEST_SCREEN says (ctest runs it again at 1920x1080 with
// QT_SCALE_FACTOR=1.5, the same room in device-independent pixels).
#include "window/engine_run.h"
#include "window/gui.h"

#include "helpers/standin_scratch.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

const QString kStandin = QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin");

struct Task {
    QString usage;  // "Tests" or "Operations"
    QString name;   // the test or the operation
};

// Every test and every operation the form offers, read from a fresh window.
QList<Task> everyTask() {
    GUI gui(GUI::Mode::Normal, kStandin, {});
    gui._create_gui(QStringLiteral("1.1.2"));
    QList<Task> tasks;
    for (const QString& test : gui.field(GUI::Field::Test).choices())
        tasks << Task{QStringLiteral("Tests"), test};
    for (const QString& operation : gui.field(GUI::Field::Operation).choices())
        tasks << Task{QStringLiteral("Operations"), operation};
    return tasks;
}

void pick(GUI& gui, GUI::Field field, const QString& value) {
    auto* combo = qobject_cast<QComboBox*>(gui.field(field).widget());
    QVERIFY(combo);
    const int index = combo->findText(value);
    QVERIFY2(index >= 0, qPrintable(value));
    if (combo->currentIndex() == index && combo->currentText() == value)
        return;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void choose(GUI& gui, const Task& task) {
    pick(gui, GUI::Field::ToolUsageMode, task.usage);
    pick(gui, task.usage == QLatin1String("Tests") ? GUI::Field::Test : GUI::Field::Operation, task.name);
}

void type(GUI& gui, GUI::Field field, const QString& text) {
    auto* entry = qobject_cast<QLineEdit*>(gui.field(field).widget());
    QVERIFY(entry && entry->isVisible() && entry->isEnabled());
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Tab);
}

// The window as the launcher opens it: at its first size, shown.
std::unique_ptr<GUI> openWindow(bool full, QSettings* settings = nullptr) {
    auto gui = std::make_unique<GUI>(full ? GUI::Mode::Full : GUI::Mode::Normal, kStandin, QString());
    if (settings)
        gui->useSettings(settings);
    gui->_create_gui(QStringLiteral("1.1.2"));
    if (!settings || !settings->contains(full ? QStringLiteral("window/full/geometry") : QStringLiteral("window/normal/geometry")))
        gui->resize(gui->firstSize());
    gui->show();
    if (!QTest::qWaitForWindowExposed(gui.get()))
        return nullptr;
    return gui;
}

QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Each shown field's caption and element, and each shown button.
QList<QWidget*> clickables(GUI& gui) {
    QList<QWidget*> widgets;
    for (const form::FieldRow& row : form::fieldRows()) {
        FieldView& view = gui.field(row.field);
        if (view.widget()->isVisible())
            widgets << view.label() << view.widget();
    }
    for (auto button : {GUI::Button::RunCommand, GUI::Button::InitController, GUI::Button::Stop,
                        GUI::Button::MarginScan, GUI::Button::Clear})
        if (gui.button(button)->isVisible())
            widgets << gui.button(button);
    return widgets;
}

QStringList formValues(GUI& gui) {
    QStringList values;
    for (const form::FieldRow& row : form::fieldRows()) {
        FieldView& view = gui.field(row.field);
        auto* check = qobject_cast<QCheckBox*>(view.widget());
        values << QStringLiteral("%1=%2%3")
                      .arg(view.label()->text(),
                           check ? (check->isChecked() ? QStringLiteral("ticked") : QStringLiteral("unticked"))
                                 : view.displayedText(),
                           view.widget()->isVisibleTo(&gui) ? QString() : QStringLiteral(" (hidden)"));
    }
    return values;
}

// The given fields, in the order Tab visits them from the first.
QList<QWidget*> tabOrder(const QList<QWidget*>& fields) {
    QWidget* start = fields.first();
    QList<QWidget*> visited{start};
    QWidget* at = start;
    for (int guard = 0; guard < 500; ++guard) {
        at = at->nextInFocusChain();
        if (at == start)
            break;
        QWidget* owner = at;
        // An editable drop-down's line edit stands for the drop-down.
        if (auto* combo = qobject_cast<QComboBox*>(at->parentWidget()); combo && combo->lineEdit() == at)
            owner = combo;
        if (fields.contains(owner) && !visited.contains(owner) && owner->isVisible() && owner->isEnabled() &&
            (owner->focusPolicy() & Qt::TabFocus))
            visited << owner;
    }
    return visited;
}

QMessageBox* openBox(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->objectName() == name)
            return box;
    return nullptr;
}

}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Whatever the developer keeps for the launcher stays out of reach.
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("Tarvex"), QStringLiteral("TarvexTool")).clear();
        QVERIFY2(QFile::exists(kStandin), "build tarvex-engine-standin first");
    }

    void fitsTheScreen_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("task");
        for (const bool full : {false, true})
            for (const Task& task : everyTask())
                QTest::addRow("%s, %s", full ? "full" : "normal", qPrintable(task.name))
                    << full << task.usage << task.name;
    }
    // On the screen and visible without scrolling: every field, caption and
    // button; seen through the accessibility interfaces as well.
    void fitsTheScreen() {
        QFETCH(bool, full);
        QFETCH(QString, usage);
        QFETCH(QString, task);
        const auto window = openWindow(full);
        QVERIFY(window);
        GUI& gui = *window;
        choose(gui, {usage, task});
        QCoreApplication::processEvents();

        const QRect screen = gui.screen()->availableGeometry();
        QVERIFY2(screen.contains(gui.frameGeometry()),
                 qPrintable(QStringLiteral("window %1x%2 at %3,%4 on %5x%6")
                                .arg(gui.frameGeometry().width())
                                .arg(gui.frameGeometry().height())
                                .arg(gui.frameGeometry().x())
                                .arg(gui.frameGeometry().y())
                                .arg(screen.width())
                                .arg(screen.height())));
        const QRect formView = globalRect(gui.formArea()->viewport());
        for (QWidget* widget : clickables(gui)) {
            const QRect where = globalRect(widget);
            const QString name = widget->accessibleName().isEmpty()
                                     ? widget->property("text").toString() + widget->objectName()
                                     : widget->accessibleName();
            QVERIFY2(screen.contains(where), qPrintable(name));
            if (gui.formArea()->isAncestorOf(widget))
                QVERIFY2(formView.contains(where),
                         qPrintable(name + QStringLiteral(" at %1,%2 %3x%4 is out of the form's view %5,%6 %7x%8")
                                               .arg(where.x()).arg(where.y()).arg(where.width()).arg(where.height())
                                               .arg(formView.x()).arg(formView.y()).arg(formView.width())
                                               .arg(formView.height())));
        }
        // The output keeps a usable height beside the whole form.
        QVERIFY2(gui.shellPane()->height() >= 100, qPrintable(QString::number(gui.shellPane()->height())));

        // What assistive technology sees: every button and field that is
        // not hidden has a place on the screen.
        int seen = 0;
        QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&gui)};
        while (!pending.isEmpty()) {
            QAccessibleInterface* node = pending.takeLast();
            if (!node || node->state().invisible)
                continue;
            for (int i = 0; i < node->childCount(); ++i)
                pending << node->child(i);
            const QAccessible::Role role = node->role();
            if (role == QAccessible::PushButton || role == QAccessible::ComboBox || role == QAccessible::EditableText ||
                role == QAccessible::CheckBox) {
                ++seen;
                QVERIFY2(screen.contains(node->rect()), qPrintable(node->text(QAccessible::Name)));
            }
        }
        QVERIFY(seen >= clickables(gui).size() / 2);
    }

    void resizesBelowItsFirstSize_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("normal") << false;
        QTest::newRow("full") << true;
    }
    void resizesBelowItsFirstSize() {
        QFETCH(bool, full);
        const auto window = openWindow(full);
        QVERIFY(window);
        GUI& gui = *window;
        const QSize first = gui.size();
        const QSize least = gui.minimumSizeHint();
        QVERIFY2(least.width() <= 720 && least.height() <= 480,
                 qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
        QVERIFY(least.width() < first.width() && least.height() < first.height());

        gui.resize(least);
        QTRY_COMPARE(gui.size(), least);
        QVERIFY(gui.shellPane()->isVisible() && gui.shellPane()->height() > 20);
        QVERIFY(gui.button(GUI::Button::Clear)->isVisible());
        const QRect inside(QPoint(0, 0), gui.size());
        QVERIFY(inside.contains(QRect(gui.button(GUI::Button::Clear)->mapTo(&gui, QPoint(0, 0)),
                                      gui.button(GUI::Button::Clear)->size())));

        // Back to the first size and taller: the output takes the height,
        // the form keeps its own.
        gui.resize(first);
        QCoreApplication::processEvents();
        const int form = gui.formArea()->height();
        const int shell = gui.shellPane()->height();
        gui.resize(first.width(), first.height() + 200);
        QTRY_COMPARE(gui.shellPane()->height(), shell + 200);
        QCOMPARE(gui.formArea()->height(), form);
    }

    // A long adapter name or results path scrolls in its field and wraps in
    // the command box; the window and the form stay as wide as they were.
    void longTextsDoNotWidenTheWindow_data() {
        QTest::addColumn<int>("field");
        QTest::newRow("FTDI name") << int(GUI::Field::FtdiName);
        QTest::newRow("result file path") << int(GUI::Field::ResultFilePath);
    }
    void longTextsDoNotWidenTheWindow() {
        QFETCH(int, field);
        const auto window = openWindow(true);
        QVERIFY(window);
        GUI& gui = *window;
        const QSize size = gui.size();
        const int hint = gui.formArea()->widget()->sizeHint().width();
        if (GUI::Field(field) == GUI::Field::ResultFilePath)
            qobject_cast<QCheckBox*>(gui.field(GUI::Field::FileSemaphore).widget())->click();
        const QString text = QStringLiteral("/very/long/").repeated(30) + QStringLiteral("name");
        type(gui, GUI::Field(field), text);
        QVERIFY2(gui.commandBoxText().contains(text), qPrintable(gui.commandBoxText()));
        QCoreApplication::processEvents();
        QCOMPARE(gui.size(), size);
        QCOMPARE(gui.formArea()->widget()->sizeHint().width(), hint);
        QCOMPARE(gui.commandBox()->horizontalScrollBar()->maximum(), 0);
        QVERIFY(gui.commandBox()->isReadOnly());
    }

    // What one launch leaves, the next starts with: the form's values as
    // the rules took them, the mode, geometry and splitter. A value the
    // build no longer offers falls back to its default.
    void settingsKeptAcrossLaunches_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("actions");  // field=value (a check box: clicked), in order
        QTest::newRow("receiver BER, lane 1, time 25")
            << false << QStringList{"Test=Receiver BER", "TestedLane=1", "Time=25", "Preset=9"};
        QTest::newRow("operations: hardware margining, voltage")
            << false
            << QStringList{"ToolUsageMode=Operations", "Operation=RUN_HW_LANE_MARGINING", "MarginTest=Voltage",
                           "IndependentMargin=Either High or Low", "BerLevelContour=4"};
        QTest::newRow("full mode: adapter, debug, semaphore")
            << true
            << QStringList{"FtdiName=Dual RS232-HS A", "SbDebugMode=Traffic", "FileSemaphore=1",
                           "ResultFilePath=/tmp/answer.txt", "TestedPort=5"};
    }
    void settingsKeptAcrossLaunches() {
        QFETCH(bool, full);
        QFETCH(QStringList, actions);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        QStringList values;
        QString command;
        QList<int> splitter;
        {
            const auto first = openWindow(full, new QSettings(file, QSettings::IniFormat));
            QVERIFY(first);
            GUI& gui = *first;
            for (const QString& action : actions) {
                const QString name = action.section(QLatin1Char('='), 0, 0);
                const QString value = action.section(QLatin1Char('='), 1);
                for (const form::FieldRow& row : form::fieldRows()) {
                    if (QString::fromUtf8(row.name.data(), row.name.size()) != name)
                        continue;
                    if (auto* check = qobject_cast<QCheckBox*>(gui.field(row.field).widget()))
                        check->click();
                    else if (qobject_cast<QLineEdit*>(gui.field(row.field).widget()))
                        type(gui, row.field, value);
                    else
                        pick(gui, row.field, value);
                }
            }
            gui.resize(900, 560);
            QTRY_COMPARE(gui.size(), QSize(900, 560));
            gui.splitter()->setSizes({150, 250});
            QCoreApplication::processEvents();
            splitter = gui.splitter()->sizes();
            values = formValues(gui);
            command = gui.commandText();
            QVERIFY(gui.close());  // closing keeps them
        }
        auto second = openWindow(full, new QSettings(file, QSettings::IniFormat));
        QVERIFY(second);
        QCOMPARE(formValues(*second), values);
        QCOMPARE(second->commandText().split(QLatin1Char(' '), Qt::SkipEmptyParts).size(),
                 command.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        for (const QString& word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(second->commandText().contains(word), qPrintable(word + " in " + second->commandText()));
        QCOMPARE(second->size(), QSize(900, 560));
        QCOMPARE(second->splitter()->sizes(), splitter);

        // Reset form: the defaults, now and at the next launch.
        second->resetForm();
        GUI fresh(full ? GUI::Mode::Full : GUI::Mode::Normal, kStandin, {});
        fresh._create_gui(QStringLiteral("1.1.2"));
        QCOMPARE(second->commandText(), fresh.commandText());
        second->saveSettings();
        second.reset();
        const auto third = openWindow(full, new QSettings(file, QSettings::IniFormat));
        QVERIFY(third);
        QCOMPARE(third->commandText(), fresh.commandText());
    }

    // Stored values this build cannot show fall back to their defaults; the
    // rest still apply.
    void settingsThatNoLongerFitFallBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("test no longer offered") << "Test" << "Transmitter Retired Jitter";
        QTest::newRow("usage mode no longer offered") << "ToolUsageMode" << "Scripts";
        QTest::newRow("pattern no longer offered") << "Pattern" << "PRBS99";
        QTest::newRow("time not a number") << "Time" << "ten";
        QTest::newRow("check box not a flag") << "Crosstalk" << "maybe";
        QTest::newRow("a field this build lacks") << "laserPower" << "3";
    }
    void settingsThatNoLongerFitFallBack() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettings stored(file, QSettings::IniFormat);
            stored.setValue(QStringLiteral("form/normal/TestedPort"), QStringLiteral("3"));
            stored.setValue(QStringLiteral("form/normal/") + key, value);
        }
        GUI fresh(GUI::Mode::Normal, kStandin, {});
        fresh._create_gui(QStringLiteral("1.1.2"));
        GUI::Field field = GUI::Field::TestedPort;
        bool known = false;
        for (const form::FieldRow& row : form::fieldRows())
            if (QString::fromUtf8(row.name.data(), row.name.size()) == key) {
                field = row.field;
                known = true;
            }
        const auto window = openWindow(false, new QSettings(file, QSettings::IniFormat));
        QVERIFY(window);
        if (known)
            QCOMPARE(window->field(field).displayedText(), fresh.field(field).displayedText());
        QCOMPARE(window->field(GUI::Field::TestedPort).displayedText(), QStringLiteral("3"));
        QCOMPARE(window->commandText(), QString(fresh.commandText()).replace("-Dp 0", "-Dp 3"));
    }

    // Without settings given, the window reads nothing: the suites start
    // from the defaults whatever the user's own launcher keeps.
    void withoutSettingsNothingIsRead() {
        {
            QSettings user(QStringLiteral("Tarvex"), QStringLiteral("TarvexTool"));
            user.setValue(QStringLiteral("form/normal/TestedPort"), QStringLiteral("7"));
        }
        GUI gui(GUI::Mode::Normal, kStandin, {});
        gui._create_gui(QStringLiteral("1.1.2"));
        QCOMPARE(gui.field(GUI::Field::TestedPort).displayedText(), QStringLiteral("0"));
        gui.saveSettings();
        QCOMPARE(QSettings(QStringLiteral("Tarvex"), QStringLiteral("TarvexTool"))
                     .value(QStringLiteral("form/normal/TestedPort")),
                 QVariant(QStringLiteral("7")));
        QSettings(QStringLiteral("Tarvex"), QStringLiteral("TarvexTool")).clear();
    }

    // Ctrl+Return runs what the form shows, a value still being typed
    // included; Escape stops only after the operator agrees.
    void keyboardRunsAndStops_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("stops");
        QTest::newRow("stop confirmed") << QMessageBox::Yes << true;
        QTest::newRow("stop declined") << QMessageBox::No << false;
    }
    void keyboardRunsAndStops() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, stops);
        StandinScratch scratch;
        scratch.script({"onterm", "out running", "hang"});
        const auto window = openWindow(false);
        QVERIFY(window);
        GUI& gui = *window;
        gui.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&gui));
        pick(gui, GUI::Field::Test, QStringLiteral("Receiver BER"));
        auto* time = qobject_cast<QLineEdit*>(gui.field(GUI::Field::Time).widget());
        time->setFocus();
        time->selectAll();
        QTest::keyClicks(time, QStringLiteral("42"));  // not left yet
        QSignalSpy finished(gui.engineRun(), &EngineRun::finished);

        QTest::keyClick(time, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(gui.shellPane()->toPlainText().contains(QLatin1String("running")));
        QVERIFY(gui.engineRun()->running());
        QVERIFY(scratch.read(QStringLiteral("args.txt")).contains("-Wt\n42\n"));

        QTest::keyClick(&gui, Qt::Key_Escape);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openBox(QStringLiteral("confirmStop"))));
        box->button(answer)->click();
        if (stops) {
            QVERIFY(finished.wait(10000));
            QVERIFY2(gui.shellPane()->toPlainText().contains(QLatin1String("The engine ended as asked")),
                     qPrintable(gui.shellPane()->toPlainText()));
        } else {
            QVERIFY(!finished.wait(300));
            QVERIFY(gui.engineRun()->running());
            gui.button(GUI::Button::Stop)->click();
            QVERIFY(finished.wait(10000));
        }
        // Escape with nothing running asks nothing.
        QTest::keyClick(&gui, Qt::Key_Escape);
        QVERIFY(!openBox(QStringLiteral("confirmStop")));
    }

    // Every field is named by its caption (as the caption changes too), and
    // Tab goes through the shown fields in the form's reading order.
    void accessibleNamesAndTabOrder_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("task");
        QTest::newRow("normal, start") << false << "Tests" << "Transmitter Equalization";
        QTest::newRow("normal, receiver BER") << false << "Tests" << "Receiver BER";
        QTest::newRow("full, hardware margining") << true << "Operations" << "RUN_HW_LANE_MARGINING";
        QTest::newRow("full, software margining") << true << "Operations" << "RUN_SW_LANE_MARGINING";
    }
    void accessibleNamesAndTabOrder() {
        QFETCH(bool, full);
        QFETCH(QString, usage);
        QFETCH(QString, task);
        const auto window = openWindow(full);
        QVERIFY(window);
        GUI& gui = *window;
        choose(gui, {usage, task});

        QList<QWidget*> shown;
        for (const form::FieldRow& row : form::fieldRows()) {
            FieldView& view = gui.field(row.field);
            QCOMPARE(view.widget()->accessibleName(), view.label()->text());
            // A reader finds the caption as the name or, for a drop-down on
            // Linux (whose name there is its value), as its label.
            QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(view.widget());
            QVERIFY(a11y);
            QStringList names{a11y->text(QAccessible::Name)};
            for (const auto& [label, relation] : a11y->relations(QAccessible::Label))
                names << label->text(QAccessible::Name);
            QVERIFY2(names.contains(view.label()->text()), qPrintable(names.join(QLatin1Char('|'))));
            if (view.widget()->isVisible() && view.widget()->isEnabled())
                shown << view.widget();
        }
        QVERIFY(shown.size() > 5);
        QCOMPARE(tabOrder(shown), shown);
    }
};

// The screen the suite lays the window out on.
int main(int argc, char** argv) {
    QTemporaryDir config;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QByteArray size = qgetenv("TARVEX_TEST_SCREEN").isEmpty() ? "1280x720" : qgetenv("TARVEX_TEST_SCREEN");
        const QList<QByteArray> wh = size.split('x');
        QFile file(config.filePath(QStringLiteral("screens.json")));
        if (wh.size() != 2 || !file.open(QIODevice::WriteOnly))
            return 2;
        file.write("{\"screens\":[{\"name\":\"test\",\"x\":0,\"y\":0,\"width\":" + wh[0] + ",\"height\":" + wh[1] +
                   ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestWindowLayout suite;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_window_layout.moc"
