// Publishes the live run to an MQTT broker: every logged sample (batched per tick), the
// reader's configuration (again on every rename), annotations and device errors as events.
// It hears the channels' logs as a LogSink on the GUI thread and hands finished messages to
// an MqttClient, whose network thread sends them; nothing here waits for the network.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>

#include "channels/channel_log.h"
#include "channels/run_overview.h"
#include "publishing/mqtt_client.h"
#include "publishing/payloads.h"

class QTimer;

namespace vorin {

class Clock;
class Run;

class LivePublisher : public QObject, public LogSink {
    Q_OBJECT
public:
    // What the window knows, asked on the GUI thread when needed.
    struct Source {
        std::function<std::optional<QString>()> device_id;      // nothing until the reader says who it is
        std::function<publishing::ReaderDescription()> describe;  // type, wells, current names, run start
        std::function<QString(int)> name_of;                      // a channel's current name
        std::function<double()> run_start;                        // wall-clock seconds; negative before a run
        std::function<QDateTime()> now_local;                     // the time of an event
        // Each channel's run so far, coarsely, in at most `intervals` intervals (late watchers).
        std::function<std::vector<publishing::RunShape>(std::size_t intervals)> shapes;
    };
    // What a run says of itself, read from the run (never from a window); `clock` times events.
    static Source source_of(const Run& run, std::shared_ptr<const Clock> clock);

    // How often the run's overview is sent again (retained: a watcher that joins late draws it).
    static constexpr int OVERVIEW_INTERVAL_MS = 60000;
    static constexpr int TICK_MS = 100;
    static constexpr std::size_t MAX_PENDING_ROWS = 200000;  // while no reader is known yet
    // Rows in one message at most (about 200 kB): a full outbox then drops a few seconds of a
    // burst, never a whole burst at once.
    static constexpr std::size_t MAX_BATCH_ROWS = 2000;

    LivePublisher(publishing::ClientSettings settings, Source source, QObject* parent = nullptr);
    // Sends what waits, says "offline" and closes the link, waiting for it a few seconds at
    // most (the program's end).
    ~LivePublisher() override;
    // The same without waiting: the link ends on its own thread (the user stopped publishing).
    void stop();

    const publishing::ClientSettings& settings() const { return settings_; }
    // The reader's configuration or run changed: the configuration is sent again; a new
    // reader id starts a link of its own.
    void reader_changed();
    void device_error(const QString& text);
    // Sends each channel's overview now (it goes every OVERVIEW_INTERVAL_MS on its own).
    void send_overview();
    // The link's state; before the reader's id is known: connecting, "waiting for the reader".
    publishing::LinkStatus status() const;

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int channel, const QString& note) override;
    void cleared(int channel) override;
    void named(int channel, const QString& name) override;

signals:
    // On a tick, when anything the dialog or the status bar shows has changed.
    void status_changed(const publishing::LinkStatus& status);

private:
    struct Row {
        int channel;
        double time;
        double temperature;
        QString tag;
    };
    void tick();
    void flush_samples();
    void publish_rows(std::size_t first, std::size_t end);  // pending_[first, end) as one message
    static void let_go(std::unique_ptr<publishing::MqttClient> client);
    void send_event(const QString& kind, int channel, const QString& text);
    void send_configuration();

    publishing::ClientSettings settings_;
    Source source_;
    std::unique_ptr<publishing::MqttClient> client_;
    QString client_device_;
    std::vector<Row> pending_;
    std::uint64_t dropped_waiting_ = 0;  // rows dropped before any link existed
    bool configuration_due_ = false;
    publishing::LinkStatus last_status_;
    QTimer* timer_ = nullptr;
    QTimer* overview_timer_ = nullptr;
};

// A channel's overview reduced to at most `intervals` intervals of neighbouring buckets.
publishing::RunShape run_shape(int channel, const RunOverview& overview, const QDateTime& run_start, std::size_t intervals);

// A short text of the link's state for the status bar and the dialog.
QString link_state_text(const publishing::LinkStatus& status);

}  // namespace vorin

Q_DECLARE_METATYPE(vorin::publishing::LinkStatus)
