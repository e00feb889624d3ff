/*
 * Turns mouse positions over a plot into a crosshair with a label, an optional tracker column and
 * a two-point measurement. Moves arrive through the plot's signals, clicks and keys through the
 * event filter; point_at converts the pixel, and hover or mark brings the items up to date. Items
 * are created on demand for one axis rect, noted in crosshair_rect_ or measurement_rect_, and
 * rebuilt when the rect changes. Those rect pointers are plain, so forget_items has to run before
 * the rects are destroyed.
 */
#include "plot_readout.h"

#include <algorithm>

#include <cmath>
#include <limits>

#include "plotting/readable_colour.h"

namespace vorin {
namespace {

// Means "no value here"; callers filter it out with std::isfinite.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// A line's value at `time`, straight between its neighbouring points; NaN outside its data.
double value_at(const QCPGraph* graph, double time)
{
    const auto data = graph->data();
    if (data->isEmpty()) return nan_value;
    auto after = data->findBegin(time, false);  // first point at or after `time`
    if (after == data->constEnd()) return nan_value;
    // Before the first point there is nothing to interpolate from, so only an exact hit counts.
    if (after == data->constBegin()) return after->key == time ? after->value : nan_value;
    const auto before = after - 1;
    if (after->key == before->key) return after->value;
    // Between (10, 20) and (12, 30), time 10.5 gives f = 0.25 and the value 22.5. A NaN neighbour
    // makes the result NaN, so a gap in the line reads as no value.
    const double f = (time - before->key) / (after->key - before->key);
    return before->value + f * (after->value - before->value);
}

QString signed_fixed(double v, int decimals)
{
    const QString text = QString::number(v, 'f', decimals);
    // Negative numbers bring their own sign; zero reads as "+0.00".
    return v >= 0 ? QStringLiteral("+") + text : text;
}

}  // namespace

PlotReadout::PlotReadout(QCustomPlot* plot, Namer namer) : QObject(plot), plot_(plot), namer_(std::move(namer))
{
    // The plot's top layer. It gets a buffer of its own only while something of the readout
    // shows, so following the pointer redraws just that layer; the rest of the time the live
    // refresh does not clear and composite a second full-size buffer for nothing.
    layer_ = plot->layer(QStringLiteral("overlay"));
    // Without an "overlay" layer the topmost one serves.
    if (!layer_) layer_ = plot->layer(plot->layerCount() - 1);
    layer_->setMode(QCPLayer::lmLogical);
    // Without tracking, Qt sends moves only while a button is held, and hovering would do nothing.
    plot->setMouseTracking(true);
    // Escape reaches the filter only if the plot can take the keyboard focus.
    if (plot->focusPolicy() == Qt::NoFocus) plot->setFocusPolicy(Qt::ClickFocus);
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        if (event->buttons() == Qt::NoButton)
            hover(event->position());
        else
            hide_crosshair();  // panning
    });
    connect(plot, &QCustomPlot::mouseWheel, this, [this](QWheelEvent*) { hide_crosshair(); });
    // Live data moves the axes under a still pointer: the crosshair follows before each redraw.
    connect(plot, &QCustomPlot::beforeReplot, this, [this] {
        if (!label_ || !label_->visible()) return;
        // Uses the pixel stored by the last hover, whose time and value change as the axes move.
        // The items are changed in place without redraw(), because a replot is already starting.
        if (const auto p = point_at(pointer_); p && p->rect == crosshair_rect_) {
            vertical_->point1->setCoords(p->time, 0);
            vertical_->point2->setCoords(p->time, 1);
            horizontal_->point1->setCoords(0, p->value);
            horizontal_->point2->setCoords(1, p->value);
            label_->setText(describe(*p));
            if (tracker_) show_tracker(p->rect, p->time, pointer_.x() > p->rect->center().x());
        }
    });
}

// The plot owns the items, so nothing is deleted here.
PlotReadout::~PlotReadout() = default;

void PlotReadout::redraw()
{
    // A single mark counts as showing, even before the second one is set.
    const bool showing = (label_ && label_->visible()) || first_.has_value();
    const QCPLayer::LayerMode wanted = showing ? QCPLayer::lmBuffered : QCPLayer::lmLogical;
    if (layer_->mode() == wanted && showing) {
        layer_->replot();  // only the readout's own buffer
        return;
    }
    // Changing the mode changes which buffer the layer draws into, and with nothing showing the
    // old items must vanish from a shared one; both need the whole plot redrawn. Queued replots
    // merge, so several calls in one event cost one drawing.
    layer_->setMode(wanted);
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

std::optional<PlotReadout::Point> PlotReadout::point_at(const QPointF& pixel) const
{
    QCPAxisRect* rect = plot_->axisRectAt(pixel);
    // axisRectAt also hits the margins with the tick labels; only the inner plot area counts here.
    if (!rect || !rect->rect().contains(pixel.toPoint())) return std::nullopt;
    QCPAxis* time_axis = rect->axis(QCPAxis::atBottom);
    QCPAxis* value_axis = rect->axis(QCPAxis::atLeft);
    // Starts as the pointer's own coordinates with no name, and stays so if no named line has a
    // value at this time.
    Point p{rect, time_axis->pixelToCoord(pixel.x()), value_axis->pixelToCoord(pixel.y()), {}};
    double nearest = std::numeric_limits<double>::infinity();
    for (QCPGraph* graph : rect->graphs()) {
        if (!graph->visible()) continue;
        const std::optional<QString> name = namer_(graph);
        if (!name) continue;
        const double value = value_at(graph, p.time);
        if (!std::isfinite(value)) continue;
        // Measured straight up or down at the pointer's time, in pixels. There is no upper limit,
        // so a lone line is picked however far away it is.
        const double distance = std::abs(value_axis->coordToPixel(value) - pixel.y());
        // On a tie the graph that comes first keeps its place.
        if (distance < nearest) {
            nearest = distance;
            p.value = value;
            p.name = *name;
        }
    }
    return p;
}

void PlotReadout::set_time_text(TimeText text)
{
    // An empty function falls back to seconds, so time_text_ can be called without a check.
    time_text_ = text ? std::move(text) : TimeText(&PlotReadout::seconds_text);
    first_.reset();  // marks taken under the old axis would read differently
    second_.reset();
    measuring_ = false;
    drop_measurement_items();
    hide_crosshair();
}

QString PlotReadout::seconds_text(double seconds) { return QString::number(seconds, 'f', 2) + QStringLiteral(" s"); }

QString PlotReadout::describe(const Point& p) const
{
    QString text = QStringLiteral("t = ") + time_text_(p.time) + QLatin1Char('\n');
    // With no line named, the value is the pointer's height on the axis.
    if (!p.name.isEmpty()) text += p.name + QStringLiteral(": ");
    return text + QString::number(p.value, 'f', 2) + QStringLiteral(" °C");
}

QString PlotReadout::difference(const Point& a, const Point& b) const
{
    const auto point = [this](const QString& mark, const Point& p) {
        const QString line = p.name.isEmpty() ? QString() : p.name + QStringLiteral(" ");
        return mark + QStringLiteral(": ") + line + QString::number(p.value, 'f', 2) + QStringLiteral(" °C at ") + time_text_(p.time) +
               QLatin1Char('\n');
    };
    // Differences are B minus A: from 20 °C at 10 s to 25.5 °C at 4 s reads Δt = -6.00 s and ΔT =
    // +5.50 °C. Δt stays in seconds whatever time_text_ shows.
    return point(QStringLiteral("A"), a) + point(QStringLiteral("B"), b) + QStringLiteral("Δt = ") + signed_fixed(b.time - a.time, 2) +
           QStringLiteral(" s\nΔT = ") + signed_fixed(b.value - a.value, 2) + QStringLiteral(" °C");
}

QString PlotReadout::readout_text() const
{
    if (!label_ || !label_->visible()) return QString();
    return tracker_ ? label_->text() + QStringLiteral("\n—\n") + tracker_text_ : label_->text();
}

void PlotReadout::set_tracker(bool on)
{
    tracker_ = on;
    // Old rows go in both cases; switching on under a visible crosshair builds them anew at once,
    // without waiting for a mouse move.
    drop_tracker();
    if (on && label_ && label_->visible())
        if (const auto p = point_at(pointer_)) show_tracker(p->rect, p->time, pointer_.x() > p->rect->center().x());
    redraw();
}

std::vector<PlotReadout::Row> PlotReadout::rows_at(QCPAxisRect* rect, double time) const
{
    std::vector<Row> rows;
    for (QCPGraph* graph : rect->graphs()) {
        if (!graph->visible()) continue;
        const std::optional<QString> name = namer_(graph);
        const double value = value_at(graph, time);
        if (name && std::isfinite(value)) rows.push_back({*name, value, graph->pen().color()});
    }
    // Stable, so lines with equal values keep the graphs' order and do not swap rows between
    // redraws.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.value > b.value; });
    return rows;
}

// A column down the side of the plot area away from the pointer. Its text shrinks to fit every
// row (down to 7 px); what still does not fit ends in "+N more".
void PlotReadout::show_tracker(QCPAxisRect* rect, double time, bool at_left)
{
    const std::vector<Row> rows = rows_at(rect, time);
    const QRect area = rect->rect();
    // At least one, as the next line divides by it.
    const int count = std::max<int>(1, static_cast<int>(rows.size()));
    // In an area 300 px high, 20 rows get 292 / 20 - 4 = 10 px text and all fit. For 40 rows the
    // sum gives 3, raised to 7.
    const int pixels = std::clamp((area.height() - 8) / count - 4, 7, 12);
    const int row_height = pixels + 4;
    const int fit = std::max(1, (area.height() - 8) / row_height);
    // When rows are left over, the last place goes to the "+N more" line: 40 rows at 11 px each
    // leave 26 places, so 25 are shown and the last reads "+15 more".
    const int shown = static_cast<int>(rows.size()) <= fit ? static_cast<int>(rows.size()) : fit - 1;
    const int items = shown + (shown < static_cast<int>(rows.size()) ? 1 : 0);
    // Existing items are reused; only the surplus is removed or the shortfall created, which keeps
    // following the pointer cheap.
    while (static_cast<int>(tracker_rows_.size()) > items) {
        plot_->removeItem(tracker_rows_.back());
        tracker_rows_.pop_back();
    }
    while (static_cast<int>(tracker_rows_.size()) < items) {
        auto* row = make_item<QCPItemText>(rect);
        row->setProperty(HOVER_ONLY, true);
        row->setClipToAxisRect(false);
        // Rows are placed in widget pixels, so moving axes do not carry them along.
        row->position->setType(QCPItemPosition::ptAbsolute);
        row->setPadding(QMargins(4, 1, 4, 1));
        row->setBrush(QColor(255, 255, 255, 225));
        tracker_rows_.push_back(row);
    }
    QStringList lines;
    QFont font = plot_->font();
    font.setPixelSize(pixels);
    for (int i = 0; i < items; ++i) {
        QCPItemText* item = tracker_rows_[static_cast<std::size_t>(i)];
        const bool more = i == shown;
        const QString text = more ? QStringLiteral("+") + QString::number(rows.size() - static_cast<std::size_t>(shown)) + QStringLiteral(" more")
                                  : rows[static_cast<std::size_t>(i)].name + QStringLiteral("  ") +
                                        QString::number(rows[static_cast<std::size_t>(i)].value, 'f', 2) + QStringLiteral(" °C");
        item->setText(text);
        item->setFont(font);
        // Pale line colours are shifted until they can be read on the nearly white box.
        item->setColor(more ? QColor(90, 90, 90) : readable_on(rows[static_cast<std::size_t>(i)].colour, Qt::white));
        item->setPositionAlignment((at_left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
        item->position->setCoords(at_left ? area.left() + 4 : area.right() - 4, area.top() + 4 + i * row_height);
        item->setVisible(true);
        lines << text;
    }
    tracker_text_ = lines.join(QLatin1Char('\n'));
}

void PlotReadout::drop_tracker()
{
    // removeItem deletes the item, so the list must be emptied right after.
    for (QCPItemText* row : tracker_rows_) plot_->removeItem(row);
    tracker_rows_.clear();
    tracker_text_.clear();
}

QString PlotReadout::measurement_text() const { return first_ && second_ ? difference(*first_, *second_) : QString(); }

template <typename Item>
Item* PlotReadout::make_item(QCPAxisRect* rect)
{
    // The constructor registers the item with the plot, which owns it from then on.
    auto* item = new Item(plot_);
    item->setLayer(layer_);
    item->setClipAxisRect(rect);
    // New items start on the plot's default axes; in any other axis rect their coordinates would
    // land in the wrong place.
    for (QCPItemPosition* position : item->positions()) position->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    return item;
}

template <typename Item>
void PlotReadout::drop(Item*& item)
{
    // Taken by reference so that the member itself becomes null once the plot has deleted the
    // item.
    if (item) plot_->removeItem(item);
    item = nullptr;
}

void PlotReadout::drop_crosshair()
{
    drop(vertical_);
    drop(horizontal_);
    drop(label_);
    // The tracker rows are clipped to the same rect, so they cannot outlive the crosshair's change
    // of rect.
    drop_tracker();
    crosshair_rect_ = nullptr;
}

void PlotReadout::drop_measurement_items()
{
    drop(span_);
    drop(span_label_);
    drop(marks_[0]);
    drop(marks_[1]);
    measurement_rect_ = nullptr;
}

void PlotReadout::ensure_crosshair(QCPAxisRect* rect)
{
    // The crosshair items are created and dropped together, so one pointer answers for the group.
    if (crosshair_rect_ == rect && vertical_) return;
    drop_crosshair();
    crosshair_rect_ = rect;
    const QPen pen(QColor(0, 0, 0, 110), 0, Qt::DashLine);
    vertical_ = make_item<QCPItemStraightLine>(rect);
    horizontal_ = make_item<QCPItemStraightLine>(rect);
    vertical_->setPen(pen);
    horizontal_->setPen(pen);
    label_ = make_item<QCPItemText>(rect);
    // What follows the pointer is no part of a picture of the plot (a measurement is).
    for (QObject* item : std::initializer_list<QObject*>{vertical_, horizontal_, label_}) item->setProperty(HOVER_ONLY, true);
    // Near an edge the label may reach past the plot area without being cut off.
    label_->setClipToAxisRect(false);
    label_->position->setType(QCPItemPosition::ptAbsolute);
    label_->setTextAlignment(Qt::AlignLeft);
    label_->setPadding(QMargins(5, 3, 5, 3));
    label_->setBrush(QColor(255, 255, 255, 225));
    label_->setPen(QPen(QColor(0, 0, 0, 120)));
}

void PlotReadout::hover(const QPointF& pixel)
{
    const std::optional<Point> p = point_at(pixel);
    if (!p) {
        hide_crosshair();
        return;
    }
    // Must come before the items are used: on the first hover they are null, and in another rect
    // they belong to the old axes.
    ensure_crosshair(p->rect);
    // A straight line runs on through both its points, so 0 and 1 give only the direction.
    vertical_->point1->setCoords(p->time, 0);
    vertical_->point2->setCoords(p->time, 1);
    horizontal_->point1->setCoords(0, p->value);
    horizontal_->point2->setCoords(1, p->value);
    label_->setText(describe(*p));
    // Kept for later updates without a mouse event, in beforeReplot and set_tracker.
    pointer_ = pixel;
    // Beside the pointer, on the side with room.
    const bool left = pixel.x() > p->rect->center().x();
    const bool below = pixel.y() < p->rect->top() + 50;
    // The alignment names the label's corner that sits at the position. With the pointer at (500,
    // 30) in an area 600 wide starting at (0, 0), the label's top right corner goes to (486, 44).
    label_->setPositionAlignment((left ? Qt::AlignRight : Qt::AlignLeft) | (below ? Qt::AlignTop : Qt::AlignBottom));
    label_->position->setCoords(pixel.x() + (left ? -14 : 14), pixel.y() + (below ? 14 : -14));
    if (tracker_) show_tracker(p->rect, p->time, left);
    for (QCPAbstractItem* item : {static_cast<QCPAbstractItem*>(vertical_), static_cast<QCPAbstractItem*>(horizontal_),
                                  static_cast<QCPAbstractItem*>(label_)})
        item->setVisible(true);
    redraw();
}

void PlotReadout::hide_crosshair()
{
    // The label's visibility stands for the whole crosshair. Leaving early spares a replot on each
    // further move while panning.
    if (!label_ || !label_->visible()) return;
    for (QCPItemText* row : tracker_rows_) row->setVisible(false);
    vertical_->setVisible(false);
    horizontal_->setVisible(false);
    label_->setVisible(false);
    redraw();
}

void PlotReadout::start_measuring()
{
    // Clearing resets measuring_, so the flag is set afterwards.
    clear_measurement();
    measuring_ = true;
}

void PlotReadout::mark(const QPointF& pixel)
{
    const std::optional<Point> p = point_at(pixel);
    if (!p) return;
    // A third mark starts over, and so does one in another axis rect, since one span cannot join
    // points on different axes.
    if (second_ || !first_ || first_->rect != p->rect) {  // a new measurement
        first_ = p;
        second_.reset();
        // Also set after a Ctrl+click, so the second mark needs no Ctrl.
        measuring_ = true;
    } else {
        second_ = p;
        measuring_ = false;
    }
    draw_measurement();
}

void PlotReadout::ensure_measurement_items(QCPAxisRect* rect)
{
    if (measurement_rect_ == rect && span_) return;
    drop_measurement_items();
    measurement_rect_ = rect;
    const QPen pen(QColor(QStringLiteral("#6A1B9A")), 1.5);
    span_ = make_item<QCPItemLine>(rect);
    span_->setPen(pen);
    for (QCPItemTracer*& mark : marks_) {
        mark = make_item<QCPItemTracer>(rect);
        mark->setStyle(QCPItemTracer::tsCircle);
        mark->setSize(9);
        mark->setPen(pen);
        mark->setBrush(QColor(255, 255, 255, 200));
    }
    span_label_ = make_item<QCPItemText>(rect);
    span_label_->setClipToAxisRect(false);
    span_label_->setColor(QColor(QStringLiteral("#4A148C")));
    span_label_->setPadding(QMargins(5, 3, 5, 3));
    span_label_->setBrush(QColor(255, 255, 255, 225));
    span_label_->setPen(pen);
    span_label_->setTextAlignment(Qt::AlignLeft);
    span_label_->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void PlotReadout::draw_measurement()
{
    if (!first_) return;
    ensure_measurement_items(first_->rect);
    // Marks sit at axis coordinates and so move along with the data when the axes change.
    marks_[0]->position->setCoords(first_->time, first_->value);
    marks_[0]->setVisible(true);
    const bool complete = second_.has_value();
    for (QCPAbstractItem* item : {static_cast<QCPAbstractItem*>(marks_[1]), static_cast<QCPAbstractItem*>(span_),
                                  static_cast<QCPAbstractItem*>(span_label_)})
        item->setVisible(complete);
    if (complete) {
        marks_[1]->position->setCoords(second_->time, second_->value);
        span_->start->setCoords(first_->time, first_->value);
        span_->end->setCoords(second_->time, second_->value);
        span_label_->position->setCoords(second_->time, second_->value);
        span_label_->setText(difference(*first_, *second_));
    }
    redraw();
}

void PlotReadout::clear_measurement()
{
    first_.reset();
    second_.reset();
    measuring_ = false;
    drop_measurement_items();
    redraw();
}

// Unlike clear_measurement, this takes the crosshair too and does not redraw; the next replot is
// left to the caller.
void PlotReadout::forget_items()
{
    first_.reset();
    second_.reset();
    measuring_ = false;
    drop_measurement_items();
    drop_crosshair();
}

bool PlotReadout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != plot_) return false;
    switch (event->type()) {
    case QEvent::Leave:
        hide_crosshair();
        return false;
    case QEvent::KeyPress:
        // Escape is swallowed only while there is something to clear; otherwise the plot gets the
        // key.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && (first_ || measuring_)) {
            clear_measurement();
            return true;
        }
        return false;
    case QEvent::MouseButtonPress:
    // A quick second click arrives as a double click, so both types have to mark.
    case QEvent::MouseButtonDblClick: {
        // Ctrl+click marks a point; the plot neither pans nor (on a quick second click) goes
        // back to following.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !(measuring_ || (mouse->modifiers() & Qt::ControlModifier))) return false;
        if (!point_at(mouse->position())) return false;  // outside the plot areas (the legend, an axis)
        mark(mouse->position());
        return true;
    }
    default:
        return false;
    }
}

}  // namespace vorin
