// The main window with every outside service replaced: a discovery that finds simulated readers
// (in-process over "Bluetooth LE", or over a pseudo-terminal as a USB port), a prompter that
// records instead of asking, a manual clock (and, where a test asks, timers run by hand), one local HTTP server for calibrations and update
// checks, and folders of its own. Test files derive their rigs from `WindowRig`.
#pragma once

#include <atomic>
#include <mutex>

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "app/reader_connection.h"
#include "app/run_files.h"
#include "app/run_saving.h"
#include "app/tool_windows.h"
#include "app/update_checks.h"
#include "device/serial_reader.h"
#include "device/simulated_reader.h"
#include "run/channel_table.h"
#include "support/local_http_server.h"
#include "support/recording_prompter.h"
#include "support/widget_parts.h"

namespace vorin::testing {

// Finds what the test puts in: LE readers served in-process, USB readers over a pty.
// Searches run on the window's worker thread, so what a test puts in is guarded.
struct FakeDiscovery : ReaderDiscovery {
    void set_ble(std::shared_ptr<InstrumentHandle> instrument, const QString& name = QStringLiteral("VORIN-SIM"))
    {
        std::lock_guard lock(mutex_);
        ble_instrument_ = std::move(instrument);
        ble_name_ = name;
    }
    void set_ports(std::vector<SerialPortEntry> ports)
    {
        std::lock_guard lock(mutex_);
        ports_ = std::move(ports);
    }
    // A Bluetooth reader whose links `open` makes (in place of a simulated instrument).
    void set_ble_links(std::function<std::unique_ptr<ReaderLink>()> open)
    {
        std::lock_guard lock(mutex_);
        ble_links_ = std::move(open);
    }
    int scans() const { return scans_; }
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) override
    {
        switch (transport) {
        case Transport::Bluetooth: return find_bluetooth();
        case Transport::Usb: return find_usb(options);
        }
        return {};
    }
    std::unique_ptr<ReaderLink> open_port(const QString& port) override
    {
        auto reader = std::make_unique<SerialReader>(port);
        reader->set_diagnostic_sink([](const QString&) {});
        return reader;
    }

private:
    std::vector<ReaderCandidate> find_bluetooth()
    {
        std::lock_guard lock(mutex_);
        ++scans_;
        if (ble_links_) return {bluetooth_candidate(QStringLiteral("5A:1A:00:00:00:02"), ble_name_, ble_links_)};
        if (!ble_instrument_) return {};
        return {bluetooth_candidate(QStringLiteral("5A:1A:00:00:00:01"), ble_name_, [instrument = ble_instrument_] {
            auto reader = std::make_unique<SimulatedReader>(instrument);
            reader->set_diagnostic_sink([](const QString&) {});
            return reader;
        })};
    }
    std::vector<ReaderCandidate> find_usb(const SearchOptions& options)
    {
        std::unique_lock lock(mutex_);
        const std::vector<SerialPortEntry> readers = reader_ports(ports_);
        lock.unlock();
        std::vector<ReaderCandidate> found;
        for (const SerialPortEntry& port : readers) {
            if (options.is_cancelled()) break;
            found.push_back(usb_candidate(port, [this, name = port.name] { return open_port(name); },
                                          [name = port.name] { return _probe_device_id(name, [](const QString&) {}); }));
        }
        return found;
    }

    std::mutex mutex_;
    std::function<std::unique_ptr<ReaderLink>()> ble_links_;
    std::shared_ptr<InstrumentHandle> ble_instrument_;
    QString ble_name_ = QStringLiteral("VORIN-SIM");
    std::vector<SerialPortEntry> ports_;
    std::atomic<int> scans_{0};
};

// Waits until the window's search for a reader has ended (the start-up one, a rescan).
inline bool search_ended(MainWindow& w, int timeout_ms = 10000)
{
    return QTest::qWaitFor([&w] { return !w.connection().searching(); }, timeout_ms);
}

inline SerialPortEntry pico_port(const QString& path, const QString& description = QStringLiteral("Pico"))
{
    return {path, true, 0x2E8A, 0x000A, description};
}

// Answers calibration requests for an instrument's tags.
inline LocalHttpServer::Handler tag_service(std::shared_ptr<InstrumentHandle> instrument)
{
    return [instrument](const HttpRequest& request) {
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        const QString tag = body.is_object() && body.contains("tagId") ? QString::fromStdString(body["tagId"].get<std::string>()) : QString();
        const Json record = instrument->with([&](SimulatedInstrument& i) { return i.calibration_of_tag(tag); });
        if (record.is_null()) return HttpResponse{404, "{}"};
        return HttpResponse{200, QByteArray::fromStdString(record.dump())};
    };
}

struct StatusLog {
    QStringList texts;
    void watch(MainWindow& w)
    {
        QObject::connect(&w, &MainWindow::update_status_bar, [this](const QString& t) { texts << t; });
    }
};

inline HttpResponse not_found(const HttpRequest&) { return HttpResponse{404, "{}"}; }

// An infrared reader's configuration (no calibrations needed) with `wells` wells.
inline Json infrared_reader_configuration(int wells, const char* device_id = "R")
{
    Json channels = Json::array();
    for (int i = 0; i < wells; ++i) channels.push_back(Json::object());
    return Json{{"device_id", device_id}, {"reader_type", "mlx_ir"}, {"channels", channels}};
}

struct WindowRig {
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<RecordingPrompter> prompter = std::make_shared<RecordingPrompter>();
    std::shared_ptr<ManualClock> clock;
    // Qt's timers; a test that must prove nothing else is waiting puts a ManualScheduler here.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    LocalHttpServer server{not_found};
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    StatusLog status;

    explicit WindowRig(double clock_start = 1000.0) : clock(std::make_shared<ManualClock>(clock_start)) {}
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;
    virtual ~WindowRig() { window.reset(); }

    // The fakes above as the window's services; start the server first.
    Services services() const
    {
        Services s = local_services(dir.path(), discovery, prompter);
        s.clock = clock;
        s.scheduler = scheduler;
        s.calibration_url = server.url("/getThermometerCalibration");
        s.update_check_url = server.url("/vorin/telemetry/latest/version.txt");
        s.download_page_url = QUrl("https://downloads.example.invalid/vorin-software-download");
        return s;
    }
    // Opens the window and, unless told not to, waits for its start-up search to end.
    MainWindow& open(const Services& s, bool wait_for_search = true)
    {
        window = std::make_unique<MainWindow>(s);
        if (wait_for_search && !search_ended(*window)) qWarning("the start-up search did not end");
        status.watch(*window);
        return *window;
    }
    MainWindow& open() { return open(services()); }
};

}  // namespace vorin::testing
