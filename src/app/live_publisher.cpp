/*
 * Sends a run's samples, events, configuration and overview to an MQTT broker, reading the run
 * through the functions in Source. Rows gather in pending_ and leave on the timer, when a batch is
 * full, or ahead of an event they must precede. There is a client only once the reader has a
 * device id: until then rows wait up to a limit, and events are not sent. reader_changed makes the
 * client and brings configuration and overview up to date; after that, tick sends what is due and
 * reports a changed link status.
 */
#include "app/live_publisher.h"
#include "publishing/topics.h"

#include "common/clock.h"
#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QTimer>

namespace vorin {

// The functions keep a reference to `run` and read it at each call, so the run must outlive
// whatever holds the Source. That includes the publisher's destructor, whose last flush may still
// ask for names and the start time.
LivePublisher::Source LivePublisher::source_of(const Run& run, std::shared_ptr<const Clock> clock)
{
    using namespace publishing;
    Source source;
    source.device_id = [&run]() -> std::optional<QString> {
        const ReaderState& reader = run.reader();
        if (!reader.configured || !reader.device_id || reader.device_id->isEmpty()) return std::nullopt;
        return reader.device_id;
    };
    source.describe = [&run] {
        const ReaderState& reader = run.reader();
        ReaderDescription d{reader.reader_type, reader.hw_reader_type, run.well_count(), {}, run.global_start_datetime(), {}};
        for (const auto& [id, record] : run.channels()) {
            d.names[id] = record.controller->get_display_name();
            d.colours[id] = record.colour.name();
        }
        return d;
    };
    source.shapes = [&run](std::size_t intervals) {
        std::vector<RunShape> shapes;
        if (!run.started()) return shapes;
        for (const auto& [id, record] : run.channels())
            shapes.push_back(run_shape(id, record.controller->overview(), run.global_start_datetime(), intervals));
        return shapes;
    };
    source.name_of = [&run](int id) {
        const ChannelController* c = run.channel(id);
        return c ? c->get_display_name() : QStringLiteral("Ch ") + QString::number(id);
    };
    source.run_start = [&run] { return run.global_start_time(); };
    source.now_local = [clock = std::move(clock)] { return clock->now_local(); };
    return source;
}

using namespace publishing;

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// Decides whether tick emits status_changed: a difference in one of these fields counts as a
// change.
bool same_shown(const LinkStatus& a, const LinkStatus& b)
{
    return a.state == b.state && a.reason == b.reason && a.sent == b.sent && a.dropped == b.dropped && a.refused == b.refused && a.waiting == b.waiting &&
           a.connections == b.connections;
}

}  // namespace

LivePublisher::LivePublisher(ClientSettings settings, Source source, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), source_(std::move(source))
{
    qRegisterMetaType<vorin::publishing::LinkStatus>();
    // The text status() gives without a client, so the first tick finds nothing changed.
    last_status_.reason = QStringLiteral("waiting for the reader");
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &LivePublisher::tick);
    timer_->start(TICK_MS);
    overview_timer_ = new QTimer(this);
    connect(overview_timer_, &QTimer::timeout, this, &LivePublisher::send_overview);
    overview_timer_->start(OVERVIEW_INTERVAL_MS);
    reader_changed();
}

LivePublisher::~LivePublisher() { flush_samples(); }

void LivePublisher::reader_changed()
{
    const std::optional<QString> id = source_.device_id();
    if (!id) return;
    if (!client_ || client_device_ != *id) {
        // With an old client, the waiting rows go out on its own link. With none, nothing is sent
        // and they stay for the new client, which gets them in the tick below.
        flush_samples();
        let_go(std::move(client_));  // the last reader's link says "offline" on its own
        ClientSettings s = settings_;
        s.device_id = *id;
        client_ = std::make_unique<MqttClient>(std::move(s));
        client_device_ = *id;
    }
    configuration_due_ = true;
    tick();
    send_overview();  // a run that was under way before publishing began, or a new run's empty one
}

void LivePublisher::device_error(const QString& text) { send_event(QStringLiteral("device_error"), -1, text); }

void LivePublisher::row_appended(int channel, double time, double, double temperature, const QString& tag)
{
    // With no client the oldest tenth goes at once, so the costly erase at the front is not
    // repeated for each row: a limit of 1,000 would lose 100 rows, then take 100 more before the
    // next cut.
    if (!client_ && pending_.size() >= MAX_PENDING_ROWS) {
        pending_.erase(pending_.begin(), pending_.begin() + MAX_PENDING_ROWS / 10);
        dropped_waiting_ += MAX_PENDING_ROWS / 10;
    }
    pending_.push_back({channel, time, temperature, tag});
    if (client_ && pending_.size() >= MAX_BATCH_ROWS) flush_samples();
}

void LivePublisher::annotated(int channel, const QString& note)
{
    flush_samples();  // after the sample it notes, so a watcher notes the same one
    send_event(QStringLiteral("annotation"), channel, note);
}

void LivePublisher::cleared(int channel)
{
    flush_samples();  // what came before the clearing goes first
    send_event(QStringLiteral("cleared"), channel, QString());
}

void LivePublisher::named(int, const QString&)
{
    flush_samples();  // samples before the rename carry the old name
    // Sent by the next tick, so several renames in a row share one message.
    configuration_due_ = true;
}

void LivePublisher::send_event(const QString& kind, int channel, const QString& text)
{
    // Unlike rows, events are not kept for a later client.
    if (!client_) return;
    client_->publish(std::string(topics::EVENTS), event_payload(source_.now_local(), kind, channel, text));
}

void LivePublisher::send_configuration()
{
    configuration_due_ = false;
    client_->publish_retained(std::string(topics::CONFIGURATION), configuration_payload(source_.describe()));
}

// One retained message a channel, each smaller than the broker takes: a channel's thousand
// intervals are about 40 KB, and fewer are sent when the broker's limit is lower.
void LivePublisher::send_overview()
{
    if (!client_ || !source_.shapes) return;
    // All channels go out at one resolution: one message too large sends every channel round again
    // with half the intervals. From 1,000 the further tries would be 500, 250, 125, 62 and 31; if
    // even the last does not fit, nothing is sent.
    for (std::size_t intervals = MAX_SHAPE_INTERVALS; intervals >= 16; intervals /= 2) {
        const std::vector<RunShape> shapes = source_.shapes(intervals);
        std::vector<std::pair<std::string, std::string>> messages;
        bool fits = true;
        for (const RunShape& shape : shapes) {
            std::string leaf = std::string(topics::OVERVIEW) + "/" + std::to_string(shape.channel);
            std::string payload = overview_payload(shape);
            fits = fits && payload.size() <= client_->largest_payload(leaf);
            messages.emplace_back(std::move(leaf), std::move(payload));
        }
        if (!fits) continue;
        for (auto& [leaf, payload] : messages) client_->publish_retained(leaf, std::move(payload));
        return;
    }
}

void LivePublisher::flush_samples()
{
    if (!client_) return;
    // Batches of 500 would split 1,200 rows into 0–500, 500–1,000 and 1,000–1,200. publish_rows
    // reads pending_ by index, so the rows are cleared only after the last batch.
    for (std::size_t first = 0; first < pending_.size(); first += MAX_BATCH_ROWS)
        publish_rows(first, std::min(pending_.size(), first + MAX_BATCH_ROWS));
    pending_.clear();
}

// Rows whose message would be larger than the broker takes go out in halves.
void LivePublisher::publish_rows(std::size_t first, std::size_t end)
{
    const double start = source_.run_start();
    std::vector<PublishedSample> samples;
    samples.reserve(end - first);
    // Rows come interleaved by channel: each name is asked for once per message.
    QHash<int, QString> names;
    for (std::size_t i = first; i < end; ++i) {
        const Row& row = pending_[i];
        auto name = names.constFind(row.channel);
        if (name == names.constEnd()) name = names.insert(row.channel, source_.name_of(row.channel));
        // A negative start counts as no start time, and the sample then carries NaN in its place;
        // a start of 1,000 and a row at 2.5 give 1,002.5.
        samples.push_back({row.channel, *name, row.time, row.temperature, start >= 0 ? start + row.time : NO_VALUE, row.tag});
    }
    std::string payload = samples_payload(samples);
    if (payload.size() > client_->largest_payload(std::string(topics::SAMPLES)) && end - first > 1) {
        // With at least two rows both halves are non-empty, so the splitting ends; rows [0, 5)
        // become [0, 2) and [2, 5), sent in order.
        const std::size_t middle = first + (end - first) / 2;
        publish_rows(first, middle);
        publish_rows(middle, end);
        return;
    }
    client_->publish(std::string(topics::SAMPLES), std::move(payload));  // a single row too large is dropped and counted
}

void LivePublisher::let_go(std::unique_ptr<MqttClient> client)
{
    // The link finishes on its own thread (what waits, then "offline"); the window goes on.
    if (client) client->close(0);
}

void LivePublisher::stop()
{
    // Flushed while the client is still there; afterwards status() reports waiting again, and new
    // rows gather as they did before the first client.
    flush_samples();
    let_go(std::move(client_));
}

void LivePublisher::tick()
{
    if (client_) {
        // The configuration goes ahead of the samples waiting at this tick.
        if (configuration_due_) send_configuration();
        flush_samples();
    }
    const LinkStatus now = status();
    if (same_shown(now, last_status_)) return;
    last_status_ = now;
    emit status_changed(now);
}

LinkStatus LivePublisher::status() const
{
    if (!client_) {
        LinkStatus waiting;
        waiting.reason = QStringLiteral("waiting for the reader");
        waiting.dropped = dropped_waiting_;
        return waiting;
    }
    LinkStatus s = client_->status();
    // Rows lost while there was no client stay in the total once one is made.
    s.dropped += dropped_waiting_;
    return s;
}

RunShape run_shape(int channel, const RunOverview& overview, const QDateTime& run_start, std::size_t intervals)
{
    RunShape shape;
    shape.channel = channel;
    shape.run_start = run_start;
    const auto& buckets = overview.buckets();
    if (buckets.empty() || intervals == 0) return shape;
    // Rounded up so that at most `intervals` come out: 2,500 buckets for 1,000 intervals give 3
    // buckets each and 834 intervals, the last with a single bucket.
    const std::size_t per = (buckets.size() + intervals - 1) / intervals;
    for (std::size_t first = 0; first < buckets.size(); first += per) {
        const std::size_t end = std::min(buckets.size(), first + per);
        // low and high start as NaN, which fmin and fmax replace with the first number they meet;
        // an interval whose buckets hold no number stays NaN.
        ShapeInterval interval{buckets[first].first_time, buckets[end - 1].last_time, NO_VALUE, NO_VALUE};
        for (std::size_t b = first; b < end; ++b) {  // fmin and fmax pass over a value that is no number
            interval.low = std::fmin(interval.low, buckets[b].low);
            interval.high = std::fmax(interval.high, buckets[b].high);
        }
        shape.intervals.push_back(interval);
    }
    return shape;
}

// Gives, for example, "reconnecting (no route), 1,200 dropped". The number is grouped as the
// locale has it, and a refusal adds its text, not its count.
QString link_state_text(const LinkStatus& status)
{
    const QLocale locale;
    QString text;
    switch (status.state) {
    case LinkState::Connected: text = QStringLiteral("connected"); break;
    case LinkState::Connecting: text = QStringLiteral("connecting"); break;
    case LinkState::Reconnecting: text = QStringLiteral("reconnecting"); break;
    case LinkState::Closed: text = QStringLiteral("closed"); break;
    }
    if (!status.reason.isEmpty()) text += QStringLiteral(" (") + status.reason + QStringLiteral(")");
    if (status.dropped > 0) text += QStringLiteral(", ") + locale.toString(qulonglong(status.dropped)) + QStringLiteral(" dropped");
    if (status.refused > 0) text += QStringLiteral(" (") + status.refusal + u')';
    return text;
}

}  // namespace vorin
