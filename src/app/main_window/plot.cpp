// Batched plot refresh, the array view, averaging, visibility and the legend.
#include <algorithm>
#include <limits>

#include <QPushButton>
#include <qcustomplot.h>

#include "app/channel_table.h"
#include "app/main_window.h"
#include "common/helper_thread.h"
#include "plotting/display_processing.h"
#include "plotting/plot_readout.h"
#include "plotting/tick_labels.h"
#include "plotting/wide_line_graph.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"
#include "analysis/energy_analysis_window.h"

namespace vorin {
namespace {

QPen block_pen(int channel_id)
{
    QPen pen(QColor(QString::fromLatin1(BLOCK_REF_COLORS[static_cast<std::size_t>((channel_id - BLOCK_REF_CHANNEL_BASE) % 5)].data())), 2);
    pen.setStyle(Qt::DashLine);
    return pen;
}

constexpr const char* FULL_TITLE = "vorin_full_title";

// How many labels of `size` px fit along `length` px with room between them (0: not even two).
int labels_that_fit(int length, int size)
{
    const int fit = length / std::max(1, size);
    return fit >= 2 ? fit : 0;
}

QString panel_title(const ChannelController& c)
{
    return c.channel_name && !c.channel_name->isEmpty() ? *c.channel_name : QStringLiteral("Ch %1").arg(c.channel_id);
}

}  // namespace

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


QCPGraph* MainWindow::_make_lod_line(QCustomPlot* plot, QCPAxisRect* rect, const QPen& pen, const QString& name)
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

// What one channel's line shows: its series averaged over `averaging_seconds` (0: none; the
// smoother keeps its work between refreshes), reduced to the display budget, within the held
// time range when there is one. Reads only its arguments, so the refresh can share channels
// between threads.
Series prepare_series(const ChannelController& channel, IncrementalSmoother* smoother, double averaging_seconds,
                      std::optional<std::pair<double, double>> held = std::nullopt)
{
    const std::size_t n = channel.temp_data.size();
    const double* times = channel.time_data.data();
    const double* values = channel.temp_data.data();
    std::vector<double> between_gaps;
    if (smoother && averaging_seconds > 0 && n >= 2) {
        if (has_gap(times, n)) {
            between_gaps = smooth_between_gaps(times, values, n, averaging_seconds);
            values = between_gaps.data();
        } else {
            values = smoother->smooth(times, values, n, channel.temp_data.first_index(), averaging_seconds).data();
        }
    }
    if (!held || n == 0) return _decimate_for_display(times, values, n);
    // A held (zoomed) view: the budget goes to the visible stretch and one point beyond each
    // side, so a zoom into seconds of a long run shows every sample. Times are nearly in order;
    // a few stepping back near the edges may fall outside.
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(times, times + n, held->first) - times);
    const std::size_t last = static_cast<std::size_t>(std::upper_bound(times + first, times + n, held->second) - times);
    const std::size_t from = first > 0 ? first - 1 : 0, to = std::min(n, last + 1);
    return _decimate_for_display(times + from, values + from, to - from);
}

}  // namespace

void MainWindow::set_line_data(QCPGraph* line, const Series& shown)
{
    const std::vector<double>& t = shown.first;
    const double gap = gap_threshold(t.data(), t.size());
    QVector<QCPGraphData> points;
    points.reserve(static_cast<qsizetype>(t.size()) + 8);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A pause or a lost link is no data: the line breaks there instead of bridging it.
        if (i > 0 && t[i] - t[i - 1] > gap) points.append({(t[i - 1] + t[i]) / 2, std::numeric_limits<double>::quiet_NaN()});
        points.append({t[i], shown.second[i]});
    }
    line->data()->set(points, true);
}

void MainWindow::set_line_data(QCPGraph* line, const ChannelController& channel, bool smooth)
{
    ChannelRecord* record = channels_->find(channel.channel_id);
    set_line_data(line, prepare_series(channel, smooth && record ? &record->smoother : nullptr, averaging_seconds));
}

void MainWindow::_flush_dirty_channels()
{
    if (_dirty_channels.empty()) return;
    const std::set<int> dirty = std::move(_dirty_channels);
    _dirty_channels.clear();
    const bool block_flag = std::exchange(_dirty_block, false);
    // Smoothing and decimation are pure and per channel: the refresh's helper thread takes
    // every other channel (given as pointers, never the window), the plot hand-over stays here.
    std::vector<int> ids;
    std::vector<std::pair<const ChannelController*, IncrementalSmoother*>> jobs;
    std::size_t points = 0;
    for (int id : dirty) {
        ChannelRecord* record = channels_->find(id);
        if (!record) continue;
        ids.push_back(id);
        jobs.emplace_back(record->controller.get(), &record->smoother);
        points += record->controller->temp_data.size();
    }
    std::vector<Series> shown(ids.size());
    const auto held = held_keys_;  // both views hold the same time range
    const double seconds = averaging_seconds;
    const HelperThread::Body prepare = [&jobs, &shown, held, seconds](std::size_t i) {
        shown[i] = prepare_series(*jobs[i].first, jobs[i].second, seconds, held);
    };
    if (points > 200000) {
        if (!refresh_helper_) refresh_helper_ = std::make_unique<HelperThread>();
        refresh_helper_->split(jobs.size(), prepare);
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i) prepare(i);
    }
    double newest_time = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ids.size(); ++i) refresh_channel(ids[i], shown[i], block_flag, newest_time);
    if (std::isfinite(newest_time) && analysis_window) analysis_window->set_max_time(newest_time);
    if (std::isfinite(newest_time)) drawn_newest_time_ = std::max(drawn_newest_time_, newest_time);
    last_drawing_.restart();
    const bool rescale_array = plot_view_mode == PlotView::Array && single_view_auto_range;  // a held view keeps its ranges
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

void MainWindow::_on_refresh_timer()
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
        if (channels_->contains(id)) show_newest_values(id, _dirty_block, newest_time);
    if (std::isfinite(newest_time) && analysis_window) analysis_window->set_max_time(newest_time);
}

// Whether the dirty channels' new samples would change what the plot shows: the live edge
// moved by a pixel or more, a value left the temperature range, a line is new, or a second has
// passed since the last drawing. A long run advances by a fraction of a pixel per tick, and
// redrawing 26 full lines for that would cost the bulk of a core for nothing visible.
bool MainWindow::plot_would_change() const
{
    if (!single_view_auto_range || !last_drawing_.isValid() || last_drawing_.elapsed() >= 1000) return true;
    const bool array = plot_view_mode == PlotView::Array;
    const std::vector<int> panels = channels_->panel_ids();
    if (array && panels.empty()) return true;
    const QCPAxisRect* first_panel = array ? array_panel(panels.front()) : nullptr;
    const QCPAxis* time = array ? first_panel->axis(QCPAxis::atBottom) : global_graph_widget->xAxis;
    const double span = time->range().size();
    const int pixels = time->axisRect()->width();
    if (!(span > 0) || pixels <= 0) return true;
    double newest = -std::numeric_limits<double>::infinity();
    for (int id : _dirty_channels) {
        const ChannelRecord* record = channels_->find(id);
        if (!record || record->controller->temp_data.empty()) continue;
        const ChannelController& c = *record->controller;
        if (record->line && record->line->data()->isEmpty()) return true;
        // In the array view a channel without a panel of its own (a block reference) is drawn
        // over every panel; the first one stands for them.
        const QCPAxisRect* panel = !array ? nullptr : record->panel.rect ? record->panel.rect : first_panel;
        const QCPAxis* values = panel ? panel->axis(QCPAxis::atLeft) : global_graph_widget->yAxis;
        if (!values->range().contains(c.temp_data.back())) return true;
        newest = std::max(newest, c.time_data.back());
    }
    if (newest < drawn_newest_time_) return true;  // a cleared run started again
    return (newest - drawn_newest_time_) / span * pixels >= 1.0;
}

void MainWindow::refresh_channel(int id, const Series& shown, bool block_flag, double& newest_time)
{
    const ChannelRecord& record = *channels_->find(id);
    if (record.line) set_line_data(record.line, shown);
    if (record.panel.line) set_line_data(record.panel.line, shown);
    if (record.kind == ChannelKind::BlockReference && block_flag && !record.controller->temp_data.empty()) {
        for (auto& [well, other] : *channels_) {
            const auto overlay = other.panel.block_lines.find(id);
            if (overlay != other.panel.block_lines.end()) set_line_data(overlay->second, shown);
        }
    }
    show_newest_values(id, block_flag, newest_time);
}

// The newest values outside the plot: sidebar items, the reader map, activation.
void MainWindow::show_newest_values(int id, bool block_flag, double& newest_time)
{
    const ChannelRecord& record = *channels_->find(id);
    const ChannelController& c = *record.controller;
    const bool has_data = !c.temp_data.empty();
    if (record.kind == ChannelKind::BoardTemperature) {
        if (record.item && has_data) record.item->update_display(QStringLiteral("IR_BDTMP"), std::nullopt, c.temp_data.back());
    } else if (record.kind == ChannelKind::BlockReference) {
        // The reader map shows the first block reference.
        if (block_flag && has_data && channels_->ids_of(ChannelKind::BlockReference).front() == id)
            reader_map->set_block_temperature(c.temp_data.back());
    } else {
        if (has_data) reader_map->update_temperature(id, c.temp_data.back());
        _check_channel_activation(id);
    }
    if (has_data) newest_time = std::max(newest_time, c.time_data.back());
}

void MainWindow::rescale_single_view()
{
    if (!single_view_auto_range) return;
    bool found = false;
    QCPRange keys, values;
    for (auto& [id, record] : *channels_) {
        const QCPGraph* line = record.line;
        if (!line || !line->visible() || line->data()->isEmpty()) continue;
        bool ok = false;
        const QCPRange k = line->getKeyRange(ok);
        if (!ok) continue;
        const QCPRange v = line->getValueRange(ok);
        if (!ok) continue;
        keys = found ? QCPRange(std::min(keys.lower, k.lower), std::max(keys.upper, k.upper)) : k;
        values = found ? QCPRange(std::min(values.lower, v.lower), std::max(values.upper, v.upper)) : v;
        found = true;
    }
    if (!found) return;
    const double pad = std::max(0.1, (values.upper - values.lower) * 0.05);
    global_graph_widget->xAxis->setRange(keys.lower, std::max(keys.upper, keys.lower + 1.0));
    global_graph_widget->yAxis->setRange(values.lower - pad, values.upper + pad);
}

void MainWindow::_switch_plot_view(PlotView mode)
{
    single_view_btn->setChecked(mode == PlotView::Single);
    array_view_btn->setChecked(mode == PlotView::Array);
    if (mode == plot_view_mode) return;
    plot_view_mode = mode;
    if (mode == PlotView::Single) {
        global_graph_widget->setVisible(true);
        array_widget->setVisible(false);
        array_scale_btn->setVisible(false);
        if (!single_view_auto_range && held_keys_) global_graph_widget->xAxis->setRange(held_keys_->first, held_keys_->second);
        _rebuild_legend();
        for (int id : channels_->ids_of(ChannelKind::BlockReference)) _dirty_channels.insert(id);
        _dirty_block = true;
        global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    } else {
        global_graph_widget->setVisible(false);
        array_widget->setVisible(true);
        array_scale_btn->setVisible(true);
        _build_array_view();
    }
    place_follow_controls();
}

void MainWindow::_build_array_view()
{
    if (array_readout) array_readout->forget_items();  // its items live on the panels going away
    array_widget->clearGraphs();
    array_widget->plotLayout()->clear();
    channels_->forget_panels();
    const int count = _get_channel_count();
    const int columns = _get_grid_config().first;
    const std::vector<int> overlays = channels_->ids_of(ChannelKind::BlockReference);
    // Panels share their side margins, so plot areas line up whatever their labels' widths.
    auto* margins = new QCPMarginGroup(array_widget);
    for (int id = 0; id < count; ++id) {
        ChannelRecord* record = channels_->find(id);
        if (!record) continue;
        auto* panel = new QCPLayoutGrid();
        array_widget->plotLayout()->addElement(id / columns, id % columns, panel);
        auto* title = new QCPTextElement(array_widget, panel_title(*record->controller));
        title->setProperty(FULL_TITLE, title->text());
        auto* rect = new QCPAxisRect(array_widget);
        panel->addElement(0, 0, title);
        panel->addElement(1, 0, rect);
        panel->setRowStretchFactor(0, 0.01);
        rect->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("°C"));
        rect->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("s"));
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        connect_panel_time_axis(rect);
        rect->axis(QCPAxis::atLeft)->ticker()->setTickCount(4);
        for (QCPAxis* axis : rect->axes()) {
            axis->grid()->setPen(QPen(QColor(0, 0, 0, 77), 0, Qt::DotLine));
            use_even_decimals(axis);
        }
        QCPGraph* own = _make_lod_line(array_widget, rect, plot_pens[static_cast<std::size_t>(id % 24)]);
        set_line_data(own, *record->controller, true);
        record->panel.rect = rect;
        record->panel.line = own;
        for (int overlay : overlays) {
            const ChannelController& reference = *channels_->controller(overlay);
            QCPGraph* line = _make_lod_line(array_widget, rect, block_pen(overlay));
            line->setName(reference.channel_name.value_or(QString()));
            if (!reference.temp_data.empty()) set_line_data(line, reference, false);
            record->panel.block_lines[overlay] = line;
        }
    }
    // A well the user hid stays hidden in a rebuilt grid.
    for (const auto& [id, record] : *channels_)
        if (record.panel.rect && record.item && !record.item->shown()) toggle_channel_visibility(id, false);
    _apply_array_scaling();
    rescale_array_time_axes();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

void MainWindow::_apply_array_scaling()
{
    const std::vector<int> panels = channels_->panel_ids();
    if (panels.empty()) return;
    if (!array_uniform_scale) {
        for (int id : panels) array_panel(id)->axis(QCPAxis::atLeft)->rescale(true);
        return;
    }
    double low = std::numeric_limits<double>::infinity(), high = -low;
    auto take = [&](const ChannelController& c) {
        for (std::size_t i = 0; i < c.temp_data.size(); ++i) {
            low = std::min(low, c.temp_data[i]);
            high = std::max(high, c.temp_data[i]);
        }
    };
    for (const auto& [id, record] : *channels_)
        if (record.panel.rect || record.kind == ChannelKind::BlockReference) take(*record.controller);
    if (!(low <= high)) return;
    const double padding = std::max(0.5, (high - low) * 0.05);
    for (int id : panels) array_panel(id)->axis(QCPAxis::atLeft)->setRange(low - padding, high + padding);
}

void MainWindow::rescale_array_time_axes()
{
    for (int id : channels_->panel_ids()) {
        QCPAxis* time = array_panel(id)->axis(QCPAxis::atBottom);
        if (!single_view_auto_range && held_keys_)
            time->setRange(held_keys_->first, held_keys_->second);
        else
            time->rescale(true);
    }
    fit_array_labels();
}

void MainWindow::fit_array_labels()
{
    // Small panels (the smallest window, a high-density screen) keep only the labels that fit:
    // fewer ticks, none rather than labels printed over each other, titles elided to the panel.
    // Measured on the whole panel, which labels do not change, so the choice is stable.
    // Each panel's share of the plot, from the grid alone: what is drawn inside never changes it.
    constexpr int LEFT_AND_RIGHT = 64, TITLE_AND_BOTTOM = 64;  // margins, axis labels and title
    const auto [columns, rows] = _get_grid_config();
    if (columns <= 0 || rows <= 0) return;
    const QSize share(array_widget->viewport().width() / columns, array_widget->viewport().height() / rows);
    for (int id : channels_->panel_ids()) {
        QCPAxisRect* rect = array_panel(id);
        auto* panel = qobject_cast<QCPLayoutGrid*>(rect->layout());
        if (!panel || share.width() <= 0) continue;
        QCPAxis* time = rect->axis(QCPAxis::atBottom);
        QCPAxis* temperature = rect->axis(QCPAxis::atLeft);
        const QFontMetrics tick_font(time->tickLabelFont());
        const double end = std::max(std::abs(time->range().lower), std::abs(time->range().upper));
        const QString widest = QString::number(end, 'f', time->range().size() > 10 ? 0 : 1);
        const int across = labels_that_fit(share.width() - LEFT_AND_RIGHT, tick_font.horizontalAdvance(widest) + 10);
        time->setTickLabels(across > 0);
        time->ticker()->setTickCount(std::clamp(across, 2, 6));
        const int down = labels_that_fit(share.height() - TITLE_AND_BOTTOM, tick_font.height() + 6);
        temperature->setTickLabels(down > 0);
        temperature->ticker()->setTickCount(std::clamp(down, 2, 4));
        auto* title = qobject_cast<QCPTextElement*>(panel->element(0, 0));
        if (!title) continue;
        const QString full = title->property(FULL_TITLE).toString();
        const QString shown = QFontMetrics(title->font()).elidedText(full, Qt::ElideRight, std::max(0, share.width() - 12));
        if (title->text() != shown) title->setText(shown);
    }
}

void MainWindow::_toggle_array_scale()
{
    array_uniform_scale = array_scale_btn->isChecked();
    array_scale_btn->setText(array_uniform_scale ? QStringLiteral("Uniform Scale") : QStringLiteral("Individual Scale"));
    _apply_array_scaling();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

void MainWindow::_on_avg_seconds_changed(double seconds)
{
    averaging_seconds = seconds;
    if (seconds <= 0) channels_->reset_smoothers();  // their buffers hold three copies of every series
    for (int id = 0; id < _get_channel_count(); ++id) _dirty_channels.insert(id);
    for (int id : channels_->ids_of(ChannelKind::BlockReference)) _dirty_channels.insert(id);
}

void MainWindow::toggle_channel_visibility(int channel_id, bool visible)
{
    ChannelRecord* record = channels_->find(channel_id);
    if (!record) return;
    if (record->line) {
        record->line->setVisible(visible);
        for (QCPAbstractItem* mark : record->annotations) mark->setVisible(visible);
        global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    }
    if (QCPAxisRect* panel = record->panel.rect) {
        // The whole panel: its title above the plot area too.
        if (auto* grid = qobject_cast<QCPLayoutGrid*>(panel->layout())) {
            for (int i = 0; i < grid->elementCount(); ++i)
                if (QCPLayoutElement* element = grid->elementAt(i)) element->setVisible(visible);
        }
        panel->setVisible(visible);
        array_widget->replot(QCustomPlot::rpQueuedReplot);
    }
    _rebuild_legend();  // the legend lists what is drawn, at once
}

void MainWindow::keep_annotations_inside()
{
    // The note's corner stays at its point; its box opens to whichever side keeps it inside the
    // plot area (at the live edge, to the left; near the top, downwards).
    const QRect area = global_graph_widget->axisRect()->rect();
    for (const auto& [id, record] : *channels_)
        for (QCPAbstractItem* item : record.annotations) {
            auto* text = qobject_cast<QCPItemText*>(item);
            if (!text) continue;
            const QPointF at = text->position->pixelPosition();
            const QMargins pad = text->padding();
            const QSize size = QFontMetrics(text->font()).size(0, text->text()) + QSize(pad.left() + pad.right(), pad.top() + pad.bottom());
            const Qt::Alignment horizontal = at.x() + size.width() > area.right() ? Qt::AlignRight : Qt::AlignLeft;
            const Qt::Alignment vertical = at.y() - size.height() < area.top() ? Qt::AlignTop : Qt::AlignBottom;
            text->setPositionAlignment(horizontal | vertical);
        }
}

void MainWindow::_rebuild_legend()
{
    QCPLegend* legend = global_graph_widget->legend;
    legend->clearItems();
    const int count = _get_channel_count();
    for (const auto& [id, record] : *channels_) {
        QCPGraph* line = record.line;
        const bool well = id < count;
        const bool reference = record.kind != ChannelKind::Well;
        if (!line || !(well || reference) || !line->visible()) continue;
        line->setName(record.controller->channel_name.value_or(QString()));
        line->addToLegend(legend);
    }
    legend->setVisible(legend->itemCount() > 0);  // no empty box before the first channel
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace vorin
