/*
 * Runs one broker link on a network thread of its own and hands messages between that thread and
 * its callers. Callers push into the outbox held in Shared, under its mutex; Session::run on the
 * network thread connects, moves messages from the outbox to unacked_ as it sends them, and
 * forgets each once the broker answers. When the link breaks, lost() puts the unanswered ones back
 * and sets the time of the next attempt. Arriving messages wait in the inbox for take_received.
 * close() sets stopping and waits for finished; a slower thread is detached and remembered for
 * wait_for_closing_links.
 */
#include "publishing/mqtt_client.h"
#include "common/worker.h"
#include "publishing/topics.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pthread.h>

#include "publishing/outbox.h"
#include "publishing/tls_probe.h"

namespace vorin::publishing {

using SteadyClock = std::chrono::steady_clock;

// State shared by the client and its network thread. Once that thread runs, every field except the
// const ones and the condition variables is used under `mutex`.
struct MqttClient::Shared {
    explicit Shared(ClientSettings s)
        : settings(std::move(s)), topic_base(topic(settings.address, settings.device_id, QString()).toStdString()),
          outbox(settings.outbox_bytes)
    {
    }
    // Declared before topic_base and outbox because both are built from it and members are
    // initialised in declaration order. Being const, it is read without the lock.
    const ClientSettings settings;
    const std::string topic_base;  // "PREFIX/DEVICE_ID/"
    mutable std::mutex mutex;
    std::condition_variable wake;
    Outbox outbox;
    std::map<std::string, std::string> retained;  // topic: payload, sent again on each connection
    std::deque<InboxMessage> inbox;
    // Sum of topic and payload sizes over `inbox`. Whoever adds or removes a message must change
    // both under one lock, or the bound drifts.
    std::size_t inbox_bytes = 0;
    LinkStatus status;
    bool stopping = false;
    bool finished = false;
    std::condition_variable finished_cv;
};

namespace {

// publish() does not interrupt mosquitto_loop, so on a quiet link a new message or a close() can
// wait about this long before the thread notices it. A smaller value reacts sooner but wakes the
// thread more often.
constexpr int LOOP_WAIT_MS = 50;
// A PUBLISH packet's bytes besides topic and payload: fixed header, lengths, message id,
// properties.
constexpr std::size_t PACKET_OVERHEAD = 16;
// say_goodbye gives the waiting messages 1500 - 300 = 1200 ms, and "offline" whatever is then left
// of the 1500.
constexpr auto FLUSH_AT_CLOSE = std::chrono::milliseconds(1500);
constexpr auto OFFLINE_SHARE = std::chrono::milliseconds(300);  // of that, kept for "offline"

QString text_of_error(int rc)
{
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Links whose thread was left to end on its own.
std::mutex& closing_links_mutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::shared_ptr<MqttClient::Shared>>& closing_links()
{
    static std::vector<std::shared_ptr<MqttClient::Shared>> links;
    return links;
}

void initialise_library()
{
    // mosquitto_lib_init has to come before other library calls and is not thread-safe, so the
    // first client made runs it once for the whole program.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Everything libmosquitto is touched from this one thread, callbacks included.
class Session {
public:
    explicit Session(std::shared_ptr<MqttClient::Shared> shared) : s_(std::move(shared)), retry_ms_(s_->settings.first_retry_ms) {}
    ~Session() { drop_handle(); }

    void run()
    {
        while (!stopping()) {
            if (phase_ == Phase::Idle) {
                drop_handle();  // here, never inside one of its own callbacks
                if (wait_for_next_attempt()) attempt();
                continue;
            }
            serve_once();
        }
        say_goodbye();
        drop_handle();
        // This has to follow say_goodbye: the disconnect there can run lost(), which writes
        // Reconnecting and may put messages back into the outbox, and that would overwrite the
        // final state set here.
        std::lock_guard lock(s_->mutex);
        // What never went out is let go with the link, not kept until the program ends.
        s_->outbox = Outbox(s_->settings.outbox_bytes);
        s_->retained.clear();  // what was received stays for the owner to take
        s_->status.waiting = 0;
        s_->status.state = LinkState::Closed;
        s_->finished = true;
        s_->finished_cv.notify_all();
    }

private:
    enum class Phase { Idle, Connecting, Connected };

    bool stopping() const
    {
        std::lock_guard lock(s_->mutex);
        return s_->stopping;
    }

    // False when closing came first.
    bool wait_for_next_attempt()
    {
        std::unique_lock lock(s_->mutex);
        // wait_until returns the predicate's value, so true means stopping and is turned round.
        // When next_attempt_ is already past, as on the first attempt, there is no pause.
        return !s_->wake.wait_until(lock, next_attempt_, [this] { return s_->stopping; });
    }

    void attempt()
    {
        drop_handle();
        const ClientSettings& c = s_->settings;
        QString reason;
        mosq_ = make_handle(&reason);
        int rc = MOSQ_ERR_SUCCESS;
        if (mosq_) rc = mosquitto_connect_async(mosq_, c.address.host.toUtf8().constData(), c.address.port, c.keepalive_s);
        // Set before lost() is called below: lost() ignores a call made while Idle, and
        // failure_text looks for a TLS reason only while Connecting.
        phase_ = Phase::Connecting;
        connect_started_ = SteadyClock::now();
        if (!mosq_ || rc != MOSQ_ERR_SUCCESS) lost(mosq_ ? failure_text(rc) : reason);
    }

    mosquitto* make_handle(QString* reason)
    {
        const ClientSettings& c = s_->settings;
        // Without an id the broker has no session to find again, so clean_session off is not
        // enough by itself. mosquitto_new also takes a null id only together with a clean session.
        const bool persistent = !c.client_id.empty() && !c.clean_session;
        // Without an id the library makes a unique one.
        mosquitto* m = mosquitto_new(c.client_id.empty() ? nullptr : c.client_id.c_str(), !persistent, this);
        if (!m) {
            *reason = QStringLiteral("cannot make an MQTT client");
            return nullptr;
        }
        // MQTT 5 tells what the broker refuses and the largest packet it takes; a broker that
        // only speaks 3.1.1 is spoken to in 3.1.1, and so is a persistent session.
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, speak_v311_ || persistent ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(m, &Session::on_connect);
        mosquitto_disconnect_callback_set(m, &Session::on_disconnect);
        mosquitto_publish_v5_callback_set(m, &Session::on_publish);
        mosquitto_message_callback_set(m, &Session::on_message);
        mosquitto_subscribe_callback_set(m, &Session::on_subscribe);
        // The first step that fails skips the rest, so the reason reported is its own. All of them
        // come before connecting, because login, TLS and the last will are part of opening the
        // connection.
        int rc = MOSQ_ERR_SUCCESS;
        if (!c.address.user.isEmpty())
            rc = mosquitto_username_pw_set(m, c.address.user.toUtf8().constData(),
                                           c.password.isEmpty() ? nullptr : c.password.toUtf8().constData());
        if (rc == MOSQ_ERR_SUCCESS && c.address.tls) rc = set_up_tls(m);
        const std::string status = s_->topic_base + std::string(topics::STATUS);
        // Retained and on the same topic as "online", so it replaces that message when the broker
        // loses the link without a DISCONNECT. 7 is the length of "offline", 1 the QoS.
        if (rc == MOSQ_ERR_SUCCESS && c.announces) rc = mosquitto_will_set(m, status.c_str(), 7, "offline", 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            *reason = text_of_error(rc);
            mosquitto_destroy(m);
            return nullptr;
        }
        return m;
    }

    int set_up_tls(mosquitto* m)
    {
        const QString& ca = s_->settings.ca_file;
        if (ca.isEmpty()) return mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // The peer's certificate and its host name are checked in both cases.
        return mosquitto_tls_set(m, ca.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
    }

    // The library says only that a TLS handshake failed (while connecting, in either call);
    // a handshake of our own says why.
    QString failure_text(int rc) const { return rc == MOSQ_ERR_TLS && phase_ == Phase::Connecting ? tls_reason() : text_of_error(rc); }
    // Makes a second connection while the network thread waits, with a limit of at most 5000 ms: a
    // connect timeout of 10000 gives 5000, one of 3000 stays 3000. An empty answer falls back to
    // the library's own text.
    QString tls_reason() const
    {
        const ClientSettings& c = s_->settings;
        const QString why = tls_failure_reason(c.address.host, c.address.port, c.ca_file, std::min(c.connect_timeout_ms, 5000));
        return why.isEmpty() ? text_of_error(MOSQ_ERR_TLS) : why;
    }

    void drop_handle()
    {
        if (!mosq_) return;
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }

    void serve_once()
    {
        if (phase_ == Phase::Connected) send_waiting();
        const int rc = mosquitto_loop(mosq_, LOOP_WAIT_MS, 1);
        // A callback may already have called lost() inside the loop. The phase is then Idle and
        // this call is ignored, so the callback's reason stays.
        if (rc != MOSQ_ERR_SUCCESS) lost(failure_text(rc));
        const auto waited = SteadyClock::now() - connect_started_;
        if (phase_ == Phase::Connecting && waited > std::chrono::milliseconds(s_->settings.connect_timeout_ms))
            lost(QStringLiteral("no answer from the broker within %1 s").arg(s_->settings.connect_timeout_ms / 1000.0));
    }

    // Moves messages from the outbox to unacked_ until MAX_IN_FLIGHT are unanswered or nothing
    // waits. The cap limits how much is sent twice after a break; the rest stays in the outbox,
    // where its memory bound applies.
    void send_waiting()
    {
        while (phase_ == Phase::Connected && unacked_.size() < MAX_IN_FLIGHT) {
            std::optional<Message> m;
            {
                std::lock_guard lock(s_->mutex);
                m = s_->outbox.pop();
                s_->status.waiting = s_->outbox.size();
            }
            if (!m) return;
            if (m->topic.size() + m->payload.size() + PACKET_OVERHEAD > max_packet_) {
                refuse(QStringLiteral("a message of %1 bytes is larger than the broker takes (%2 bytes)")
                           .arg(m->payload.size())
                           .arg(max_packet_));
                continue;
            }
            int mid = 0;
            const int rc = mosquitto_publish_v5(mosq_, &mid, m->topic.c_str(), static_cast<int>(m->payload.size()),
                                                m->payload.data(), 1, m->retained, nullptr);
            if (rc == MOSQ_ERR_OVERSIZE_PACKET) {
                refuse(QStringLiteral("a message of %1 bytes is larger than the broker takes").arg(m->payload.size()));
                continue;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                // This message goes back first, then lost() returns the unacknowledged ones. Each
                // batch is put at the front, so those sent earlier end up ahead of it again.
                give_back({std::move(*m)});
                lost(text_of_error(rc));
                return;
            }
            // The broker's answer is read only inside mosquitto_loop, on this same thread, so the
            // entry is in place before on_publish looks for its id.
            unacked_.emplace(mid, std::move(*m));
        }
    }

    // A message the broker will not take is dropped and counted, never sent again.
    void refuse(const QString& reason)
    {
        std::lock_guard lock(s_->mutex);
        ++s_->status.refused;
        ++s_->status.dropped;
        s_->status.refusal = reason;
    }

    // A limit of 0 means the broker told none. Otherwise the smaller one wins: 131072 in the
    // settings and 65536 from the broker give 65536.
    void connected(std::size_t broker_max_packet)
    {
        phase_ = Phase::Connected;
        retry_ms_ = s_->settings.first_retry_ms;
        max_packet_ = s_->settings.max_packet;
        if (broker_max_packet > 0) max_packet_ = std::min(max_packet_, broker_max_packet);
        std::lock_guard lock(s_->mutex);
        s_->status.max_packet = max_packet_;
        // Puts "online" back over an "offline" the last will may have left, and restores the other
        // retained messages on a broker that lost them. The outbox hands retained messages out
        // first, so they precede the waiting samples.
        for (const auto& [topic, payload] : s_->retained) s_->outbox.push({topic, payload, true});
        if (const std::size_t drops = s_->outbox.take_unreported_drops())
            s_->outbox.push({s_->topic_base + std::string(topics::EVENTS), drops_event(drops), false});
        s_->status.state = LinkState::Connected;
        s_->status.reason.clear();
        ++s_->status.connections;
        subscribe();
    }

    void subscribe()
    {
        const auto& filters = s_->settings.subscriptions;
        if (filters.empty()) return;
        std::vector<char*> list;
        for (const std::string& f : filters) list.push_back(const_cast<char*>(f.c_str()));  // the library only reads them
        // All filters travel in one SUBSCRIBE, so the broker answers once per connection and
        // on_subscribe can count connections.
        mosquitto_subscribe_multiple(mosq_, nullptr, static_cast<int>(list.size()), list.data(), 1, 0, nullptr);
    }

    // On the network thread: kept for the owner, the oldest dropped (and counted) beyond the bound.
    void received(const mosquitto_message& m)
    {
        InboxMessage message{m.topic ? std::string(m.topic) : std::string(),
                                std::string(static_cast<const char*>(m.payload), static_cast<std::size_t>(std::max(0, m.payloadlen))),
                                m.retain};
        std::lock_guard lock(s_->mutex);
        ++s_->status.received;
        s_->inbox_bytes += message.topic.size() + message.payload.size();
        s_->inbox.push_back(std::move(message));
        // The newest message is kept even when it alone exceeds the bound. With a bound of 100
        // bytes and messages of 60 and 30 held, one of 50 makes 140: the 60 goes, 80 remain and
        // `missed` rises by 1.
        while (s_->inbox_bytes > s_->settings.inbox_bytes && s_->inbox.size() > 1) {
            s_->inbox_bytes -= s_->inbox.front().topic.size() + s_->inbox.front().payload.size();
            s_->inbox.pop_front();
            ++s_->status.missed;
        }
    }

    static std::string drops_event(std::size_t drops)
    {
        return "{\"kind\":\"dropped\",\"channel\":null,\"count\":" + std::to_string(drops) +
               ",\"text\":\"" + std::to_string(drops) + " messages dropped while the broker could not be reached\"}";
    }

    // The link is down: what was sent and not acknowledged waits again, and the next attempt
    // comes after a pause that doubles up to the longest.
    void lost(const QString& reason)
    {
        // One break can be reported twice, by a callback and by the loop's return code. Only the
        // first report counts, or the pause would double twice.
        if (phase_ == Phase::Idle) return;
        phase_ = Phase::Idle;
        std::deque<Message> back;
        for (auto& [mid, m] : unacked_) back.push_back(std::move(m));
        unacked_.clear();
        give_back(std::move(back));
        next_attempt_ = SteadyClock::now() + std::chrono::milliseconds(retry_ms_);
        // With the default settings the pauses run 1000, 2000, 4000, 8000, 16000 and then 30000
        // ms. The inner max lifts the 0 set by on_connect back to first_retry_ms; doubling 0 would
        // leave every later retry without a pause.
        retry_ms_ = std::min(std::max(retry_ms_ * 2, s_->settings.first_retry_ms), s_->settings.longest_retry_ms);
        std::lock_guard lock(s_->mutex);
        s_->status.state = LinkState::Reconnecting;
        s_->status.reason = reason;
    }

    void give_back(std::deque<Message> messages)
    {
        std::lock_guard lock(s_->mutex);
        s_->outbox.give_back(std::move(messages));
        s_->status.waiting = s_->outbox.size();
        s_->status.dropped = s_->outbox.dropped();
    }

    // At close: what waits goes out (for a moment at most), then "offline" — after the samples,
    // so a watcher never sees samples after the reader went offline — then a clean end.
    void say_goodbye()
    {
        if (phase_ != Phase::Connected) return;
        const auto deadline = SteadyClock::now() + FLUSH_AT_CLOSE;
        if (!flush_until(deadline - OFFLINE_SHARE)) return;
        // A clean DISCONNECT makes the broker discard the last will, so "offline" has to go out as
        // a message of its own before it.
        if (s_->settings.announces) {
            std::lock_guard lock(s_->mutex);
            s_->outbox.push({s_->topic_base + std::string(topics::STATUS), "offline", true});
        }
        if (!flush_until(deadline)) return;
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 10, 1);
    }

    // Sends what waits until all is acknowledged or the time is up; false when the link broke.
    bool flush_until(SteadyClock::time_point deadline)
    {
        while (phase_ == Phase::Connected && SteadyClock::now() < deadline) {
            send_waiting();
            if (unacked_.empty() && outbox_empty()) return true;
            if (mosquitto_loop(mosq_, LOOP_WAIT_MS, 1) != MOSQ_ERR_SUCCESS) return false;
        }
        // Running out of time on a live link still counts as success, so say_goodbye goes on to
        // its next step.
        return phase_ == Phase::Connected;
    }

    bool outbox_empty() const
    {
        std::lock_guard lock(s_->mutex);
        return s_->outbox.empty();
    }

    static void on_connect(mosquitto*, void* self, int rc, int, const mosquitto_property* properties)
    {
        auto* session = static_cast<Session*>(self);
        if (rc == 0) {
            std::uint32_t largest = 0;
            // `largest` stays 0 when the broker sent no such property, which connected() takes as
            // no limit told.
            mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &largest, false);
            session->connected(largest);
            return;
        }
        const bool was_v311 = session->speak_v311_;
        const QString reason = QString::fromUtf8(was_v311 ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc));
        // A 3.1.1 broker answers an MQTT 5 connection with "unacceptable protocol version".
        if (!was_v311 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            // Stays set for the life of the session, so later reconnections do not try MQTT 5
            // again.
            session->speak_v311_ = true;
            session->retry_ms_ = 0;  // at once, in the older version
        }
        session->lost(reason);
    }
    static void on_message(mosquitto*, void* self, const mosquitto_message* message)
    {
        if (message) static_cast<Session*>(self)->received(*message);
    }
    static void on_subscribe(mosquitto*, void* self, int, int, const int*)
    {
        auto* session = static_cast<Session*>(self);
        std::lock_guard lock(session->s_->mutex);
        ++session->s_->status.subscribed;
    }
    static void on_disconnect(mosquitto*, void* self, int rc)
    {
        auto* session = static_cast<Session*>(self);
        session->lost(rc == 0 ? QStringLiteral("disconnected") : text_of_error(rc));
    }
    // The broker's answer to one message: under MQTT 5 a refusal (no right to publish there,
    // a quota, a packet too large) comes with its reason; the message is dropped, never resent.
    static void on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*)
    {
        auto* session = static_cast<Session*>(self);
        if (session->unacked_.erase(mid) == 0) return;
        // MQTT 5 codes from 0x80 up are failures: 0x87 (not authorised) is a refusal, while 0x10
        // (no matching subscribers) counts as sent.
        if (reason >= 0x80) return session->refuse(QStringLiteral("the broker refused a message: ") + QString::fromUtf8(mosquitto_reason_string(reason)));
        std::lock_guard lock(session->s_->mutex);
        ++session->s_->status.sent;
    }

    std::shared_ptr<MqttClient::Shared> s_;
    mosquitto* mosq_ = nullptr;
    Phase phase_ = Phase::Idle;
    SteadyClock::time_point connect_started_{};
    SteadyClock::time_point next_attempt_ = SteadyClock::now();
    int retry_ms_;
    bool speak_v311_ = false;  // the broker refused MQTT 5
    std::size_t max_packet_ = DEFAULT_MAX_PACKET;
    std::map<int, Message> unacked_;  // by message id
};

}  // namespace

MqttClient::MqttClient(ClientSettings settings) : shared_(std::make_shared<Shared>(std::move(settings)))
{
    initialise_library();
    if (shared_->settings.announces) shared_->retained[topic_of(std::string(topics::STATUS))] = "online";
    // The thread gets its own share of the state and not `this`, which may be gone while a
    // detached thread still runs.
    thread_ = named_thread(NETWORK_THREAD_NAME, [shared = shared_] {
        Session session(shared);
        session.run();
    });
}

MqttClient::~MqttClient() { close(); }

void MqttClient::publish(const std::string& leaf, std::string payload)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->outbox.push({topic_of(leaf), std::move(payload), false});
    shared_->status.waiting = shared_->outbox.size();
    shared_->status.dropped = shared_->outbox.dropped();
}

void MqttClient::publish_retained(const std::string& leaf, std::string payload)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    // Kept besides being queued, because the outbox lets a message go once it is sent while
    // connected() needs it again. The copy comes before the move below empties the payload.
    shared_->retained[topic_of(leaf)] = payload;
    shared_->outbox.push({topic_of(leaf), std::move(payload), true});
    shared_->status.waiting = shared_->outbox.size();
}

LinkStatus MqttClient::status() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

std::size_t MqttClient::take_received(std::vector<InboxMessage>& into, std::size_t most)
{
    std::lock_guard lock(shared_->mutex);
    std::size_t taken = 0;
    auto& inbox = shared_->inbox;
    for (; taken < most && !inbox.empty(); ++taken) {
        shared_->inbox_bytes -= inbox.front().topic.size() + inbox.front().payload.size();
        into.push_back(std::move(inbox.front()));
        inbox.pop_front();
    }
    return taken;
}

std::string MqttClient::topic_of(const std::string& leaf) const { return shared_->topic_base + leaf; }

// Uses the same sum as send_waiting, so a payload of exactly this size still goes out. With a
// limit of 131072 and the topic "lab/r1/samples" (14 bytes) that is 131072 - 14 - 16 = 131042.
// Before the first connection only the settings' limit is known; a topic that fills the packet
// gives 0.
std::size_t MqttClient::largest_payload(const std::string& leaf) const
{
    std::size_t packet = shared_->settings.max_packet;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->status.max_packet > 0) packet = std::min(packet, shared_->status.max_packet);
    }
    const std::size_t overhead = topic_of(leaf).size() + PACKET_OVERHEAD;
    return packet > overhead ? packet - overhead : 0;
}

void MqttClient::close(int wait_ms)
{
    // Already joined or detached: a second close(), or the destructor after one, has nothing left
    // to do.
    if (!thread_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    const bool ended = shared_->finished_cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return shared_->finished; });
    // Released before closing_links_mutex is taken. wait_for_closing_links locks the list first
    // and then each link, so holding this one while waiting for the list could deadlock.
    lock.unlock();
    if (ended) {
        thread_.join();
        return;
    }
    thread_.detach();  // it holds its own share of the state and ends on its own
    std::lock_guard closing(closing_links_mutex());
    closing_links().push_back(shared_);
}

bool wait_for_closing_links(int wait_ms)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
    std::lock_guard closing(closing_links_mutex());
    auto& links = closing_links();
    for (const auto& link : links) {
        std::unique_lock lock(link->mutex);
        // The deadline is shared by all links, not started anew for each. On a timeout the list is
        // left whole, so a later call can wait for the same links again.
        if (!link->finished_cv.wait_until(lock, deadline, [&] { return link->finished; })) return false;
    }
    links.clear();
    return true;
}

}  // namespace vorin::publishing
