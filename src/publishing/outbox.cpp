/*
 * Keeps messages in two stores: a queue charged against a byte budget, and a map with one slot per
 * retained topic. Queued messages pass through trim on entry, whether new from push or returned by
 * give_back. Nothing here locks, so threads sharing an outbox must take turns.
 */
#include "publishing/outbox.h"

#include <algorithm>

namespace vorin::publishing {

Outbox::Outbox(std::size_t max_bytes) : max_bytes_(std::max<std::size_t>(max_bytes, 1)) {}

void Outbox::push(Message message)
{
    if (message.retained) {
        retained_[message.topic] = std::move(message);
        return;
    }
    bytes_ += cost(message);
    queue_.push_back(std::move(message));
    trim();
}

void Outbox::give_back(std::deque<Message> messages)
{
    // Walking backwards while pushing to the front keeps the order: 1, 2 returned ahead of 3 gives
    // 1, 2, 3.
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (m->retained) {
            retained_.try_emplace(m->topic, std::move(*m));  // a newer one of its topic wins
            continue;
        }
        bytes_ += cost(*m);
        queue_.push_front(std::move(*m));
    }
    trim();
}

void Outbox::trim()
{
    // Even a lone message goes if it exceeds the bound.
    while (bytes_ > max_bytes_ && !queue_.empty()) {
        bytes_ -= cost(queue_.front());
        queue_.pop_front();
        ++dropped_;
        ++unreported_;
    }
}

std::optional<Message> Outbox::pop()
{
    if (!retained_.empty()) {
        auto first = retained_.begin();
        Message m = std::move(first->second);
        retained_.erase(first);
        return m;
    }
    if (queue_.empty()) return std::nullopt;
    Message m = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= cost(m);
    return m;
}

std::size_t Outbox::take_unreported_drops()
{
    const std::size_t drops = unreported_;
    unreported_ = 0;
    return drops;
}

}  // namespace vorin::publishing
