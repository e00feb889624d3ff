// The ways back to a reader: the reconnect watchdog after a lost link, the user's rescan,
// and the firmware update entry.
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "widgets/ota_dialogs.h"

namespace vorin {

// Brings a reader back either by a timer-driven retry loop or by a scan the user asks for, and
// hands a firmware image to an updater working on the current serial thread. A lost link starts
// _reconnect_tick, which reschedules itself until data flows, the attempts run out or
// _reconnect_active is cleared. The rescan clears that flag first, closes the running link, then
// connects directly or lets the user choose.
QString rescan_menu_style();

void MainWindow::on_device_disconnected(const QString& message)
{
    emit update_status_bar(QStringLiteral("Warning: %1 - reconnecting...").arg(message));
    // Further disconnect messages update the status bar but start no second chain of timers while
    // one is active.
    if (_reconnect_active) return;
    _reconnect_active = true;
    _reconnect_attempts = 0;
    QTimer::singleShot(services_.timing.reconnect_delay_ms, this, &MainWindow::_reconnect_tick);
}

// A running reader thread is not enough: data must also have arrived within the timeout, so a
// silent link does not count as reconnected.
bool MainWindow::_is_receiving_data() const
{
    return reader_running() && now() - _last_data_time < RECONNECT_DATA_TIMEOUT;
}

// A timer already queued still fires, but the tick finds the flag cleared and returns.
void MainWindow::cancel_reconnect() { _reconnect_active = false; }

void MainWindow::_reconnect_tick()
{
    if (!_reconnect_active) return;
    if (_is_receiving_data()) {
        _reconnect_active = false;
        _reconnect_attempts = 0;
        emit update_status_bar(QStringLiteral("Reconnected."));
        return;
    }
    // A connection just started gets time to deliver its first data; waiting here uses up no
    // attempt and avoids scanning over a link that is still coming up.
    if (reader_running() && now() - _connect_started_time < CONNECT_GRACE_PERIOD) {
        QTimer::singleShot(services_.timing.reconnect_retry_interval_ms, this, &MainWindow::_reconnect_tick);
        return;
    }
    // Counts before comparing, so with a limit of 5 ticks one to five scan and the sixth gives up.
    if (++_reconnect_attempts > MAX_RECONNECT_ATTEMPTS) {
        _reconnect_active = false;
        emit update_status_bar(QStringLiteral("Could not reconnect automatically. Use Rescan to try again."));
        return;
    }
    emit update_status_bar(QStringLiteral("Reconnecting… (attempt %1/%2)").arg(_reconnect_attempts).arg(MAX_RECONNECT_ATTEMPTS));
    scan_and_connect();
    QTimer::singleShot(services_.timing.reconnect_retry_interval_ms, this, &MainWindow::_reconnect_tick);
}

void MainWindow::rescan_for_reader()
{
    cancel_reconnect();
    if (reader_running()) {
        serial_thread->stop();
        serial_thread.reset();
    }
    emit update_status_bar(QStringLiteral("Scanning Bluetooth and USB for readers..."));
    // Lets the status text be painted before the scan calls, which hold this method until they
    // return their results.
    QCoreApplication::processEvents();
    const ScanResult ble = services_.discovery->scan_ble(services_.timing.ble_scan_seconds);
    const std::vector<SerialPortEntry> ports = reader_ports(services_.discovery->serial_ports());
    if (ble.empty() && ports.empty()) {
        emit update_status_bar(QStringLiteral("Reader not found. Check connection and rescan."));
        return;
    }
    // A single candidate across both transports is connected without asking.
    if (ble.size() == 1 && ports.empty()) {
        scan_and_connect_ble(ble.front().first, ble.front().second);
        return;
    }
    if (ble.empty() && ports.size() == 1) {
        scan_and_connect(ports.front().name);
        return;
    }
    emit update_status_bar(QStringLiteral("Multiple readers found. Identifying..."));
    QCoreApplication::processEvents();
    QStringList labels;
    for (const auto& [address, name] : ble) labels << name + QStringLiteral("  (Bluetooth)");
    for (const SerialPortEntry& port : ports) {
        // The label prefers the probed device id, then the port name with its description, then
        // the bare name.
        const auto id = services_.discovery->probe_device_id(port.name);
        QString label = id ? *id : port.description.isEmpty() ? port.name : port.name + QStringLiteral("  (%1)").arg(port.description);
        labels << label + QStringLiteral("  (USB)");
    }
    const int chosen = services_.prompter->choose(rescan_button, labels, rescan_menu_style());
    // The old link was closed before the scan, so cancelling does not bring it back.
    if (chosen < 0) {
        emit update_status_bar(QStringLiteral("Rescan cancelled."));
        return;
    }
    // Labels list Bluetooth readers first, then USB ports, and the index is split in that same
    // order: with two Bluetooth readers, choice 2 is ports[0].
    const auto index = static_cast<std::size_t>(chosen);
    if (index < ble.size())
        scan_and_connect_ble(ble[index].first, ble[index].second);
    else
        scan_and_connect(ports[index - ble.size()].name);
}

void MainWindow::_on_update_firmware()
{
    if (!reader_running()) {
        services_.prompter->message(this, Prompter::Icon::Warning, QStringLiteral("No Device Connected"),
                                    QStringLiteral("Please connect a device (Bluetooth or USB) before updating firmware."));
        return;
    }
    const QString path = services_.prompter->open_file(this, QStringLiteral("Select Firmware Image"), downloads_folder(),
                                                       QStringLiteral("Firmware Images (*.bin);;All Files (*)"));
    if (path.isEmpty()) return;
    // Built on first use and kept for later updates; the callback maps its box kinds to the
    // prompter's icons.
    if (!ota_ui_)
        ota_ui_ = std::make_unique<WidgetOtaUi>(this, [this](WidgetOtaUi::Box box, const QString& title, const QString& text) {
            const auto icon = box == WidgetOtaUi::Box::Information ? Prompter::Icon::Information
                              : box == WidgetOtaUi::Box::Warning   ? Prompter::Icon::Warning
                                                                   : Prompter::Icon::Critical;
            services_.prompter->message(this, icon, title, text);
        });
    // Each update gets a new updater, since it is handed a raw pointer to the current serial
    // thread, which a rescan may have replaced. deleteLater leaves the old one's destruction to
    // the event loop.
    if (_ota_updater) _ota_updater->deleteLater();
    _ota_updater = new OTAUpdater(this, serial_thread.get(), *ota_ui_, [this](const QString& s) { emit update_status_bar(s); });
    _ota_updater->update_firmware(path);
}

}  // namespace vorin
