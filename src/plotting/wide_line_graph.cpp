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

// The second pixel of a 2 px line: every segment once more, one pixel across its direction
// (down for flat segments, right for steep ones).
void draw_second_pixel(QCPPainter* painter, const QVector<QPointF>& lines)
{
    QVector<QLineF> shifted;
    shifted.reserve(lines.size());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QPointF a = lines[i - 1], b = lines[i];
        if (!drawable(a) || !drawable(b)) continue;
        const QPointF across = std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y()) ? QPointF(0, 1) : QPointF(1, 0);
        shifted.append(QLineF(a + across, b + across));
    }
    painter->drawLines(shifted);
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
    if (width > 1 && wide.style() == Qt::SolidLine) {
        draw_second_pixel(painter, lines);
    } else if (width > 1) {  // a dashed line: the whole polyline again, so its dashes line up
        painter->translate(QPointF(0, 1));
        draw_runs(painter, lines);
        painter->translate(QPointF(0, -1));
    }
    painter->setPen(wide);
}

}  // namespace vorin
