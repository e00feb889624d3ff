// How the program finds readers and opens links to them. The real discovery asks the system
// (Bluetooth LE scan, serial port list); tests and the demo put their own in its place.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "device/ble_scanner.h"
#include "device/reader_link.h"

namespace vorin {

struct SerialPortEntry {
    QString name;  // system name, as opened by SerialReader
    bool has_usb_ids = false;
    quint16 vendor_id = 0;
    quint16 product_id = 0;
    QString description;
};

// Reader ports among `ports`, in enumeration order: the USB ids of the supported boards.
std::vector<SerialPortEntry> reader_ports(const std::vector<SerialPortEntry>& ports);

// Asks the reader on `port` for its configuration and returns its device_id: 0.3 s settle and
// flush, "configjson", then up to 2.0 s of reading (lines before the first "{" are ignored,
// leading ">" stripped). nullopt for no answer, no device_id or a port error (with the
// diagnostic "Could not probe {port}: {e}"). Blocks the calling thread.
std::optional<QString> _probe_device_id(const QString& port, DiagnosticSink diagnostics = print_diagnostic);

class ReaderDiscovery {
public:
    virtual ~ReaderDiscovery() = default;
    // Bluetooth LE scan that keeps the calling thread's events flowing.
    virtual ScanResult scan_ble(double timeout_seconds) = 0;
    virtual std::vector<SerialPortEntry> serial_ports() = 0;
    virtual std::unique_ptr<ReaderLink> make_serial_reader(const QString& port) = 0;
    virtual std::unique_ptr<ReaderLink> make_ble_reader(const QString& address, const QString& name) = 0;
    virtual std::optional<QString> probe_device_id(const QString& port) = 0;
};

class SystemReaderDiscovery final : public ReaderDiscovery {
public:
    ScanResult scan_ble(double timeout_seconds) override;
    std::vector<SerialPortEntry> serial_ports() override;
    std::unique_ptr<ReaderLink> make_serial_reader(const QString& port) override;
    std::unique_ptr<ReaderLink> make_ble_reader(const QString& address, const QString& name) override;
    std::optional<QString> probe_device_id(const QString& port) override;
};

}  // namespace vorin
