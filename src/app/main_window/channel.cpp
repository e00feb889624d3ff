// Wells and block references: creation, grid names, the sidebar's Active and Inactive
// sections, and the once-a-second watch for silent wells and slow calibrations.
#include <qcustomplot.h>

#include "app/main_window.h"
#include "channels/calibration_service.h"
#include "common/tags.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

bool MainWindow::is_infrared_reader() const { return hw_reader_type == u"mlx_ir" || hw_reader_type == u"mlx_ir_smd"; }

int MainWindow::_get_channel_count() const
{
    if (device_config) return configured_channel_count;
    return reader_type == u"VORIN-4" ? VORIN_4_CHANNEL_COUNT : VORIN_24_CHANNEL_COUNT;
}

std::pair<int, int> MainWindow::_get_grid_config() const
{
    const ReaderGrid g = reader_type == u"VORIN-4" ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24;
    return {g.cols, g.rows};
}

QString MainWindow::_channel_to_grid_name(int channel_id) const
{
    const int cols = _get_grid_config().first;
    return QChar(u'A' + channel_id / cols) + QString::number(channel_id % cols + 1);
}

void MainWindow::_create_channel(int id, bool is_ir)
{
    const QPen& pen = plot_pens[static_cast<std::size_t>(id % 24)];
    const QString name = _channel_to_grid_name(id);
    auto controller = std::make_unique<ChannelController>(id, *this);
    controller->set_channel_name(name);
    channels[id] = std::move(controller);
    attach_to_journal(*channels[id]);
    auto* item = new ChannelListItem(id, pen.color(), name, is_ir);
    channel_widgets[id] = item;
    plot_lines[id] = _make_lod_line(global_graph_widget, global_graph_widget->axisRect(), pen, name);
    annotation_items[id] = {};
    reader_map->set_channel_color(id, pen.color());
    connect(item, &ChannelListItem::visibility_changed, this, &MainWindow::toggle_channel_visibility);
    connect(item, &ChannelListItem::export_requested, this, &MainWindow::save_channel_data_dialog);
    connect(item, &ChannelListItem::clear_requested, this, [this](int ch) { clear_channel_data(ch); });
    connect(item, &ChannelListItem::annotate_requested, this, &MainWindow::add_channel_annotation);
    connect(item, &ChannelListItem::led_changed, this, &MainWindow::on_channel_led_changed);
    connect(item, &ChannelListItem::blink_requested, this, &MainWindow::on_channel_blink);
    connect(item, &ChannelListItem::zero_to_requested, this, &MainWindow::on_channel_zero_to);
    connect(item, &ChannelListItem::name_changed, this, &MainWindow::on_channel_name_changed);
    item->set_zero_targets_callback([this] { return _get_zero_targets(); });
    inactive_section->add_widget(item);
}

void MainWindow::_reinitialize_channels()
{
    const int count = configured_channel_count;
    const bool ir = is_infrared_reader();
    for (int id = 0; id < count; ++id)
        if (!channels.count(id)) _create_channel(id, ir);
    for (auto& [id, item] : channel_widgets) {
        if (kind_of_channel(id) == ChannelKind::BoardTemperature) continue;
        const bool shown = id < count;
        item->setVisible(shown);
        // A well the user hid stays hidden: its line follows its button, not the configuration.
        if (plot_lines.count(id)) plot_lines[id]->setVisible(shown && item->shown());
        if (!shown) continue;
        item->set_ir_reader(ir);
        item->set_grid_name(_channel_to_grid_name(id));
        // The field shows the name the legend and saved files use (a name the user gave stays).
        if (const auto& name = channels[id]->channel_name; name && !name->isEmpty()) item->show_name(*name);
    }
    _update_sidebar_channels();
    _rebuild_legend();
}

void MainWindow::_on_reader_type_changed(const QString& type)
{
    if (type == reader_type) return;
    reader_type = type;
    const int count = _get_channel_count();
    reader_map->set_reader_type(type);
    for (auto& [id, item] : channel_widgets) {
        if (kind_of_channel(id) == ChannelKind::BoardTemperature) continue;
        QCPGraph* line = plot_lines.count(id) ? plot_lines[id] : nullptr;
        if (id >= count) {
            if (line) line->setVisible(false);
            continue;
        }
        const QString name = _channel_to_grid_name(id);
        channels[id]->set_channel_name(name);
        item->set_grid_name(name);
        if (!line) continue;
        line->setVisible(true);
        line->setName(name);
        const ChannelController& c = *channels[id];
        QVector<QCPGraphData> points(static_cast<qsizetype>(c.time_data.size()));
        for (std::size_t i = 0; i < c.time_data.size(); ++i) points[static_cast<qsizetype>(i)] = {c.time_data[i], c.temp_data[i]};
        line->data()->set(points, true);
    }
    _rebuild_legend();
    _update_sidebar_channels();
    emit update_status_bar(QStringLiteral("Reader type changed to %1").arg(reader_type));
}

bool MainWindow::is_active(int id) const
{
    const auto c = channels.find(id);
    const auto item = channel_widgets.find(id);
    if (c == channels.end() || item == channel_widgets.end() || !c->second->has_received_data) return false;
    return is_infrared_reader() || c->second->calibration() != nullptr;
}

void MainWindow::_update_sidebar_channels()
{
    const int count = _get_channel_count();
    for (CollapsibleSection* section : {active_section, inactive_section})
        while (QLayoutItem* entry = section->content_layout->takeAt(0)) delete entry;
    int active = 0, inactive = 0;
    for (auto& [id, item] : channel_widgets) {
        if (kind_of_channel(id) == ChannelKind::BoardTemperature) {
            // Board temperatures stay in the Active section and are counted there.
            active_section->add_widget(item);
            ++active;
            continue;
        }
        if (id >= count) {
            item->setVisible(false);
            continue;
        }
        item->setVisible(true);
        if (is_active(id)) {
            active_section->add_widget(item);
            ++active;
        } else {
            inactive_section->add_widget(item);
            ++inactive;
        }
    }
    active_section->set_count(active);
    inactive_section->set_count(inactive);
}

void MainWindow::_check_channel_activation(int channel_id)
{
    const auto item = channel_widgets.find(channel_id);
    if (item == channel_widgets.end() || !channels.count(channel_id)) return;
    if (is_active(channel_id) && item->second->parentWidget() != active_section->content_widget) _update_sidebar_channels();
}

// A silent well stays in the Active section, marked unresponsive, so its place in the list does
// not jump while a scientist watches it; it leaves only through Clear.
void MainWindow::check_unresponsive_channels()
{
    const double t = now();
    for (const auto& [channel_id, tag] : calibrations_->expire_slow_fetches()) {
        if (channel_widgets.count(channel_id)) channel_widgets[channel_id]->set_calibration_status(QStringLiteral("not_calibrated"));
        services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Timeout"),
                                    QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2 within %3 seconds.\n\n"
                                                   "Data will not be recorded for this channel until calibration is available.")
                                        .arg(tag, QString::number(channel_id),
                                             QString::number(static_cast<int>(CALIBRATION_TIMEOUT))));
    }
    const int count = _get_channel_count();
    for (const auto& [id, c] : channels) {
        if (id >= count || !is_well(id) || !c->has_received_data || !c->last_update_time) continue;
        ChannelListItem* item = channel_widgets.count(id) ? channel_widgets[id] : nullptr;
        if (!item) continue;
        if (t - *c->last_update_time > UNRESPONSIVE_THRESHOLD && !paused) {
            if (item->status() != u"unresponsive") item->set_calibration_status(QStringLiteral("unresponsive"));
        } else if (item->status() == u"unresponsive") {
            item->set_calibration_status(QStringLiteral("active"));
        }
    }
}

void MainWindow::create_block_reference(int id)
{
    const int index = id - BLOCK_REF_CHANNEL_BASE;
    const QString name = QStringLiteral("BlockRef%1").arg(index, 2, 10, QLatin1Char('0'));
    auto controller = std::make_unique<ChannelController>(id, *this);
    controller->set_channel_name(name);
    channels[id] = std::move(controller);
    attach_to_journal(*channels[id]);
    QPen pen(QColor(QString::fromLatin1(BLOCK_REF_COLORS[static_cast<std::size_t>(index % 5)].data())), 2);
    pen.setStyle(Qt::DashLine);
    plot_lines[id] = _make_lod_line(global_graph_widget, global_graph_widget->axisRect(), pen, name);
}

}  // namespace vorin
