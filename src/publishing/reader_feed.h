// What one reader's topics on a broker say, read the same way by every subscriber (a window
// watching the reader, the recorder keeping its runs): its status, its configuration (and
// whether a new run began), its samples once a configuration with a run start has come
// (earlier ones wait, up to a limit), its events and its run's overview. A repeat the broker
// delivers again is kept once; a time the run cannot hold is refused. The subscriber says what
// each means to it through a listener.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "publishing/remote_payloads.h"

namespace vorin::publishing {

class ReaderFeed {
public:
    // Sample messages kept while no configuration with a run start has come (it is retained,
    // so it comes first).
    static constexpr std::size_t MAX_EARLY_MESSAGES = 256;

    class Listener {
    public:
        virtual ~Listener() = default;
        // Every configuration; `new_run` when its run start differs from the last one's.
        virtual void on_configuration(const ReaderDescription& description, bool new_run) = 0;
        virtual void on_samples(const std::vector<PublishedSample>& fresh) = 0;
        virtual void on_event(const RemoteEvent&) {}
        // An overview of the configured run's channel.
        virtual void on_shape(const RunShape&) {}
        // "online" or "offline"; nothing for any other status text.
        virtual void on_status(std::optional<bool>) {}
        virtual void on_refused_sample(double /*time*/) {}  // a time the run cannot hold
        virtual void on_repeat() {}                         // delivered again, kept once
        virtual void on_unreadable() {}                     // a message not in the program's format
        // A message under a topic of READER_TOPICS (publishing/topics.h) the feed does not read itself.
        virtual void on_topic(const RemoteTopic&, const std::string& /*payload*/) {}
    };

    explicit ReaderFeed(Listener& listener) : listener_(listener) {}

    // One message under the reader's topics.
    void take(const RemoteTopic& topic, const std::string& payload);
    const std::optional<ReaderDescription>& configuration() const { return configuration_; }
    // Forgets what was seen (a new run's file starts); `seen_up_to` marks what is known already.
    void restart();
    RepeatFilter& repeat_filter() { return repeats_filter_; }
    std::uint64_t repeats() const { return repeats_; }
    // Sample messages still waiting for a configuration; `drop_early` forgets them.
    std::size_t early() const { return early_.size(); }
    void drop_early() { early_.clear(); }
    // A configuration as a resumed run knows it (its start), before the reader's own comes.
    void assume_configuration(ReaderDescription description) { configuration_ = std::move(description); }

private:
    void take_configuration(const std::string& payload);
    void take_samples(const std::string& payload);
    bool has_run() const { return configuration_ && configuration_->run_start.isValid(); }

    Listener& listener_;
    std::optional<ReaderDescription> configuration_;
    std::vector<std::string> early_;
    RepeatFilter repeats_filter_;
    std::uint64_t repeats_ = 0;
    PlausibleTimes times_;
};

}  // namespace vorin::publishing
