// The link to an MQTT broker for one reader: libmosquitto on a thread of its own, fed through a
// bounded outbox. Publishing never waits for the network: while the broker is away, refuses
// the connection or does not answer, messages wait in the outbox (the oldest are dropped and
// counted when it is full) and the link is tried again with a growing pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "publishing/mqtt_address.h"

namespace vorin::publishing {

// About a minute of samples at a modest rate, half a minute at the link's full rate.
inline constexpr std::size_t DEFAULT_OUTBOX_BYTES = 8u * 1024u * 1024u;
inline constexpr int MAX_IN_FLIGHT = 16;
// Messages received and not yet taken: several seconds of ten readers at full rate.
inline constexpr std::size_t DEFAULT_INBOX_BYTES = 64u * 1024u * 1024u;
// The largest packet sent when the broker does not say what it takes (MQTT 3.1.1 brokers):
// hosted brokers often stop at 128 to 256 KB.
inline constexpr std::size_t DEFAULT_MAX_PACKET = 128u * 1024u;
inline constexpr const char* NETWORK_THREAD_NAME = "vorin-mqtt";  // messages sent and not yet acknowledged by the broker

struct ClientSettings {
    MqttAddress address;
    QString password;  // for this session only: never stored, logged or shown
    QString ca_file;   // mqtts: the certificates to trust; empty: the system's store
    QString device_id;
    std::size_t outbox_bytes = DEFAULT_OUTBOX_BYTES;
    std::size_t max_packet = DEFAULT_MAX_PACKET;  // bytes; a smaller limit told by the broker wins
    int connect_timeout_ms = 10000;
    int first_retry_ms = 1000;
    int longest_retry_ms = 30000;
    int keepalive_s = 20;
    // Watching and recording: topic filters subscribed (QoS 1) on every connection; what
    // arrives waits in a bounded inbox for `take_received`.
    std::vector<std::string> subscriptions;
    // A publisher says "online" and leaves "offline" as its last will; a watcher says nothing.
    bool announces = true;
    // With a client id and clean_session off the broker keeps what comes while the link is
    // away (a persistent session; spoken in MQTT 3.1.1, where such a session needs no expiry).
    std::string client_id;
    bool clean_session = true;
    std::size_t inbox_bytes = DEFAULT_INBOX_BYTES;
};

// A link that only listens: it subscribes to `filters` and says nothing of itself. With
// `persistent` (and a client id) the broker keeps what comes while it is away; otherwise it keeps
// no session, and what comes meanwhile is missed.
inline ClientSettings subscriber_settings(ClientSettings settings, std::vector<std::string> filters, bool persistent)
{
    settings.subscriptions = std::move(filters);
    settings.announces = false;
    if (!persistent) settings.client_id.clear();
    settings.clean_session = settings.client_id.empty();
    return settings;
}

enum class LinkState { Connecting, Connected, Reconnecting, Closed };

struct LinkStatus {
    LinkState state = LinkState::Connecting;
    QString reason;             // why the link is down; empty while connected
    std::uint64_t sent = 0;     // messages the broker acknowledged
    std::uint64_t dropped = 0;  // messages dropped: from the full outbox, too large, or refused
    std::uint64_t refused = 0;  // of those, messages the broker refused or could not take
    QString refusal;            // the newest refusal's reason ("not authorised")
    std::size_t max_packet = 0; // the largest packet the link sends now
    std::size_t waiting = 0;    // messages in the outbox
    int connections = 0;        // connections made so far
    std::uint64_t received = 0; // messages that arrived on the subscriptions
    std::uint64_t missed = 0;   // of those, dropped unread from the full inbox (the oldest go)
    int subscribed = 0;         // connections whose subscriptions the broker acknowledged
};

struct InboxMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttClient {
public:
    explicit MqttClient(ClientSettings settings);
    ~MqttClient();  // closes
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Any thread; never blocks on the network. `leaf` is the last topic level ("samples").
    void publish(const std::string& leaf, std::string payload);
    // Kept by the broker for late subscribers, and sent again on every new connection.
    void publish_retained(const std::string& leaf, std::string payload);
    LinkStatus status() const;
    // Moves up to `most` received messages, oldest first, to the end of `into`; how many.
    std::size_t take_received(std::vector<InboxMessage>& into, std::size_t most = SIZE_MAX);
    std::string topic_of(const std::string& leaf) const;
    // The largest payload a message on `leaf` may carry now (the broker's limit when it told
    // one, else the settings'); larger ones are dropped and counted.
    std::size_t largest_payload(const std::string& leaf) const;
    // Sends what waits (briefly), says "offline", disconnects. Waits for the network thread at
    // most `wait_ms` (0: not at all); a thread still busy then (a name lookup, the last
    // messages) is left to end on its own.
    void close(int wait_ms = 3000);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Waits, `wait_ms` at most, for links closed without waiting to end (before the program ends,
// so their "offline" gets out); true when all have.
bool wait_for_closing_links(int wait_ms);

}  // namespace vorin::publishing
