// How the program finds readers and opens links to them. A search returns candidates: what
// the user is shown, how the reader is reached, and how to open a link to it. The real
// discovery asks the system (Bluetooth LE scan, serial port list); tests and the demo put
// their own in its place. The connection searches the discovery's transports in their order;
// a new transport is a value of `Transport`, its place in `ALL_TRANSPORTS`, its status text and
// a case of the system discovery's search; nothing else needs to know it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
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

enum class Transport { Bluetooth, Usb };

// Every transport, in the order a search tries them.
inline constexpr std::array<Transport, 2> ALL_TRANSPORTS{Transport::Bluetooth, Transport::Usb};

// What the status bar says while the start-up search looks for a reader over `transport`.
QString searching_text(Transport transport);

// A reader a search found.
struct ReaderCandidate {
    Transport transport = Transport::Usb;
    QString label;       // in the Rescan menu: "VORIN-1  (Bluetooth)", "VORIN-SIM4  (USB)"
    QString connecting;  // the status text while its link opens
    std::function<std::unique_ptr<ReaderLink>()> open;
    // Asks the reader itself for a label that tells it from others (blocks; nullopt: none
    // better). Empty where the label already tells.
    std::function<std::optional<QString>()> identify;
};

// A Bluetooth LE reader at `address` advertising `name`.
ReaderCandidate bluetooth_candidate(const QString& address, const QString& name,
                                    std::function<std::unique_ptr<ReaderLink>()> open);
// A USB reader on `port`, labelled by the port and its description; identified by its device
// id, which `probe` asks it for.
ReaderCandidate usb_candidate(const SerialPortEntry& port, std::function<std::unique_ptr<ReaderLink>()> open,
                              std::function<std::optional<QString>()> probe);

struct SearchOptions {
    double ble_timeout_seconds = BLE_SCAN_TIMEOUT;
    const std::atomic<bool>* cancelled = nullptr;  // set when the search's result is no longer wanted
    bool is_cancelled() const { return cancelled && cancelled->load(); }
};

class ReaderDiscovery {
public:
    virtual ~ReaderDiscovery() = default;
    // The transports searched, in order.
    virtual std::vector<Transport> transports() const { return {ALL_TRANSPORTS.begin(), ALL_TRANSPORTS.end()}; }
    // The readers reachable over `transport`. Blocks; the window calls it on a worker thread,
    // so it must not touch widgets. The candidates' `open` runs on the window's thread.
    virtual std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) = 0;
    // A link to the serial port given with --port (found by no search).
    virtual std::unique_ptr<ReaderLink> open_port(const QString& port) = 0;
};

class SystemReaderDiscovery final : public ReaderDiscovery {
public:
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) override;
    std::unique_ptr<ReaderLink> open_port(const QString& port) override;

private:
    static std::vector<ReaderCandidate> find_bluetooth(const SearchOptions& options);
    static std::vector<ReaderCandidate> find_usb(const SearchOptions& options);
};

// The system's serial ports.
std::vector<SerialPortEntry> system_serial_ports();

}  // namespace vorin
