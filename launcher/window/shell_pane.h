#pragma once
// The shell pane's two text styles and the run's timestamps. Free functions
// on the QTextEdit the window owns, so the run and the window style it alike.
#include <QString>

class QDateTime;
class QTextEdit;

namespace shell_pane {

enum class Style { Plain, Warning, Time };

// "Warning" is red text, "Time" green.
void append(QTextEdit* pane, const QString& text, Style style = Style::Plain);
void scrollToEnd(QTextEdit* pane);

// Local date and time as year-month-day hours:minutes:seconds, all numbers
// zero-padded, then a full stop and six digits of microseconds unless those
// are exactly zero.
QString formatTimestamp(const QDateTime& local, int microseconds);
// The current local time in that format.
QString now();

}  // namespace shell_pane
