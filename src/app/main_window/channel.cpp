// Wells and block references: creation, grid names, the sidebar's Active and Inactive
// sections, and the once-a-second watch for silent wells and slow calibrations.
#include <qcustomplot.h>

#include "app/channel_table.h"
#include "app/live_plot.h"
#include "app/channel_sidebar.h"
#include "app/main_window.h"
#include "channels/calibration_service.h"
#include "common/tags.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

bool MainWindow::is_infrared_reader() const { return reader_.hw_reader_type == u"mlx_ir" || reader_.hw_reader_type == u"mlx_ir_smd"; }

int MainWindow::_get_channel_count() const
{
    if (reader_.configured) return reader_.configured_channel_count;
    return reader_.reader_type == u"VORIN-4" ? VORIN_4_CHANNEL_COUNT : VORIN_24_CHANNEL_COUNT;
}

std::pair<int, int> MainWindow::_get_grid_config() const
{
    const ReaderGrid g = reader_.reader_type == u"VORIN-4" ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24;
    return {g.cols, g.rows};
}

QString MainWindow::_channel_to_grid_name(int channel_id) const
{
    const int cols = _get_grid_config().first;
    return QString::fromStdString(well_grid_name(channel_id, cols));
}

ChannelController* MainWindow::channel(int channel_id) const { return channels_->controller(channel_id); }
ChannelListItem* MainWindow::channel_item(int channel_id) const { return sidebar_->item(channel_id); }
QCPGraph* MainWindow::channel_line(int channel_id) const { return live_plot_->line(channel_id); }
QCPAxisRect* MainWindow::array_panel(int channel_id) const { return live_plot_->panel(channel_id); }

// Every channel starts here: its controller, named, recorded by the journal; the plot and the
// sidebar make their pieces as the table announces it.
ChannelController& MainWindow::add_channel(int channel_id, const QColor& colour, const QString& name)
{
    auto controller = std::make_unique<ChannelController>(channel_id, *this);
    controller->set_channel_name(name);
    ChannelController& made = *channels_->add(std::move(controller), colour).controller;
    attach_to_journal(made);
    return made;
}

ChannelListItem* MainWindow::make_sidebar_item(int channel_id, const QColor& color, const QString& name, bool is_ir)
{
    auto* item = new ChannelListItem(channel_id, color, name, is_ir);
    connect(item, &ChannelListItem::clear_requested, this, [this](int ch) { clear_channel_data(ch); });
    connect(item, &ChannelListItem::annotate_requested, this, &MainWindow::add_channel_annotation);
    connect(item, &ChannelListItem::name_changed, this, &MainWindow::on_channel_name_changed);
    item->set_zero_targets_callback([this] { return _get_zero_targets(); });
    return item;
}

void MainWindow::_create_channel(int id, bool is_ir)
{
    const QColor colour = well_colour(id);
    const QString name = _channel_to_grid_name(id);
    add_channel(id, colour, name);
    ChannelListItem* item = make_sidebar_item(id, colour, name, is_ir);
    reader_map->set_channel_color(id, colour);
    // What only a well's LED and data can do.
    connect(item, &ChannelListItem::export_requested, this, &MainWindow::save_channel_data_dialog);
    connect(item, &ChannelListItem::led_changed, this, &MainWindow::on_channel_led_changed);
    connect(item, &ChannelListItem::blink_requested, this, &MainWindow::on_channel_blink);
    connect(item, &ChannelListItem::zero_to_requested, this, &MainWindow::on_channel_zero_to);
    connect(item, &ChannelListItem::colour_requested, this, &MainWindow::choose_well_colour);
    connect(item, &ChannelListItem::reset_colours_requested, this, &MainWindow::reset_colours);
    connect(item, &ChannelListItem::distinct_colours_requested, this, &MainWindow::use_distinct_colours);
    item->set_remote(remote_view_);
    sidebar_->add(id, item, Placement::Inactive);
}

void MainWindow::_reinitialize_channels()
{
    const int count = reader_.configured_channel_count;
    const bool ir = is_infrared_reader();
    for (int id = 0; id < count; ++id)
        if (!channels_->contains(id)) _create_channel(id, ir);
    for (int id : channels_->ids_of(ChannelKind::Well)) {
        ChannelListItem* item = sidebar_->item(id);
        if (!item) continue;
        const bool shown = id < count;
        item->setVisible(shown);
        if (!shown) continue;
        item->set_ir_reader(ir);
        item->set_grid_name(_channel_to_grid_name(id));
        apply_well_colour(id, well_colour(id));  // the colour chosen for its (maybe new) label
        // The field shows the name the legend and saved files use (a name the user gave stays).
        if (const auto& name = channels_->controller(id)->channel_name(); name && !name->isEmpty()) item->show_name(*name);
    }
    _update_sidebar_channels();
    live_plot_->reader_layout_changed();  // a well the user hid stays hidden; one the reader lacks is not drawn
}

void MainWindow::_on_reader_type_changed(const QString& type)
{
    if (type == reader_.reader_type) return;
    reader_.reader_type = type;
    const int count = _get_channel_count();
    reader_map->set_reader_type(type);
    for (int id : channels_->ids_of(ChannelKind::Well)) {
        ChannelListItem* item = sidebar_->item(id);
        if (!item || id >= count) continue;
        const QString name = _channel_to_grid_name(id);
        channels_->rename(id, name);
        item->set_grid_name(name);
        live_plot_->reload_line(id);
    }
    live_plot_->reader_layout_changed();
    _update_sidebar_channels();
    report(EventKind::Status, QStringLiteral("Reader type changed to %1").arg(reader_.reader_type));
}

bool MainWindow::is_active(int id) const
{
    const ChannelRecord* record = channels_->find(id);
    if (!record || !sidebar_->item(id) || !record->controller->has_received_data()) return false;
    // A watched reader's samples come converted: its program had the calibrations.
    return remote_view_ || is_infrared_reader() || record->controller->calibration() != nullptr;
}

void MainWindow::_update_sidebar_channels()
{
    const int count = _get_channel_count();
    std::vector<std::pair<int, Placement>> items;
    for (const auto& [id, record] : *channels_) {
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
        for (const ChannelController* c : channels_->controllers()) c->logged_data().release_stored();
    }
    for (const auto& [channel_id, tag] : calibrations_->expire_slow_fetches()) {
        if (ChannelListItem* item = sidebar_->item(channel_id)) item->set_calibration_status(ChannelStatus::NotCalibrated);
        services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Timeout"),
                                    QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2 within %3 seconds.\n\n"
                                                   "Data will not be recorded for this channel until calibration is available.")
                                        .arg(tag, QString::number(channel_id),
                                             QString::number(static_cast<int>(CALIBRATION_TIMEOUT))));
    }
    // "● Live" only while some channel had a sample lately.
    bool any_recent = false;
    for (const ChannelController* c : channels_->controllers())
        any_recent = any_recent || (c->last_update_time() && t - *c->last_update_time() <= UNRESPONSIVE_THRESHOLD);
    if (!any_recent) live_plot_->set_receiving(false);
    const int count = _get_channel_count();
    for (const auto& [id, record] : *channels_) {
        const ChannelController* c = record.controller.get();
        ChannelListItem* item = sidebar_->item(id);
        if (id >= count || record.kind != ChannelKind::Well || !item || !c->has_received_data() || !c->last_update_time()) continue;
        if (t - *c->last_update_time() > UNRESPONSIVE_THRESHOLD && !paused) {
            if (item->status() != ChannelStatus::Unresponsive) item->set_calibration_status(ChannelStatus::Unresponsive);
        } else if (item->status() == ChannelStatus::Unresponsive) {
            item->set_calibration_status(ChannelStatus::Active);
        }
    }
}

void MainWindow::show_newest_values(int id, bool block_flag)
{
    const ChannelRecord* record = channels_->find(id);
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
        if (block_flag && channels_->first_of(ChannelKind::BlockReference) == id) reader_map->set_block_temperature(newest);
    } else {
        reader_map->update_temperature(id, newest);
        _check_channel_activation(id);
    }
}

void MainWindow::create_block_reference(int id)
{
    const int index = id - BLOCK_REF_CHANNEL_BASE;
    const QString name = QStringLiteral("BlockRef%1").arg(index, 2, 10, QLatin1Char('0'));
    add_channel(id, first_colour(id), name);
}

}  // namespace vorin
