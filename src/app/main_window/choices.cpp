// The user's choices that may outlive the run: well colours, the folders of file dialogs, the
// time window and time axis, the window's geometry and splitter (see Preferences).
#include <QAction>
#include <QSplitter>

#include "app/channel_sidebar.h"
#include "app/event_log.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "plotting/readable_colour.h"
#include "run/channel_table.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

using namespace preference_keys;

}  // namespace

QColor MainWindow::well_colour(int channel_id) const
{
    return preferences_->colour(run_->grid_name(channel_id)).value_or(well_pen(channel_id).color());
}

void MainWindow::apply_well_colour(int channel_id, const QColor& colour)
{
    if (!run_->channels().contains(channel_id)) return;
    run_->channels().set_colour(channel_id, colour);  // the plot and the sidebar follow
    sidebar_->reader_map().set_channel_color(channel_id, colour);
}

void MainWindow::choose_well_colour(int channel_id)
{
    const QString label = run_->grid_name(channel_id);
    services_.prompter->colour(this, QStringLiteral("Colour of ") + label, well_colour(channel_id),
                               [this, channel_id, label](std::optional<QColor> chosen) {
                                   if (!chosen) return;
                                   preferences_->set_colour(label, *chosen);
                                   apply_well_colour(channel_id, *chosen);
                                   report(EventKind::User, QStringLiteral("Colour of ") + label + QStringLiteral(" set to ") + chosen->name(), Reach::Log);
                               });
}

void MainWindow::reset_colours()
{
    preferences_->reset_colours();
    for (const auto& [id, record] : run_->channels())
        if (record.kind == ChannelKind::Well) apply_well_colour(id, well_pen(id).color());
    report(EventKind::User, QStringLiteral("Well colours reset"), Reach::Log);
}

void MainWindow::use_distinct_colours()
{
    // Kept like colours the user chose, one per well label, so every view and later runs agree.
    for (const auto& [id, record] : run_->channels()) {
        if (record.kind != ChannelKind::Well) continue;
        const QColor colour = distinct_well_colour(id);
        preferences_->set_colour(run_->grid_name(id), colour);
        apply_well_colour(id, colour);
    }
    report(EventKind::User, QStringLiteral("Well colours set to distinct colours"), Reach::Log);
}

void MainWindow::set_remembering(bool on)
{
    preferences_->set_remembering(on);
    if (on) remember_layout();
    report(EventKind::User, on ? QStringLiteral("Layout and choices are remembered") : QStringLiteral("Layout and choices forgotten"), Reach::Log);
}

void MainWindow::remember_layout()
{
    preferences_->set_value(GEOMETRY, saveGeometry());
    preferences_->set_value(SPLITTER, main_splitter_->saveState());
    remember_plot_choices();
}

void MainWindow::remember_plot_choices()
{
    preferences_->set_value(TIME_WINDOW, live_plot_->time_window());
    preferences_->set_value(TIME_AXIS, live_plot_->time_axis() == TimeAxis::Clock);
}

// Only what was stored: a start without remembered choices looks as it always does.
void MainWindow::restore_remembered_layout()
{
    remember_action_->setChecked(preferences_->remembering());
    if (!preferences_->remembering()) return;
    // All read before any is applied: applying one stores the plot's choices again.
    const QVariant geometry = preferences_->value(GEOMETRY), splitter = preferences_->value(SPLITTER);
    const double time_window = preferences_->value(TIME_WINDOW).toDouble();
    const bool clock_time = preferences_->value(TIME_AXIS).toBool();
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());
    if (splitter.isValid()) main_splitter_->restoreState(splitter.toByteArray());
    live_plot_->set_time_window(time_window);
    if (clock_time) live_plot_->set_time_axis(TimeAxis::Clock);
}

const Preferences& MainWindow::preferences() const { return *preferences_; }

}  // namespace vorin
