#include "wide_line_graph.h"

#include "image_buffered_plot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vorin {
namespace {

bool drawable(const QPointF& p) { return p.x() == p.x() && std::isfinite(p.y()); }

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

WideLineGraph::WideLineGraph(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) { setData(own_points_); }

void WideLineGraph::note_values_in(const QCPRange& keys, const QCPRange& values, bool found)
{
    if (mDataContainer != own_points_) return noted_values_.reset();
    noted_values_ =
        NotedValues{keys, values, found, mDataContainer->isEmpty() ? nullptr : &*mDataContainer->constBegin(), mDataContainer->size()};
}

QCPRange WideLineGraph::values_in(const QCPRange& keys, bool& found) const
{
    const NotedValues* noted = noted_values_ ? &*noted_values_ : nullptr;
    const QCPGraphData* first = mDataContainer->isEmpty() ? nullptr : &*mDataContainer->constBegin();
    if (noted && mDataContainer == own_points_ && noted->keys == keys && noted->first == first && noted->size == mDataContainer->size()) {
        found = noted->found;
        return noted->values;
    }
    return getValueRange(found, QCP::sdBoth, keys);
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
    const auto* own = dynamic_cast<const ImageBufferedPlot*>(mParentPlot);
    const bool live = own && own->paints_own_buffer(painter);
    // Only a plot of one axis rect reuses its pictures (the array view's panels do not).
    if (live && own->axisRectCount() == 1) remember_drawing();
    else if (live) forget_drawing();
    const std::optional<QRegion> limited = live ? limited_drawing(painter) : std::nullopt;
    if (!plain_line() || !swept(painter, mPen)) {
        QCPGraph::draw(painter);
        return;
    }
    const QCPRange keys = keyAxis()->range();
    if (!(keys.size() > 0) || mDataContainer->isEmpty()) return;
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    if (!limited) {
        draw_keys(painter, keys);
        return;
    }
    // Only the damaged columns (a few pixels more each side: a 2 px pen reaches into the next
    // column, and a point's segment from its neighbour is drawn where it enters).
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    for (const auto& [from, to] : damaged_columns(*limited, ratio)) {
        columns_ = std::make_pair(from - 3, to + 3);
        draw_keys(painter, QCPRange(keyAxis()->pixelToCoord((from - 4) / ratio), keyAxis()->pixelToCoord((to + 5) / ratio)));
    }
    columns_.reset();
}

void WideLineGraph::draw_keys(QCPPainter* painter, const QCPRange& part)
{
    // Every point in view (and one beyond each side) straight to pixels: the column runs see
    // each sample, so no sampling step is needed first and peaks stay exact.
    const QCPRange keys = keyAxis()->range();
    const QCPRange values = valueAxis()->range();
    const double x0 = keyAxis()->coordToPixel(keys.lower), x1 = keyAxis()->coordToPixel(keys.upper);
    const double y0 = valueAxis()->coordToPixel(values.lower), y1 = valueAxis()->coordToPixel(values.upper);
    const double key_scale = (x1 - x0) / keys.size(), value_scale = (y1 - y0) / values.size();
    QCPGraphDataContainer::const_iterator begin = mDataContainer->findBegin(part.lower);
    const QCPGraphDataContainer::const_iterator end = mDataContainer->findEnd(part.upper);
    points_.resize(end - begin);
    for (QPointF* out = points_.data(); begin != end; ++begin, ++out)
        *out = QPointF(x0 + (begin->key - keys.lower) * key_scale, y0 + (begin->value - values.lower) * value_scale);
    drawLinePlot(painter, points_);
}

std::vector<std::pair<int, int>> WideLineGraph::damaged_columns(const QRegion& damage, double ratio) const
{
    const QRect area = keyAxis()->axisRect()->rect();
    const QRect interior = QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect();
    std::vector<std::pair<int, int>> columns;
    for (const QRect& part : damage& QRegion(interior)) columns.emplace_back(part.left(), part.right());
    std::sort(columns.begin(), columns.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& c : columns) {
        if (!merged.empty() && c.first <= merged.back().second + 8) merged.back().second = std::max(merged.back().second, c.second);
        else merged.push_back(c);
    }
    return merged;
}

WideLineGraph::Looks WideLineGraph::looks() const { return {mPen, mBrush, static_cast<int>(mLineStyle), antialiased(), plain_line()}; }

void WideLineGraph::remember_drawing()
{
    drawn_looks_ = looks();
    drawn_points_.assign(mDataContainer->constBegin(), mDataContainer->constEnd());
}

void WideLineGraph::forget_drawing()
{
    drawn_looks_.reset();
    std::vector<QCPGraphData>().swap(drawn_points_);
}

bool WideLineGraph::looks_as_drawn() const { return drawn_looks_ && *drawn_looks_ == looks(); }

std::optional<double> WideLineGraph::same_as_drawn_until(double from) const
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!drawn_looks_) return std::nullopt;
    const std::vector<QCPGraphData>& before = drawn_points_;
    if (before.empty()) return mDataContainer->isEmpty() ? inf : -inf;
    if (mDataContainer->isEmpty()) return -inf;
    // Times may step back a little (a late sample), so searches by time land near, not on, a
    // point: the current data is matched to the drawn one by the points themselves, from a few
    // points before `from` (their segments reach into what is kept).
    const auto same = [](const QCPGraphData& a, const QCPGraphData& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const auto by_key = [](const QCPGraphData& a, double key) { return a.key < key; };
    const QCPGraphDataContainer::const_iterator now_begin = mDataContainer->constBegin(), now_end = mDataContainer->constEnd();
    QCPGraphDataContainer::const_iterator now = std::lower_bound(now_begin, now_end, from, by_key);
    now = now - std::min<std::ptrdiff_t>(now - now_begin, 4);
    if (now == now_end) --now;
    constexpr std::ptrdiff_t NEAR = 64;
    const auto guess = std::lower_bound(before.begin(), before.end(), now->key, by_key) - before.begin();
    const auto size = static_cast<std::ptrdiff_t>(before.size());
    std::ptrdiff_t at = -1;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, guess - NEAR); i < std::min(size, guess + NEAR) && at < 0; ++i)
        if (same(before[static_cast<std::size_t>(i)], *now)) at = i;
    if (at < 0) return -inf;
    auto was = before.begin() + at;
    const auto first = was;
    for (; was != before.end() && now != now_end && same(*was, *now); ++was, ++now) {}
    if (was == before.end() && now == now_end) return inf;
    return was == first ? -inf : std::prev(was)->key;
}

WideLineGraph* WideLineGraph::add(QCustomPlot* plot, QCPAxis* key_axis, QCPAxis* value_axis)
{
    return new WideLineGraph(key_axis ? key_axis : plot->xAxis, value_axis ? value_axis : plot->yAxis);
}

void WideLineGraph::draw_device_runs(QCPPainter* painter, const QVector<QPointF>& lines, double scale) const
{
    // Drawn in device pixels (a high-density screen, a picture for print), so the line stays as
    // solid as at 1x: one filled block per column, as thick as the pen there. Columns are
    // `group` device pixels wide (the ratio's whole pixels: one logical pixel at 2x), rows one
    // device pixel, so a 2x screen costs the column work of 1x.
    const QTransform to_device = painter->worldTransform() * QTransform::fromScale(scale / painter->worldTransform().m11(),
                                                                                  scale / painter->worldTransform().m22());
    const int group = std::max(1, static_cast<int>(std::floor(scale)));
    QVector<QPointF> grouped(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        grouped[i] = drawable(lines[i]) ? to_device.map(lines[i]) : lines[i];
        grouped[i].setX(grouped[i].x() / group);
    }
    const QPen wide = painter->pen();
    const double width = wide.widthF() * scale;
    const QRect area = to_device.mapRect(QRectF(keyAxis()->axisRect()->rect())).toAlignedRect();
    int left = area.left() / group - 1, right = area.right() / group + 1;
    if (columns_) left = std::max(left, columns_->first / group - 1), right = std::min(right, columns_->second / group + 1);
    QVector<QLine> runs = column_runs(grouped, left, right, width / group, width);
    for (QLine& run : runs) run.setLine(run.x1() * group, run.y1(), run.x1() * group, run.y2());
    if (wide.style() != Qt::SolidLine) keep_dashes(runs, wide, width, to_device.map(QPointF(keyAxis()->coordToPixel(0), 0)).x());
    painter->save();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));  // one unit: one device pixel
    painter->setAntialiasing(false);
    if (!fill_runs_in_place(painter, runs, group, wide.color().rgba())) {
        QVector<QRect> blocks;
        blocks.reserve(runs.size());
        for (const QLine& run : runs) blocks.append(QRect(run.x1(), run.y1(), group, run.y2() - run.y1() + 1));
        painter->setPen(Qt::NoPen);
        painter->setBrush(wide.color());
        painter->drawRects(blocks);
        painter->setBrush(Qt::NoBrush);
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
    const QRect area = keyAxis()->axisRect()->rect();
    int left = area.left() - 1, right = area.right() + 1;
    if (columns_) left = std::max(left, columns_->first), right = std::min(right, columns_->second);
    QVector<QLine> runs = column_runs(lines, left, right, width);
    if (wide.style() != Qt::SolidLine) keep_dashes(runs, wide, width, keyAxis()->coordToPixel(0));
    if (world.isIdentity() && fill_runs_in_place(painter, runs, 1, wide.color().rgba())) return;
    QPen thin(wide);
    thin.setWidth(1);
    thin.setCosmetic(true);
    thin.setStyle(Qt::SolidLine);
    thin.setCapStyle(Qt::SquareCap);  // each run includes its last pixel
    painter->setPen(thin);
    painter->setAntialiasing(false);
    painter->drawLines(runs);
    painter->setPen(wide);
}

void WideLineGraph::keep_dashes(QVector<QLine>& runs, const QPen& pen, double width, double anchor_x)
{
    // A dash is a stretch of columns: which ones is decided by each column's place in time
    // (its distance from time 0), so dashes stay put as the picture moves and a few new
    // columns continue the pattern exactly.
    const QVector<qreal> pattern = pen.dashPattern();
    double period = 0;
    for (qreal length : pattern) period += length * width;
    if (!(period > 0)) return;
    const double offset = pen.dashOffset() * width;
    // Time 0's column, whole: a followed picture moves by whole columns, and a fraction that
    // rounding leaves on either side of a dash's edge would move that edge by a column.
    const double anchor = std::round(anchor_x);
    const auto on = [&](int x) {
        double phase = std::fmod(x - anchor + offset, period);
        if (phase < 0) phase += period;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            phase -= pattern[i] * width;
            if (phase < 0) return i % 2 == 0;
        }
        return false;
    };
    runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const QLine& run) { return !on(run.x1()); }), runs.end());
}

}  // namespace vorin
