// The form rules, driven as a user drives them: picks in drop-down lists,
// check-box clicks, typing followed by Tab. Each row starts from a fresh
// window and checks the command line the command box shows, the fields
// shown, hidden or greyed, and what some fields show and offer. The rows are
// the ones the window-free suite runs on FormState (form_cases.h): here they
// show that the window mirrors the state and feeds it the user's input.
#include "window/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>

#include "../unit/command/form_cases.h"

namespace {

// The folder name has a blank in it. commandText() is expected to show this path as it is, without
// quotes, where the command box shows TarvexToolCLI.exe.
const QString kEngine = QStringLiteral("/opt/Tarvex Tool/TarvexToolCLI");

// The shared cases hold plain std::string words; the slots and data columns here need QStringList.
QStringList qt(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list;
}

}  // namespace

// Drives one window as a user would; every step fails the test when the
// field is not there for the user to use.
class FormDriver {
public:
    // The window is built and shown in the constructor, so a driver is ready for steps at once and
    // each data row gets a form in its starting state.
    FormDriver(GUI::Mode mode, const QString& vendor) : gui(mode, kEngine, vendor) {
        gui._create_gui(QStringLiteral("1.1.2"));
        gui.show();
    }

    FieldView& field(const QString& name) {
        const form::FieldRow* row = form::findField(name.toStdString());
        // An unknown name is a mistake in the case table, not a failure of the form, so it ends
        // the whole program instead of one row.
        if (!row)
            qFatal("unknown field %s", qPrintable(name));
        return gui.field(row->field);
    }

    bool usable(const QString& name) {
        QWidget* element = field(name).widget();
        // isVisibleTo(&gui) asks whether the element would show with the window, so the answer
        // does not depend on the window being on screen.
        return element->isVisibleTo(&gui) && element->isEnabled();
    }

    // "pick Field=choice", "click Field", "type Field=text" (then Tab).
    bool run(const QString& step) {
        // Splits at the first blank and then at the first equals sign, so a value may hold both.
        // "pick Test=Receiver BER" gives the verb pick, the name Test and the value "Receiver
        // BER"; "click Field" has no equals sign, so all of the rest is the name and the value is
        // empty.
        const qsizetype blank = step.indexOf(QLatin1Char(' '));
        const QString verb = step.left(blank);
        const QString rest = step.mid(blank + 1);
        const qsizetype equals = rest.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? rest : rest.left(equals);
        const QString value = equals < 0 ? QString() : rest.mid(equals + 1);
        // Checked before each action, because signals and key events sent by a test could
        // otherwise drive a field that a user cannot reach.
        if (!usable(name)) {
            qWarning("%s: the field is not there to use", qPrintable(step));
            return false;
        }
        QWidget* element = field(name).widget();
        if (verb == QLatin1String("pick")) {
            auto* combo = qobject_cast<QComboBox*>(element);
            // An element that is no drop-down also gives -1, so the null pointer is never used
            // below.
            const int index = combo ? combo->findText(value) : -1;
            if (index < 0) {
                qWarning("%s: not among the choices", qPrintable(step));
                return false;
            }
            combo->setCurrentIndex(index);
            // setCurrentIndex alone does not count as a pick. The activated signal, which Qt sends
            // for a user's choice, has to be emitted by hand after the index is in place.
            emit combo->activated(index);
        } else if (verb == QLatin1String("click")) {
            auto* check = qobject_cast<QCheckBox*>(element);
            QStyleOptionButton option;
            option.initFrom(check);
            // The style tells where the tick square lies. The middle of the widget could be beyond
            // its square and text when the layout stretches it, and a click there would not toggle
            // it.
            const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
            QTest::mouseClick(check, Qt::LeftButton, {}, box.center());
        } else if (verb == QLatin1String("type")) {
            auto* entry = qobject_cast<QLineEdit*>(element);
            entry->selectAll();
            // The old text is removed separately, so a step such as "type Field=" with nothing
            // after the equals sign leaves the entry empty.
            QTest::keyClick(entry, Qt::Key_Backspace);
            QTest::keyClicks(entry, value);
            QTest::keyClick(entry, Qt::Key_Tab);
        } else {
            qWarning("%s: unknown step", qPrintable(step));
            return false;
        }
        return true;
    }

    // "Field" shown and usable, "!Field" hidden, "~Field" shown but greyed.
    QStringList visibility_mismatches(const QStringList& expected) {
        // Element and caption must agree. If only one of the two shows, the field counts neither
        // as visible nor as hidden, and every kind of mark reports it. All wrong marks are
        // gathered, so one failure message names them together.
        QStringList wrong;
        for (const QString& mark : expected) {
            const QChar kind = mark.front();
            const QString name = (kind == '!' || kind == '~') ? mark.mid(1) : mark;
            FieldView& widget = field(name);
            const bool visible = widget.widget()->isVisibleTo(&gui) && widget.label()->isVisibleTo(&gui);
            const bool hidden = !widget.widget()->isVisibleTo(&gui) && !widget.label()->isVisibleTo(&gui);
            const bool enabled = widget.widget()->isEnabled();
            const bool ok = kind == '!' ? hidden : kind == '~' ? visible && !enabled : visible && enabled;
            if (!ok)
                wrong << mark;
        }
        return wrong;
    }

    GUI gui;
};

// Each data row builds its own FormDriver, so no pick or typed text carries over from one row to
// the next.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    void command_lines_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("visibility");
        // "Field=text" the field shows, "Field:a|b" the choices it offers.
        QTest::addColumn<QStringList>("shows");
        for (const form_cases::Case& c : form_cases::commandLines())
            QTest::newRow(c.name.c_str()) << c.full << QString::fromStdString(c.vendor) << qt(c.steps)
                                          << QString::fromStdString(c.expected) << qt(c.visibility) << qt(c.shows);
    }

    void command_lines() {
        QFETCH(bool, full);
        QFETCH(QString, vendor);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(QStringList, visibility);
        QFETCH(QStringList, shows);

        FormDriver form(full ? GUI::Mode::Full : GUI::Mode::Normal, vendor);
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        QCOMPARE(form.gui.commandBoxText(), expected);
        // Both texts are the same command; only the program differs, TarvexToolCLI.exe in the box
        // text and the engine's path here.
        QCOMPARE(form.gui.commandText(), QString(expected).replace("TarvexToolCLI.exe", kEngine));
        if (full)
            QCOMPARE(form.gui.commandBox()->toPlainText(), expected);

        const QStringList wrong = form.visibility_mismatches(visibility);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));

        for (const QString& show : shows) {
            // The separator that comes first decides the kind of check. "Field:a=b|c" has the
            // colon first and lists two choices, a=b and c, while "Field=a:b" has the equals sign
            // first and expects the shown text a:b.
            const qsizetype choices = show.indexOf(':');
            const qsizetype equals = show.indexOf('=');
            if (choices > 0 && (equals < 0 || choices < equals)) {
                FieldView& widget = form.field(show.left(choices));
                QCOMPARE(widget.choices(), show.mid(choices + 1).split('|'));
            } else {
                FieldView& widget = form.field(show.left(equals));
                const QString want = show.mid(equals + 1);
                // A check box shows no text: "1" stands for ticked and anything else for unticked.
                if (auto* check = qobject_cast<QCheckBox*>(widget.widget()))
                    QCOMPARE(check->isChecked(), want == "1");
                else
                    QCOMPARE(widget.displayedText(), want);
            }
        }
    }

    void preset_caption_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("caption");
        for (const form_cases::CaptionCase& c : form_cases::presetCaptions())
            QTest::newRow(c.name.c_str()) << qt(c.steps) << QString::fromStdString(c.caption);
    }
    void preset_caption() {
        QFETCH(QStringList, steps);
        QFETCH(QString, caption);
        FormDriver form(GUI::Mode::Normal, QString());
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        QCOMPARE(form.field("Preset").label()->text(), caption);
    }

    void init_command_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("arguments");
        for (const form_cases::InitCase& c : form_cases::initCommands())
            QTest::newRow(c.name.c_str()) << c.full << QString::fromStdString(c.vendor) << qt(c.steps)
                                          << qt(c.arguments);
    }
    void init_command() {
        QFETCH(bool, full);
        QFETCH(QString, vendor);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, arguments);
        FormDriver form(full ? GUI::Mode::Full : GUI::Mode::Normal, vendor);
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        // The argument true asks for the init command. Its arguments are compared as separate
        // words, so blanks and quoting of a shown command line play no part.
        const EngineCommand init = form.gui.engineCommand(true);
        QCOMPARE(init.program, kEngine);
        QCOMPARE(init.arguments, arguments);
    }

    void typing_into_an_editable_list_changes_nothing_until_a_rule_runs() {
        FormDriver form(GUI::Mode::Normal, QString());
        QVERIFY(form.run("pick Test=Receiver BER"));
        auto* dut = qobject_cast<QComboBox*>(form.field("DutType").widget());
        QVERIFY(dut->isEditable());
        dut->lineEdit()->selectAll();
        QTest::keyClicks(dut->lineEdit(), QStringLiteral("Router"));
        // Typing sends no activated signal and no Tab or Return follows, so no rule has run and
        // the command still carries the earlier value All although the list shows Router.
        QVERIFY(form.gui.commandBoxText().contains(" -D All "));
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
