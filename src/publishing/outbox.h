// Messages waiting for the broker. Bounded by their total size: while the broker is away the
// oldest are dropped (and counted), so a long outage costs a known amount of memory and the
// newest data goes out first when the link is back. Retained messages (status, configuration)
// are kept apart: only the newest of each topic waits, and they are never dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace vorin::publishing {

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class Outbox {
public:
    explicit Outbox(std::size_t max_bytes);

    void push(Message message);
    // Messages taken but never acknowledged (the link went): back to the front, in their order,
    // ahead of everything queued since; the bound holds as for push.
    void give_back(std::deque<Message> messages);
    // The next message to send: retained ones first, then the oldest kept.
    std::optional<Message> pop();
    bool empty() const { return queue_.empty() && retained_.empty(); }
    std::size_t size() const { return queue_.size() + retained_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Messages dropped since the outbox was made.
    std::size_t dropped() const { return dropped_; }
    // Drops not yet reported (reading resets it).
    std::size_t take_unreported_drops();

private:
    void trim();  // drops the oldest while over the bound
    static std::size_t cost(const Message& m) { return m.topic.size() + m.payload.size() + 64; }

    std::size_t max_bytes_;
    std::deque<Message> queue_;
    std::map<std::string, Message> retained_;
    std::size_t bytes_ = 0;  // of the queue; retained messages are few and small
    std::size_t dropped_ = 0;
    std::size_t unreported_ = 0;
};

}  // namespace vorin::publishing
