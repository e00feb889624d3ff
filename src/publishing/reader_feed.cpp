/*
 * Routes each broker message by its topic's leaf to a parser and hands the result to the listener.
 * Sample times can't be judged without a run start, so sample payloads queue in `early_` until a
 * configuration supplies one, then go through the same path as live ones. A changed run start also
 * empties the repeat filter and the plausible times, which hold for one run only.
 */
#include "publishing/reader_feed.h"
#include "publishing/topics.h"

#include <QDateTime>

namespace vorin::publishing {

void ReaderFeed::take(const RemoteTopic& topic, const std::string& payload)
{
    if (topic.leaf == topics::STATUS) {
        listener_.on_status(payload == "online" || payload == "offline" ? std::optional<bool>(payload == "online") : std::nullopt);
    } else if (topic.leaf == topics::CONFIGURATION) {
        take_configuration(payload);
    } else if (topic.leaf == topics::SAMPLES) {
        if (has_run()) return take_samples(payload);
        // Once the queue is full, further messages are dropped and the listener is not told.
        if (early_.size() < MAX_EARLY_MESSAGES) early_.push_back(payload);
    } else if (topic.leaf == topics::EVENTS) {
        if (const std::optional<RemoteEvent> event = read_event(payload)) listener_.on_event(*event);
        else listener_.on_unreadable();
    } else if (topic.leaf == topics::OVERVIEW) {
        const std::optional<RunShape> shape = read_overview(payload);
        // The payload's channel must match the one in the topic; an overview that fails here is
        // dropped silently, not reported as unreadable.
        if (shape && has_run() && shape->run_start == configuration_->run_start && shape->channel == topic.channel)
            listener_.on_shape(*shape);
    } else {
        listener_.on_topic(topic, payload);  // a topic the feed itself does not read
    }
}

void ReaderFeed::restart()
{
    repeats_filter_.clear();
    times_.clear();
}

void ReaderFeed::take_configuration(const std::string& payload)
{
    std::optional<ReaderDescription> d = read_configuration(payload);
    if (!d) return listener_.on_unreadable();
    const bool new_run = !configuration_ || configuration_->run_start != d->run_start;
    if (new_run) restart();
    configuration_ = std::move(d);
    listener_.on_configuration(*configuration_, new_run);
    if (!has_run()) return;
    std::vector<std::string> early;
    // The queue is emptied before the replay, so a later configuration can't deliver the same
    // payloads again.
    early.swap(early_);
    for (const std::string& samples : early) take_samples(samples);
}

void ReaderFeed::take_samples(const std::string& payload)
{
    std::optional<std::vector<PublishedSample>> samples = read_samples(payload);
    if (!samples) return listener_.on_unreadable();
    // Wall clock minus run start, in seconds: a start 90500 ms ago gives 90.5. Set anew for each
    // message, before its times are judged.
    times_.set_elapsed(static_cast<double>(configuration_->run_start.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    std::vector<PublishedSample> fresh;
    fresh.reserve(samples->size());
    for (PublishedSample& s : *samples) {
        // The time is judged first, so a refused one never enters the repeat filter.
        if (!times_.accept(s.time)) listener_.on_refused_sample(s.time);
        else if (repeats_filter_.is_new(s.channel, s.time, s.temperature)) fresh.push_back(std::move(s));
        else {
            ++repeats_;
            listener_.on_repeat();
        }
    }
    if (!fresh.empty()) listener_.on_samples(fresh);
}

}  // namespace vorin::publishing
