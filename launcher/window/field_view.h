#pragma once
// One field of the main window on screen: its caption, its element (a
// drop-down list, text field or check box, as the field's row says) and its
// display state. The element shows the field's value holder and puts the
// user's input into it; the view then reports the input so that the form
// rules run on the value already held.
//
// Caption and element belong to their frame; the view's connections end
// with the view, so elements that outlive it call back into nothing.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "command/command.h"
#include "form/form_rows.h"
#include "form/form_state.h"

class QGridLayout;

class FieldView : public QObject {
    Q_OBJECT
public:
    // Creates the element `row` names in `frame`, bound to `holder`, then
    // its caption. A drop-down list starts pick-only.
    FieldView(const form::FieldRow& row, std::shared_ptr<ValueHolder> holder, const QStringList& choices,
              const QString& caption, QWidget* frame);
    ~FieldView() override;

    // Caption in column 0 and element in column 1 of `row`; hiding the field
    // keeps its cells.
    void place(QGridLayout* grid, int row);

    QWidget* widget() const { return element_; }
    QLabel* label() const { return caption_; }

    // Editable and PickOnly show the field (a text field is read-only when
    // pick-only), Hidden hides it with its caption, Greyed shows it disabled.
    void setDisplay(form::Display display);
    form::Display display() const { return display_; }

    void setCaption(const QString& caption);
    // A drop-down list's choices; the value stays what it was.
    void setChoices(const QStringList& choices);
    QStringList choices() const;
    // The text the user sees in a text field or drop-down list.
    QString displayedText() const;

    // Keeps the user out of the element during a run without touching the
    // display state.
    void setLocked(bool locked);

signals:
    // The user picked a choice or clicked the check box.
    void changed();
    // The user left or confirmed a text field (pointer leaving, focus in or
    // out, Return, Tab), which shows `text`.
    void entered(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fromUser(const QString& text);
    void showValue();
    void applyEnabled();

    std::shared_ptr<ValueHolder> holder_;
    ValueHolder::Subscription subscription_;
    QPointer<QWidget> element_;
    QPointer<QLabel> caption_;
    form::Display display_ = form::Display::Editable;
    bool locked_ = false;
    bool showingValue_ = false;  // the element is being updated from the holder
};
