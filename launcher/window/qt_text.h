#pragma once
// The form speaks std::string (UTF-8); the window's elements take Qt text.
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace qt_text {

inline QStringList to_qt(const std::vector<std::string>& words) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(words.size()));
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list;
}

inline QString to_qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qt_text
