// Wells and block references: creation, grid names, the sidebar's Active and Inactive
// sections, and the once-a-second watch for silent wells and slow calibrations.
#include <qcustomplot.h>

#include "app/channel_actions.h"
#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/remote_view.h"
#include "app/run_saving.h"
#include "channels/calibration_service.h"
#include "common/tags.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

int MainWindow::_get_channel_count() const { return run_->well_count(); }

std::pair<int, int> MainWindow::_get_grid_config() const
{
    const ReaderGrid g = run_->grid();
    return {g.cols, g.rows};
}

// Every channel starts here: its controller, named; the plot, the sidebar and the journal
// make their pieces as the table announces it.
ChannelController& MainWindow::add_channel(int channel_id, const QColor& colour, const QString& name)
{
    return run_->add_channel(channel_id, colour, name);
}

ChannelListItem* MainWindow::make_sidebar_item(int channel_id, const QColor& color, const QString& name, bool is_ir)
{
    auto* item = new ChannelListItem(channel_id, color, name, is_ir);
    connect(item, &ChannelListItem::name_changed, this, &MainWindow::on_channel_name_changed);
    return item;
}

void MainWindow::_create_channel(int id, bool) { add_channel(id, well_colour(id), run_->grid_name(id)); }

// A channel's sidebar entry (wells and board temperatures; block references have none).
void MainWindow::on_channel_added(int id)
{
    const ChannelRecord* record = run_->channels().find(id);
    const QString name = record->controller->get_display_name();
    if (record->kind == ChannelKind::BoardTemperature) {
        ChannelListItem* item = make_sidebar_item(id, record->colour, name, true);
        actions_->hear(item, false);
        sidebar_->add(id, item, Placement::Active);
    } else if (record->kind == ChannelKind::Well) {
        ChannelListItem* item = make_sidebar_item(id, record->colour, name, run_->infrared());
        sidebar_->reader_map().set_channel_color(id, record->colour);
        actions_->hear(item, true);
        connect(item, &ChannelListItem::export_requested, saving_, &RunSaving::save_channel_data_dialog);
        connect(item, &ChannelListItem::colour_requested, this, &MainWindow::choose_well_colour);
        connect(item, &ChannelListItem::reset_colours_requested, this, &MainWindow::reset_colours);
        connect(item, &ChannelListItem::distinct_colours_requested, this, &MainWindow::use_distinct_colours);
        sidebar_->add(id, item, Placement::Inactive);
    }
    remote_view_->channel_added(id);
}

void MainWindow::_reinitialize_channels()
{
    const int count = run_->reader().configured_channel_count;
    const bool ir = run_->infrared();
    for (int id = 0; id < count; ++id)
        if (!run_->channels().contains(id)) _create_channel(id, ir);
    for (int id : run_->channels().ids_of(ChannelKind::Well)) {
        ChannelListItem* item = sidebar_->item(id);
        if (!item) continue;
        const bool shown = id < count;
        item->setVisible(shown);
        if (!shown) continue;
        item->set_ir_reader(ir);
        item->set_grid_name(run_->grid_name(id));
        apply_well_colour(id, well_colour(id));  // the colour chosen for its (maybe new) label
        // The field shows the name the legend and saved files use (a name the user gave stays).
        if (const auto& name = run_->channels().controller(id)->channel_name(); name && !name->isEmpty()) item->show_name(*name);
    }
    _update_sidebar_channels();
    live_plot_->reader_layout_changed();  // a well the user hid stays hidden; one the reader lacks is not drawn
}

void MainWindow::_on_reader_type_changed(const QString& type)
{
    if (type == run_->reader().reader_type) return;
    run_->reader().reader_type = type;
    const int count = _get_channel_count();
    sidebar_->reader_map().set_reader_type(type);
    for (int id : run_->channels().ids_of(ChannelKind::Well)) {
        ChannelListItem* item = sidebar_->item(id);
        if (!item || id >= count) continue;
        const QString name = run_->grid_name(id);
        run_->channels().rename(id, name);
        item->set_grid_name(name);
        live_plot_->reload_line(id);
    }
    live_plot_->reader_layout_changed();
    _update_sidebar_channels();
    report(EventKind::Status, QStringLiteral("Reader type changed to %1").arg(run_->reader().reader_type));
}

bool MainWindow::is_active(int id) const
{
    const ChannelRecord* record = run_->channels().find(id);
    if (!record || !sidebar_->item(id) || !record->controller->has_received_data()) return false;
    // A watched reader's samples come converted: its program had the calibrations.
    return remote_view_->active() || run_->infrared() || record->controller->calibration() != nullptr;
}

void MainWindow::_update_sidebar_channels()
{
    const int count = _get_channel_count();
    std::vector<std::pair<int, Placement>> items;
    for (const auto& [id, record] : run_->channels()) {
        if (!sidebar_->item(id)) continue;
        // Board temperatures stay in the Active section and are counted there.
        const Placement placement = record.kind == ChannelKind::BoardTemperature ? Placement::Active
                                    : id >= count                                ? Placement::Hidden
                                    : is_active(id)                              ? Placement::Active
                                                                                 : Placement::Inactive;
        items.emplace_back(id, placement);
    }
    sidebar_->arrange(items);
}

void MainWindow::_check_channel_activation(int channel_id)
{
    if (is_active(channel_id) && !sidebar_->shows_as_active(channel_id)) _update_sidebar_channels();
}

// A silent well stays in the Active section, marked unresponsive, so its place in the list does
// not jump while a scientist watches it; it leaves only through Clear.
void MainWindow::check_unresponsive_channels()
{
    const double t = now();
    // Pages of stored log chunks that a view read stay resident until handed back: once a
    // minute every channel hands its back, so a long run's memory does not creep up with them.
    if (++checks_since_release_ >= STORED_PAGES_RELEASE_CHECKS) {
        checks_since_release_ = 0;
        for (const ChannelController* c : run_->channels().controllers()) c->logged_data().release_stored();
    }
    for (const auto& [channel_id, tag] : calibrations_->expire_slow_fetches()) {
        run_->set_status(channel_id, ChannelStatus::NotCalibrated);
        services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Timeout"),
                                    QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2 within %3 seconds.\n\n"
                                                   "Data will not be recorded for this channel until calibration is available.")
                                        .arg(tag, QString::number(channel_id),
                                             QString::number(static_cast<int>(CALIBRATION_TIMEOUT))));
    }
    // "● Live" only while some channel had a sample lately.
    bool any_recent = false;
    for (const ChannelController* c : run_->channels().controllers())
        any_recent = any_recent || (c->last_update_time() && t - *c->last_update_time() <= UNRESPONSIVE_THRESHOLD);
    if (!any_recent) live_plot_->set_receiving(false);
    const int count = _get_channel_count();
    for (const auto& [id, record] : run_->channels()) {
        const ChannelController* c = record.controller.get();
        ChannelListItem* item = sidebar_->item(id);
        if (id >= count || record.kind != ChannelKind::Well || !item || !c->has_received_data() || !c->last_update_time()) continue;
        if (t - *c->last_update_time() > UNRESPONSIVE_THRESHOLD && !run_->paused()) {
            run_->set_status(id, ChannelStatus::Unresponsive);
        } else if (run_->status(id) == ChannelStatus::Unresponsive) {
            run_->set_status(id, ChannelStatus::Active);
        }
    }
}

void MainWindow::show_newest_values(int id, bool block_flag)
{
    const ChannelRecord* record = run_->channels().find(id);
    if (!record) return;
    const ChannelController& c = *record->controller;
    if (c.temp_data().empty()) {
        if (record->kind == ChannelKind::Well) _check_channel_activation(id);
        return;
    }
    const double newest = c.temp_data().back();
    if (record->kind == ChannelKind::BoardTemperature) {
        if (ChannelListItem* item = sidebar_->item(id)) item->update_display(QStringLiteral("IR_BDTMP"), std::nullopt, newest);
    } else if (record->kind == ChannelKind::BlockReference) {
        // The reader map shows the first block reference.
        if (block_flag && run_->channels().first_of(ChannelKind::BlockReference) == id)
            sidebar_->reader_map().set_block_temperature(newest);
    } else {
        sidebar_->reader_map().update_temperature(id, newest);
        _check_channel_activation(id);
    }
}

}  // namespace vorin
