/*
 * Paints the model's current entry: a box scaled to the largest offsets, a four-cornered eye
 * through the margins and the figures beneath. setModel keeps a borrowed pointer, so the model has
 * to outlive the widget or be replaced. Each paint asks currentEntry() anew, so after a change of
 * selection or content in the model the owner must call update() for it to show.
 */
#include "scan/margin_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

using margin_scan::MarginPlotModel;

namespace {

// A missing margin reads "-", which sets it apart from a measured 0, though both are drawn at the
// centre. Four significant digits: 0.123456 becomes "0.1235 UI".
QString figure(const std::optional<double>& value, const char* unit) {
    return value ? QStringLiteral("%1 %2").arg(*value, 0, 'g', 4).arg(QLatin1String(unit))
                 : QStringLiteral("-");
}

}  // namespace

MarginPlot::MarginPlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    setAutoFillBackground(true);
    // The automatic fill uses the Window colour, so the black and grey drawing stands on white in
    // any desktop theme, also in a grabbed picture.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

void MarginPlot::setModel(const MarginPlotModel* model) {
    model_ = model;
    update();
}

QSize MarginPlot::sizeHint() const { return {520, 380}; }

void MarginPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const MarginPlotModel::Entry* e = model_ ? model_->currentEntry() : nullptr;
    if (!e) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignCenter, tr("No results"));
        return;
    }

    // Room for the title and the top label above the box, the side labels
    // beside it, the bottom label and the figures below it.
    const int side = 56, top = 48, bottom = 56;
    // At the minimum size of 320 x 240 this still leaves a box of 208 x 136; larger margins need a
    // larger minimum size.
    const QRectF box(side, top, width() - 2 * side, height() - top - bottom);
    const QPointF centre = box.center();
    // A largest offset of 0 would divide by zero in the two mappings below.
    const double maxUi = e->maxTimingUi > 0 ? e->maxTimingUi : 1;
    const double maxMv = e->maxVoltageMv > 0 ? e->maxVoltageMv : 1;
    // Offsets are scaled to half the box: with maxUi 0.5 and a box 208 wide, 0.25 UI lands 52
    // pixels right of the centre. The y mapping subtracts because Qt's y axis points down.
    const auto x = [&](double ui) { return centre.x() + ui / maxUi * box.width() / 2; };
    const auto y = [&](double mv) { return centre.y() - mv / maxMv * box.height() / 2; };

    // The outer box: the largest offsets the capability allows.
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    p.setPen(QPen(Qt::gray, 1, Qt::DashLine));
    p.drawLine(QPointF(box.left(), centre.y()), QPointF(box.right(), centre.y()));
    p.drawLine(QPointF(centre.x(), box.top()), QPointF(centre.x(), box.bottom()));

    p.setPen(Qt::black);
    const QFontMetrics fm = p.fontMetrics();
    const QString title = e->label() + (e->complete ? QString() : tr(" (partial)"));
    p.drawText(QRectF(0, 4, width(), fm.height()), Qt::AlignCenter, title);
    // drawText at a point starts at the left end of the baseline, so the text's own width is taken
    // off to end it 4 pixels before the box.
    p.drawText(QPointF(box.left() - 4 - fm.horizontalAdvance(QStringLiteral("-%1 UI").arg(maxUi)),
                       centre.y() + fm.ascent() / 2.0),
               QStringLiteral("-%1 UI").arg(maxUi));
    p.drawText(QPointF(box.right() + 4, centre.y() + fm.ascent() / 2.0),
               QStringLiteral("%1 UI").arg(maxUi));
    p.drawText(QRectF(centre.x() - 80, box.top() - fm.height() - 2, 160, fm.height()),
               Qt::AlignCenter, QStringLiteral("+%1 mV").arg(maxMv));
    p.drawText(QRectF(centre.x() - 80, box.bottom() + 2, 160, fm.height()), Qt::AlignCenter,
               QStringLiteral("-%1 mV").arg(maxMv));

    // The eye: a margin missing on one axis draws as the centre there.
    const double left = e->left.value_or(0), right = e->right.value_or(0);
    const double low = e->low.value_or(0), high = e->high.value_or(0);
    QPainterPath eye;
    eye.moveTo(x(-left), centre.y());
    eye.lineTo(centre.x(), y(high));
    eye.lineTo(x(right), centre.y());
    eye.lineTo(centre.x(), y(-low));
    eye.closeSubpath();
    // Blue for a complete entry, orange for a partial one; the translucent brush keeps the dashed
    // axes visible through the eye.
    const QColor fill = e->complete ? QColor(60, 140, 220) : QColor(230, 150, 40);
    p.setPen(QPen(fill.darker(140), 2));
    p.setBrush(QColor(fill.red(), fill.green(), fill.blue(), 90));
    p.drawPath(eye);

    p.setPen(Qt::black);
    p.setBrush(fill.darker(140));
    for (const QPointF point : {QPointF(x(-left), centre.y()), QPointF(x(right), centre.y()),
                                QPointF(centre.x(), y(high)), QPointF(centre.x(), y(-low))})
        p.drawEllipse(point, 3, 3);

    // The four figures, each by its side of the box.
    const QString lines = tr("left %1   right %2   low %3   high %4%5")
                              .arg(figure(e->left, "UI"), figure(e->right, "UI"),
                                   figure(e->low, "mV"), figure(e->high, "mV"),
                                   e->exceeds ? tr("   (reaches the largest offset)") : QString());
    p.drawText(QRectF(0, box.bottom() + fm.height() + 8, width(), fm.height() + 4), Qt::AlignCenter,
               lines);
}
