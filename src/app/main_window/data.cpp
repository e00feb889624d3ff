// Taking in one telemetry sample on the GUI thread.
#include <cmath>

#include "app/channel_sidebar.h"
#include "app/channel_table.h"
#include "app/live_plot.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "common/tags.h"
#include "widgets/channel_list_item.h"

namespace vorin {

void MainWindow::process_data(int channel_id, int ms_offset, double period, const QString& tag_id,
                              std::optional<double> received_at)
{
    if (paused) return;
    live_plot_->set_receiving(true);
    const double t = received_at.value_or(now());
    if (global_start_time_ < 0) {
        global_start_time_ = t;
        global_start_datetime_ = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(t * 1000.0)));
        start_journal();
        if (publisher_) publisher_->reader_changed();  // the run's start goes into the configuration
    }
    if (!is_well(channel_id)) {
        if (!channels_->contains(channel_id)) create_block_reference(channel_id);
        if (channels_->controller(channel_id)->update_data(ms_offset, period, tag_id, nullptr, t).temperature)
            live_plot_->mark_dirty(channel_id, true);
        return;
    }
    if (is_ir_board_temp_tag(tag_id)) {
        // Board temperatures become channels of their own once that view is switched on.
        if (!ir_sensor_temps_enabled) return;
        const int virtual_id = channel_id + IR_BOARD_TEMP_CHANNEL_OFFSET;
        if (!channels_->contains(virtual_id)) _create_ir_board_temp_channel(channel_id, virtual_id);
        if (channels_->controller(virtual_id)->update_data(ms_offset, period, tag_id, nullptr, t).temperature) live_plot_->mark_dirty(virtual_id);
        return;
    }
    const ChannelRecord* record = channels_->find(channel_id);
    if (!record || channel_id >= _get_channel_count() || channel_id < 0) return;
    ChannelController& channel = *record->controller;
    const UpdateResult r = channel.update_data(ms_offset, period, tag_id, channel.calibration(), t);
    if (ChannelListItem* item = sidebar_->item(channel_id); r.tag && item) item->update_display(r.tag, r.frequency, r.temperature);
    if (r.temperature) live_plot_->mark_dirty(channel_id);
}

}  // namespace vorin
