#include "wide_line_graph.h"

#include <cmath>

namespace vorin {
namespace {

bool drawable(const QPointF& p) { return !qIsNaN(p.x()) && !qIsNaN(p.y()) && !qIsInf(p.y()); }

// One polyline call per run of drawable points: a point that is not a number (or an infinite
// value) breaks the line, as it does in QCustomPlot's own drawing.
void draw_runs(QCPPainter* painter, const QVector<QPointF>& lines)
{
    const int n = static_cast<int>(lines.size());
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && drawable(lines[i])) continue;
        if (i - start > 1) painter->drawPolyline(lines.constData() + start, i - start);
        start = i + 1;
    }
}

// The second pixel of a 2 px line goes across the line's main direction: below a mostly flat
// line, beside a mostly steep one (a trace reduced to a min/max pair per pixel column).
QPointF across_main_direction(const QVector<QPointF>& lines)
{
    double along_x = 0, along_y = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!drawable(lines[i - 1]) || !drawable(lines[i])) continue;
        along_x += std::abs(lines[i].x() - lines[i - 1].x());
        along_y += std::abs(lines[i].y() - lines[i - 1].y());
    }
    return along_x >= along_y ? QPointF(0, 1) : QPointF(1, 0);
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
    draw_runs(painter, lines);
    if (width > 1) {  // the whole polyline again, one pixel over: one call, dashes line up
        const QPointF offset = across_main_direction(lines);
        painter->translate(offset);
        draw_runs(painter, lines);
        painter->translate(-offset);
    }
    painter->setPen(wide);
}

}  // namespace vorin
