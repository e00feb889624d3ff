// Watching a reader that another program publishes on a broker: its run in this window,
// read-only. The samples come converted and timed by the reader's program; they go into the
// channels as they came (and into this window's journal), so the plots, the map, Save All and
// the Energy Analysis work on them as on a run of our own.
#include <cmath>

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/watch_dialog.h"
#include "common/diagnostics.h"
#include "run/channel_table.h"
#include "run/remote_watch.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

using namespace publishing;

// Nothing that would act on the reader is offered: searching, clearing, pausing, the LEDs, the
// thermostat, zeroing, the firmware and the debug tools.
void MainWindow::enter_remote_view()
{
    run_->set_source_kind(SourceKind::Broker);
    for (QPushButton* b : {rescan_button, clear_button, pause_button}) b->setEnabled(false);
    // Publishing what is watched would speak for a reader this program does not have.
    for (QAction* a : {update_firmware_action_, temp_debug_action_, ir_sensor_action, publish_action_}) a->setEnabled(false);
    reader_map->set_remote(true);
    for (int id : run_->channels().ids())
        if (ChannelListItem* item = sidebar_->item(id)) item->set_remote(true);
    remote_label_->show();
    show_remote_state();
}

void MainWindow::watch_reader(const ClientSettings& broker, const QString& reader)
{
    if (!is_remote_view()) enter_remote_view();
    remote_ = std::make_unique<RemoteWatch>(broker, reader);
    connect(remote_.get(), &RemoteWatch::configured, this, &MainWindow::take_remote_configuration);
    connect(remote_.get(), &RemoteWatch::event_arrived, this, &MainWindow::take_remote_event);
    connect(remote_.get(), &RemoteWatch::shape_arrived, this, &MainWindow::take_remote_shape);
    connect(remote_.get(), &RemoteWatch::state_changed, this, &MainWindow::show_remote_state);
    remote_->feed(*run_);
    report(EventKind::Connection, QStringLiteral("Watching ") + remote_->describe());
    show_remote_state();
}

void MainWindow::take_remote_configuration(const ReaderDescription& d, bool new_run)
{
    if (new_run && run_->started()) clear_all_now();  // the reader's program began a new run
    remote_names_ = d.names;
    remote_colours_ = d.colours;
    _reinitialize_channels();
    if (!d.reader_type.isEmpty() && d.reader_type != run_->reader().reader_type) _on_reader_type_changed(d.reader_type);
    live_plot_->reader_layout_changed();
    reader_map->set_ir_reader(run_->infrared());
    reader_map->set_title(remote_->reader());
    reader_map->setVisible(true);
    for (int id : run_->channels().ids()) apply_remote_look(id);
}

void MainWindow::apply_remote_look(int id)
{
    if (!run_->channels().contains(id)) return;
    if (const auto name = remote_names_.find(id); name != remote_names_.end() && !name->second.isEmpty()) {
        if (run_->channels().controller(id)->get_display_name() != name->second) run_->channels().rename(id, name->second);
        if (ChannelListItem* item = sidebar_->item(id)) item->show_name(name->second);
    }
    if (const auto colour = remote_colours_.find(id); colour != remote_colours_.end()) {
        const QColor c(colour->second);
        if (c.isValid() && run_->channels().find(id)->colour != c) apply_well_colour(id, c);
    }
}

void MainWindow::take_remote_event(const RemoteEvent& e)
{
    const QString on = QStringLiteral("Ch ") + QString::number(e.channel);
    if (e.kind == u"annotation" && run_->channels().contains(e.channel)) {
        ChannelController& channel = *run_->channels().controller(e.channel);
        if (channel.logged_data().empty()) return;
        const auto point = channel.add_annotation(e.text);
        live_plot_->add_annotation(e.channel, point->first, point->second, e.text);
        if (ChannelListItem* item = sidebar_->item(e.channel)) item->update_annotations(channel.get_annotations());
        report(EventKind::User, on + QStringLiteral(": the reader's program added annotation '") + e.text + u'\'');
    } else if (e.kind == u"device_error") {
        report(EventKind::Error, QStringLiteral("Error: ") + e.text);
    } else if (e.kind == u"cleared" && run_->channels().contains(e.channel)) {
        clear_channel_now(e.channel, true);
        report(EventKind::User, on + QStringLiteral(": data cleared by the reader's program."));
    } else if (e.kind == u"dropped") {
        report(EventKind::Connection, QStringLiteral("The reader's program: ") + e.text);
    }
}

// Drawn before the channel's own samples until they cover it: the lowest and highest value of
// each interval, in time order.
void MainWindow::take_remote_shape(const RunShape& shape)
{
    if (!run_->channel_of_reader(shape.channel)) return;
    Series points;
    for (const ShapeInterval& i : shape.intervals) {
        if (!std::isfinite(i.low) || !std::isfinite(i.high)) continue;
        points.first.push_back(i.first);
        points.second.push_back(i.low);
        points.first.push_back(i.last);
        points.second.push_back(i.high);
    }
    live_plot_->set_earlier_shape(shape.channel, std::move(points));
}

void MainWindow::show_remote_state()
{
    if (!is_remote_view()) return;
    QString state;
    bool live = false;
    if (!remote_) {
        state = QStringLiteral("choose a reader");
    } else {
        const LinkStatus link = remote_->link();
        const std::optional<bool> online = remote_->reader_online();
        live = link.state == LinkState::Connected && online.value_or(false);
        state = link.state != LinkState::Connected ? watch_link_text(link)
                : !online                          ? QStringLiteral("waiting for the reader")
                : *online                          ? QStringLiteral("live")
                                                   : QStringLiteral("reader offline");
        // Messages that came faster than this window took them in were dropped: said until the view is closed.
        if (link.missed > 0) state += QStringLiteral(", ") + QString::number(link.missed) + QStringLiteral(" messages missed");
        if (remote_->refused() > 0) state += QStringLiteral(", ") + QString::number(remote_->refused()) + QStringLiteral(" refused (times outside the run or unknown status)");
    }
    sidebar_->set_all_stale(!live);
    const QString who = remote_ ? remote_->reader() : QString();
    setWindowTitle(QString::fromLatin1(APP_NAME) + QStringLiteral(" — Remote view") + (who.isEmpty() ? QString() : QStringLiteral(": ") + who) +
                   QStringLiteral(" (") + state + u')');
    remote_label_->setText(QStringLiteral("Remote view") + (who.isEmpty() ? QString() : QStringLiteral(" of ") + who) + QStringLiteral(": ") + state);
    const QString style = live ? QStringLiteral("padding: 0 6px;") : QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;");
    if (remote_label_->styleSheet() != style) remote_label_->setStyleSheet(style);
    if (!remote_) return;
    // A change of state is said at once; counts that grow (missed, refused) every few seconds.
    const QString text = QStringLiteral("Remote view of ") + who + QStringLiteral(": ") + state;
    const QString base = text.section(QStringLiteral(", "), 0, 0);
    if (text == remote_said_ ||
        (base == remote_said_.section(QStringLiteral(", "), 0, 0) && now() - remote_said_at_ < REMOTE_COUNTS_SAID_EVERY))
        return;
    remote_said_ = text;
    remote_said_at_ = now();
    report(EventKind::Connection, text, Reach::Log);
    print_diagnostic(text);
}

void MainWindow::show_watch_dialog()
{
    if (!watch_dialog_) {
        watch_dialog_ = new WatchDialog(ca_file_chooser([this] { return watch_dialog_.data(); }), qEnvironmentVariable("VORIN_MQTT_PASSWORD"), this);
        watch_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(watch_dialog_, &WatchDialog::watch_requested, this, [this](const ClientSettings& broker, const QString& reader) {
            // A window opened to choose a reader (--watch) shows it itself; any other opens one.
            if (is_remote_view() && !remote_) watch_reader(broker, reader);
            else open_remote_window(broker, reader);
            watch_dialog_->close();
        });
    }
    watch_dialog_->show();
    watch_dialog_->raise();
    watch_dialog_->activateWindow();
}

WatchDialog* MainWindow::watch_dialog() const { return watch_dialog_; }

void MainWindow::open_remote_window(const ClientSettings& broker, const QString& reader)
{
    Services services = services_;
    services.publish_to.reset();
    services.fixed_port.reset();
    services.watch = Services::WatchTarget{broker, reader};
    auto* window = new MainWindow(services);
    window->setAttribute(Qt::WA_DeleteOnClose);
    remote_windows_.removeAll(nullptr);
    remote_windows_.append(window);
    window->show();
}

}  // namespace vorin
