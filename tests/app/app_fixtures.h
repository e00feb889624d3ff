// Stand-ins for the world outside the main window: a discovery that finds simulated readers
// (in-process over "Bluetooth LE", or over a pseudo-terminal as a USB port), a prompter that
// records instead of asking, and a calibration service on 127.0.0.1.
#pragma once

#include <atomic>
#include <mutex>

#include <QStringList>
#include <QTest>

#include "app/channel_table.h"
#include "app/main_window.h"
#include "app/reader_connection.h"
#include "device/serial_reader.h"
#include "device/simulated_reader.h"
#include "support/local_http_server.h"

namespace vorin::testing {

struct RecordingPrompter : Prompter {
    QStringList messages;  // "title|text"
    QStringList save_answers, open_answers;
    QStringList save_filters;  // the filter "chosen" with each save answer, when listed
    int choice = -1;
    QStringList chosen_from;
    void message(QWidget*, Icon, const QString& title, const QString& text, bool) override { messages << title + "|" + text; }
    QList<bool> question_answers;  // answered in order; No when none is left
    std::optional<double> block_answer;
    std::function<void()> on_block_prompt;
    QStringList opened;
    QStringList question_defaults;  // "title|accept" or "title|reject", one per question
    QStringList updates;            // "title|text" of every update of an open box
    bool question(QWidget*, const QString& title, const QString& text, const QString&, const QString&, bool,
                  Default default_button) override
    {
        messages << title + "|" + text;
        question_defaults << title + (default_button == Default::Accept ? "|accept" : "|reject");
        return question_answers.isEmpty() ? false : question_answers.takeFirst();
    }
    std::optional<double> block_temperature(QWidget*, double minimum, double maximum, double value) override
    {
        messages << QStringLiteral("Set Experiment Temperature|%1..%2 at %3").arg(minimum).arg(maximum).arg(value);
        if (on_block_prompt) on_block_prompt();  // what happens while the prompt is open
        return block_answer;
    }
    void open_url(const QUrl& url) override { opened << url.toString(); }
    void update_open_message(const QString& title, const QString& text) override { updates << title + "|" + text; }
    QString save_file(QWidget*, const QString& title, const QString&, const QString&, QString* selected_filter = nullptr) override
    {
        messages << "save|" + title;
        if (selected_filter && !save_filters.isEmpty()) *selected_filter = save_filters.takeFirst();
        return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
    }
    QString open_file(QWidget*, const QString& title, const QString&, const QString&) override
    {
        messages << "open|" + title;
        return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
    }
    int choose(QWidget*, const QStringList& entries, const QString&) override
    {
        chosen_from = entries;
        return choice;
    }
    QStringList titled(const QString& title) const { return messages.filter(QRegularExpression("^" + QRegularExpression::escape(title) + "\\|")); }
};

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
    int scans() const { return scans_; }
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) override
    {
        std::unique_lock lock(mutex_);
        if (transport == Transport::Bluetooth) {
            ++scans_;
            if (!ble_instrument_) return {};
            return {bluetooth_candidate(QStringLiteral("5A:1A:00:00:00:01"), ble_name_, [instrument = ble_instrument_] {
                auto reader = std::make_unique<SimulatedReader>(instrument);
                reader->set_diagnostic_sink([](const QString&) {});
                return reader;
            })};
        }
        const std::vector<SerialPortEntry> readers = reader_ports(ports_);
        lock.unlock();
        std::vector<ReaderCandidate> found;
        for (const SerialPortEntry& port : readers) {
            const auto id = options.identify ? _probe_device_id(port.name, [](const QString&) {}) : std::nullopt;
            found.push_back(usb_candidate(port, id, [this, name = port.name] { return open_port(name); }));
        }
        return found;
    }
    std::unique_ptr<ReaderLink> open_port(const QString& port) override
    {
        auto reader = std::make_unique<SerialReader>(port);
        reader->set_diagnostic_sink([](const QString&) {});
        return reader;
    }

private:
    std::mutex mutex_;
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

}  // namespace vorin::testing
