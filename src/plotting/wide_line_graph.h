// A QCustomPlot graph whose 2 px lines cost what 1 px lines cost. Qt strokes a wide pen by
// building an outline polygon and filling it through its general scan converter, and
// QCustomPlot's "fast polylines" draw each segment with its own call; both dominate a live
// redraw of dozens of long traces. A solid or dashed line 1 to 2 px wide without
// antialiasing looks the same drawn as a 1 px cosmetic polyline twice, the second one pixel
// across the line's main direction, which Qt draws with its fast line stepper. A solid line
// goes further: a long trace is mostly a band of min/max pairs in every pixel column, which a
// polyline travels up and down several times per column; instead each pixel column gets one
// vertical run covering what a 2 px pen covers there, so every pixel is set once. Printing and
// vector export (SVG, PDF) keep the real pen.
#pragma once

#include <qcustomplot.h>

namespace vorin {

class WideLineGraph : public QCPGraph {
public:
    WideLineGraph(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) {}

    // Adds a graph to the plot on the given axes (like QCustomPlot::addGraph).
    static WideLineGraph* add(QCustomPlot* plot, QCPAxis* key_axis = nullptr, QCPAxis* value_axis = nullptr);

    // The vertical runs (one per pixel column, left to right) that draw `lines` as a solid line
    // `width` px wide (and `thickness` px tall, when given), for columns `left` to `right`.
    // Public for tests.
    static QVector<QLine> column_runs(const QVector<QPointF>& lines, int left, int right, double width, double thickness = 0);

protected:
    void draw(QCPPainter* painter) override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    // A line and nothing else (no scatter, fill or selection) on linear axes, time across.
    bool plain_line() const;
    // Whether the pen is drawn as column runs or 1 px polylines here (else as QCustomPlot would).
    bool swept(const QCPPainter* painter, const QPen& pen) const;
    void draw_device_runs(QCPPainter* painter, const QVector<QPointF>& lines, double scale) const;
    QVector<QPointF> points_;  // the points in view, in pixels; kept between drawings
};

}  // namespace vorin
