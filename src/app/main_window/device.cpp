// Finding a reader, attaching it, asking for and applying its configuration, and bringing
// its console and error lines to the user.
#include <QCoreApplication>
#include <QTimer>

#include "app/main_window.h"
#include "device/commands.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

const QStringList CONSOLE_KEYWORDS = {"error", "warning", "heat", "cool", "pulse", "target", "off", "failed"};

QString reader_kind_label(const QString& hw)
{
    if (hw == u"mlx_ir") return QStringLiteral("IR (MLX90614)");
    if (hw == u"mlx_ir_smd") return QStringLiteral("IR SMD (MLX90632)");
    return QStringLiteral("Photodiode");
}

}  // namespace

bool MainWindow::reader_running() const { return serial_thread && serial_thread->isRunning(); }

void MainWindow::send_command(const QString& command)
{
    if (reader_running()) serial_thread->send_command(command);
}

void MainWindow::scan_and_connect(const std::optional<QString>& chosen_port)
{
    if (reader_running()) serial_thread->stop();
    if (const std::optional<QString> port = chosen_port ? chosen_port : services_.fixed_port) {
        _connect_serial(*port);
        return;
    }
    emit update_status_bar(QStringLiteral("Scanning for VORIN controllers over Bluetooth..."));
    QCoreApplication::processEvents();
    const ScanResult found = services_.discovery->scan_ble(services_.timing.ble_scan_seconds);
    if (!found.empty()) {
        scan_and_connect_ble(found.front().first, found.front().second);
        return;
    }
    emit update_status_bar(QStringLiteral("Searching for Quamo Reader (USB)..."));
    QCoreApplication::processEvents();
    const auto ports = reader_ports(services_.discovery->serial_ports());
    if (!ports.empty())
        _connect_serial(ports.front().name);
    else
        emit update_status_bar(QStringLiteral("No reader found (Bluetooth or USB). Check connection and rescan."));
}

void MainWindow::scan_and_connect_ble(const QString& address, const QString& name)
{
    if (reader_running()) serial_thread->stop();
    emit update_status_bar(QStringLiteral("Connecting to %1 over Bluetooth...").arg(name.isEmpty() ? address : name));
    _attach_reader(services_.discovery->make_ble_reader(address, name));
}

void MainWindow::_connect_serial(const QString& port)
{
    // A port given with --port was not found by a search: say only that it is being tried.
    if (services_.fixed_port && *services_.fixed_port == port)
        emit update_status_bar(QStringLiteral("Connecting to ") + port + QStringLiteral("..."));
    else
        emit update_status_bar(QStringLiteral("Found reader on ") + port + QStringLiteral(". Connecting..."));
    _attach_reader(services_.discovery->make_serial_reader(port));
}

void MainWindow::_attach_reader(std::unique_ptr<ReaderLink> reader)
{
    serial_thread = std::move(reader);
    _connect_started_time = now();
    ReaderLink* r = serial_thread.get();
    // Signals a replaced reader emitted just before it stopped are ignored: only the current
    // reader speaks to the window.
    auto current = [this, r] { return serial_thread.get() == r; };
    connect(r, &ReaderLink::data_received, this, [this, current](int ch, int off, double period, const QString& tag) {
        if (current()) process_data(ch, off, period, tag);
    });
    connect(r, &ReaderLink::device_disconnected, this, [this, current](const QString& m) {
        if (current()) on_device_disconnected(m);
    });
    connect(r, &ReaderLink::console_message, this, [this, current](const QString& m) {
        if (current()) on_console_message(m);
    });
    connect(r, &ReaderLink::error_message, this, [this, current](const QString& m) {
        if (current()) on_error_message(m);
    });
    connect(r, &ReaderLink::config_received, this, [this, current](const Json& c) {
        if (current()) on_config_received(c);
    });
    auto opened = std::make_shared<bool>(false);
    connect(r, &ReaderLink::connection_ready, this, [this, current, opened] {
        *opened = true;
        if (current()) _on_connection_ready();
    });
    if (services_.fixed_port) {
        // The one port given on the command line is retried by the watchdog also when it
        // could not be opened at all (missing, busy, not a serial port).
        connect(r, &QThread::finished, this, [this, current, opened] {
            if (current() && !*opened && !closing_ && !_reconnect_active)
                on_device_disconnected(QStringLiteral("Could not open ") + *services_.fixed_port);
        });
    }
    r->start();
}

void MainWindow::_on_connection_ready()
{
    _awaiting_config = true;
    _config_request_attempts = 0;
    _request_device_config();
}

void MainWindow::_request_device_config()
{
    if (!_awaiting_config || !reader_running()) return;
    if (++_config_request_attempts > MAX_CONFIG_REQUESTS) {
        emit update_status_bar(QStringLiteral("Connected, but device configuration was not received."));
        return;
    }
    send_command(commands::configjson());
    QTimer::singleShot(services_.timing.config_request_retry_ms, this, &MainWindow::_request_device_config);
}

void MainWindow::on_config_received(const Json& json)
{
    print_diagnostic(QStringLiteral("Device config received: ") +
                     QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace)));
    device_config = json;
    _awaiting_config = false;
    const DeviceConfiguration config = parse_device_configuration(json);
    device_id = config.device_id;
    display_name = config.display_name;
    has_peltier = config.has_peltier;
    peltier_config = config.peltier;
    hw_reader_type = config.hw_reader_type;
    configured_channel_count = config.configured_channel_count;
    _reinitialize_channels();
    if (reader_type != config.reader_type) _on_reader_type_changed(config.reader_type);
    if (plot_view_mode == u"array") _build_array_view();  // the panels follow the configuration
    reader_map->set_peltier_available(has_peltier);
    reader_map->set_temp_range(peltier_config.temp_min, peltier_config.temp_max);
    reader_map->setVisible(true);
    reader_map->set_ir_reader(config.is_infrared());
    reader_map->set_title(*display_name);
    emit update_status_bar(QStringLiteral("Connected to %1 (%2)").arg(*display_name, reader_kind_label(hw_reader_type)));
    QTimer::singleShot(services_.timing.state_resend_delay_ms, this, &MainWindow::_resend_state_after_connect);
    if (has_peltier) QTimer::singleShot(services_.timing.block_prompt_delay_ms, this, &MainWindow::_show_block_temp_startup_dialog);
}

void MainWindow::_resend_state_after_connect()
{
    if (!reader_running()) return;
    if (!is_infrared_reader()) {
        std::map<int, int> levels;
        for (const auto& [id, item] : channel_widgets)
            if (id < _get_channel_count()) levels[id] = item->led_value;
        std::set<int> distinct;
        for (const auto& [id, v] : levels) distinct.insert(v);
        if (distinct.size() == 1)
            send_command(commands::allled(*distinct.begin()));
        else
            for (const auto& [id, v] : levels) send_command(commands::led(id, v));
    }
    if (has_peltier)
        send_command(reader_map->temp_enabled ? commands::settemp(reader_map->temp_target) : commands::settemp_off());
    emit update_status_bar(QStringLiteral("Reconnected and restored settings"));
}

void MainWindow::on_console_message(const QString& message)
{
    print_diagnostic(QStringLiteral("Device: ") + message);
    const QString lower = message.toLower();
    for (const QString& keyword : CONSOLE_KEYWORDS) {
        if (lower.contains(keyword)) {
            emit update_status_bar(message);
            return;
        }
    }
}

void MainWindow::on_error_message(const QString& message)
{
    print_diagnostic(QStringLiteral("Device Error: ") + message);
    emit update_status_bar(QStringLiteral("Error: ") + message);
    const QString title = QStringLiteral("Device Error");
    // A reader repeating an error line must not stack boxes: while one is open, later lines
    // only reach the status bar and the open box counts them.
    if (_device_error_box_open) {
        ++_device_errors_while_open;
        services_.prompter->update_open_message(
            title, _device_error_shown + QStringLiteral("\n\n%1 more device error(s) since this one; the newest is in the status bar.")
                                             .arg(_device_errors_while_open));
        return;
    }
    _device_error_box_open = true;
    _device_errors_while_open = 0;
    _device_error_shown = message;
    services_.prompter->message(this, Prompter::Icon::Warning, title, message);
    _device_error_box_open = false;
}

}  // namespace vorin
