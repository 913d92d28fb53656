/*
 * Computes size hints from content: the form area asks for its inner widget's full hint, the text
 * box for a grid of characters and lines.
 */
#include "window/sized_widgets.h"

#include <QFrame>
#include <QScrollBar>
#include <QTextDocument>

namespace sized_widgets {

FormArea::FormArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

QSize FormArea::sizeHint() const {
    // Before a widget is set the hint is -1 by -1, which Qt reads as no recommendation.
    const QSize form = widget() ? widget()->sizeHint() : QSize();
    const int frame = 2 * frameWidth();
    return {form.width() + frame, form.height() + frame};
}

ScrolledText::ScrolledText(int lines, int chars, QWidget* parent) : QTextEdit(parent), lines_(lines), chars_(chars) {
    // The bar is permanently shown, so the width sizeHint adds for it is really taken.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    setAcceptRichText(false);
}

QSize ScrolledText::sizeHint() const {
    const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
    return {fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars_ + verticalScrollBar()->sizeHint().width() +
                frame,
            fontMetrics().lineSpacing() * lines_ + frame};
}

}  // namespace sized_widgets
