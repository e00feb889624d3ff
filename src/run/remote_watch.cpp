/*
 * Follows readers over MQTT by polling a client from a timer. In RemoteWatch each tick drains the
 * inbox, keeps the messages of its own reader and hands them to feed_, which answers through the
 * private on_ overrides; these update the run and emit signals, and note_state() closes the tick.
 * ReaderDirectory polls the same way but only keeps a map of readers with their status and
 * configuration.
 */
#include "run/remote_watch.h"
#include "publishing/topics.h"

#include <QTimer>

namespace vorin {

using namespace publishing;

namespace {

// A watcher keeps no session at the broker: what comes while its link is away shows as a gap.
constexpr std::size_t MESSAGES_PER_TICK = 5000;  // a flood is taken over several ticks

}  // namespace

RemoteWatch::RemoteWatch(ClientSettings settings, QString reader, QObject* parent)
    : RunSource(parent), settings_(std::move(settings)), reader_(std::move(reader))
{
    client_ = std::make_unique<MqttClient>(subscriber_settings(settings_, remote_subscriptions(settings_.address.prefix, reader_), false));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &RemoteWatch::take_arrived);
    timer_->start(TICK_MS);
}

RemoteWatch::~RemoteWatch() { client_->close(0); }

LinkStatus RemoteWatch::link() const { return client_->status(); }

void RemoteWatch::take_arrived()
{
    std::vector<InboxMessage> arrived;
    // The rest waits for the next tick: with 12,000 messages queued, three ticks take 5000, 5000
    // and 2000. This bounds how long one tick holds the thread.
    client_->take_received(arrived, MESSAGES_PER_TICK);
    for (const InboxMessage& m : arrived) take(m);
    note_state();
}

QString RemoteWatch::describe() const
{
    const MqttAddress& a = settings_.address;
    return reader_ + QStringLiteral(" on ") + (a.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + a.host + u':' +
           QString::number(a.port) + u'/' + a.prefix;
}

void RemoteWatch::take(const InboxMessage& message)
{
    const std::optional<RemoteTopic> topic = split_remote_topic(message.topic, settings_.address.prefix);
    // The topic carries the reader's name in its topic-level form, so the name is converted the
    // same way before comparing.
    if (!topic || topic->reader != topic_level(reader_)) return;
    feed_.take(*topic, message.payload);
}

void RemoteWatch::on_status(std::optional<bool> online)
{
    // A status that is neither online nor offline arrives as an empty optional; it is counted and
    // the last known state stays.
    if (online) online_ = *online;
    else ++refused_;
}

// The views make the reader's wells first; a run not under way yet starts at the reader's start.
void RemoteWatch::on_configuration(const ReaderDescription& description, bool new_run)
{
    // The reader's state is filled in before the signal below, so slots that build wells already
    // see the new sensor and count. A description without a positive well count leaves the earlier
    // count in place.
    if (Run* run = fed()) {
        ReaderState& reader = run->reader();
        reader.configured = true;
        reader.hw_reader_type = description.sensor.isEmpty() ? QStringLiteral("photodiode") : description.sensor;
        if (description.wells > 0) reader.configured_channel_count = description.wells;
        reader.has_peltier = false;
    }
    emit configured(description, new_run);
    // Asked again because slots of the signal have run in between and may have changed which run
    // is fed. A run that has already started keeps its start, even when new_run is true.
    Run* run = fed();
    if (run && !run->started() && description.run_start.isValid())
        run->start_at(static_cast<double>(description.run_start.toMSecsSinceEpoch()) / 1000.0);
}

void RemoteWatch::started_feeding(Run& run)
{
    run.reader().device_id = reader_;
    run.reader().display_name = reader_;
}

void RemoteWatch::on_samples(const std::vector<PublishedSample>& fresh)
{
    online_ = true;  // samples flow: whatever a status message said, the reader is there
    if (Run* run = fed()) {
        // Read once, so all samples of a batch share one arrival time; their own times come from
        // the reader's program.
        const double arrived = run->now();
        for (const PublishedSample& s : fresh) run->ingest(RunSample::converted(s.channel, s.time, s.temperature, arrived, s.tag));
    }
    emit samples_arrived(fresh);
}

void RemoteWatch::note_state()
{
    const LinkStatus now = client_->status();
    // Compares all five values with those last announced, so an idle tick emits nothing. They are
    // stored before the signal, so a slot that leads back here finds no difference and does not
    // emit again.
    if (now.state == last_state_ && now.reason == last_reason_ && shown_online_ == online_ && now.missed == last_missed_ &&
        shown_refused_ == refused_)
        return;
    shown_refused_ = refused_;
    last_missed_ = now.missed;
    last_state_ = now.state;
    last_reason_ = now.reason;
    shown_online_ = online_;
    emit state_changed();
}

ReaderDirectory::ReaderDirectory(ClientSettings settings, QObject* parent) : QObject(parent), settings_(std::move(settings))
{
    // The + wildcard matches exactly one topic level, the reader. Prefix "lab" gives
    // "lab/+/status"; an empty prefix gives "+/status", without a leading slash that would add an
    // empty level.
    const QString base = settings_.address.prefix.isEmpty() ? QStringLiteral("+/") : settings_.address.prefix + QStringLiteral("/+/");
    client_ = std::make_unique<MqttClient>(subscriber_settings(
        settings_, {(base + QStringLiteral("status")).toStdString(), (base + QStringLiteral("configuration")).toStdString()}, false));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ReaderDirectory::take_arrived);
    timer_->start(RemoteWatch::TICK_MS);
}

ReaderDirectory::~ReaderDirectory() { client_->close(0); }

LinkStatus ReaderDirectory::link() const { return client_->status(); }

void ReaderDirectory::take_arrived()
{
    std::vector<InboxMessage> arrived;
    client_->take_received(arrived, MESSAGES_PER_TICK);
    bool any = false;
    for (const InboxMessage& m : arrived) {
        const std::optional<RemoteTopic> topic = split_remote_topic(m.topic, settings_.address.prefix);
        // The limit stops new entries only: with 1000 readers listed, messages of those already
        // known still update them. The test must precede operator[], which would insert the
        // reader.
        if (!topic || (!readers_.count(topic->reader) && readers_.size() >= MOST_READERS)) continue;
        RemoteReader& reader = readers_[topic->reader];
        reader.id = topic->reader;
        // Any payload other than "online", an empty one included, marks the reader as not online.
        if (topic->leaf == publishing::topics::STATUS) reader.online = m.payload == "online";
        else if (topic->leaf == publishing::topics::CONFIGURATION) reader.configuration = read_configuration(m.payload);
        any = true;
    }
    // One signal per tick, however many messages were used; it is also sent when a message
    // repeated what was known.
    if (any) emit changed();
}

QString watch_link_text(const LinkStatus& status)
{
    // Only a lost link shows its reason. A value outside these cases falls through to an empty
    // text.
    switch (status.state) {
    case LinkState::Connected: return QStringLiteral("connected");
    case LinkState::Connecting: return QStringLiteral("connecting");
    case LinkState::Reconnecting: return QStringLiteral("link lost (") + status.reason + u')';
    case LinkState::Closed: return QStringLiteral("closed");
    }
    return {};
}

}  // namespace vorin
