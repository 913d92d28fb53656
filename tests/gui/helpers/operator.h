#pragma once
// A scripted operator for window tests: polls for the run's message boxes
// and Change Preset pop-up and answers them the way a person would. Message
// boxes are accepted; each pop-up takes the next action: "ok:N" (pick N in
// its drop-down, then OK), "ok", "exit" or "close" (the window frame).
#include "window/preset_popup.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

class Operator : public QObject {
public:
    Operator(QTextEdit* shell, QStringList popupActions)
        : shell_(shell), popupActions_(std::move(popupActions))
    {
        connect(&timer_, &QTimer::timeout, this, &Operator::look);
        timer_.start(10);
    }

    QStringList seen;        // "box:<title>|<text>", "popup:<caption>:<choice|nochoice>"
    QStringList shellAtBox;  // the shell pane's text when each box was seen
    int mostOpenAtOnce = 0;

private:
    void look()
    {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || qobject_cast<PresetPopup*>(w)))
                ++open;
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);

        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                seen << QStringLiteral("box:%1|%2").arg(box->windowTitle(), box->text());
                shellAtBox << (shell_ ? shell_->toPlainText() : QString());
                box->accept();
                return;
            }
            if (auto* popup = qobject_cast<PresetPopup*>(w)) {
                answer(popup);
                return;
            }
        }
    }

    void answer(PresetPopup* popup)
    {
        auto* combo = popup->findChild<QComboBox*>(QStringLiteral("presets"));
        seen << QStringLiteral("popup:%1:%2")
                    .arg(popup->findChild<QLabel*>(QStringLiteral("caption"))->text(),
                         combo ? QStringLiteral("choice") : QStringLiteral("nochoice"));
        const QString action = popupActions_.isEmpty() ? QStringLiteral("exit") : popupActions_.takeFirst();
        if (action.startsWith(QLatin1String("ok:"))) {
            const int preset = action.mid(3).toInt();
            QVERIFY(combo);
            combo->setCurrentIndex(preset);
            emit combo->activated(preset);
        }
        if (action.startsWith(QLatin1String("ok")))
            popup->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        else if (action == QLatin1String("exit"))
            popup->findChild<QPushButton*>(QStringLiteral("exit"))->click();
        else
            popup->close();
    }

    QTextEdit* shell_;
    QStringList popupActions_;
    QTimer timer_;
};
