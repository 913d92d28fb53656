/*
 * Appends styled text to the end of a QTextEdit and formats the run's timestamps. Appending does
 * not scroll, so a caller that wants the new text in view calls scrollToEnd afterwards.
 */
#include "window/shell_pane.h"

#include <QColor>
#include <QDateTime>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <chrono>

namespace shell_pane {

void append(QTextEdit* pane, const QString& text, Style style)
{
    if (!pane || text.isEmpty())
        return;
    QTextCharFormat format;
    switch (style) {
    case Style::Warning: format.setForeground(QColor(QStringLiteral("red"))); break;
    case Style::Time: format.setForeground(QColor(QStringLiteral("green"))); break;
    case Style::Plain: break;
    }
    // A separate cursor puts the text at the end wherever the user has clicked. The explicit
    // format keeps plain text from taking on the colour of the text before it.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

void scrollToEnd(QTextEdit* pane)
{
    if (!pane)
        return;
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString formatTimestamp(const QDateTime& local, int microseconds)
{
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (microseconds != 0)
        text += QStringLiteral(".%1").arg(microseconds, 6, 10, QLatin1Char('0'));
    return text;
}

QString now()
{
    using namespace std::chrono;
    const auto since = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // For 1700000000001234 microseconds this gives 1700000000 seconds and a remainder of 1234,
    // shown as ".001234".
    const qint64 secs = since / 1000000;
    const int micros = static_cast<int>(since % 1000000);
    return formatTimestamp(QDateTime::fromSecsSinceEpoch(secs), micros);
}

}  // namespace shell_pane
