// What the user does to channels and the reader: LEDs, blink, clear, annotate, pause,
// zero-to, rename, thermostat, and a click on the reader map.
#include <QPushButton>
#include <qcustomplot.h>

#include "app/channel_sidebar.h"
#include "app/event_log.h"
#include "app/live_plot.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "common/csv.h"
#include "common/memory.h"
#include "device/commands.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

constexpr double CLEAR_QUESTION_SPAN = 60.0;  // s of stored data above which clearing asks first

double stored_span(const ChannelController& c) { return c.time_data().empty() ? 0.0 : c.time_data().back() - c.time_data().front(); }

QString block_ref_name(const ChannelController& c)
{
    if (c.channel_name() && !c.channel_name()->isEmpty()) return *c.channel_name();
    return QStringLiteral("BlockRef%1").arg(c.channel_id() - BLOCK_REF_CHANNEL_BASE, 2, 10, QLatin1Char('0'));
}

}  // namespace

void MainWindow::on_global_led_changed(int value)
{
    if (!reader_running()) return;
    send_command(commands::allled(value));
    report(EventKind::Status, QStringLiteral("Set all LEDs to %1%").arg(value));
    for (int id : run_->channels().ids()) run_->set_led_level(id, value);
    reader_map->set_led_brightness(value);
}

void MainWindow::on_channel_led_changed(int channel_id, int value)
{
    if (!reader_running()) return;
    run_->set_led_level(channel_id, value);  // the level the reader was told (sent again on reconnection)
    send_command(commands::led(channel_id, value));
    report(EventKind::Status, QStringLiteral("Set Ch %1 LED to %2%").arg(channel_id).arg(value));
}

void MainWindow::on_channel_blink(int channel_id)
{
    if (!reader_running() || !run_->channels().contains(channel_id)) return;
    sidebar_->blink(channel_id, [this, channel_id](int level) {
        if (!reader_running()) return false;
        send_command(commands::led(channel_id, level));
        return true;
    });
}

bool MainWindow::blinking(int channel_id) const { return sidebar_->blinking(channel_id); }

void MainWindow::clear_channel_data(int channel_id, bool quiet)
{
    const ChannelController* channel = run_->channels().controller(channel_id);
    if (!channel) return;
    const double span = stored_span(*channel);
    if (quiet || span <= CLEAR_QUESTION_SPAN) {
        clear_channel_now(channel_id, quiet);
        return;
    }
    services_.prompter->question(this, QStringLiteral("Clear Channel Data"),
                                 QStringLiteral("Channel %1 has %2 minutes of data.\n\nAre you sure you want to clear it?")
                                     .arg(channel_id)
                                     .arg(csv::format_fixed(span / 60.0, 1)),
                                 QStringLiteral("Yes"), QStringLiteral("No"), false, Prompter::Default::Reject,
                                 [this, channel_id](bool yes) {
                                     if (yes) clear_channel_now(channel_id, false);
                                 });
}

void MainWindow::clear_channel_now(int channel_id, bool quiet)
{
    ChannelController* channel = run_->channels().controller(channel_id);  // the channel may have gone while the question was open
    if (!channel) return;
    channel->clear_data();
    live_plot_->clear_channel(channel_id);
    if (ChannelListItem* item = sidebar_->item(channel_id)) {
        item->reset_display();
        run_->set_status(channel_id, ChannelStatus::NotCalibrated);
        item->update_annotations({});
    }
    if (!quiet) report(EventKind::User, QStringLiteral("Channel %1 data cleared.").arg(channel_id));
}

void MainWindow::clear_all_data()
{
    const bool long_run = std::any_of(run_->channels().begin(), run_->channels().end(),
                                      [](const auto& entry) { return stored_span(*entry.second.controller) > CLEAR_QUESTION_SPAN; });
    if (!long_run) {
        clear_all_now();
        return;
    }
    services_.prompter->question(this, QStringLiteral("Clear All Data"),
                                 QStringLiteral("Some channels have more than 1 minute of data.\n\n"
                                                "Are you sure you want to clear all data?"),
                                 QStringLiteral("Yes"), QStringLiteral("No"), false, Prompter::Default::Reject, [this](bool yes) {
                                     if (yes) clear_all_now();
                                 });
}

void MainWindow::clear_all_now()
{
    finish_journal();  // before clearing: the run stays recoverable until the user discards it
    for (int id : run_->channels().ids()) clear_channel_data(id, true);
    run_->forget_start();
    publishing_->reader_changed();
    // Cells showing the last run's temperatures would mislead: they are blanked until new data.
    std::map<int, std::optional<double>> blank;
    for (int id : reader_map->cell_ids()) blank[id] = std::nullopt;
    reader_map->update_temperatures(blank);
    reader_map->set_block_temperature(std::nullopt);
    _update_sidebar_channels();
    live_plot_->start_over();
    release_free_memory();
    report(EventKind::User, QStringLiteral("All channel data cleared."));
}

void MainWindow::add_channel_annotation(int channel_id)
{
    ChannelController* found = run_->channels().controller(channel_id);
    if (!found) return;
    ChannelController& channel = *found;
    ChannelListItem* item = sidebar_->item(channel_id);
    const QString note = item ? item->take_annotation_text() : QString();
    if (channel.logged_data().empty()) {
        report(EventKind::Status, QStringLiteral("Ch %1: No data points to annotate.").arg(channel_id));
        return;
    }
    const auto point = channel.add_annotation(note);
    live_plot_->add_annotation(channel_id, point->first, point->second, note);
    if (item) item->update_annotations(channel.get_annotations());
    report(EventKind::User, QStringLiteral("Ch %1: Added annotation '%2'").arg(channel_id).arg(note));
}

void MainWindow::toggle_pause()
{
    run_->set_paused(!run_->paused());
    const bool paused = run_->paused();
    pause_button->setText(paused ? QStringLiteral("▶  Resume") : QStringLiteral("⏸  Pause"));
    pause_button->setToolTip(paused ? QStringLiteral("Resume data collection") : QStringLiteral("Pause data collection"));
    live_plot_->set_paused(paused);
    report(EventKind::User, paused ? QStringLiteral("Data collection paused") : QStringLiteral("Data collection resumed"));
}

ZeroTargets MainWindow::_get_zero_targets() const
{
    ZeroTargets targets;
    const int count = run_->well_count();
    for (const auto& [id, record] : run_->channels()) {
        const ChannelController* c = record.controller.get();
        if (!c->has_received_data()) continue;
        if (record.kind != ChannelKind::Well) {
            targets.block_refs[id] = block_ref_name(*c);
        } else if (id < count) {
            QString name = c->channel_name().value_or(QString());
            if (const ChannelListItem* item = sidebar_->item(id); name.isEmpty() && item) name = item->grid_label();
            targets.active[id] = name.isEmpty() ? QStringLiteral("Ch %1").arg(id) : name;
        }
    }
    return targets;
}

void MainWindow::on_channel_zero_to(int source_channel, int target_channel)
{
    ChannelController* source = run_->channels().controller(source_channel);
    const ChannelController* target_controller = run_->channels().controller(target_channel);
    if (!source || !target_controller) return;
    const ChannelController& target = *target_controller;
    const double offset = source->calculate_zero_offset(target);
    const QString name = !is_well(target_channel) ? block_ref_name(target) : QStringLiteral("Ch %1").arg(target_channel);
    const QString digits = csv::format_fixed(offset, 3);
    const QString signed_offset = digits.startsWith(u'-') ? digits : QStringLiteral("+") + digits;
    report(EventKind::User, QStringLiteral("Ch %1: Zeroed to %2 (offset: %3°C)").arg(source_channel).arg(name, signed_offset));
    note_zeroing(*source, QStringLiteral("Zeroed to %1 (offset: %2°C)").arg(!is_well(target_channel) ? name : target.get_display_name(), signed_offset));
}

// A zeroing changes every later value of the well: it is noted on the newest sample, so the
// plot marks it and the file, its description, the journal and watchers keep it.
void MainWindow::note_zeroing(ChannelController& channel, const QString& what)
{
    const ChannelLog& log = channel.logged_data();
    if (log.empty()) return;
    const QString earlier = log.annotation(log.size() - 1);
    const QString note = earlier.isEmpty() ? what : earlier + QStringLiteral("; ") + what;
    const auto point = channel.add_annotation(note);
    live_plot_->add_annotation(channel.channel_id(), point->first, point->second, note);
    if (ChannelListItem* item = sidebar_->item(channel.channel_id())) item->update_annotations(channel.get_annotations());
}

void MainWindow::on_channel_name_changed(int channel_id, const QString& name)
{
    if (!run_->channels().contains(channel_id)) return;
    run_->channels().rename(channel_id, name);
    report(EventKind::User, QStringLiteral("Ch ") + QString::number(channel_id) + QStringLiteral(" renamed to \"") + name +
                                         QStringLiteral("\""), Reach::Log);
}

void MainWindow::on_target_temp_enable_changed(bool enabled)
{
    if (!reader_running()) return;
    if (enabled) {
        send_command(commands::settemp(reader_map->thermostat_target()));
        report(EventKind::Status, QStringLiteral("Temperature control enabled: target %1°C").arg(csv::format_fixed(reader_map->thermostat_target(), 1)));
    } else {
        send_command(commands::settemp_off());
        report(EventKind::Status, QStringLiteral("Temperature control disabled"));
    }
}

void MainWindow::_on_reader_map_temp_changed(double target)
{
    if (!reader_running()) return;
    send_command(commands::settemp(target));
    report(EventKind::Status, QStringLiteral("Target temperature set to %1°C").arg(csv::format_fixed(target, 1)));
}

void MainWindow::_on_reader_map_channel_clicked(int channel_id)
{
    ChannelListItem* item = sidebar_->item(channel_id);
    if (!item) return;
    item->set_expanded(true);
    item->setFocus();
}

}  // namespace vorin
