/*
 * Binds one form element (a list, a text entry or a check box) and its caption to a shared
 * ValueHolder. What the user does goes from the widget's signal into the holder, in the holder's
 * own type, and the holder's subscription calls showValue() to bring the widget into line. While
 * the code itself changes a list, showingValue_ is set, so that the resulting text signals are not
 * written back as typing. Display mode and lock are stored separately and combined in
 * applyEnabled(), so they can be set in either order.
 */
#include "window/field_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include <string>

using form::Display;

namespace {

// A check box's value shows as "1" or "0", as the rules read it.
QString holderText(const ValueHolder::Value& value) {
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? QStringLiteral("1") : QStringLiteral("0");
    return QString::fromStdString(to_text(value));
}

std::optional<long long> wholeNumber(const QString& text) { return parse_whole_number(text.toStdString()); }

// RAII flag: the element is being updated from its holder, not by the user.
class Guard {
public:
    // The earlier state is saved and put back, so a guard inside another does not clear the flag
    // too soon.
    explicit Guard(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
    ~Guard() { flag_ = saved_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool& flag_;
    bool saved_;
};

}  // namespace

FieldView::FieldView(const form::FieldRow& row, std::shared_ptr<ValueHolder> holder, const QStringList& choices,
                     const QString& caption, QWidget* frame)
    : holder_(std::move(holder)) {
    switch (row.element) {
    case form::Element::DropDown: {
        auto* combo = new QComboBox(frame);
        combo->addItems(choices);
        // Otherwise Return in an editable list would add the typed text to the choices.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMinimumContentsLength(row.width);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // activated comes only from the user; the holder first, then the rules.
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            fromUser(combo->itemText(index));
            emit changed();
        });
        // This signal also fires when code changes the text, hence the flag. Typing updates the
        // holder but does not emit changed(); a pick does both.
        connect(combo, &QComboBox::editTextChanged, this, [this](const QString& text) {
            if (!showingValue_)
                fromUser(text);
        });
        element_ = combo;
        break;
    }
    case form::Element::TextField:
    case form::Element::WholeNumber: {
        auto* entry = new QLineEdit(frame);
        const int digit = entry->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        // Room for row.width digits, the frame on both sides and 6 pixels more: with 8-pixel
        // digits, a width of 10 and a 2-pixel frame, 80 + 4 + 6 = 90.
        entry->setFixedWidth(digit * row.width + 2 * entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 6);
        // textEdited is not emitted by setText(), so no flag is needed here.
        connect(entry, &QLineEdit::textEdited, this, &FieldView::fromUser);
        entry->installEventFilter(this);
        element_ = entry;
        break;
    }
    case form::Element::CheckBox: {
        auto* check = new QCheckBox(QString(), frame);
        connect(check, &QCheckBox::clicked, this, [this](bool checked) {
            // A number holder gets 1 or 0 instead of a bool, so its value stays a number.
            if (holder_->holdsNumber())
                holder_->set(static_cast<long long>(checked));
            else
                holder_->set(checked);
            emit changed();
        });
        element_ = check;
        break;
    }
    }
    subscription_ = holder_->subscribe([this](const ValueHolder::Value&) { showValue(); });
    // Needs element_ to be set already: showValue() does nothing without it.
    showValue();
    element_->setObjectName(QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size())));
    caption_ = new QLabel(caption, frame);
}

// The widgets have the frame as parent and are not deleted here; the element is only detached, so
// that it no longer calls into this view.
FieldView::~FieldView() {
    if (element_) {
        element_->removeEventFilter(this);
        element_->disconnect(this);
    }
}

void FieldView::place(QGridLayout* grid, int row) {
    grid->addWidget(caption_, row, 0, Qt::AlignLeft);
    grid->addWidget(element_, row, 1, Qt::AlignLeft);
}

void FieldView::setDisplay(Display display) {
    display_ = display;
    {
        Guard guard(showingValue_);
        if (auto* combo = qobject_cast<QComboBox*>(element_.data())) {
            // Hidden and greyed lists keep whether they take typed text.
            if (display == Display::Editable || display == Display::PickOnly) {
                const bool editable = display == Display::Editable;
                if (combo->isEditable() != editable) {
                    combo->setEditable(editable);
                    if (editable)
                        combo->setCompleter(nullptr);  // completion would pick for the user
                }
            }
        } else if (auto* entry = qobject_cast<QLineEdit*>(element_.data())) {
            // Hidden and Greyed leave the entry writable here; applyEnabled() is what blocks input
            // then.
            entry->setReadOnly(display == Display::PickOnly);
        }
    }
    // Runs after the switch because an editable list shows the value as edit text, while a fixed
    // one may need the placeholder.
    showValue();
    const bool visible = display != Display::Hidden;
    element_->setVisible(visible);
    caption_->setVisible(visible);
    applyEnabled();
}

void FieldView::setCaption(const QString& caption) { caption_->setText(caption); }

void FieldView::setChoices(const QStringList& choices) {
    auto* combo = qobject_cast<QComboBox*>(element_.data());
    if (!combo)
        return;
    {
        // Clearing and refilling changes the list's selection and text. Unguarded, an editable
        // list would overwrite the holder with them; showValue() then restores the held value,
        // even one the new choices lack.
        Guard guard(showingValue_);
        combo->clear();
        combo->addItems(choices);
    }
    showValue();
}

QStringList FieldView::choices() const {
    QStringList values;
    if (auto* combo = qobject_cast<QComboBox*>(element_.data())) {
        for (int i = 0; i < combo->count(); ++i)
            values << combo->itemText(i);
    }
    return values;
}

QString FieldView::displayedText() const {
    if (auto* combo = qobject_cast<QComboBox*>(element_.data())) {
        // With nothing selected, a fixed list shows the held value as its placeholder, so that is
        // the text to report.
        if (combo->isEditable() || combo->currentIndex() >= 0)
            return combo->currentText();
        return combo->placeholderText();
    }
    if (auto* entry = qobject_cast<QLineEdit*>(element_.data()))
        return entry->text();
    return {};
}

void FieldView::setLocked(bool locked) {
    locked_ = locked;
    applyEnabled();
}

// A lock disables the element alone; the caption greys only with the display mode.
void FieldView::applyEnabled() {
    const bool enabled = display_ != Display::Hidden && display_ != Display::Greyed;
    element_->setEnabled(enabled && !locked_);
    caption_->setEnabled(enabled);
}

// Only line entries install this filter. One departure can emit entered() twice, for the Tab key
// and then for the lost focus, so receivers must accept repeats. The event is passed on, so the
// entry still handles it.
bool FieldView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == element_) {
        bool left = false;
        switch (event->type()) {
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            left = true;
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            left = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab;
            break;
        }
        default:
            break;
        }
        if (left)
            emit entered(displayedText());
    }
    return QObject::eventFilter(watched, event);
}

void FieldView::fromUser(const QString& text) {
    if (holder_->holdsNumber()) {
        // A field that does not read as a number keeps the holder's last one.
        if (const auto number = wholeNumber(text))
            holder_->set(*number);
    } else if (holder_->holdsFlag()) {
        // Text other than exactly "1" clears the flag, the reverse of holderText().
        holder_->set(text == QLatin1String("1"));
    } else {
        holder_->set(text.toStdString());
    }
}

void FieldView::showValue() {
    if (!element_)
        return;
    Guard guard(showingValue_);
    const QString text = holderText(holder_->get());
    if (auto* combo = qobject_cast<QComboBox*>(element_.data())) {
        const int index = combo->findText(text);
        // An index of -1 empties an editable list's text, which is then set again below. The guard
        // keeps that brief empty text out of the holder.
        combo->setCurrentIndex(index);
        if (combo->isEditable()) {
            if (combo->currentText() != text)
                combo->setEditText(text);
        } else {
            // A value outside the choices still shows, as the placeholder.
            combo->setPlaceholderText(index < 0 ? text : QString());
        }
    } else if (auto* entry = qobject_cast<QLineEdit*>(element_.data())) {
        // Keep what the user typed when it already means the held value
        // ("007", "12.7").
        const bool same = holder_->holdsNumber() ? wholeNumber(entry->text()) == std::get<long long>(holder_->get())
                                                 : entry->text() == text;
        // Replacing the text moves the cursor, so it is done only on a difference. With 7 held,
        // "007" stays; text that does not parse equals no number and gives way to the held one.
        if (!same)
            entry->setText(text);
    } else if (auto* check = qobject_cast<QCheckBox*>(element_.data())) {
        const auto& value = holder_->get();
        // A number ticks the box when it is not zero; a value that is neither flag nor number
        // leaves it unticked.
        bool ticked = false;
        if (const auto* flag = std::get_if<bool>(&value))
            ticked = *flag;
        else if (const auto* number = std::get_if<long long>(&value))
            ticked = *number != 0;
        // setChecked() does not emit clicked, so this does not write to the holder again.
        check->setChecked(ticked);
    }
}
