/*
 * Runs a Bluetooth scan as a blocking call: the agent's signals fill a local list while a nested
 * event loop waits for the scan to finish, fail, be cancelled or run out of time. The raw list
 * then goes through filter_vorin_peripherals(), which needs no Bluetooth hardware and can be used
 * on its own.
 */
#include "ble_scanner.h"

#include <atomic>

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothUuid>
#include <QEventLoop>
#include <QTimer>

namespace vorin {

ScanResult filter_vorin_peripherals(const std::vector<DiscoveredPeripheral>& found)
{
    const QString service = QString::fromLatin1(NUS_SERVICE_UUID.data(), static_cast<qsizetype>(NUS_SERVICE_UUID.size()));
    ScanResult result;
    for (const DiscoveredPeripheral& p : found) {
        if (!p.service_uuids.contains(service, Qt::CaseInsensitive)) continue;
        // Addresses identify a device, so the first matching report wins and also settles the name
        // shown.
        const bool seen = std::any_of(result.begin(), result.end(), [&](const auto& r) { return r.first == p.address; });
        if (!seen) result.emplace_back(p.address, p.name.isEmpty() ? QStringLiteral("VORIN") : p.name);
    }
    return result;
}

ScanResult scan_vorin_controllers(double timeout, DiagnosticSink diagnostics, const std::atomic<bool>* cancelled)
{
    QBluetoothDeviceDiscoveryAgent agent;
    std::vector<DiscoveredPeripheral> found;
    QString failure;
    // Quitting a loop that has not started has no effect, so a failure inside start() is
    // remembered here and the wait is skipped.
    bool done = false;
    QEventLoop loop;
    QObject::connect(&agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, [&](const QBluetoothDeviceInfo& info) {
        DiscoveredPeripheral p{info.address().toString(), info.name(), {}};
        for (const QBluetoothUuid& u : info.serviceUuids()) p.service_uuids << u.toString(QUuid::WithoutBraces).toLower();
        found.push_back(std::move(p));
    });
    auto finish = [&] {
        done = true;
        loop.quit();
    };
    QObject::connect(&agent, &QBluetoothDeviceDiscoveryAgent::finished, finish);
    QObject::connect(&agent, &QBluetoothDeviceDiscoveryAgent::canceled, finish);
    QObject::connect(&agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred,
                     [&](QBluetoothDeviceDiscoveryAgent::Error) {
                         failure = agent.errorString();
                         finish();
                     });
    const int ms = static_cast<int>(timeout * 1000);
    agent.setLowEnergyDiscoveryTimeout(ms);
    agent.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);  // may fail inside start()
    if (!done) {
        // For a timeout of 5.0 the agent gets 5000 ms and this fallback fires at 6000 ms.
        QTimer::singleShot(ms + 1000, &loop, [&] { agent.stop(); finish(); });  // never wait past the scan time
        QTimer watch;  // a search no longer wanted ends early
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            // Polled every 100 ms; a null pointer means no cancelling. Devices found before the
            // cancel are still filtered and returned.
            if (cancelled && *cancelled) {
                agent.stop();
                finish();
            }
        });
        watch.start(100);
        loop.exec();
    }
    if (!failure.isEmpty()) {
        diagnostics(QStringLiteral("BLE scan failed: ") + failure);
        return {};
    }
    return filter_vorin_peripherals(found);
}

}  // namespace vorin
