// Navigation: the rolling time window while following, the locked temperature range, the
// clock-time axis, and the legend as a control of which wells are drawn.
#include <algorithm>
#include <cmath>

#include <QActionGroup>
#include <QMenu>
#include <qcustomplot.h>

#include "app/live_plot.h"
#include "plotting/clock_ticker.h"
#include "plotting/plot_readout.h"
#include "plotting/tick_labels.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"
#include "widgets/prompter.h"

namespace vorin {
namespace {

// Thirty days in seconds. set_time_window() cuts longer requests to this, and the prompt offers
// the same limit in minutes, 43200.
constexpr double LONGEST_WINDOW = 30.0 * 86400.0;

// "10 min", "1 h", "90 s": a window's length as its menu and the live label write it.
QString window_text(double seconds)
{
    // A larger unit is used only when it divides the length exactly: 7200 gives "2 h", 5400 is no
    // whole number of hours and gives "90 min", and 90 gives "90 s".
    if (seconds >= 3600 && std::fmod(seconds, 3600) == 0) return QString::number(seconds / 3600) + QStringLiteral(" h");
    if (seconds >= 60 && std::fmod(seconds, 60) == 0) return QString::number(seconds / 60) + QStringLiteral(" min");
    return QString::number(seconds, 'g', 4) + QStringLiteral(" s");
}

// A QActionGroup is exclusive by default, so ticking one choice clears the others in the group.
// The tick is set before the caller connects, and callers listen to triggered, which setChecked()
// does not emit.
QAction* add_choice(QMenu* menu, QActionGroup* group, const QString& text, bool checked)
{
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    group->addAction(action);
    return action;
}

}  // namespace

QString LivePlot::window_label() const
{
    return time_window_seconds_ > 0 ? QStringLiteral(" · last ") + window_text(time_window_seconds_) : QString();
}

void LivePlot::add_navigation_entries(QMenu* menu)
{
    menu->addSeparator();
    QMenu* window = menu->addMenu(QStringLiteral("Time Window"));
    auto* windows = new QActionGroup(window);
    bool preset = false;
    for (const auto& [text, seconds] : {std::pair{QStringLiteral("All"), 0.0}, std::pair{QStringLiteral("Last 1 min"), 60.0},
                                        std::pair{QStringLiteral("Last 10 min"), 600.0}, std::pair{QStringLiteral("Last 1 h"), 3600.0}}) {
        // Exact comparison of doubles works here because set_time_window() stores these lengths
        // unchanged; 0 stands for the whole run.
        const bool chosen = time_window_seconds_ == seconds;
        preset = preset || chosen;
        // The length is copied into the lambda, since the list that `seconds` refers to is gone by
        // the time the entry is chosen.
        connect(add_choice(window, windows, text, chosen), &QAction::triggered, this, [this, s = seconds] { set_time_window(s); });
    }
    // A length that matches no preset is shown on this entry, which is then the ticked one: 5400 s
    // reads "Last 90 min…".
    const QString other =
        preset ? QStringLiteral("Other…") : QStringLiteral("Last ") + window_text(time_window_seconds_) + QStringLiteral("…");
    connect(add_choice(window, windows, other, !preset), &QAction::triggered, this, &LivePlot::choose_time_window);
    QAction* lock = menu->addAction(QStringLiteral("Lock Temperature Range"));
    lock->setCheckable(true);
    lock->setChecked(temperature_locked());
    // Connected after the initial tick is set, because toggled also fires on changes made by code.
    connect(lock, &QAction::toggled, this, &LivePlot::set_temperature_locked);
    QMenu* axis = menu->addMenu(QStringLiteral("Time Axis"));
    auto* axes = new QActionGroup(axis);
    connect(add_choice(axis, axes, QStringLiteral("Seconds"), time_axis_mode_ == TimeAxis::Seconds), &QAction::triggered, this,
            [this] { set_time_axis(TimeAxis::Seconds); });
    connect(add_choice(axis, axes, QStringLiteral("Clock Time"), time_axis_mode_ == TimeAxis::Clock), &QAction::triggered, this,
            [this] { set_time_axis(TimeAxis::Clock); });
    menu->addAction(QStringLiteral("Show All Wells"), this, &LivePlot::show_all_wells);
}

void LivePlot::set_time_window(double seconds)
{
    // NaN, infinity, zero and negative lengths all become 0, which means no window: the whole run
    // is shown.
    const double chosen = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, LONGEST_WINDOW) : 0.0;
    if (chosen == time_window_seconds_) return;
    time_window_seconds_ = chosen;
    // A held (zoomed or panned) view keeps its range; the new length is stored and counts once the
    // view follows again.
    if (single_view_auto_range_) {
        follow_live();
        _flush_dirty_channels();  // the lines for the new window, at once
    }
    show_collection_state();
    emit navigation_changed();
}

void LivePlot::choose_time_window()
{
    // The prompt works in minutes while the field holds seconds: a 5400 s window is offered as 90,
    // and no window as 10.
    const double now_minutes = time_window_seconds_ > 0 ? time_window_seconds_ / 60.0 : 10.0;
    prompter_->number(this, QStringLiteral("Time Window"), QStringLiteral("Show the last (minutes):"), now_minutes, 0.1,
                      LONGEST_WINDOW / 60.0, 1, [this](std::optional<double> minutes) {
                          // An empty answer leaves the window as it was.
                          if (minutes) set_time_window(*minutes * 60.0);
                      });
}

// Only the last sample of each channel is looked at, so a channel whose last time is not finite is
// passed over. Empty when no channel has a usable time.
std::optional<double> LivePlot::newest_sample_time() const
{
    std::optional<double> newest;
    for (const auto& [id, record] : channels) {
        const auto& times = record.controller->time_data();
        if (!times.empty() && std::isfinite(times.back())) newest = std::max(newest.value_or(times.back()), times.back());
    }
    return newest;
}

// The time range that lines are prepared for. Held keys win; otherwise a followed window ends at
// the newest sample, so 600 s with the newest at 4000 gives 3400 to 4000. Empty means no limit: no
// window is set, or there is no sample to end it at.
std::optional<std::pair<double, double>> LivePlot::prepared_keys() const
{
    if (held_keys_ || !single_view_auto_range_ || time_window_seconds_ <= 0) return held_keys_;
    const std::optional<double> newest = newest_sample_time();
    if (!newest) return std::nullopt;
    return std::make_pair(*newest - time_window_seconds_, *newest);
}

void LivePlot::set_temperature_locked(bool locked)
{
    if (locked == temperature_locked()) return;
    // Unlocking refits a followed view at once; a held view keeps the range it shows.
    if (!locked) {
        locked_values_.reset();
        if (single_view_auto_range_) follow_live();
        return;
    }
    const QCPAxisRect* panel = first_panel();
    // The first panel stands for the whole array; without panels the single view's axis supplies
    // the range.
    const QCPRange shown = plot_view_mode == PlotView::Array && panel ? panel->axis(QCPAxis::atLeft)->range()
                                                                      : global_graph_widget->yAxis->range();
    locked_values_ = std::make_pair(shown.lower, shown.upper);
    // The single view is not touched here: rescale_single_view() puts the locked values on its
    // axis while it follows.
    _apply_array_scaling();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

// After Ctrl+wheel on a locked view: the range the wheel left is the new locked one, for
// every panel alike.
void LivePlot::take_locked_range_from(QCPAxisRect* rect)
{
    if (!locked_values_ || !rect) return;
    const QCPRange range = rect->axis(QCPAxis::atLeft)->range();
    locked_values_ = std::make_pair(range.lower, range.upper);
    if (plot_view_mode == PlotView::Array) {
        _apply_array_scaling();
        array_widget->replot(QCustomPlot::rpQueuedReplot);
    }
}

void LivePlot::set_run_start_source(std::function<QDateTime()> source) { run_start_ = std::move(source); }

void LivePlot::apply_time_axis(QCPAxis* axis)
{
    // The start is asked for at each call instead of being copied, so a source set later still
    // takes effect. Without a source the ticker gets an invalid QDateTime.
    if (time_axis_mode_ == TimeAxis::Clock) use_clock_time(axis, [this] { return run_start_ ? run_start_() : QDateTime(); });
    else
        use_even_decimals(axis);
}

void LivePlot::set_time_axis(TimeAxis axis)
{
    if (axis == time_axis_mode_) return;
    // Must be stored before the axes are set up, because apply_time_axis() and time_text() read
    // the mode from this field.
    time_axis_mode_ = axis;
    const bool clock = axis == TimeAxis::Clock;
    apply_time_axis(global_graph_widget->xAxis);
    global_graph_widget->xAxis->setLabel(clock ? QStringLiteral("Time of day") : QStringLiteral("Time (s)"));
    for (int id : panel_ids()) {
        apply_time_axis(panel(id)->axis(QCPAxis::atBottom));
        panel(id)->axis(QCPAxis::atBottom)->setLabel(clock ? QString() : QStringLiteral("s"));
    }
    for (PlotReadout* readout : {single_readout_, array_readout_})
        if (readout) readout->set_time_text([this](double seconds) { return time_text(seconds); });
    fit_array_labels();
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    array_widget->replot(QCustomPlot::rpQueuedReplot);
    emit navigation_changed();
}

QString LivePlot::time_text(double seconds) const
{
    const QDateTime start = run_start_ ? run_start_() : QDateTime();
    // Clock mode also falls back to plain seconds while the run's start is unknown.
    if (time_axis_mode_ != TimeAxis::Clock || !start.isValid()) return PlotReadout::seconds_text(seconds);
    // The newest sample decides about the date, not the moment asked for, so early and late
    // moments are written alike. With no samples the moment itself decides.
    const bool with_date = ClockTimeTicker::crosses_midnight(start, newest_sample_time().value_or(seconds));
    return ClockTimeTicker::clock_text(start, seconds, with_date, true);
}

// Matched by the identity of the single view's line, not by name, so equal names cannot be
// confused. Empty for legend items that are not plottables and for lines no channel owns.
std::optional<int> LivePlot::channel_of_legend_item(QCPAbstractLegendItem* item) const
{
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
    if (!entry) return std::nullopt;
    for (const auto& [id, own] : pieces_)
        if (own.line && own.line == entry->plottable()) return id;
    return std::nullopt;
}

// Asked of the channels, so the legend, the sidebar's disc and both views always agree.
void LivePlot::legend_entry_clicked(int channel_id, bool only_this)
{
    if (!only_this) {
        channels.set_visible(channel_id, !channels.visible(channel_id));  // a hidden well's faded entry brings it back
        return;
    }
    // Only wells are switched; block references, board temperatures and derived traces keep their
    // visibility.
    for (int id : channels.ids_of(ChannelKind::Well)) channels.set_visible(id, id == channel_id);
}

void LivePlot::show_all_wells()
{
    for (int id : channels.ids_of(ChannelKind::Well)) channels.set_visible(id, true);
}

// Read from the legend itself, in its order, so it reports what is really listed there; items that
// are not plottables are skipped.
QStringList LivePlot::legend_names() const
{
    QStringList names;
    const QCPLegend* legend = global_graph_widget->legend;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(legend->item(i))) names << entry->plottable()->name();
    return names;
}

}  // namespace vorin
