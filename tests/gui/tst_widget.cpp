// The widget wrapper: display states, grid cells kept while hidden, the
// value holder shared with the element, caption text, events and misuse.
#include "widgets/widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

// Puts real Qt elements under Widget wrappers and checks both ends of the link: what the element
// shows and what the shared ValueHolder contains. Tests that need a placed list get it from
// gridded_combo; the others build a Widget directly. Nearly all of them hang their elements on one
// window, which initTestCase shows first because visibility checks and input depend on it. The
// tests keep their own pointer to the holder, so they can set or read the value without going
// through the wrapper.
class TestWidget : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the wrapper goes first and the holder is still
    // there while it does.
    struct Field {
        std::shared_ptr<ValueHolder> value;
        std::unique_ptr<Widget> widget;
    };

    // A drop-down list with its caption, placed in row 2 of the window's grid.
    Field gridded_combo(const QStringList& choices, const std::string& value) {
        Field field{ValueHolder::text(value), nullptr};
        field.widget = std::make_unique<Widget>(&window_, CommandArgument("-Pa", false, field.value));
        field.widget->add_combo_box(choices);
        field.widget->add_label(QStringLiteral("Pattern:"));
        // These setters take the column first and the row second: (0, 2) is column 0 of row 2,
        // which cell_of reports as {2, 0}.
        field.widget->set_label_grid_location(0, 2);
        field.widget->set_widget_grid_location(1, 2);
        return field;
    }

    // Answers as {row, column}. The parent's layout must be a grid. The spans are fetched just
    // because getItemPosition demands them, and -1 stays in both numbers if the layout does not
    // hold the element.
    static std::pair<int, int> cell_of(QWidget* widget) {
        auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
        return {row, column};
    }

    // Shared by the tests of this class. An element outlives its wrapper, so lists from earlier
    // tests may still be children here; look elements up by pointer, not by position.
    QWidget window_;

private slots:
    // Qt Test runs this once before the other slots and skips them if it fails.
    void initTestCase() {
        window_.resize(400, 300);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void states_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("editable");
        QTest::newRow("normal") << Widget::NORMAL << true << true << true;
        QTest::newRow("readonly") << Widget::READONLY << true << true << false;
        QTest::newRow("disabled") << Widget::DISABLED << false << false << false;
        QTest::newRow("visible_disabled") << Widget::VISIBLE_DISABLED << true << false << false;
    }
    void states() {
        QFETCH(QString, state);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        QFETCH(bool, editable);
        // Starts on the second choice, so that the final text check cannot pass merely because a
        // list shows its first entry by default.
        auto field = gridded_combo({"PRBS31", "SQ2"}, "SQ2");
        auto* combo = qobject_cast<QComboBox*>(field.widget->widget());
        QVERIFY(!combo->isEditable());  // pick-only at creation
        field.widget->change_state(state);
        QCOMPARE(field.widget->state(), state);
        QCOMPARE(combo->isVisible(), visible);
        QCOMPARE(field.widget->label()->isVisible(), visible);
        QCOMPARE(combo->isEnabled(), enabled);
        QCOMPARE(field.widget->label()->isEnabled(), enabled);
        QCOMPARE(combo->isEditable(), editable);
        // Follows the enabled column, not the visible one: a greyed field that is still on screen
        // counts as disabled too.
        QCOMPARE(field.widget->element_disabled(), !enabled);
        QCOMPARE(field.widget->displayed_text(), QStringLiteral("SQ2"));
    }

    void hidden_field_returns_to_its_cell() {
        auto field = gridded_combo({"PRBS31", "SQ2"}, "PRBS31");
        field.widget->change_state(Widget::DISABLED);
        QVERIFY(!field.widget->widget()->isVisible());
        // Comes back through READONLY rather than NORMAL, so the list must reappear without
        // turning editable.
        field.widget->change_state(Widget::READONLY);
        QVERIFY(field.widget->widget()->isVisible());
        QVERIFY(field.widget->label()->isVisible());
        QCOMPARE(cell_of(field.widget->widget()), std::make_pair(2, 1));
        QCOMPARE(cell_of(field.widget->label()), std::make_pair(2, 0));
        QVERIFY(!qobject_cast<QComboBox*>(field.widget->widget())->isEditable());
    }

    void greyed_field_takes_no_user_pick() {
        auto field = gridded_combo({"PRBS31", "SQ2"}, "PRBS31");
        field.widget->change_state(Widget::VISIBLE_DISABLED);
        auto* combo = qobject_cast<QComboBox*>(field.widget->widget());
        QTest::mouseClick(combo, Qt::LeftButton);
        // On an enabled list this key could move the pick from PRBS31 to SQ2; the holder must not
        // follow it here.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(field.value->get(), ValueHolder::Value(std::string("PRBS31")));
        QVERIFY(combo->isVisible());
    }

    // Without a grid location, DISABLED greys the element but leaves it on screen, unlike the
    // placed lists above. The explicit show() is needed because a child added to a window already
    // shown stays hidden until asked.
    void unplaced_field_is_only_enabled_or_disabled() {
        auto value = ValueHolder::text("x");
        Widget widget(&window_, CommandArgument("-Nf", false, value));
        QWidget* entry = widget.add_entry();
        widget.add_label(QStringLiteral("FTDI Name:"));
        entry->show();
        widget.change_state(Widget::DISABLED);
        QVERIFY(entry->isVisible());
        QVERIFY(!entry->isEnabled());
        widget.change_state(Widget::NORMAL);
        QVERIFY(entry->isEnabled());
    }

    // The name is stored even though no display change goes with it: the field keeps the visible,
    // enabled look of READONLY. So state() alone does not prove what is on screen.
    void unknown_state_is_recorded_only() {
        auto field = gridded_combo({"A"}, "A");
        field.widget->change_state(Widget::READONLY);
        field.widget->change_state(QStringLiteral("unvisible_disabled"));
        QCOMPARE(field.widget->state(), QStringLiteral("unvisible_disabled"));
        QVERIFY(field.widget->widget()->isVisible());
        QVERIFY(field.widget->widget()->isEnabled());
    }

    void caption_text_changes_in_place() {
        auto field = gridded_combo({"0"}, "0");
        QLabel* label = field.widget->label();
        QCOMPARE(label->text(), QStringLiteral("Pattern:"));
        field.widget->set_label_text(QStringLiteral("Generator Preset:"));
        // The same QLabel must survive, since callers may hold its pointer across a caption
        // change.
        QCOMPARE(field.widget->label(), label);
        QCOMPARE(label->text(), QStringLiteral("Generator Preset:"));
        QCOMPARE(Widget().label_text_value(), QStringLiteral("Preset:"));
    }

    void user_pick_sets_holder_then_fires_selection() {
        auto field = gridded_combo({"PRBS31", "SQ2"}, "PRBS31");
        QString seen;
        int selections = 0;
        // The handler reads the holder, not the list, so it sees SQ2 only if the holder was
        // updated before the handler was called.
        field.widget->bind_event(Widget::Event::Selected, [&] {
            ++selections;
            seen = QString::fromStdString(to_text(field.value->get()));
        });
        auto* combo = qobject_cast<QComboBox*>(field.widget->widget());
        combo->setCurrentIndex(1);  // a program's change is no pick
        QCOMPARE(selections, 0);
        // QComboBox sends activated for a user's choice but not for setCurrentIndex, so the test
        // sends it by hand.
        emit combo->activated(1);
        QCOMPARE(selections, 1);
        QCOMPARE(seen, QStringLiteral("SQ2"));
    }

    void typing_into_editable_list_fires_nothing() {
        auto field = gridded_combo({"None", "Detect"}, "None");
        field.widget->change_state(Widget::NORMAL);
        int selections = 0;
        field.widget->bind_event(Widget::Event::Selected, [&] { ++selections; });
        auto* combo = qobject_cast<QComboBox*>(field.widget->widget());
        // Selecting first makes the typed text replace "None" instead of being added to it.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), QStringLiteral("Detect"));
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QCOMPARE(selections, 0);
        QCOMPARE(field.value->get(), ValueHolder::Value(std::string("Detect")));
        QCOMPARE(combo->count(), 2);  // typing adds no choice
    }

    void holder_drives_the_element() {
        auto field = gridded_combo({"PRBS31", "SQ2"}, "PRBS31");
        auto* combo = qobject_cast<QComboBox*>(field.widget->widget());
        field.value->set(std::string("SQ2"));
        QCOMPARE(combo->currentText(), QStringLiteral("SQ2"));
        // A value outside the choices still shows in a pick-only list.
        field.value->set(std::string("TxFrequencyVariation"));
        QCOMPARE(field.widget->displayed_text(), QStringLiteral("TxFrequencyVariation"));
        // New choices replace the list but must leave the holder alone, even though its value is
        // not among them.
        field.widget->set_choices({"Left", "Right"});
        QCOMPARE(field.widget->choices(), QStringList({"Left", "Right"}));
        QCOMPARE(field.value->get(), ValueHolder::Value(std::string("TxFrequencyVariation")));

        auto ticked = ValueHolder::flag(false);
        Widget check(&window_, CommandArgument("-X", true, ticked));
        auto* box = qobject_cast<QCheckBox*>(check.add_check_button());
        // Both directions in turn: the holder ticks the box, then the click unticks it and brings
        // the holder back to false.
        ticked->set(true);
        QVERIFY(box->isChecked());
        box->show();
        box->click();
        QCOMPARE(ticked->get(), ValueHolder::Value(false));
    }

    void whole_number_entry_keeps_last_number() {
        auto time = ValueHolder::number(10);
        Widget widget(&window_, CommandArgument("-Wt", false, time));
        auto* entry = qobject_cast<QLineEdit*>(widget.add_entry());
        QCOMPARE(entry->text(), QStringLiteral("10"));
        entry->show();
        entry->selectAll();
        // Keys arrive one by one, so the holder passes through 1 and 12 and ends at 12, the
        // fraction cut off. That change must not be written back, or the entry would show 12. The
        // "x" replaces the selected text at once and is no number, so 12 stays.
        QTest::keyClicks(entry, QStringLiteral("12.7"));
        QCOMPARE(time->get(), ValueHolder::Value(12LL));
        QCOMPARE(entry->text(), QStringLiteral("12.7"));  // what the user typed stays
        entry->selectAll();
        QTest::keyClicks(entry, QStringLiteral("x"));
        QCOMPARE(time->get(), ValueHolder::Value(12LL));
    }

    void parse_whole_number_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("plain") << "25" << true << 25LL;
        QTest::newRow("blanks") << " 7 " << true << 7LL;
        QTest::newRow("negative") << "-3" << true << -3LL;
        QTest::newRow("fraction") << "12.7" << true << 12LL;
        // Cut towards zero: rounding down would give -2.
        QTest::newRow("negative fraction") << "-1.5" << true << -1LL;
        QTest::newRow("empty") << "" << false << 0LL;
        QTest::newRow("letters") << "1x" << false << 0LL;
        QTest::newRow("infinite") << "inf" << false << 0LL;
        // Finite, but far beyond the largest signed 64-bit number, about 9.2e18, so it must be
        // refused rather than converted.
        QTest::newRow("huge") << "1e30" << false << 0LL;
    }
    void parse_whole_number() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qlonglong, value);
        const auto number = ::parse_whole_number(text);
        QCOMPARE(number.has_value(), ok);
        // An empty optional must not be dereferenced; the 0 in the refused rows is not compared.
        if (ok)
            QCOMPARE(*number, value);
    }

    void entry_events() {
        auto value = ValueHolder::text("");
        Widget widget(&window_, CommandArgument("-Dp", false, value));
        auto* entry = qobject_cast<QLineEdit*>(widget.add_entry());
        entry->show();
        QStringList seen;
        const std::pair<Widget::Event, const char*> events[] = {
            {Widget::Event::Return, "return"}, {Widget::Event::Tab, "tab"}, {Widget::Event::FocusIn, "in"},
            {Widget::Event::FocusOut, "out"},  {Widget::Event::PointerLeave, "leave"}};
        // The init-capture copies the pointer, because C++17 does not let a lambda capture a
        // structured binding by name. The text is a literal and outlives the handler.
        for (const auto& [event, name] : events)
            widget.bind_event(event, [&seen, name = name] { seen << QString::fromLatin1(name); });
        QTest::keyClick(entry, Qt::Key_Return);
        QTest::keyClick(entry, Qt::Key_Tab);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(entry, &leave);
        // Sent directly so that the result does not depend on which window has the focus. The Tab
        // above may also move the real focus, so the checks ask whether a name was seen, not how
        // often.
        QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
        QApplication::sendEvent(entry, &in);
        QApplication::sendEvent(entry, &out);
        QVERIFY(seen.contains("return"));
        QVERIFY(seen.contains("tab"));
        QVERIFY(seen.contains("leave"));
        QVERIFY(seen.contains("in"));
        QVERIFY(seen.contains("out"));
    }

    void misuse_raises() {
        // Has a parent but no argument, so no holder to tie an element to, and no element to place
        // or bind. The second case below is the reverse: an argument but no parent.
        Widget bare(&window_);
        QVERIFY_THROWS_EXCEPTION(WidgetAttachedArgumentNone, bare.add_entry());
        QVERIFY_THROWS_EXCEPTION(WidgetAttachedArgumentNone, bare.add_combo_box({"a"}));
        QVERIFY_THROWS_EXCEPTION(WidgetException, bare.add_check_button());
        QVERIFY_THROWS_EXCEPTION(WidgetException, bare.set_widget_grid_location(1, 0));
        QVERIFY_THROWS_EXCEPTION(WidgetException, bare.bind_event(Widget::Event::Selected, [] {}));
        Widget no_frame(nullptr, CommandArgument("-Dp", false, ValueHolder::text("0")));
        QVERIFY_THROWS_EXCEPTION(WidgetException, no_frame.add_entry());
        // An attached holder is enough without an argument.
        Widget attached(&window_);
        QVERIFY(attached.add_entry(ValueHolder::text("a")));
    }

    // The lock lies over the display state. element_disabled() answers for the state and stays
    // false, while the element itself is disabled; a change to NORMAL under the lock takes effect
    // on screen once the lock is lifted.
    void lock_keeps_display_state() {
        auto field = gridded_combo({"A", "B"}, "A");
        field.widget->change_state(Widget::READONLY);
        field.widget->set_locked(true);
        QVERIFY(!field.widget->widget()->isEnabled());
        QVERIFY(!field.widget->element_disabled());
        field.widget->change_state(Widget::NORMAL);
        QVERIFY(!field.widget->widget()->isEnabled());
        field.widget->set_locked(false);
        QVERIFY(field.widget->widget()->isEnabled());
    }

    // The inner block ends the wrapper while the list lives on as a child of the window. Both
    // links must be cut by then: the signal may not reach the handler, and the holder's "b" may
    // not reach the list. The test deletes the list itself to clear the shared window.
    void wrapper_may_die_before_its_element() {
        auto value = ValueHolder::text("a");
        QComboBox* combo = nullptr;
        {
            Widget widget(&window_, CommandArgument("-Pa", false, value));
            combo = qobject_cast<QComboBox*>(widget.add_combo_box({"a", "b"}));
            widget.bind_event(Widget::Event::Selected, [] { QFAIL("handler outlived its wrapper"); });
        }
        emit combo->activated(1);
        value->set(std::string("b"));
        QCOMPARE(combo->currentText(), QStringLiteral("a"));
        delete combo;
    }
};

// The generated main creates the QApplication before the test object, which is what allows a
// QWidget as a member.
QTEST_MAIN(TestWidget)
#include "tst_widget.moc"
