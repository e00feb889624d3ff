// Finding a reader, attaching it, asking for and applying its configuration, and bringing
// its console and error lines to the user.
#include <utility>

#include <QTimer>

#include "app/channel_sidebar.h"
#include "app/device_messages.h"
#include "app/event_log.h"
#include "app/live_plot.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "app/reader_connection.h"
#include "app/reader_tools.h"
#include "common/json.h"
#include "device/commands.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

// Links the window to a reader: rows go from the link into the run in batches, console and error
// lines go to the device messages, and a received configuration reshapes the channels, the plot
// and the reader map. In the other direction it works out the commands that bring a reader back to
// the settings the window shows. Both directions share the run's reader record, which
// on_config_received() fills in and the other methods read.
QString rescan_menu_style();

namespace {

// Any other value, an empty one included, is shown as a photodiode reader.
QString reader_kind_label(const QString& hw)
{
    if (hw == u"mlx_ir") return QStringLiteral("IR (MLX90614)");
    if (hw == u"mlx_ir_smd") return QStringLiteral("IR SMD (MLX90632)");
    return QStringLiteral("Photodiode");
}

}  // namespace

bool MainWindow::reader_running() const { return connection_->is_running(); }

void MainWindow::send_command(const QString& command)
{
    if (run_->source_kind() != SourceKind::Broker) connection_->send_command(command);  // a remote view never speaks to a reader
}

void MainWindow::setup_connection()
{
    qRegisterMetaType<vorin::Json>("vorin::Json");  // configurations cross from the reader's thread
    auto choose = [this](const QStringList& labels, std::function<void(int)> chosen) {
        services_.prompter->choose(rescan_button, labels, rescan_menu_style(), std::move(chosen));
    };
    // The settings are passed as a function, not a list, so they are worked out when the
    // connection asks and carry the LED levels and thermostat state of that moment.
    connection_ = new ReaderConnection(services_, choose, [this] { return settings_to_restore(); }, this);
    connect(connection_, &ReaderConnection::status, this, [this](const QString& text) { report(EventKind::Connection, text); });
    // A reader's rows go straight into the run; the views follow the run.
    // Handed over only for the current link, so the batch it points to is that link's.
    connect(connection_, &ReaderConnection::samples_waiting, run_.get(), [this, readings = std::make_shared<std::vector<RunSample>>()] {
        ReaderLink* link = connection_->link();
        // The link can be gone by the time this notice is handled; its rows are then not asked
        // for.
        if (!link) return;
        const std::vector<TimedSample> batch = link->take_samples();
        readings->clear();  // made once: a batch costs no allocation once the largest has come
        for (const TimedSample& t : batch)
            readings->push_back(RunSample::reading(t.sample.channel, t.sample.ms_offset, t.sample.period, t.sample.tag_id, t.received_at));
        // The vector is cleared and refilled by the next batch, so this pointer and count hold
        // only for the length of the call.
        run_->ingest(readings->data(), readings->size());
    });
    device_messages_ = new DeviceMessages(services_.prompter, services_.scheduler, this);
    connect(device_messages_, &DeviceMessages::said, event_log_, &EventLog::report);
    connection_->hear_link(&ReaderLink::console_message, device_messages_,
                           [this](const QString& line) { device_messages_->on_console_message(line); });
    connection_->hear_link(&ReaderLink::error_message, device_messages_,
                           [this](const QString& text) { device_messages_->on_error_message(text); });
    connect(connection_, &ReaderConnection::config_received, this, &MainWindow::on_config_received);
}

void MainWindow::on_config_received(const Json& json)
{
    // The replace handler puts a substitute character where the text is not valid UTF-8; the
    // default handler would throw. An indent of -1 keeps the dump on one line.
    event_log_->report(
        {EventKind::Device,
         {},
         Reach::Console,
         QStringLiteral("Device config received: ") + QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace))});
    run_->reader().configured = true;
    const DeviceConfiguration config = parse_device_configuration(json);
    run_->reader().device_id = config.device_id;
    run_->reader().display_name = config.display_name;
    run_->reader().has_peltier = config.has_peltier;
    run_->reader().peltier_config = config.peltier;
    run_->reader().hw_reader_type = config.hw_reader_type;
    run_->reader().configured_channel_count = config.configured_channel_count;
    // Creates, shows and hides wells by the configured_channel_count set just above, so the record
    // is filled in first.
    _reinitialize_channels();
    // The reader type is deliberately not copied with the fields above: _on_reader_type_changed()
    // stores it itself and returns at once if it is already equal, which would skip the renaming
    // of wells. It runs after the wells are created so that new ones are renamed too.
    if (run_->reader().reader_type != config.reader_type) _on_reader_type_changed(config.reader_type);
    live_plot_->reader_layout_changed();
    sidebar_->reader_map().set_peltier_available(run_->reader().has_peltier);
    sidebar_->reader_map().set_temp_range(run_->reader().peltier_config.temp_min, run_->reader().peltier_config.temp_max);
    sidebar_->reader_map().setVisible(true);
    sidebar_->reader_map().set_ir_reader(config.is_infrared());
    sidebar_->reader_map().set_title(*run_->reader().display_name);
    report(EventKind::Connection,
           QStringLiteral("Connected to %1 (%2)").arg(*run_->reader().display_name, reader_kind_label(run_->reader().hw_reader_type)));
    publishing_->reader_changed();
    if (run_->reader().has_peltier)
        services_.scheduler->call_after(services_.timing.block_prompt_delay_ms, this,
                                        [this] { reader_tools_->_show_block_temp_startup_dialog(); });
}

// Builds the commands afresh from the run's LED levels and the reader map's thermostat; an
// infrared reader gets no LED commands.
QStringList MainWindow::settings_to_restore() const
{
    QStringList commands;
    if (!run_->infrared()) {
        std::map<int, int> levels;
        // Block references have no sidebar item, and wells numbered at or past the count are not
        // on this reader, so neither gets a level.
        for (int id : run_->channels().ids())
            if (sidebar_->item(id) && id < _get_channel_count()) levels[id] = run_->led_level(id);
        // Levels of 50, 50 and 50 become one command for all LEDs; 50 and 80 become one command
        // per channel. With no levels the set is empty and the loop adds nothing.
        std::set<int> distinct;
        for (const auto& [id, v] : levels) distinct.insert(v);
        if (distinct.size() == 1)
            commands << commands::allled(*distinct.begin());
        else
            for (const auto& [id, v] : levels) commands << commands::led(id, v);
    }
    // A thermostat that is off is sent as well, so the reader's block follows the map in both
    // states.
    if (run_->reader().has_peltier)
        commands << (sidebar_->reader_map().thermostat_on() ? commands::settemp(sidebar_->reader_map().thermostat_target())
                                                            : commands::settemp_off());
    return commands;
}

}  // namespace vorin
