#include "reader_discovery.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include "common/constants.h"
#include "device/ble_reader.h"
#include "device/line_bytes.h"
#include "device/serial_reader.h"

namespace vorin {
namespace {

constexpr int PROBE_SETTLE_MS = 300;
constexpr int PROBE_ANSWER_MS = 2000;

// Adds one received line to the probe's JSON text; returns the document once it is complete.
std::optional<Json> probe_take_line(const QByteArray& bytes, QString& buffer)
{
    QString text;
    if (!decode_utf8_line(bytes, text)) return std::nullopt;
    text = text.trimmed();
    if (text.startsWith(u'>')) {
        qsizetype i = 0;
        while (i < text.size() && text[i] == u'>') ++i;
        text = text.mid(i).trimmed();
    }
    if (text.startsWith(u'{') || !buffer.isEmpty()) buffer += text;
    if (buffer.isEmpty()) return std::nullopt;
    if (buffer.size() > JSON_BUFFER_LIMIT) {  // never a configuration: stop collecting
        buffer.clear();
        return std::nullopt;
    }
    const QByteArray utf8 = buffer.toUtf8();
    return parse_outside_json(utf8.constData(), utf8.constData() + utf8.size());
}

std::optional<QString> device_id_of(const Json& value)
{
    if (!value.is_object() || !value.contains("device_id")) return std::nullopt;
    const Json& id = value["device_id"];
    return QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
}

}  // namespace

std::vector<SerialPortEntry> reader_ports(const std::vector<SerialPortEntry>& ports)
{
    std::vector<SerialPortEntry> readers;
    for (const SerialPortEntry& p : ports) {
        const bool known = p.has_usb_ids && std::any_of(READER_USB_IDS.begin(), READER_USB_IDS.end(), [&](const UsbId& id) {
                               return id.vendor == p.vendor_id && id.product == p.product_id;
                           });
        if (known) readers.push_back(p);
    }
    return readers;
}

std::optional<QString> _probe_device_id(const QString& port_name, DiagnosticSink diagnostics)
{
    QSerialPort port;
    port.setPortName(port_name);
    port.setBaudRate(BAUD_RATE);
    auto failed = [&] {
        diagnostics(QStringLiteral("Could not probe %1: %2").arg(port_name, port.errorString()));
        return std::nullopt;
    };
    if (!port.open(QIODevice::ReadWrite)) return failed();
    QThread::msleep(PROBE_SETTLE_MS);
    port.clear(QSerialPort::Input);
    port.write("configjson\n");
    if (!port.waitForBytesWritten(PROBE_ANSWER_MS)) return failed();
    const QDeadlineTimer deadline(PROBE_ANSWER_MS);
    QByteArray pending;
    QString buffer;
    std::optional<Json> document;
    while (!document && !deadline.hasExpired()) {
        if (!port.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (port.error() == QSerialPort::TimeoutError) {
                port.clearError();
                continue;
            }
            return failed();
        }
        pending.append(port.readAll());
        split_lines(pending, [&](const QByteArray& line) {
            if (!document) document = probe_take_line(line, buffer);
        });
        if (pending.size() > MAX_LINE_BYTES) pending.clear();
    }
    // What has arrived when the time runs out counts as a line, with or without its end.
    if (!document && !pending.isEmpty()) document = probe_take_line(pending, buffer);
    port.close();
    return document ? device_id_of(*document) : std::nullopt;
}

ScanResult SystemReaderDiscovery::scan_ble(double timeout_seconds)
{
    return scan_vorin_controllers_pumping(timeout_seconds);
}

std::vector<SerialPortEntry> SystemReaderDiscovery::serial_ports()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry p;
        p.name = info.systemLocation();
        p.has_usb_ids = info.hasVendorIdentifier() && info.hasProductIdentifier();
        p.vendor_id = info.vendorIdentifier();
        p.product_id = info.productIdentifier();
        p.description = info.description();
        ports.push_back(p);
    }
    return ports;
}

std::unique_ptr<ReaderLink> SystemReaderDiscovery::make_serial_reader(const QString& port)
{
    return std::make_unique<SerialReader>(port);
}

std::unique_ptr<ReaderLink> SystemReaderDiscovery::make_ble_reader(const QString& address, const QString& name)
{
    return std::make_unique<BLEReader>(address, name);
}

std::optional<QString> SystemReaderDiscovery::probe_device_id(const QString& port) { return _probe_device_id(port); }

}  // namespace vorin
