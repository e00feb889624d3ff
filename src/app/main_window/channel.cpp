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

// Both hardware types count as infrared, and for them is_active() does not ask for a calibration.
bool MainWindow::is_infrared_reader() const { return reader_.hw_reader_type == u"mlx_ir" || reader_.hw_reader_type == u"mlx_ir_smd"; }

// A configured count takes precedence over the reader type. Until there is one, any type other
// than VORIN-4 is treated as the 24-channel reader.
int MainWindow::_get_channel_count() const
{
    if (reader_.configured) return reader_.configured_channel_count;
    return reader_.reader_type == u"VORIN-4" ? VORIN_4_CHANNEL_COUNT : VORIN_24_CHANNEL_COUNT;
}

// The pair is columns first, then rows; _channel_to_grid_name() takes its first part as the width.
std::pair<int, int> MainWindow::_get_grid_config() const
{
    const ReaderGrid g = reader_.reader_type == u"VORIN-4" ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24;
    return {g.cols, g.rows};
}

// Channels are numbered from 0 along each row: with 6 columns, channel 7 is row 1, column 1, which
// gives "B2". The same channel gets another name when the column count changes, and well colours
// are stored under this name.
QString MainWindow::_channel_to_grid_name(int channel_id) const
{
    const int cols = _get_grid_config().first;
    return QChar(u'A' + channel_id / cols) + QString::number(channel_id % cols + 1);
}

ChannelController* MainWindow::channel(int channel_id) const { return channels_->controller(channel_id); }
ChannelListItem* MainWindow::channel_item(int channel_id) const { return channels_->item(channel_id); }

QCPGraph* MainWindow::channel_line(int channel_id) const
{
    const ChannelRecord* record = channels_->find(channel_id);
    return record ? record->line : nullptr;
}

QCPAxisRect* MainWindow::array_panel(int channel_id) const
{
    const ChannelRecord* record = channels_->find(channel_id);
    return record ? record->panel.rect : nullptr;
}

// Every channel starts here: its controller, named, recorded by the journal, with its line.
ChannelRecord& MainWindow::add_channel(int channel_id, const QPen& pen, const QString& name)
{
    auto controller = std::make_unique<ChannelController>(channel_id, *this);
    controller->set_channel_name(name);
    // Ownership passes to the table here and leaves the local pointer empty, so the lines below go
    // through the record.
    ChannelRecord& record = channels_->add(std::move(controller));
    attach_to_journal(*record.controller);
    record.line = live_plot_->add_line(pen, name);
    return record;
}

// Connects what every kind of sidebar item can do; the signals for wells alone are added in
// _create_channel().
ChannelListItem* MainWindow::make_sidebar_item(int channel_id, const QColor& color, const QString& name, bool is_ir)
{
    auto* item = new ChannelListItem(channel_id, color, name, is_ir);
    connect(item, &ChannelListItem::visibility_changed, live_plot_, &LivePlot::toggle_channel_visibility);
    // The lambda lets the default of the quiet parameter apply, which a direct connection to the
    // method could not do.
    connect(item, &ChannelListItem::clear_requested, this, [this](int ch) { clear_channel_data(ch); });
    connect(item, &ChannelListItem::annotate_requested, this, &MainWindow::add_channel_annotation);
    connect(item, &ChannelListItem::name_changed, this, &MainWindow::on_channel_name_changed);
    item->set_zero_targets_callback([this] { return _get_zero_targets(); });
    return item;
}

void MainWindow::_create_channel(int id, bool is_ir)
{
    QPen pen = well_pen(id);
    // Only the colour is replaced, by the user's choice for this label if there is one; the width
    // and style of the standard pen stay.
    pen.setColor(well_colour(id));
    const QString name = _channel_to_grid_name(id);
    ChannelRecord& record = add_channel(id, pen, name);
    ChannelListItem* item = record.item = make_sidebar_item(id, pen.color(), name, is_ir);
    reader_map->set_channel_color(id, pen.color());
    // What only a well's LED and data can do.
    connect(item, &ChannelListItem::export_requested, this, &MainWindow::save_channel_data_dialog);
    connect(item, &ChannelListItem::led_changed, this, &MainWindow::on_channel_led_changed);
    connect(item, &ChannelListItem::blink_requested, this, &MainWindow::on_channel_blink);
    connect(item, &ChannelListItem::zero_to_requested, this, &MainWindow::on_channel_zero_to);
    connect(item, &ChannelListItem::colour_requested, this, &MainWindow::choose_well_colour);
    connect(item, &ChannelListItem::reset_colours_requested, this, &MainWindow::reset_colours);
    connect(item, &ChannelListItem::distinct_colours_requested, this, &MainWindow::use_distinct_colours);
    // A new well has no data yet, so it starts as Inactive and is moved by
    // _update_sidebar_channels() once is_active() holds.
    sidebar_->add(item, Placement::Inactive);
}

// Brings wells into line with the configured count without removing any. Going from 24 to 4 hides
// wells 4 to 23 but keeps their records and data, and going back shows the same wells again.
void MainWindow::_reinitialize_channels()
{
    const int count = reader_.configured_channel_count;
    const bool ir = is_infrared_reader();
    for (int id = 0; id < count; ++id)
        if (!channels_->contains(id)) _create_channel(id, ir);
    for (auto& [id, record] : *channels_) {
        ChannelListItem* item = record.item;
        if (record.kind != ChannelKind::Well || !item) continue;
        const bool shown = id < count;
        item->setVisible(shown);
        // A well the user hid stays hidden: its line follows its button, not the configuration.
        if (record.line) record.line->setVisible(shown && item->shown());
        if (!shown) continue;
        item->set_ir_reader(ir);
        item->set_grid_name(_channel_to_grid_name(id));
        apply_well_colour(id, well_colour(id));  // the colour chosen for its (maybe new) label
        // The field shows the name the legend and saved files use (a name the user gave stays).
        if (const auto& name = record.controller->channel_name(); name && !name->isEmpty()) item->show_name(*name);
    }
    _update_sidebar_channels();
    // The legend is rebuilt last, when names, colours and line visibility are settled.
    live_plot_->_rebuild_legend();
}

void MainWindow::_on_reader_type_changed(const QString& type)
{
    if (type == reader_.reader_type) return;
    // The new type must be stored before the count and the names are worked out, as both can
    // depend on it.
    reader_.reader_type = type;
    const int count = _get_channel_count();
    reader_map->set_reader_type(type);
    for (auto& [id, record] : *channels_) {
        if (record.kind != ChannelKind::Well || !record.item) continue;
        QCPGraph* line = record.line;
        if (id >= count) {
            if (line) line->setVisible(false);
            continue;
        }
        // The label follows the new grid: channel 4 is "A5" with 6 columns but "B1" with 4.
        const QString name = _channel_to_grid_name(id);
        record.controller->set_channel_name(name);
        record.item->set_grid_name(name);
        if (!line) continue;
        line->setVisible(true);
        line->setName(name);
        live_plot_->reload_line(id);
    }
    live_plot_->_rebuild_legend();
    _update_sidebar_channels();
    emit update_status_bar(QStringLiteral("Reader type changed to %1").arg(reader_.reader_type));
}

// A well is active once it has a sidebar item, has received data and, unless the reader is
// infrared, has a calibration.
bool MainWindow::is_active(int id) const
{
    const ChannelRecord* record = channels_->find(id);
    if (!record || !record->item || !record->controller->has_received_data()) return false;
    return is_infrared_reader() || record->controller->calibration() != nullptr;
}

void MainWindow::_update_sidebar_channels()
{
    const int count = _get_channel_count();
    std::vector<std::pair<ChannelListItem*, Placement>> items;
    for (auto& [id, record] : *channels_) {
        if (!record.item) continue;
        // Board temperatures stay in the Active section and are counted there.
        const Placement placement = record.kind == ChannelKind::BoardTemperature ? Placement::Active
                                    : id >= count                                ? Placement::Hidden
                                    : is_active(id)                              ? Placement::Active
                                                                                 : Placement::Inactive;
        items.emplace_back(record.item, placement);
    }
    sidebar_->arrange(items);
}

// Runs for each newest value shown, so it rearranges the sidebar only when an active well is not
// yet listed as one. It never moves a well out of the Active section.
void MainWindow::_check_channel_activation(int channel_id)
{
    const ChannelListItem* item = channels_->item(channel_id);
    if (item && is_active(channel_id) && !sidebar_->shows_as_active(item)) _update_sidebar_channels();
}

// A silent well stays in the Active section, marked unresponsive, so its place in the list does
// not jump while a scientist watches it; it leaves only through Clear.
void MainWindow::check_unresponsive_channels()
{
    const double t = now();
    // Each expired fetch gets its own box, and its well goes back to NotCalibrated so that it does
    // not stay at Calibrating.
    for (const auto& [channel_id, tag] : calibrations_->expire_slow_fetches()) {
        if (ChannelListItem* item = channels_->item(channel_id)) item->set_calibration_status(ChannelStatus::NotCalibrated);
        services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Timeout"),
                                    QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2 within %3 seconds.\n\n"
                                                   "Data will not be recorded for this channel until calibration is available.")
                                        .arg(tag, QString::number(channel_id),
                                             QString::number(static_cast<int>(CALIBRATION_TIMEOUT))));
    }
    // "● Live" only while some channel had a sample lately.
    bool any_recent = false;
    // Every kind of channel counts here, so a block reference alone can keep the display live.
    // This check only ever switches the live state off.
    for (const ChannelController* c : channels_->controllers())
        any_recent = any_recent || (c->last_update_time() && t - *c->last_update_time() <= UNRESPONSIVE_THRESHOLD);
    if (!any_recent) live_plot_->set_receiving(false);
    const int count = _get_channel_count();
    for (const auto& [id, record] : *channels_) {
        const ChannelController* c = record.controller.get();
        ChannelListItem* item = record.item;
        // A well that has never sent anything is not unresponsive, merely inactive, so it is
        // passed over.
        if (id >= count || record.kind != ChannelKind::Well || !item || !c->has_received_data() || !c->last_update_time()) continue;
        // Silence must exceed the threshold; a gap exactly equal to it still counts as responsive.
        // While paused, the other branch applies and takes back a mark already set.
        if (t - *c->last_update_time() > UNRESPONSIVE_THRESHOLD && !paused) {
            // The status is compared first, so a well that stays silent is not set again at every
            // check.
            if (item->status() != ChannelStatus::Unresponsive) item->set_calibration_status(ChannelStatus::Unresponsive);
        } else if (item->status() == ChannelStatus::Unresponsive) {
            item->set_calibration_status(ChannelStatus::Active);
        }
    }
}

// Sends the latest temperature to the one place that shows it for this kind of channel: the
// sidebar item for a board temperature, the reader map for wells and block references.
void MainWindow::show_newest_values(int id, bool block_flag)
{
    const ChannelRecord* record = channels_->find(id);
    if (!record) return;
    const ChannelController& c = *record->controller;
    if (c.temp_data().empty()) {
        // Data can have arrived without a temperature to show; the well may still be due for the
        // Active section.
        if (record->kind == ChannelKind::Well) _check_channel_activation(id);
        return;
    }
    const double newest = c.temp_data().back();
    if (record->kind == ChannelKind::BoardTemperature) {
        if (record->item) record->item->update_display(QStringLiteral("IR_BDTMP"), std::nullopt, newest);
    } else if (record->kind == ChannelKind::BlockReference) {
        // The reader map shows the first block reference.
        if (block_flag && channels_->first_of(ChannelKind::BlockReference) == id) reader_map->set_block_temperature(newest);
    } else {
        reader_map->update_temperature(id, newest);
        _check_channel_activation(id);
    }
}

// Numbers count from the base, so base + 2 is named "BlockRef02", in the same form as the fallback
// in block_ref_name(). No sidebar item is made here, which is why code that walks the channels
// tests the item first.
void MainWindow::create_block_reference(int id)
{
    const int index = id - BLOCK_REF_CHANNEL_BASE;
    const QString name = QStringLiteral("BlockRef%1").arg(index, 2, 10, QLatin1Char('0'));
    add_channel(id, block_pen(id), name);
}

}  // namespace vorin
