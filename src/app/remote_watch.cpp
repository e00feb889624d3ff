/*
 * Turns what an MQTT client has received into state and Qt signals. A timer drains the client's
 * inbox in batches, and each message is sorted by the last part of its topic, then parsed and
 * stored or emitted. Samples need a configuration first: those that come earlier are held and
 * replayed once it arrives. The reader list works by the same timer and inbox, but keeps a map of
 * readers and emits one signal per batch.
 */
#include "app/remote_watch.h"

#include <QTimer>

namespace vorin {

using namespace publishing;

namespace {

// A watcher keeps no session at the broker: what comes while its link is away shows as a gap.
constexpr std::size_t MESSAGES_PER_TICK = 5000;  // a flood is taken over several ticks

}  // namespace

RemoteWatch::RemoteWatch(ClientSettings settings, QString reader, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), reader_(std::move(reader))
{
    // Uses the members, not the parameters: both were moved from in the initialiser list.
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
    client_->take_received(arrived, MESSAGES_PER_TICK);
    for (const InboxMessage& m : arrived) take(m);
    // Runs once after the batch, so a tick emits at most one state change. It runs without
    // messages too, since the link can change on its own.
    note_state();
}

void RemoteWatch::take(const InboxMessage& message)
{
    const std::optional<RemoteTopic> topic = split_remote_topic(message.topic, settings_.address.prefix);
    if (!topic || topic->reader != topic_level(reader_)) return;
    if (topic->leaf == "status") {
        // Until the first valid status or fresh sample, online_ is empty: not yet known, which
        // differs from offline.
        if (message.payload == "online" || message.payload == "offline") online_ = message.payload == "online";
        else ++refused_;
    } else if (topic->leaf == "configuration") {
        take_configuration(message.payload);
    } else if (topic->leaf == "samples") {
        if (configuration_) return take_samples(message.payload);
        // Kept unparsed. At the limit the newcomers are dropped, not the oldest.
        if (early_.size() < MAX_EARLY_MESSAGES) early_.push_back(message.payload);
    } else if (topic->leaf == "events") {
        if (const std::optional<RemoteEvent> event = read_event(message.payload)) emit event_arrived(*event);
    } else if (topic->leaf == "overview") {
        const std::optional<RunShape> shape = read_overview(message.payload);
        // An overview counts only for the run now configured, so one from an earlier run is not
        // mixed in. The validity check keeps two missing starts from passing as a match.
        if (shape && configuration_ && shape->run_start.isValid() && shape->run_start == configuration_->run_start &&
            shape->channel == topic->channel)
            emit shape_arrived(*shape);
    }
}

void RemoteWatch::take_configuration(const std::string& payload)
{
    std::optional<ReaderDescription> d = read_configuration(payload);
    if (!d) return;
    // The same start sent again is the same run: the repeat filter keeps its memory, so samples
    // delivered twice are still recognised.
    const bool new_run = !configuration_ || configuration_->run_start != d->run_start;
    if (new_run) {
        repeats_filter_.clear();
        times_.clear();
    }
    // Seconds since the run's start by this computer's clock: a start 90,500 ms ago gives 90.5.
    // Set before the early samples below are checked.
    if (d->run_start.isValid()) times_.set_elapsed(static_cast<double>(d->run_start.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    configuration_ = std::move(d);
    emit configured(*configuration_, new_run);
    // Replayed after configured() has gone out, so listeners know the run before its samples. The
    // swap empties early_ first, so a later configuration does not replay them.
    std::vector<std::string> early;
    early.swap(early_);
    for (const std::string& samples : early) take_samples(samples);
}

void RemoteWatch::take_samples(const std::string& payload)
{
    std::optional<std::vector<PublishedSample>> samples = read_samples(payload);
    if (!samples) return;
    std::vector<PublishedSample> fresh;
    fresh.reserve(samples->size());
    for (PublishedSample& s : *samples) {
        // Time is checked first, so a refused sample never reaches the repeat filter. Of three
        // samples, one refused, one repeated and one new, only the last is emitted.
        if (!times_.accept(s.time)) ++refused_;
        else if (repeats_filter_.is_new(s.channel, s.time, s.temperature)) fresh.push_back(std::move(s));
        else ++repeats_;
    }
    if (fresh.empty()) return;
    online_ = true;  // samples flow: whatever a status message said, the reader is there
    emit samples_arrived(fresh);
}

void RemoteWatch::note_state()
{
    const LinkStatus now = client_->status();
    // The repeat count is not compared: repeats alone raise no signal.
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
    // "+" matches exactly one topic level. Prefix "lab" gives "lab/+/status"; an empty one gives
    // "+/status", because a leading slash would add an empty level.
    const QString base = settings_.address.prefix.isEmpty() ? QStringLiteral("+/") : settings_.address.prefix + QStringLiteral("/+/");
    client_ = std::make_unique<MqttClient>(
        subscriber_settings(settings_, {(base + QStringLiteral("status")).toStdString(), (base + QStringLiteral("configuration")).toStdString()}, false));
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
        // When the map is full, known readers are still updated and only new ones are passed over.
        // The test must precede the operator[] below, which creates the entry.
        if (!topic || (!readers_.count(topic->reader) && readers_.size() >= MOST_READERS)) continue;
        RemoteReader& reader = readers_[topic->reader];
        reader.id = topic->reader;
        if (topic->leaf == "status") reader.online = m.payload == "online";
        else if (topic->leaf == "configuration") reader.configuration = read_configuration(m.payload);
        any = true;
    }
    if (any) emit changed();
}

QString watch_link_text(const LinkStatus& status)
{
    switch (status.state) {
    case LinkState::Connected: return QStringLiteral("connected");
    case LinkState::Connecting: return QStringLiteral("connecting");
    case LinkState::Reconnecting: return QStringLiteral("link lost (") + status.reason + u')';
    case LinkState::Closed: return QStringLiteral("closed");
    }
    return {};
}

}  // namespace vorin
