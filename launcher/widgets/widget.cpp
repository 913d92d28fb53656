/*
 * Ties a Qt element to a value holder in both directions and applies display states to the element
 * and its caption. User input reaches the holder through from_user, or directly for a check box; a
 * holder change comes back through the subscription made in bind, which calls show_value. While
 * the element is being updated from the holder, showing_value_ is set, so that the update is not
 * taken for typing and written back. The field factories share one order: find the holder, create
 * the element, replace the old one, connect its signals, then bind. A frame must be set before any
 * factory runs, and an element must exist before it is placed or gets events.
 */
#include "widgets/widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>


namespace {

// Width of n characters of the element's font, as the toolkit counts them.
int chars_to_pixels(const QWidget* widget, int chars) {
    // The digit 0 stands in for every character, so in a proportional font a text of wide letters
    // can need more room than this gives.
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// A multi-line text that asks for a size in characters and lines.
class ScrolledText : public QTextEdit {
public:
    ScrolledText(int lines, int chars, QWidget* parent) : QTextEdit(parent), lines_(lines), chars_(chars) {
        // sizeHint always reserves room for the bar; were it shown only when needed, the text
        // would rewrap whenever it appeared.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WordWrap);
        setAcceptRichText(false);
    }
    QSize sizeHint() const override {
        // Frame and document margin lie on both opposite sides, hence the doubling: a frame of 1
        // and a margin of 4 add 2 + 8 = 10 pixels to the width and to the height.
        const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
        return {chars_to_pixels(this, chars_) + verticalScrollBar()->sizeHint().width() + frame,
                fontMetrics().lineSpacing() * lines_ + frame};
    }

private:
    int lines_;
    int chars_;
};

// RAII flag: the element is being updated from its holder, not by the user.
class Guard {
public:
    // The earlier value is saved and put back, not plain false, so a guard nested in another
    // leaves the flag set until the outer one ends.
    explicit Guard(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
    ~Guard() { flag_ = saved_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool& flag_;
    bool saved_;
};

// A flag becomes "1" or "0", the same form from_user reads back, so a flag shown in a list or text
// field survives the round trip.
QString holder_text(const ValueHolder::Value& value) {
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? QStringLiteral("1") : QStringLiteral("0");
    return QString::fromStdString(to_text(value));
}

void set_relief(QFrame* frame, const QString& relief) {
    if (relief == QLatin1String("flat"))
        frame->setFrameStyle(QFrame::NoFrame);
    else if (relief == QLatin1String("sunken"))
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (relief == QLatin1String("raised"))
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    else if (relief == QLatin1String("ridge"))
        frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    else if (relief == QLatin1String("solid"))
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    else
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // groove
}

}  // namespace

// An element or caption passed in is kept as it is: no holder is bound and no event filter
// installed. The state is recorded but not applied; change_state does that.
Widget::Widget(QWidget* frame, std::optional<CommandArgument> argument, QWidget* widget, QLabel* label,
               const QString& geo_man, const QString& state)
    : frame_(frame),
      argument_(std::move(argument)),
      widget_(widget),
      label_(label),
      geo_manager_(geo_man),
      state_(state),
      label_text_(ValueHolder::text("Preset:")) {
    // label_ is read at each call, so a caption set or replaced later follows the text without a
    // new subscription.
    label_subscription_ = label_text_->subscribe([this](const ValueHolder::Value& value) {
        if (label_)
            label_->setText(holder_text(value));
    });
}

Widget::~Widget() {
    // Qt may have deleted the element with its frame already; the QPointer is null then and there
    // is nothing to detach from.
    if (widget_) {
        widget_->removeEventFilter(this);
        widget_->disconnect(this);
    }
}

void Widget::set_widget(QWidget* widget) {
    if (widget_) {
        widget_->removeEventFilter(this);
        widget_->disconnect(this);
    }
    widget_ = widget;
}

void Widget::set_label(QLabel* label) { label_ = label; }

QString Widget::label_text_value() const { return holder_text(label_text_->get()); }

void Widget::set_label_text(const QString& text) { label_text_->set(text.toStdString()); }

// The frame is held through a QPointer, so this throws both when none was set and when Qt has
// since destroyed it.
QWidget* Widget::require_frame() const {
    if (!frame_)
        throw WidgetException("element created before its frame");
    return frame_;
}

// Field factories call this before they create anything, so a missing holder throws while the
// previous element is still in place and working.
std::shared_ptr<ValueHolder> Widget::bound_holder(const std::shared_ptr<ValueHolder>& attached_var) const {
    if (attached_var)
        return attached_var;
    if (argument_ && argument_->value())
        return argument_->value();
    throw WidgetAttachedArgumentNone("field created without a value holder");
}

// The old element is detached first, so it no longer calls back while it waits for deletion.
// deleteLater lets a signal handler of the old element replace it without destroying the sender
// during its own signal.
void Widget::replace_widget(QWidget* widget) {
    QWidget* old = widget_;
    set_widget(widget);
    if (old && old != widget)
        old->deleteLater();
}

// The holder must not be null, as it is used at once. The closing show_value gives a new element
// its first content without waiting for a change.
void Widget::bind(std::shared_ptr<ValueHolder> holder) {
    holder_ = std::move(holder);
    holder_subscription_ = holder_->subscribe([this](const ValueHolder::Value&) { show_value(); });
    show_value();
}

QLabel* Widget::add_label(const QString& text) {
    QWidget* parent = require_frame();
    set_label_text(text);
    auto* label = new QLabel(label_text_value(), parent);
    if (label_ && label_ != label)
        label_->deleteLater();
    label_ = label;
    return label;
}

QWidget* Widget::add_combo_box(const QStringList& values, std::shared_ptr<ValueHolder> attached_var, int width) {
    auto holder = bound_holder(attached_var);
    auto* combo = new QComboBox(require_frame());
    combo->addItems(values);
    // Text typed into an editable list goes to the holder but is not added to the choices when
    // Return is pressed.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumContentsLength(width);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    replace_widget(combo);
    // activated comes only from the user; the holder first, then the rules.
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        from_user(combo->itemText(index));
        fire(Event::Selected);
    });
    // Unlike activated, this signal also comes when the program changes the edit text, so the flag
    // is needed to tell typing from show_value or set_choices.
    connect(combo, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!showing_value_)
            from_user(text);
    });
    bind(std::move(holder));
    return combo;
}

QWidget* Widget::add_entry(std::shared_ptr<ValueHolder> attached_var, int width) {
    auto holder = bound_holder(attached_var);
    auto* entry = new QLineEdit(require_frame());
    // With width 10, digits of 7 pixels and a style frame of 2, the field is 70 + 4 + 6 = 80
    // pixels wide.
    entry->setFixedWidth(chars_to_pixels(entry, width) + 2 * entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 6);
    replace_widget(entry);
    // textEdited is not emitted for setText, so this needs no check of showing_value_.
    connect(entry, &QLineEdit::textEdited, this, [this](const QString& text) { from_user(text); });
    // The pointer, focus, Return and Tab events reach fire through this filter; the other
    // factories do not install it.
    entry->installEventFilter(this);
    bind(std::move(holder));
    return entry;
}

QWidget* Widget::add_check_button(std::shared_ptr<ValueHolder> attached_var, const QString& text) {
    auto holder = bound_holder(attached_var);
    auto* check = new QCheckBox(text, require_frame());
    replace_widget(check);
    // setChecked does not emit clicked, so show_value cannot loop back here. A number holder gets
    // 1 or 0 to keep its type. The holder is set before the handlers run, so they read the new
    // value.
    connect(check, &QCheckBox::clicked, this, [this](bool checked) {
        if (holder_ && holder_->holdsNumber())
            holder_->set(static_cast<long long>(checked));
        else if (holder_)
            holder_->set(checked);
        fire(Event::Clicked);
    });
    bind(std::move(holder));
    return check;
}

QWidget* Widget::add_button(const QString& text, std::function<void()> command) {
    auto* button = new QPushButton(text, require_frame());
    replace_widget(button);
    connect(button, &QPushButton::clicked, this, [this, command = std::move(command)] {
        if (command)
            command();
        fire(Event::Clicked);
    });
    return button;
}

QWidget* Widget::add_scrolled_text(int height, int width) {
    auto* text = new ScrolledText(height, width, require_frame());
    replace_widget(text);
    return text;
}

QWidget* Widget::add_label_frame(const QString& text, int height, int width, const QString& relief) {
    auto* frame = new QGroupBox(text, require_frame());
    frame->setFlat(relief == QLatin1String("flat"));
    frame->resize(width, height);  // a request only: the frame's layout sizes it to its content
    replace_widget(frame);
    return frame;
}

QWidget* Widget::add_frame(int height, int width, const QString& relief) {
    auto* frame = new QFrame(require_frame());
    set_relief(frame, relief);
    frame->resize(width, height);  // a request only: the frame's layout sizes it to its content
    replace_widget(frame);
    return frame;
}

namespace {

// The first element placed in a frame creates its grid, and later ones share it. A frame that
// already has another kind of layout is refused, since Qt allows one layout per widget.
QGridLayout* grid_of(QWidget* element) {
    QWidget* parent = element->parentWidget();
    if (!parent)
        throw WidgetException("element has no frame to be placed in");
    if (!parent->layout())
        return new QGridLayout(parent);
    auto* grid = qobject_cast<QGridLayout*>(parent->layout());
    if (!grid)
        throw WidgetException("the frame is not laid out as a grid");
    return grid;
}

}  // namespace

void Widget::set_widget_grid_location(int grid_col, int grid_row, Qt::Alignment alignment) {
    if (!widget_)
        throw WidgetException("element placed before it exists");
    // Qt takes the row first, while this method takes the column first: a call with (2, 5) lands
    // in row 5, column 2.
    grid_of(widget_)->addWidget(widget_, grid_row, grid_col, alignment);
    geo_manager_ = GRID;
}

void Widget::set_label_grid_location(int grid_col, int grid_row, Qt::Alignment alignment) {
    if (!label_)
        throw WidgetException("caption placed before it exists");
    grid_of(label_)->addWidget(label_, grid_row, grid_col, alignment);
}

void Widget::bind_event(Event event, Handler handler) {
    if (!widget_)
        throw WidgetException("event bound before the element exists");
    // Handlers belong to the wrapper, not the element: they run in the order bound and stay when a
    // factory replaces the element.
    handlers_[event].push_back(std::move(handler));
}

void Widget::fire(Event event) {
    const auto it = handlers_.find(event);
    if (it == handlers_.end())
        return;
    const auto handlers = it->second;  // a handler may bind more
    for (const auto& handler : handlers)
        handler();
}

// Handlers run before the element itself sees the event, and the event is then passed on, so Tab
// still moves the focus and can bring a FocusOut after it.
bool Widget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        switch (event->type()) {
        case QEvent::Leave:
            fire(Event::PointerLeave);
            break;
        case QEvent::FocusIn:
            fire(Event::FocusIn);
            break;
        case QEvent::FocusOut:
            fire(Event::FocusOut);
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                fire(Event::Return);
            else if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                fire(Event::Tab);
            break;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Widget::change_state(const QString& state) {
    state_ = state;
    const bool known = state == NORMAL || state == READONLY || state == DISABLED || state == VISIBLE_DISABLED;
    if (!known)
        return;
    // Both states grey the element; only "disabled" also hides it, further down. An unrecognised
    // state has returned above, so this flag then keeps its earlier value.
    disabled_ = state == DISABLED || state == VISIBLE_DISABLED;
    if (widget_) {
        Guard guard(showing_value_);
        if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
            // The two disabled states leave the list's editing mode as it was.
            if (state == NORMAL || state == READONLY) {
                const bool editable = state == NORMAL;
                if (combo->isEditable() != editable) {
                    combo->setEditable(editable);
                    if (editable)
                        combo->setCompleter(nullptr);  // completion would pick for the user
                }
            }
        } else if (auto* entry = qobject_cast<QLineEdit*>(widget_)) {
            entry->setReadOnly(state == READONLY);
        }
    }
    // Switching the mode changes how a value outside the choices is shown, as edit text or as
    // placeholder, so it is drawn again. The guard above has ended by now; show_value sets its
    // own.
    if (widget_)
        show_value();
    // An element with no recorded placement keeps its visibility and is just enabled or greyed.
    if (geo_manager_ == GRID || geo_manager_ == PACK) {
        const bool visible = state != DISABLED;
        if (widget_)
            widget_->setVisible(visible);
        if (label_)
            label_->setVisible(visible);
    }
    apply_enabled();
}

// State and lock are kept apart and combined here: a field that a rule enables during a lock stays
// greyed until set_locked(false). The caption ignores the lock.
void Widget::apply_enabled() {
    const bool enabled = !element_disabled();
    if (widget_)
        widget_->setEnabled(enabled && !locked_);
    if (label_)
        label_->setEnabled(enabled);
}

bool Widget::element_disabled() const { return disabled_; }

bool Widget::shown() const { return state_ == NORMAL || state_ == READONLY; }

void Widget::set_locked(bool locked) {
    locked_ = locked;
    apply_enabled();
}

QString Widget::value_text() const { return holder_ ? holder_text(holder_->get()) : QString(); }

QString Widget::displayed_text() const {
    if (auto* combo = qobject_cast<QComboBox*>(widget_.data())) {
        if (combo->isEditable() || combo->currentIndex() >= 0)
            return combo->currentText();
        return combo->placeholderText();
    }
    if (auto* entry = qobject_cast<QLineEdit*>(widget_.data()))
        return entry->text();
    return {};
}

void Widget::set_choices(const QStringList& values) {
    auto* combo = qobject_cast<QComboBox*>(widget_.data());
    if (!combo)
        throw WidgetException("choices set on an element that is not a drop-down list");
    {
        // Emptying an editable list also empties its edit text; without the guard that would be
        // written to the holder and the value lost.
        Guard guard(showing_value_);
        combo->clear();
        combo->addItems(values);
    }
    // Filling an empty list can select its first entry. This restores the held value: with "5"
    // held and choices "1" and "2", a read-only list shows "5" as its placeholder.
    show_value();
}

QStringList Widget::choices() const {
    QStringList values;
    if (auto* combo = qobject_cast<QComboBox*>(widget_.data())) {
        for (int i = 0; i < combo->count(); ++i)
            values << combo->itemText(i);
    }
    return values;
}

void Widget::from_user(const QString& text) {
    if (!holder_)
        return;
    if (holder_->holdsNumber()) {
        // A field that does not read as a number keeps the holder's last one.
        if (const auto number = parse_whole_number(text))
            holder_->set(*number);
    } else if (holder_->holdsFlag()) {
        holder_->set(text == QLatin1String("1"));
    } else {
        holder_->set(text.toStdString());
    }
}

void Widget::show_value() {
    if (!widget_ || !holder_)
        return;
    Guard guard(showing_value_);
    const QString text = value_text();
    if (auto* combo = qobject_cast<QComboBox*>(widget_.data())) {
        const int index = combo->findText(text);
        if (combo->isEditable()) {
            // The index is -1 for a value outside the choices, and moving to it can clear the edit
            // text. The text is then put back, but left alone when it already matches, so the
            // cursor stays put while typing.
            combo->setCurrentIndex(index);
            if (combo->currentText() != text)
                combo->setEditText(text);
        } else {
            // A value outside the choices still shows, as the placeholder.
            combo->setCurrentIndex(index);
            combo->setPlaceholderText(index < 0 ? text : QString());
        }
    } else if (auto* entry = qobject_cast<QLineEdit*>(widget_.data())) {
        // Keep what the user typed when it already means the held value
        // ("007", "12.7").
        const bool same = holder_->holdsNumber()
                              ? parse_whole_number(entry->text()) == std::get<long long>(holder_->get())
                              : entry->text() == text;
        // With 7 held, "007" stays; once the holder becomes 8, the field turns to "8". Text that
        // is no number compares unequal, so the next holder change or state change overwrites it.
        if (!same)
            entry->setText(text);
    } else if (auto* check = qobject_cast<QCheckBox*>(widget_.data())) {
        const auto& value = holder_->get();
        // A holder with text leaves the box unchecked; for a number, anything but 0 checks it.
        bool checked = false;
        if (const auto* flag = std::get_if<bool>(&value))
            checked = *flag;
        else if (const auto* number = std::get_if<long long>(&value))
            checked = *number != 0;
        check->setChecked(checked);
    }
}
