#pragma once
// Two elements of the main window that ask for the size of what they hold,
// so that the window's first size fits its form and its output.
#include <QScrollArea>
#include <QTextEdit>

namespace sized_widgets {

// The form scrolls, but asks for all of its size, so that a window that has
// the room shows the form whole.
class FormArea : public QScrollArea {
public:
    explicit FormArea(QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, 80}; }
};

// A multi-line text that asks for a size in characters and lines.
class ScrolledText : public QTextEdit {
public:
    ScrolledText(int lines, int chars, QWidget* parent);
    QSize sizeHint() const override;

private:
    int lines_;
    int chars_;
};

}  // namespace sized_widgets
