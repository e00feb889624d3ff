#include "wide_line_graph.h"

#include "image_buffered_plot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace vorin {
namespace {

bool drawable(const QPointF& p) { return p.x() == p.x() && std::isfinite(p.y()); }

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

// floor() for the coordinates met here (clamped well inside the int range), without a call
// into the maths library for each.
int floor_int(double v)
{
    const int i = static_cast<int>(v);
    return i - (v < static_cast<double>(i));
}

// Pixel rows covered in each column of a range; empty columns have top > bottom.
struct Columns {
    int left = 0, right = 0;
    std::vector<int> top, bottom;
    Columns(int l, int r) : left(l), right(r), top(static_cast<std::size_t>(r - l + 1), INT_MAX), bottom(top.size(), INT_MIN) {}
    static int row(double y) { return floor_int(std::clamp(y, -1e6, 1e6)); }
    void cover(int column, double y0, double y1)
    {
        const auto i = static_cast<std::size_t>(column - left);
        const int a = row(y0), b = row(y1);
        top[i] = std::min(top[i], std::min(a, b));
        bottom[i] = std::max(bottom[i], std::max(a, b));
    }
};

// Marks the rows a segment passes through in each column it crosses (within the range).
void cover_segment(Columns& columns, QPointF a, QPointF b)
{
    if (a.x() > b.x()) std::swap(a, b);  // times may step back a little
    const double from = std::max(a.x(), double(columns.left)), to = std::min(b.x(), double(columns.right) + 0.999);
    if (from > to) return;
    const double dx = b.x() - a.x();
    if (dx <= 0) {  // vertical
        columns.cover(floor_int(from), a.y(), b.y());
        return;
    }
    const double slope = (b.y() - a.y()) / dx;
    double y0 = a.y() + slope * (from - a.x());
    for (int c = floor_int(from); c <= floor_int(to); ++c) {
        const double x1 = std::min(to, double(c) + 1.0);
        const double y1 = a.y() + slope * (x1 - a.x());
        columns.cover(c, y0, y1);
        y0 = y1;
    }
}

}  // namespace

QVector<QLine> WideLineGraph::column_runs(const QVector<QPointF>& lines, int left, int right, double width, double thickness)
{
    QVector<QLine> runs;
    if (right < left) return runs;
    Columns columns(left, right);
    const qsizetype n = lines.size();
    // Each point's column and row are worked out once, as the end of one segment and the start
    // of the next; a segment within one column (most of a long trace) only widens that column.
    struct Cell {
        bool drawable = false;
        int column = 0, row = 0;
    };
    const auto cell_of = [&](qsizetype i) {
        Cell c;
        c.drawable = i < n && drawable(lines[i]);
        if (c.drawable && lines[i].x() > -1e9 && lines[i].x() < 1e9) {
            c.column = floor_int(lines[i].x());
            c.row = Columns::row(lines[i].y());
        } else if (c.drawable) {
            c.column = lines[i].x() < 0 ? INT_MIN : INT_MAX;  // far off: never one column with a neighbour
        }
        return c;
    };
    bool previous = false;
    Cell here = cell_of(0);
    for (qsizetype i = 0; i < n; ++i) {
        const Cell next = cell_of(i + 1);
        if (here.drawable && next.drawable) {
            if (here.column == next.column && here.column >= left && here.column <= right) {
                const auto k = static_cast<std::size_t>(here.column - left);
                columns.top[k] = std::min(columns.top[k], std::min(here.row, next.row));
                columns.bottom[k] = std::max(columns.bottom[k], std::max(here.row, next.row));
            } else {
                cover_segment(columns, lines[i], lines[i + 1]);
            }
        } else if (here.drawable && !previous && lines[i].x() >= left && lines[i].x() < right + 1) {
            // A lone point between gaps still shows.
            columns.cover(floor_int(lines[i].x()), lines[i].y(), lines[i].y());
        }
        previous = here.drawable;
        here = next;
    }
    // A pen w px wide reaches w − 1 columns further right and (its thickness) t − 1 rows down.
    const int extra = std::max(0, static_cast<int>(std::lround(width)) - 1);
    const int below = thickness > 0 ? std::max(0, static_cast<int>(std::lround(thickness)) - 1) : extra;
    runs.reserve(static_cast<qsizetype>(columns.top.size()));
    for (std::size_t i = 0; i < columns.top.size(); ++i) {
        int top = columns.top[i], bottom = columns.bottom[i];
        for (std::size_t k = 1; k <= static_cast<std::size_t>(extra) && k <= i; ++k) {
            top = std::min(top, columns.top[i - k]);
            bottom = std::max(bottom, columns.bottom[i - k]);
        }
        if (top > bottom) continue;
        const int x = left + static_cast<int>(i);
        runs.append(QLine(x, top, x, bottom + below));
    }
    return runs;
}

bool WideLineGraph::plain_line() const
{
    return lineStyle() == lsLine && scatterStyle().isNone() && brush().style() == Qt::NoBrush && selection().isEmpty() && keyAxis() &&
           valueAxis() && keyAxis()->orientation() == Qt::Horizontal && keyAxis()->scaleType() == QCPAxis::stLinear &&
           valueAxis()->scaleType() == QCPAxis::stLinear;
}

bool WideLineGraph::swept(const QCPPainter* painter, const QPen& pen) const
{
    const double width = pen.widthF();
    return width >= 1 && width <= 2 && !antialiased() && !pen.isCosmetic() && pen.style() != Qt::NoPen && pen.color().alpha() == 255 &&
           !painter->modes().testFlag(QCPPainter::pmVectorized);
}

void WideLineGraph::draw(QCPPainter* painter)
{
    // A dashed line is a polyline: it draws the per-pixel samples QCustomPlot picks, not every point.
    if (!plain_line() || !swept(painter, mPen) || mPen.style() != Qt::SolidLine) {
        QCPGraph::draw(painter);
        return;
    }
    const QCPRange keys = keyAxis()->range();
    if (!(keys.size() > 0) || mDataContainer->isEmpty()) return;
    // Every point in view (and one beyond each side) straight to pixels: the column runs see
    // each sample, so no sampling step is needed first and peaks stay exact.
    const QCPRange values = valueAxis()->range();
    const double x0 = keyAxis()->coordToPixel(keys.lower), x1 = keyAxis()->coordToPixel(keys.upper);
    const double y0 = valueAxis()->coordToPixel(values.lower), y1 = valueAxis()->coordToPixel(values.upper);
    const double key_scale = (x1 - x0) / keys.size(), value_scale = (y1 - y0) / values.size();
    QCPGraphDataContainer::const_iterator begin = mDataContainer->findBegin(keys.lower);
    const QCPGraphDataContainer::const_iterator end = mDataContainer->findEnd(keys.upper);
    points_.resize(end - begin);
    for (QPointF* out = points_.data(); begin != end; ++begin, ++out)
        *out = QPointF(x0 + (begin->key - keys.lower) * key_scale, y0 + (begin->value - values.lower) * value_scale);
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    drawLinePlot(painter, points_);
}

WideLineGraph* WideLineGraph::add(QCustomPlot* plot, QCPAxis* key_axis, QCPAxis* value_axis)
{
    return new WideLineGraph(key_axis ? key_axis : plot->xAxis, value_axis ? value_axis : plot->yAxis);
}

void WideLineGraph::draw_device_runs(QCPPainter* painter, const QVector<QPointF>& lines, double scale) const
{
    // Drawn in device pixels (a high-density screen, a picture for print), so the line stays as
    // solid as at 1x: a solid line as one filled block per column, as thick as the pen there; a
    // dashed one as its 1 px polyline once per device pixel of the pen's width.
    const QTransform to_device = painter->worldTransform() * QTransform::fromScale(scale / painter->worldTransform().m11(),
                                                                                  scale / painter->worldTransform().m22());
    QVector<QPointF> device(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) device[i] = drawable(lines[i]) ? to_device.map(lines[i]) : lines[i];
    const QPen wide = painter->pen();
    const double width = wide.widthF() * scale;
    QPen thin(wide);
    thin.setWidth(1);
    thin.setCosmetic(true);
    thin.setCapStyle(Qt::SquareCap);
    painter->save();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));  // one unit: one device pixel
    painter->setAntialiasing(false);
    if (wide.style() == Qt::SolidLine) {
        // Columns of `group` device pixels (the ratio's whole pixels: one logical pixel at 2x),
        // rows of one device pixel: each column gets one filled block, as tall as the pen
        // covers there, so a 2x screen costs the column work of 1x.
        const int group = std::max(1, static_cast<int>(std::floor(scale)));
        QVector<QPointF> grouped(device);
        for (QPointF& p : grouped) p.setX(p.x() / group);
        const QRect area = to_device.mapRect(QRectF(keyAxis()->axisRect()->rect())).toAlignedRect();
        QVector<QLine> runs = column_runs(grouped, area.left() / group - 1, area.right() / group + 1, width / group, width);
        QVector<QLine> device_runs(runs);
        for (QLine& run : device_runs) run.setLine(run.x1() * group, run.y1(), run.x1() * group, run.y2());
        if (fill_runs_in_place(painter, device_runs, group, wide.color().rgba())) {
            painter->restore();
            painter->setPen(wide);
            return;
        }
        QVector<QRect> blocks;
        blocks.reserve(runs.size());
        for (const QLine& run : runs) blocks.append(QRect(run.x1() * group, run.y1(), group, run.y2() - run.y1() + 1));
        painter->setPen(Qt::NoPen);
        painter->setBrush(wide.color());
        painter->drawRects(blocks);
        painter->setBrush(Qt::NoBrush);
    } else {
        QVector<qreal> pattern = wide.dashPattern();
        for (qreal& length : pattern) length *= width;
        thin.setDashPattern(pattern);
        thin.setDashOffset(wide.dashOffset() * width);
        painter->setPen(thin);
        const QPointF step = across_main_direction(device);
        for (int k = 0; k < std::max(1, static_cast<int>(std::lround(width))); ++k) {
            draw_runs(painter, device);
            painter->translate(step);
        }
    }
    painter->restore();
    painter->setPen(wide);
}

void WideLineGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const
{
    const QPen wide = painter->pen();
    const double width = wide.widthF();
    if (!swept(painter, wide)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    // Logical pixels per device pixel: the screen's ratio times any scaling of the painter.
    const QTransform& world = painter->worldTransform();
    const double scale = (painter->device() ? painter->device()->devicePixelRatioF() : 1.0) * world.m11();
    const bool one_to_one = std::abs(scale - 1.0) < 1e-9 && std::abs(world.m22() - world.m11()) < 1e-9 && !world.isRotating();
    if (!one_to_one) {
        if (!world.isRotating() && std::abs(world.m22() - world.m11()) < 1e-9)
            draw_device_runs(painter, lines, scale);
        else
            QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    QPen thin(wide);
    thin.setWidth(1);
    thin.setCosmetic(true);
    thin.setCapStyle(Qt::SquareCap);  // each run includes its last pixel
    if (wide.style() == Qt::SolidLine) {
        const QRect area = keyAxis()->axisRect()->rect();
        const QVector<QLine> runs = column_runs(lines, area.left() - 1, area.right() + 1, width);
        if (world.isIdentity() && fill_runs_in_place(painter, runs, 1, wide.color().rgba())) return;
        painter->setPen(thin);
        painter->setAntialiasing(false);
        painter->drawLines(runs);
        painter->setPen(wide);
        return;
    }
    // Dashed: the polyline twice, dash lengths in pen widths kept as long as the wide pen draws them.
    QVector<qreal> pattern = wide.dashPattern();
    for (qreal& length : pattern) length *= width;
    thin.setDashPattern(pattern);
    thin.setDashOffset(wide.dashOffset() * width);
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
