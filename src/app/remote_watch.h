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
#include "publishing/remote_payloads.h"

class QTimer;

namespace vorin {

class RemoteWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 100;
    // Samples kept while the reader's configuration has not come (it is retained, so it comes first).
    static constexpr std::size_t MAX_EARLY_MESSAGES = 256;

    RemoteWatch(publishing::ClientSettings settings, QString reader, QObject* parent = nullptr);
    ~RemoteWatch() override;

    const QString& reader() const { return reader_; }
    const publishing::ClientSettings& settings() const { return settings_; }
    publishing::LinkStatus link() const;
    std::optional<bool> reader_online() const { return online_; }
    std::uint64_t repeats() const { return repeats_; }  // samples delivered again and kept once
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
    void take(const publishing::InboxMessage& message);
    void take_configuration(const std::string& payload);
    void take_samples(const std::string& payload);
    void note_state();

    publishing::ClientSettings settings_;
    QString reader_;
    std::unique_ptr<publishing::MqttClient> client_;
    std::optional<publishing::ReaderDescription> configuration_;
    std::vector<std::string> early_;  // sample payloads before the configuration
    publishing::RepeatFilter repeats_filter_;
    std::uint64_t repeats_ = 0;
    publishing::PlausibleTimes times_;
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
