#include "wide_line_graph.h"

namespace vorin {
namespace {

// One polyline call per run of drawable points: a point that is not a number (or an infinite
// value) breaks the line, as it does in QCustomPlot's own drawing.
void draw_runs(QCPPainter* painter, const QVector<QPointF>& lines)
{
    const auto drawable = [](const QPointF& p) { return !qIsNaN(p.x()) && !qIsNaN(p.y()) && !qIsInf(p.y()); };
    const int n = static_cast<int>(lines.size());
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && drawable(lines[i])) continue;
        if (i - start > 1) painter->drawPolyline(lines.constData() + start, i - start);
        start = i + 1;
    }
}

}  // namespace

WideLineGraph* WideLineGraph::add(QCustomPlot* plot, QCPAxis* key_axis, QCPAxis* value_axis)
{
    return new WideLineGraph(key_axis ? key_axis : plot->xAxis, value_axis ? value_axis : plot->yAxis);
}

void WideLineGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const
{
    const QPen wide = painter->pen();
    const double width = wide.widthF();
    const bool swept = width >= 1 && width <= 2 && !antialiased() && !wide.isCosmetic() && wide.style() != Qt::NoPen &&
                       wide.color().alpha() == 255 && !painter->modes().testFlag(QCPPainter::pmVectorized);
    if (!swept) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    QPen thin(wide);
    thin.setWidth(1);
    thin.setCosmetic(true);
    if (wide.style() != Qt::SolidLine) {
        // Dash lengths are in pen widths: keep them as long as the wide pen draws them.
        QVector<qreal> pattern = wide.dashPattern();
        for (qreal& length : pattern) length *= width;
        thin.setDashPattern(pattern);
        thin.setDashOffset(wide.dashOffset() * width);
    }
    painter->setPen(thin);
    painter->setAntialiasing(false);
    if (width == 1) {
        draw_runs(painter, lines);
    } else {
        for (const QPointF offset : {QPointF(0, 0), QPointF(1, 0), QPointF(0, 1)}) {
            painter->translate(offset);
            draw_runs(painter, lines);
            painter->translate(-offset);
        }
    }
    painter->setPen(wide);
}

}  // namespace vorin
