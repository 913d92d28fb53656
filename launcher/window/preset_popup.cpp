/*
 * Builds a non-modal dialog whose two buttons just emit a signal each; neither closes the dialog
 * here. With a choice on offer, the preset value travels both ways between the drop-down and the
 * RunHost: a user's pick is written through setPresetValue, and a 100 ms timer reads presetValue
 * back. The two directions cannot chase each other, because activated fires on a user's pick and
 * not on setCurrentIndex.
 */
#include "window/preset_popup.h"

#include "window/run_host.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kPadX = 20;
constexpr int kPadY = 10;
// Items run from 0 to 15 and each stands at the index equal to its number, so an index can be
// handed to the host as a preset value.
constexpr int kPresetCount = 16;

// Each element sits in its own padded cell, as the window's other frames do.
QWidget* padded(QWidget* inner, QWidget* parent)
{
    // The layout reparents inner to the cell, so the parent inner was created with holds just
    // until here.
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    layout->addWidget(inner);
    return cell;
}
}  // namespace

PresetPopup::PresetPopup(RunHost& host, bool offersChoice, QWidget* parent)
    : QDialog(parent), host_(host)
{
    setObjectName(QStringLiteral("changePresetPopup"));
    setWindowTitle(QStringLiteral("Change Preset"));
    setModal(false);
    resize(kWidth, kHeight);
    move(kLeft, kTop);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* caption = new QLabel(offersChoice ? QStringLiteral("Set preset value or exit")
                                            : QStringLiteral("Press OK to continue or press Exit"),
                               this);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(padded(caption, this));

    if (offersChoice) {
        presets_ = new QComboBox(this);
        presets_->setObjectName(QStringLiteral("presets"));
        presets_->setEditable(false);
        for (int preset = 0; preset < kPresetCount; ++preset)
            presets_->addItem(QString::number(preset));
        // Without this the drop-down would show item 0 until the first timer tick.
        syncFromHost();
        // Picking here sets the shared value only; OK applies the Preset rule.
        connect(presets_, &QComboBox::activated, this, [this](int index) { host_.setPresetValue(index); });
        column->addWidget(padded(presets_, this));

        // The main window's Preset field can change while this is open (the
        // file-semaphore answer): keep the drop-down showing the shared value.
        sync_ = new QTimer(this);
        sync_->setInterval(100);
        connect(sync_, &QTimer::timeout, this, &PresetPopup::syncFromHost);
        sync_->start();
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    // Push buttons in a QDialog are auto-default unless told otherwise; with it off on both, Enter
    // does not press OK or Exit by accident.
    ok->setAutoDefault(false);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    exit->setObjectName(QStringLiteral("exit"));
    exit->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    buttons->addWidget(exit);
    column->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &PresetPopup::okPressed);
    connect(exit, &QPushButton::clicked, this, &PresetPopup::exitPressed);
}

void PresetPopup::syncFromHost()
{
    // A value outside 0 to 15 leaves the selection as it was: with item 3 showing, a host value of
    // 5 selects item 5, while -1 or 16 changes nothing.
    const int value = host_.presetValue();
    if (presets_ && value >= 0 && value < kPresetCount && presets_->currentIndex() != value)
        presets_->setCurrentIndex(value);
}
