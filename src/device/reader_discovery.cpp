/*
 * Turns the system's Bluetooth scan and serial port list into candidates that carry a label, a
 * status text and closures which open a link later. A USB search only filters ports by their USB
 * ids; a reader is asked for its device_id when a candidate's `identify` runs. That probe opens
 * the port itself, gathers the JSON answer line by line and releases the port before it returns.
 * No state is kept between calls, so what a candidate needs later is copied into its closures.
 */
#include "reader_discovery.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include "common/constants.h"
#include "device/ble_reader.h"
#include "device/line_bytes.h"
#include "device/serial_reader.h"
#include "common/json.h"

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
    // Once a "{" has started the text, later lines are joined to it without a separator, so an
    // answer split as ">{" and then the rest still forms one document.
    if (text.startsWith(u'{') || !buffer.isEmpty()) buffer += text;
    if (buffer.isEmpty()) return std::nullopt;
    if (buffer.size() > JSON_BUFFER_LIMIT) {  // never a configuration: stop collecting
        buffer.clear();
        return std::nullopt;
    }
    // The whole text so far is parsed again after each line, because only the last line can
    // complete it.
    const QByteArray utf8 = buffer.toUtf8();
    return parse_outside_json(utf8.constData(), utf8.constData() + utf8.size());
}

// A string id is returned as it is, any other value as its JSON text, so 42 becomes "42". The key
// is checked first because `[]` on a const object needs it to exist.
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
        // Ports that lack an id are ruled out first; their id fields hold no real value to
        // compare.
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
    // The wait comes before the flush, so what arrives during these 300 ms is thrown away and
    // cannot mix with the answer.
    QThread::msleep(PROBE_SETTLE_MS);
    port.clear(QSerialPort::Input);
    port.write("configjson\n");
    if (!port.waitForBytesWritten(PROBE_ANSWER_MS)) return failed();
    const QDeadlineTimer deadline(PROBE_ANSWER_MS);
    QByteArray pending;
    QString buffer;
    std::optional<Json> document;
    while (!document && !deadline.hasExpired()) {
        // The deadline can pass between the loop test and this call; the lower bound of 1 ms keeps
        // the wait from becoming 0.
        if (!port.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            // Silence is not a failure: the loop ends by its deadline, and bytes already in
            // `pending` are still tried below.
            if (port.error() == QSerialPort::TimeoutError) {
                port.clearError();
                continue;
            }
            return failed();
        }
        pending.append(port.readAll());
        split_lines(pending, [&](const QByteArray& line) {
            // One read may bring several lines; the first complete document is kept and the rest
            // are passed over.
            if (!document) document = probe_take_line(line, buffer);
        });
        if (pending.size() > MAX_LINE_BYTES) pending.clear();
    }
    // What has arrived when the time runs out counts as a line, with or without its end.
    if (!document && !pending.isEmpty()) document = probe_take_line(pending, buffer);
    port.close();
    return document ? device_id_of(*document) : std::nullopt;
}

QString searching_text(Transport transport)
{
    // There is no default case, so a compiler that checks enum switches can point out a transport
    // without a text.
    switch (transport) {
    case Transport::Bluetooth: return QStringLiteral("Scanning for VORIN controllers over Bluetooth...");
    case Transport::Usb: return QStringLiteral("Searching for Quamo Reader (USB)...");
    }
    return {};
}

ReaderCandidate bluetooth_candidate(const QString& address, const QString& name,
                                    std::function<std::unique_ptr<ReaderLink>()> open)
{
    ReaderCandidate c;
    c.transport = Transport::Bluetooth;
    c.label = name + QStringLiteral("  (Bluetooth)");
    c.connecting = QStringLiteral("Connecting to ") + (name.isEmpty() ? address : name) + QStringLiteral(" over Bluetooth...");
    c.open = std::move(open);
    return c;
}

ReaderCandidate usb_candidate(const SerialPortEntry& port, std::function<std::unique_ptr<ReaderLink>()> open,
                              std::function<std::optional<QString>()> probe)
{
    ReaderCandidate c;
    c.transport = Transport::Usb;
    // For a port "COM5" described as "USB Serial" the label is "COM5  (USB Serial)  (USB)";
    // without a description it is "COM5  (USB)".
    const QString by_port = port.description.isEmpty() ? port.name : port.name + QStringLiteral("  (") + port.description + u')';
    c.label = by_port + QStringLiteral("  (USB)");
    c.connecting = QStringLiteral("Found reader on ") + port.name + QStringLiteral(". Connecting...");
    c.open = std::move(open);
    c.identify = [probe = std::move(probe)]() -> std::optional<QString> {
        const std::optional<QString> device_id = probe();
        if (!device_id) return std::nullopt;
        return *device_id + QStringLiteral("  (USB)");
    };
    return c;
}

std::vector<SerialPortEntry> system_serial_ports()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry p;
        p.name = info.systemLocation();
        // Both ids are required, as a missing one reads as 0.
        p.has_usb_ids = info.hasVendorIdentifier() && info.hasProductIdentifier();
        p.vendor_id = info.vendorIdentifier();
        p.product_id = info.productIdentifier();
        p.description = info.description();
        ports.push_back(p);
    }
    return ports;
}

std::vector<ReaderCandidate> SystemReaderDiscovery::find(Transport transport, const SearchOptions& options)
{
    switch (transport) {
    case Transport::Bluetooth: return find_bluetooth(options);
    case Transport::Usb: return find_usb(options);
    }
    return {};
}

std::vector<ReaderCandidate> SystemReaderDiscovery::find_bluetooth(const SearchOptions& options)
{
    std::vector<ReaderCandidate> found;
    // The closure copies address and name, since it outlives the scan's result.
    for (const auto& [address, name] : scan_vorin_controllers(options.ble_timeout_seconds, print_diagnostic, options.cancelled))
        found.push_back(bluetooth_candidate(address, name, [address = address, name = name] {
            return std::make_unique<BLEReader>(address, name);
        }));
    return found;
}

std::vector<ReaderCandidate> SystemReaderDiscovery::find_usb(const SearchOptions& options)
{
    std::vector<ReaderCandidate> found;
    for (const SerialPortEntry& port : reader_ports(system_serial_ports())) {
        // A cancelled search returns the candidates gathered so far.
        if (options.is_cancelled()) break;
        found.push_back(usb_candidate(port, [name = port.name] { return std::make_unique<SerialReader>(name); },
                                      [name = port.name] { return _probe_device_id(name); }));
    }
    return found;
}

// Checks no USB ids and does not touch the port yet; SerialReader opens it when its thread runs.
std::unique_ptr<ReaderLink> SystemReaderDiscovery::open_port(const QString& port) { return std::make_unique<SerialReader>(port); }

}  // namespace vorin
