// Finding readers over Bluetooth LE: a scan for peripherals advertising the UART service.
#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/constants.h"
#include "common/diagnostics.h"

namespace vorin {

// (address, advertised name) in the order the scan reported them.
using ScanResult = std::vector<std::pair<QString, QString>>;

struct DiscoveredPeripheral {
    QString address;
    QString name;
    QStringList service_uuids;  // lower-case text form
};

// Keeps peripherals that advertise the UART service, names unnamed ones "VORIN", drops repeats.
ScanResult filter_vorin_peripherals(const std::vector<DiscoveredPeripheral>& found);

// Scans for `timeout` seconds with an event loop on the calling thread (or until `cancelled`
// is set). Any failure prints "BLE scan failed: {e}" and gives an empty list (at once when
// there is no adapter).
ScanResult scan_vorin_controllers(double timeout = BLE_SCAN_TIMEOUT, DiagnosticSink diagnostics = print_diagnostic,
                                  const std::atomic<bool>* cancelled = nullptr);

}  // namespace vorin
