// Watching a reader that another program publishes on an MQTT broker: the link (a subscriber
// on its own network thread), and what its topics say, read on the GUI thread every 100 ms:
// the configuration, the samples (a repeat the broker delivers again is kept once), events,
// the reader's status and the run's overview for a watcher that joined late. Nothing here
// waits for the network. `ReaderDirectory` lists the readers under a prefix.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "publishing/mqtt_client.h"
#include "publishing/reader_feed.h"
#include "publishing/remote_payloads.h"
#include "run/run_source.h"

class QTimer;

namespace vorin {

// The source of a run watched over a broker: its samples go into the run as they came
// (converted and timed by the reader's program).
class RemoteWatch : public RunSource, private publishing::ReaderFeed::Listener {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 100;

    RemoteWatch(publishing::ClientSettings settings, QString reader, QObject* parent = nullptr);
    ~RemoteWatch() override;

    SourceKind kind() const override { return SourceKind::Broker; }
    QString describe() const override;

    const QString& reader() const { return reader_; }
    const publishing::ClientSettings& settings() const { return settings_; }
    publishing::LinkStatus link() const;
    std::optional<bool> reader_online() const { return online_; }
    std::uint64_t repeats() const { return feed_.repeats(); }  // samples delivered again and kept once
    // Samples at times the run cannot hold, and status messages that are neither "online" nor
    // "offline": refused, counted.
    std::uint64_t refused() const { return refused_; }
    // What the tick does: takes in what arrived.
    void take_arrived();

signals:
    // Every configuration; `new_run` when its run start differs from the last one's.
    void configured(const publishing::ReaderDescription& description, bool new_run);
    void samples_arrived(const std::vector<publishing::PublishedSample>& samples);
    void event_arrived(const publishing::RemoteEvent& event);
    void shape_arrived(const publishing::RunShape& shape);
    // The link's or the reader's state changed.
    void state_changed();

private:
    void started_feeding(Run& run) override;
    void take(const publishing::InboxMessage& message);
    void note_state();
    // What the reader's topics say.
    void on_configuration(const publishing::ReaderDescription& description, bool new_run) override;
    void on_samples(const std::vector<publishing::PublishedSample>& fresh) override;
    void on_event(const publishing::RemoteEvent& event) override { emit event_arrived(event); }
    void on_shape(const publishing::RunShape& shape) override { emit shape_arrived(shape); }
    void on_status(std::optional<bool> online) override;
    void on_refused_sample(double) override { ++refused_; }

    publishing::ClientSettings settings_;
    QString reader_;
    std::unique_ptr<publishing::MqttClient> client_;
    publishing::ReaderFeed feed_{*this};
    std::uint64_t refused_ = 0;
    std::uint64_t shown_refused_ = 0;
    std::optional<bool> online_;
    std::optional<bool> shown_online_;
    publishing::LinkState last_state_ = publishing::LinkState::Closed;
    QString last_reason_;
    std::uint64_t last_missed_ = 0;
    QTimer* timer_ = nullptr;
};

// The readers a broker knows under a prefix, from their retained status and configuration.
class ReaderDirectory : public QObject {
    Q_OBJECT
public:
    explicit ReaderDirectory(publishing::ClientSettings settings, QObject* parent = nullptr);
    ~ReaderDirectory() override;
    static constexpr std::size_t MOST_READERS = 1000;

    const std::map<QString, publishing::RemoteReader>& readers() const { return readers_; }
    publishing::LinkStatus link() const;
    void take_arrived();

signals:
    void changed();

private:
    publishing::ClientSettings settings_;
    std::unique_ptr<publishing::MqttClient> client_;
    std::map<QString, publishing::RemoteReader> readers_;
    QTimer* timer_ = nullptr;
};

// "connected", "reconnecting (reason)"… for a watcher's link.
QString watch_link_text(const publishing::LinkStatus& status);

}  // namespace vorin
