// One field on screen: the display states applied to element and caption,
// the cells a hidden field keeps, the value holder shared with the element,
// what the user's input reports, and the run lock beside the display state.
#include "window/field_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using form::Element;
using form::Field;

// The macro specialises a Qt template, so it stands at global scope, outside the anonymous
// namespace. With it form::Display can be a column type in displays_data() and be fetched back by
// QFETCH.
Q_DECLARE_METATYPE(form::Display)

namespace {

// One row serves each kind of element; only the element and the width vary. The row's own choices
// stay empty because a list gets its choices from the FieldView constructor argument.
form::FieldRow rowOf(Element element, int width = 10) {
    return {.field = Field::Pattern, .name = "Pattern", .frame = form::Frame::Properties, .caption = "Pattern:",
            .element = element, .option = "-Pa", .form = form::OptionForm::Value, .codes = {}, .start = std::string(),
            .choices = {}, .width = width, .rule = form::Rule::General};
}

}  // namespace

// The tests share one shown window and its grid, while each test makes its own views and value
// holders. A test about cells must therefore ask for the cell of its own widget and not for what
// the grid holds at a position.
class TestFieldView : public QObject {
    Q_OBJECT

private:
    // A drop-down list holding `value`, placed in row 2 of the window's grid.
    std::unique_ptr<FieldView> placedList(const std::shared_ptr<ValueHolder>& value) {
        // The returned pointer owns the view, not the drop-down: view_may_die_before_its_element()
        // goes on using the drop-down after the view is gone.
        auto view = std::make_unique<FieldView>(rowOf(Element::DropDown), value, QStringList{"PRBS31", "SQ2"},
                                                QStringLiteral("Pattern:"), &window_);
        // Row 2 takes the caption in column 0 and the element in column 1, the two cells
        // hidden_field_returns_to_its_cells() looks for.
        view->place(grid_, 2);
        return view;
    }

    // Finds the widget's cell through the grid of its parent, so the widget must already be
    // placed. For a widget that is no longer in the grid indexOf gives -1, the outputs keep their
    // start values and the result is (-1, -1), which matches no real cell.
    static std::pair<int, int> cellOf(QWidget* widget) {
        auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        return {row, column};
    }

    // Declared before grid_, whose initialiser installs the layout on this window. The window owns
    // the layout from then on, so nothing deletes grid_ by hand.
    QWidget window_;
    QGridLayout* grid_ = new QGridLayout(&window_);

private slots:
    void initTestCase() {
        window_.resize(400, 300);
        // A child widget's isVisible() is true only while its window is shown too. Without this
        // the visibility checks in displays() would fail for every state that should be visible.
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    // visible, enabled and listEditable are checked on a drop-down list, the first two on its
    // caption as well. textReadOnly belongs to a separate text field given the same display state.
    void displays_data() {
        QTest::addColumn<form::Display>("display");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("listEditable");
        QTest::addColumn<bool>("textReadOnly");
        QTest::newRow("editable") << form::Display::Editable << true << true << true << false;
        QTest::newRow("pick-only") << form::Display::PickOnly << true << true << false << true;
        // Hidden and greyed lists keep whether they take typed text (here
        // pick-only, as made); a hidden or greyed text field is not read-only.
        QTest::newRow("hidden") << form::Display::Hidden << false << false << false << false;
        QTest::newRow("greyed") << form::Display::Greyed << true << false << false << false;
    }
    void displays() {
        QFETCH(form::Display, display);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        QFETCH(bool, listEditable);
        QFETCH(bool, textReadOnly);

        auto list = placedList(ValueHolder::text("SQ2"));
        auto* combo = qobject_cast<QComboBox*>(list->widget());
        QVERIFY(combo && !combo->isEditable());
        // The list starts as pick-only, which the check above pins down. The hidden and greyed
        // rows thus expect "not editable" as the unchanged starting state.
        list->setDisplay(display);
        QCOMPARE(list->display(), display);
        QCOMPARE(combo->isVisible(), visible);
        QCOMPARE(list->label()->isVisible(), visible);
        QCOMPARE(combo->isEnabled(), enabled);
        QCOMPARE(list->label()->isEnabled(), enabled);
        QCOMPARE(combo->isEditable(), listEditable);
        // Switching a combo box between editable and pick-only adds or removes its line edit, so
        // the shown value has to survive every one of these states.
        QCOMPARE(list->displayedText(), QStringLiteral("SQ2"));

        FieldView text(rowOf(Element::TextField), ValueHolder::text("a"), {}, QStringLiteral("Name:"), &window_);
        // Pick-only first makes the text field read-only. The hidden and greyed rows then prove
        // that the flag is cleared, which a fresh field could not show.
        text.setDisplay(form::Display::PickOnly);
        text.setDisplay(display);
        QCOMPARE(qobject_cast<QLineEdit*>(text.widget())->isReadOnly(), textReadOnly);
    }

    void hidden_field_returns_to_its_cells() {
        auto list = placedList(ValueHolder::text("PRBS31"));
        list->setDisplay(form::Display::Hidden);
        list->setDisplay(form::Display::PickOnly);
        QVERIFY(list->widget()->isVisible() && list->label()->isVisible());
        QCOMPARE(cellOf(list->widget()), std::make_pair(2, 1));
        QCOMPARE(cellOf(list->label()), std::make_pair(2, 0));
    }

    void pick_sets_holder_before_reporting() {
        auto value = ValueHolder::text("PRBS31");
        auto list = placedList(value);
        QString held;
        int changes = 0;
        // The slot reads the holder at the moment of the report. If changed came before the holder
        // was set, held would be PRBS31 instead of SQ2.
        connect(list.get(), &FieldView::changed, this, [&] {
            ++changes;
            held = QString::fromStdString(to_text(value->get()));
        });
        auto* combo = qobject_cast<QComboBox*>(list->widget());
        combo->setCurrentIndex(1);  // the program's change is no pick
        QCOMPARE(changes, 0);
        // QComboBox sends activated only for a choice made by the user, so the test emits it
        // itself to stand for the pick of index 1, SQ2.
        emit combo->activated(1);
        QCOMPARE(changes, 1);
        QCOMPARE(held, QStringLiteral("SQ2"));

        // Typing into an editable list fills the holder but is no pick.
        list->setDisplay(form::Display::Editable);
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), QStringLiteral("Detect"));
        QCOMPARE(changes, 1);
        QCOMPARE(value->get(), ValueHolder::Value(std::string("Detect")));
        // The typed text must not join the choices: the list still has its two.
        QCOMPARE(combo->count(), 2);
    }

    void holder_drives_the_element() {
        auto value = ValueHolder::text("PRBS31");
        auto list = placedList(value);
        value->set(std::string("SQ2"));
        QCOMPARE(qobject_cast<QComboBox*>(list->widget())->currentText(), QStringLiteral("SQ2"));
        // A value outside the choices still shows in a pick-only list, and
        // new choices leave the value alone.
        value->set(std::string("TxFrequencyVariation"));
        QCOMPARE(list->displayedText(), QStringLiteral("TxFrequencyVariation"));
        list->setChoices({"Left", "Right"});
        QCOMPARE(list->choices(), QStringList({"Left", "Right"}));
        QCOMPARE(value->get(), ValueHolder::Value(std::string("TxFrequencyVariation")));
        list->setCaption(QStringLiteral("Generator Preset:"));
        QCOMPARE(list->label()->text(), QStringLiteral("Generator Preset:"));

        // A check box on a number holder writes a number.
        auto ticked = ValueHolder::number(0);
        FieldView check(rowOf(Element::CheckBox, 0), ticked, {}, QStringLiteral("Debug Print:"), &window_);
        QSignalSpy changed(&check, &FieldView::changed);
        auto* box = qobject_cast<QCheckBox*>(check.widget());
        ticked->set(1LL);
        // The holder went from 0 to 1 and ticked the box. The click below unticks it and writes 0,
        // and that click alone may be reported, hence the count of 1.
        QVERIFY(box->isChecked());
        box->show();
        box->click();
        QCOMPARE(ticked->get(), ValueHolder::Value(0LL));
        QCOMPARE(changed.count(), 1);
    }

    void whole_number_field_keeps_last_number_and_reports_what_it_shows() {
        auto time = ValueHolder::number(10);
        FieldView view(rowOf(Element::WholeNumber), time, {}, QStringLiteral("Time:"), &window_);
        auto* entry = qobject_cast<QLineEdit*>(view.widget());
        QCOMPARE(entry->text(), QStringLiteral("10"));
        QSignalSpy entered(&view, &FieldView::entered);
        entry->show();
        entry->selectAll();
        QTest::keyClicks(entry, QStringLiteral("12.7"));
        // The holder takes the whole part, 12 of 12.7, while the entry keeps the text. The "x"
        // typed next holds no number, so the holder stays at 12.
        QCOMPARE(time->get(), ValueHolder::Value(12LL));
        QCOMPARE(entry->text(), QStringLiteral("12.7"));  // what the user typed stays
        entry->selectAll();
        QTest::keyClicks(entry, QStringLiteral("x"));
        QCOMPARE(time->get(), ValueHolder::Value(12LL));
        QCOMPARE(entered.count(), 0);
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(entered.count(), 1);
        // Return reports the text on screen, here "x", and not the 12 still in the holder.
        QCOMPARE(entered.at(0).at(0).toString(), QStringLiteral("x"));
    }

    void lock_keeps_display_state() {
        auto list = placedList(ValueHolder::text("PRBS31"));
        list->setDisplay(form::Display::PickOnly);
        list->setLocked(true);
        QVERIFY(!list->widget()->isEnabled());
        QVERIFY(list->label()->isEnabled());
        list->setDisplay(form::Display::Editable);
        // A new display state set during the lock must not enable the element. It takes effect
        // when the lock is lifted.
        QVERIFY(!list->widget()->isEnabled());
        list->setLocked(false);
        QVERIFY(list->widget()->isEnabled());
    }

    void view_may_die_before_its_element() {
        auto value = ValueHolder::text("PRBS31");
        QComboBox* combo = nullptr;
        {
            auto list = placedList(value);
            combo = qobject_cast<QComboBox*>(list->widget());
            connect(list.get(), &FieldView::changed, this, [] { QFAIL("reported after the view ended"); });
        }
        // With the view gone, neither direction may still be linked: a pick reports nothing, and
        // the holder's new value does not reach the drop-down, which keeps PRBS31.
        emit combo->activated(1);
        value->set(std::string("SQ2"));
        QCOMPARE(combo->currentText(), QStringLiteral("PRBS31"));
        QCOMPARE(value->get(), ValueHolder::Value(std::string("SQ2")));
        delete combo;
    }
};

QTEST_MAIN(TestFieldView)
#include "tst_field_view.moc"
