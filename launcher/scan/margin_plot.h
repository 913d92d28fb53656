#pragma once
// Draws one entry of a MarginPlotModel with QPainter: timing margins (UI)
// across, voltage margins (mV) up and down, the capability's largest offsets
// as the outer box and the margins as the eye inside it.
#include <QWidget>

#include "scan/margin_results.h"

class MarginPlot : public QWidget {
    Q_OBJECT
public:
    explicit MarginPlot(QWidget* parent = nullptr);

    void setModel(const margin_scan::MarginPlotModel* model);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const margin_scan::MarginPlotModel* model_ = nullptr;
};
