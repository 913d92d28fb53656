#pragma once
// The main window as the window suites start it, and a choice in its form
// made the way the operator makes it.
#include <QComboBox>
#include <QString>
#include <QTest>
#include <memory>

#include "window/gui.h"

// The window in normal mode on `engine` (with the vendor switch `vendor`),
// its widgets created and shown.
inline std::unique_ptr<GUI> shownWindow(const QString& engine, const QString& vendor = {}) {
    auto gui = std::make_unique<GUI>(GUI::Mode::Normal, engine, vendor);
    gui->_create_gui(QStringLiteral("1.1.2"));
    gui->show();
    return gui;
}

// Chooses `value` in the drop-down of `field`, as a click in the list does.
inline void pick(GUI& gui, GUI::Field field, const QString& value) {
    auto* combo = qobject_cast<QComboBox*>(gui.field(field).widget());
    QVERIFY(combo);
    const int index = combo->findText(value);
    QVERIFY2(index >= 0, qPrintable(value));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}
