// The batched refresh: what each line shows, and when the plot is worth drawing again.
#include <algorithm>
#include <limits>

#include <qcustomplot.h>
#include <QTimer>

#include "app/live_plot.h"
#include "app/live_plot/whole_run.h"
#include "common/helper_thread.h"
#include "plotting/display_processing.h"
#include "plotting/wide_line_graph.h"
#include "run/channel_table.h"

namespace vorin {

const QPen& well_pen(int channel_id)
{
    static const std::vector<QPen> pens = [] {
        std::vector<QPen> made;
        for (const char* colour : {"#F57C00", "#D32F2F", "#7CB342", "#1A237E", "#9C27B0", "#00BCD4", "#795548", "#E91E63",
                                   "#4CAF50", "#FF5722", "#3F51B5", "#CDDC39", "#009688", "#FFC107", "#607D8B", "#8BC34A",
                                   "#673AB7", "#03A9F4", "#FF9800", "#2196F3", "#FFEB3B", "#9E9E9E", "#00E676", "#F44336"})
            made.emplace_back(QColor(QString::fromLatin1(colour)), 2);
        return made;
    }();
    return pens[static_cast<std::size_t>(std::abs(channel_id) % 24)];
}

QPen block_pen(int channel_id)
{
    const std::size_t index = static_cast<std::size_t>(std::abs(channel_id - BLOCK_REF_CHANNEL_BASE) % 5);
    QPen pen(QColor(QString::fromLatin1(BLOCK_REF_COLORS[index].data())), 2);
    pen.setStyle(Qt::DashLine);
    return pen;
}

QColor first_colour(int channel_id)
{
    switch (kind_of_channel(channel_id)) {
    case ChannelKind::BlockReference: return block_pen(channel_id).color();
    case ChannelKind::BoardTemperature: return well_pen(channel_id - IR_BOARD_TEMP_CHANNEL_OFFSET).color();
    case ChannelKind::Derived: return QColor(Qt::darkGray);  // its host gives it its source's
    case ChannelKind::Well: break;
    }
    return well_pen(channel_id).color();
}

namespace {

// Far longer than the usual spacing of the points (decimated or not), and at least a second:
// the spacing of a steady stream never reaches it, a pause or a lost link does.
double gap_threshold(const double* times, std::size_t n)
{
    if (n < 2) return std::numeric_limits<double>::infinity();
    return std::max(1.0, 8.0 * (times[n - 1] - times[0]) / static_cast<double>(n - 1));
}

bool has_gap(const double* times, std::size_t n)
{
    const double gap = gap_threshold(times, n);
    for (std::size_t i = 1; i < n; ++i)
        if (times[i] - times[i - 1] > gap) return true;
    return false;
}

// Averaging never reaches across a gap: each stretch of data is smoothed on its own.
std::vector<double> smooth_between_gaps(const double* times, const double* values, std::size_t n, double seconds)
{
    const double gap = gap_threshold(times, n);
    std::vector<double> out;
    out.reserve(n);
    std::size_t start = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && times[i] - times[i - 1] <= gap) continue;
        Series part{{times + start, times + i}, {values + start, values + i}};
        const Series smoothed = i - start >= 2 ? _apply_averaging(std::move(part), seconds) : std::move(part);
        out.insert(out.end(), smoothed.second.begin(), smoothed.second.end());
        start = i;
    }
    return out;
}

}  // namespace

QCPGraph* LivePlot::make_line(QCustomPlot* plot, QCPAxisRect* rect, const QPen& pen, const QString& name)
{
    QCPGraph* line = WideLineGraph::add(plot, rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    line->setPen(pen);
    line->setAdaptiveSampling(true);  // per-pixel min/max: spikes stay visible; only the visible range is drawn
    line->setAntialiased(false);
    if (!name.isEmpty()) {
        line->setName(name);
        if (plot->legend) line->addToLegend();
    }
    return line;
}

namespace {

constexpr std::size_t OLD_PART_BINS = (static_cast<std::size_t>(DISPLAY_POINT_BUDGET) - 256) / 2;

struct PreparedLine {
    Series* shown = nullptr;        // the channel's own buffer, reused from refresh to refresh
    std::optional<RowSpan> wanted;  // rows of the log to read for an exact drawing
    std::size_t earlier = 0;        // points at the front from a received overview (a late watcher)
};

void append(Series& out, const Series& part)
{
    out.first.insert(out.first.end(), part.first.begin(), part.first.end());
    out.second.insert(out.second.end(), part.second.begin(), part.second.end());
}

// What one channel's line shows of its display series, appended to `out`: averaged over
// `averaging_seconds` (0: none; the smoother keeps its work between refreshes), reduced to the
// display budget, within the held time range when there is one. Reads only its arguments, so
// the refresh can share channels between threads.
void prepare_display_part(Series& out, const ChannelController& channel, IncrementalSmoother* smoother, AlignedDecimator* decimator,
                          double averaging_seconds, std::optional<std::pair<double, double>> held)
{
    const std::size_t n = channel.temp_data().size();
    const double* times = channel.time_data().data();
    const double* values = channel.temp_data().data();
    std::vector<double> between_gaps;
    if (smoother && averaging_seconds > 0 && n >= 2) {
        if (has_gap(times, n)) {
            between_gaps = smooth_between_gaps(times, values, n, averaging_seconds);
            values = between_gaps.data();
        } else {
            values = smoother->smooth(times, values, n, channel.temp_data().first_index(), averaging_seconds).data();
        }
    }
    if (!held || n == 0) return append(out, _decimate_for_display(times, values, n));
    // A held (zoomed) view: the budget goes to the visible stretch and one point beyond each
    // side, so a zoom into seconds of a long run shows every sample. Times are nearly in order;
    // a few stepping back near the edges may fall outside.
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(times, times + n, held->first) - times);
    const std::size_t last = static_cast<std::size_t>(std::upper_bound(times + first, times + n, held->second) - times);
    const std::size_t from = first > 0 ? first - 1 : 0, to = std::min(n, last + 1);
    // Bins counted from the run's start: a followed view keeps its points as it moves on (and
    // the decimator its bins of raw values).
    const std::uint64_t first_index = channel.temp_data().first_index() + from;
    if (decimator && values == channel.temp_data().data())
        return decimator->decimate_into(out, times + from, values + from, to - from, first_index, OLD_PART_BINS,
                                        channel.temp_data().identity());
    append(out, decimate_aligned(times + from, values + from, to - from, first_index, OLD_PART_BINS));
}

// The run older than the display series (when the view reaches it) and then the display series,
// into `line.shown`.
void prepare_series(PreparedLine& line, const ChannelController& channel, IncrementalSmoother* smoother, AlignedDecimator* decimator,
                    double averaging_seconds, std::optional<std::pair<double, double>> held, const ExactStretch* exact,
                    const Series* earlier)
{
    Series& shown = *line.shown;
    shown.first.clear();
    shown.second.clear();
    line.earlier = 0;
    OldPart old = prepare_old_part(channel, exact, held, OLD_PART_BINS);
    line.wanted = old.wanted;
    if (earlier && !earlier->first.empty()) {
        // Only what comes before the channel's own first sample: its own rows say it better.
        const ChannelLog& log = channel.logged_data();
        const double own_start = log.empty() ? std::numeric_limits<double>::infinity() : log.time(0);
        for (std::size_t i = 0; i < earlier->first.size() && earlier->first[i] < own_start; ++i) {
            shown.first.push_back(earlier->first[i]);
            shown.second.push_back(earlier->second[i]);
        }
        line.earlier = shown.first.size();
    }
    append(shown, old.points);
    prepare_display_part(shown, channel, smoother, decimator, averaging_seconds, held);
}

void note_values_in(WideLineGraph& line, const Series& shown, const QCPRange& keys)
{
    double low = std::numeric_limits<double>::infinity(), high = -low;
    bool found = false;
    for (std::size_t i = 0; i < shown.first.size(); ++i) {
        const double t = shown.first[i], v = shown.second[i];
        if (!(t >= keys.lower && t <= keys.upper) || std::isnan(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
        found = true;
    }
    line.note_values_in(keys, found ? QCPRange(low, high) : QCPRange(), found);
}

}  // namespace

void LivePlot::set_line_data(QCPGraph* line, const Series& shown, std::size_t earlier)
{
    const std::vector<double>& t = shown.first;
    // The usual spacing is the channel's own: the overview's points in front are sparse by design.
    const double gap = gap_threshold(t.data() + earlier, t.size() - earlier);
    const auto fill = [&](QVector<QCPGraphData>& points) {
        points.reserve(static_cast<qsizetype>(t.size()) + 8);
        for (std::size_t i = 0; i < t.size(); ++i) {
            // A pause or a lost link is no data: the line breaks there instead of bridging it.
            if (i > 0 && i >= earlier && t[i] - t[i - 1] > gap)
                points.append({(t[i - 1] + t[i]) / 2, std::numeric_limits<double>::quiet_NaN()});
            points.append({t[i], shown.second[i]});
        }
    };
    if (auto* wide = dynamic_cast<WideLineGraph*>(line)) {
        wide->rewrite_points(fill);
        // The followed temperature range needs the values in the time window: noted while here.
        if (const auto window = prepared_keys()) note_values_in(*wide, shown, QCPRange(window->first, window->second));
        return;
    }
    QVector<QCPGraphData> points;
    fill(points);
    line->data()->set(points, true);
}

void LivePlot::set_line_data(QCPGraph* line, const ChannelController& channel, bool smooth)
{
    ChannelPieces* own = pieces(channel.channel_id());
    Series shown;
    PreparedLine prepared{own ? &own->shown : &shown, std::nullopt, 0};
    prepare_series(prepared, channel, smooth && own ? &own->smoother : nullptr, own ? &own->decimator : nullptr, averaging_seconds,
                   prepared_keys(), stretches_->stretch(channel.channel_id()), own ? &own->earlier : nullptr);
    set_line_data(line, *prepared.shown, prepared.earlier);
}

void LivePlot::_flush_dirty_channels()
{
    if (_dirty_channels.empty()) return;
    const std::set<int> dirty = std::move(_dirty_channels);
    _dirty_channels.clear();
    const bool block_flag = std::exchange(_dirty_block, false);
    // Smoothing and decimation are pure and per channel: the refresh's helper thread takes
    // every other channel (given as pointers, never the window), the plot hand-over stays here.
    struct Job {
        const ChannelController* channel;
        IncrementalSmoother* smoother;
        AlignedDecimator* decimator;
        const ExactStretch* exact;
        const Series* earlier;
    };
    std::vector<int> ids;
    std::vector<Job> jobs;
    std::vector<PreparedLine> prepared;
    std::size_t points = 0;
    for (int id : dirty) {
        const ChannelRecord* record = channels.find(id);
        ChannelPieces* own = pieces(id);
        if (!record || !own) continue;
        ids.push_back(id);
        jobs.push_back({record->controller.get(), &own->smoother, &own->decimator, stretches_->stretch(id), &own->earlier});
        prepared.push_back({&own->shown, std::nullopt, 0});
        points += record->controller->temp_data().size();
    }
    const auto held = prepared_keys();  // both views show the same time range
    const double seconds = averaging_seconds;
    const HelperThread::Body prepare = [&jobs, &prepared, held, seconds](std::size_t i) {
        prepare_series(prepared[i], *jobs[i].channel, jobs[i].smoother, jobs[i].decimator, seconds, held, jobs[i].exact, jobs[i].earlier);
    };
    if (points > 200000) {
        if (!refresh_helper_) refresh_helper_ = std::make_unique<HelperThread>();
        refresh_helper_->split(jobs.size(), prepare);
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i) prepare(i);
    }
    double newest_time = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        refresh_channel(ids[i], *prepared[i].shown, prepared[i].earlier, block_flag, newest_time);
        if (prepared[i].wanted) stretches_->request(*jobs[i].channel, *prepared[i].wanted, OLD_PART_BINS);
    }
    if (std::isfinite(newest_time)) emit this->newest_time(newest_time);
    if (std::isfinite(newest_time)) drawn_newest_time_ = std::max(drawn_newest_time_, newest_time);
    last_drawing_.restart();
    stretch_arrived_ = false;
    const bool rescale_array = plot_view_mode == PlotView::Array && single_view_auto_range_;  // a held view keeps its ranges
    if (rescale_array && array_uniform_scale) _apply_array_scaling();
    if (plot_view_mode == PlotView::Single) {
        rescale_single_view();
        global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    } else {
        if (rescale_array && !array_uniform_scale) _apply_array_scaling();
        rescale_array_time_axes();
        array_widget->replot(QCustomPlot::rpQueuedReplot);
    }
}

void LivePlot::on_refresh_timer()
{
    if (_dirty_channels.empty()) return;
    if (plot_would_change()) {
        _flush_dirty_channels();
        return;
    }
    // Lines stay as they are (and their channels dirty) until the change shows; the numbers
    // beside the plot follow every tick.
    double newest_time = -std::numeric_limits<double>::infinity();
    for (int id : _dirty_channels)
        if (channels.contains(id)) note_newest_values(id, _dirty_block, newest_time);
    if (std::isfinite(newest_time)) emit this->newest_time(newest_time);
}

// Whether the dirty channels' new samples would change what the plot shows: the live edge
// moved by a pixel or more, a value left the temperature range, a line is new, or a second has
// passed since the last drawing. A long run advances by a fraction of a pixel per tick, and
// redrawing 26 full lines for that would cost the bulk of a core for nothing visible.
bool LivePlot::plot_would_change() const
{
    if (stretch_arrived_) return true;
    if (!single_view_auto_range_) return held_view_would_change();
    if (!last_drawing_.isValid() || last_drawing_.elapsed() >= 1000) return true;
    const bool array = plot_view_mode == PlotView::Array;
    const QCPAxisRect* lowest_panel = array ? first_panel() : nullptr;
    if (array && !lowest_panel) return true;
    const QCPAxis* time = array ? lowest_panel->axis(QCPAxis::atBottom) : global_graph_widget->xAxis;
    const double span = time->range().size();
    const int pixels = time->axisRect()->width();
    if (!(span > 0) || pixels <= 0) return true;
    double newest = -std::numeric_limits<double>::infinity();
    for (int id : _dirty_channels) {
        const ChannelRecord* record = channels.find(id);
        const ChannelPieces* own = pieces(id);
        if (!record || !own || record->controller->temp_data().empty()) continue;
        const ChannelController& c = *record->controller;
        if (own->line && own->line->data()->isEmpty()) return true;
        // In the array view a channel without a panel of its own (a block reference) is drawn
        // over every panel; the first one stands for them.
        const QCPAxisRect* panel = !array ? nullptr : own->panel.rect ? own->panel.rect : lowest_panel;
        const QCPAxis* values = panel ? panel->axis(QCPAxis::atLeft) : global_graph_widget->yAxis;
        if (!locked_values_ && !values->range().contains(c.temp_data().back())) return true;
        newest = std::max(newest, c.time_data().back());
    }
    if (newest < drawn_newest_time_) return true;  // a cleared run started again
    return (newest - drawn_newest_time_) / span * pixels >= 1.0;
}

// A held view (zoomed or panned) was drawn when it was taken; new samples change it only where
// they fall inside it, a new line, or a run cleared and started again.
bool LivePlot::held_view_would_change() const
{
    if (!held_keys_ || !last_drawing_.isValid()) return true;
    for (int id : _dirty_channels) {
        const ChannelRecord* record = channels.find(id);
        const ChannelPieces* own = pieces(id);
        if (!record || !own || record->controller->temp_data().empty()) continue;
        if (own->line && own->line->data()->isEmpty()) return true;
        if (record->controller->time_data().back() < drawn_newest_time_) return true;
    }
    return drawn_newest_time_ <= held_keys_->second;
}

void LivePlot::redraw_soon()
{
    if (redraw_queued_) return;
    redraw_queued_ = true;
    // After the event that moved the view and before the plot's own queued replot, so the
    // final picture is the first one drawn.
    QTimer::singleShot(0, this, [this] {
        redraw_queued_ = false;
        _flush_dirty_channels();
    });
}

void LivePlot::refresh_channel(int id, const Series& shown, std::size_t earlier, bool block_flag, double& newest_time)
{
    const ChannelRecord& record = *channels.find(id);
    const ChannelPieces& own = pieces_.at(id);
    if (own.line) set_line_data(own.line, shown, earlier);
    if (own.panel.line) set_line_data(own.panel.line, shown, earlier);
    if (record.kind == ChannelKind::BlockReference && block_flag && !record.controller->temp_data().empty()) {
        for (auto& [well, other] : pieces_) {
            const auto overlay = other.panel.block_lines.find(id);
            if (overlay != other.panel.block_lines.end()) set_line_data(overlay->second, shown, earlier);
        }
    }
    note_newest_values(id, block_flag, newest_time);
}

// The newest values outside the plot (sidebar items, the reader map, activation) follow every
// refresh, drawn or not.
void LivePlot::note_newest_values(int id, bool block_flag, double& newest_time)
{
    const ChannelController& c = *channels.controller(id);
    emit values_refreshed(id, block_flag);
    if (!c.temp_data().empty()) newest_time = std::max(newest_time, c.time_data().back());
}

namespace {

// The temperature range that shows `values` with a margin: the range shown stays while the
// values keep at least half the usual margin inside it and it is not much wider than needed,
// so a noisy trace does not move the axis (and make the whole picture drawn again) at every
// refresh; a new range leaves a little more room than needed.
QCPRange steady_value_range(const QCPRange& values, const QCPRange& shown)
{
    const double pad = std::max(0.1, (values.upper - values.lower) * 0.05);
    const bool inside = shown.lower <= values.lower - pad / 2 && shown.upper >= values.upper + pad / 2;
    const bool snug = shown.size() <= (values.size() + 2 * pad) * 1.5;
    if (inside && snug) return shown;
    return QCPRange(values.lower - 1.5 * pad, values.upper + 1.5 * pad);
}

}  // namespace

// A followed time window ends on a whole pixel: from one refresh to the next the picture moves
// by whole pixels, so the plot moves its last picture and draws only the new columns. Logical
// pixels: at 2x the lines' columns and the axes keep to them, and only a move by whole ones
// keeps the picture.
QCPRange LivePlot::snapped_to_pixels(const QCPRange& window) const
{
    const double columns = global_graph_widget->axisRect()->width();
    const double span = window.size();
    if (!(columns >= 1) || !(span > 0)) return window;
    const double step = span / columns;
    const double upper = std::ceil(window.upper / step) * step;
    return std::isfinite(upper) ? QCPRange(upper - span, upper) : window;
}

void LivePlot::mark_all_dirty()
{
    for (int id : channels.ids()) _dirty_channels.insert(id);
    for (const auto& [id, record] : channels.derived()) _dirty_channels.insert(id);
}

void LivePlot::rescale_single_view()
{
    if (!single_view_auto_range_) return;
    // A time window shows the newest stretch, and the temperatures within it.
    const std::optional<std::pair<double, double>> window = prepared_keys();
    const std::optional<QCPRange> in_window = window ? std::optional<QCPRange>(QCPRange(window->first, window->second)) : std::nullopt;
    // Temperatures on the left axis; a derived trace of another unit (a rate) on the right.
    std::optional<QCPRange> keys, values, other_values;
    for (const auto& [id, own] : pieces_) {
        const QCPGraph* line = own.line;
        if (!line || !line->visible() || line->data()->isEmpty()) continue;
        bool ok = false;
        const QCPRange k = line->getKeyRange(ok);
        if (!ok) continue;
        const auto* wide = dynamic_cast<const WideLineGraph*>(line);
        const QCPRange v = !in_window ? line->getValueRange(ok)
                           : wide     ? wide->values_in(*in_window, ok)
                                      : line->getValueRange(ok, QCP::sdBoth, *in_window);
        if (!ok) continue;
        keys = keys ? QCPRange(std::min(keys->lower, k.lower), std::max(keys->upper, k.upper)) : k;
        std::optional<QCPRange>& range = line->valueAxis() == global_graph_widget->yAxis2 ? other_values : values;
        range = range ? QCPRange(std::min(range->lower, v.lower), std::max(range->upper, v.upper)) : v;
    }
    if (in_window) keys = *in_window;
    if (in_window && !held_keys_) keys = snapped_to_pixels(*keys);
    if (!keys) return;
    global_graph_widget->xAxis->setRange(keys->lower, std::max(keys->upper, keys->lower + 1.0));
    if (locked_values_) {
        global_graph_widget->yAxis->setRange(locked_values_->first, locked_values_->second);
    } else if (values) {
        global_graph_widget->yAxis->setRange(steady_value_range(*values, global_graph_widget->yAxis->range()));
    }
    QCPAxis* right = global_graph_widget->yAxis2;
    if (right->visible() != other_values.has_value()) right->setVisible(other_values.has_value());
    if (other_values) right->setRange(steady_value_range(*other_values, right->range()));
}

}  // namespace vorin
