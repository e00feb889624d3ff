#include "channel_log.h"

#include <algorithm>

namespace vorin {

std::uint32_t ChannelLog::intern(const QString& tag)
{
    if (last_tag_ < tags_.size() && tags_[last_tag_] == tag) return last_tag_;
    const auto it = tag_index_.constFind(tag);
    if (it != tag_index_.constEnd()) {
        last_tag_ = *it;
    } else {
        tags_.push_back(tag);
        last_tag_ = static_cast<std::uint32_t>(tags_.size() - 1);
        tag_index_.insert(tag, last_tag_);
    }
    return last_tag_;
}

void ChannelLog::append(double time, double period, double temperature, const QString& tag)
{
    if (offset(size_) == 0 && (size_ >> CHUNK_BITS) == chunks_.size()) {
        Slot slot;
        slot.owned.reset(new Chunk);  // not zero-filled: pages are touched as rows arrive
        slot.view = slot.owned.get();
        chunks_.push_back(std::move(slot));
    }
    Chunk& c = *chunks_[size_ >> CHUNK_BITS].owned;
    const std::size_t o = offset(size_);
    c.time[o] = time;
    c.period[o] = period;
    c.temperature[o] = temperature;
    c.tag[o] = intern(tag);
    ++size_;
    if (offset(size_) == 0 && store_) store_full_chunk();
    if (sink_) sink_->row_appended(channel_id_, time, period, temperature, tag);
}

ChannelLog ChannelLog::snapshot() const
{
    ChannelLog copy(channel_id_);
    copy.size_ = size_;
    copy.store_ = store_;
    copy.tags_ = tags_;
    copy.annotations_ = annotations_;
    copy.chunks_.reserve(chunks_.size());
    for (const Slot& slot : chunks_) {
        Slot s;
        if (slot.stored) {
            s.stored = slot.stored;
            s.view = slot.view;
        } else {
            s.owned = std::make_unique<Chunk>(*slot.owned);
            s.view = s.owned.get();
        }
        copy.chunks_.push_back(std::move(s));
    }
    return copy;
}

void ChannelLog::store_full_chunk()
{
    Slot& slot = chunks_.back();
    std::shared_ptr<const void> stored = store_->store(slot.owned.get(), sizeof(Chunk));
    if (!stored) return;  // the store cannot take it (a full disk): it stays in memory
    slot.view = static_cast<const Chunk*>(stored.get());
    slot.stored = std::move(stored);
    slot.owned.reset();
}

void ChannelLog::release_stored() const
{
    if (!store_) return;
    for (const Slot& slot : chunks_)
        if (slot.stored) store_->release(slot.view, sizeof(Chunk));
}

void ChannelLog::release_stored_before(std::size_t row) const
{
    if (!store_) return;
    for (std::size_t c = 0; c < std::min(row >> CHUNK_BITS, chunks_.size()); ++c)
        if (chunks_[c].stored) store_->release(chunks_[c].view, sizeof(Chunk));
}

std::size_t ChannelLog::stored_bytes() const
{
    std::size_t bytes = 0;
    for (const Slot& slot : chunks_)
        if (slot.stored) bytes += sizeof(Chunk);
    return bytes;
}

void ChannelLog::clear()
{
    if (sink_ && size_ > 0) sink_->cleared(channel_id_);
    size_ = 0;
    chunks_.clear();
    tags_.clear();
    tag_index_.clear();
    last_tag_ = 0;
    annotations_.clear();
}

LogRow ChannelLog::row(std::size_t i) const
{
    LogRow r;
    r.channel = channel_id_;
    r.time = time(i);
    r.period = period(i);
    r.frequency = r.period > 0 ? 1000000.0 / r.period : 0.0;
    r.temperature = temperature(i);
    r.tag = tag(i);
    r.annotation = annotation(i);
    return r;
}

void ChannelLog::annotate_last(const QString& note)
{
    if (size_ == 0) return;
    const std::size_t last = size_ - 1;
    if (!annotations_.empty() && annotations_.back().first == last)
        annotations_.back().second = note;
    else
        annotations_.emplace_back(last, note);
    if (sink_) sink_->annotated(channel_id_, note);
}

const QString& ChannelLog::annotation(std::size_t i) const
{
    static const QString none;
    const auto it = std::lower_bound(annotations_.begin(), annotations_.end(), i,
                                     [](const auto& entry, std::size_t row) { return entry.first < row; });
    return it != annotations_.end() && it->first == i ? it->second : none;
}

std::size_t ChannelLog::memory_bytes() const
{
    std::size_t bytes = sizeof(*this) + chunks_.capacity() * sizeof(chunks_[0]);
    for (const Slot& slot : chunks_)
        if (slot.owned) bytes += sizeof(Chunk);
    for (const QString& t : tags_) bytes += 2 * sizeof(QString) + 16 + static_cast<std::size_t>(t.capacity()) * 2;
    for (const auto& a : annotations_)
        bytes += sizeof(a) + static_cast<std::size_t>(a.second.capacity()) * 2;
    return bytes;
}

}  // namespace vorin
