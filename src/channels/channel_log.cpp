/*
 * Stores a channel's rows in columns inside chunks of 65,536 rows and reads them back by row
 * number: row i lies in chunk i >> 16 at the offset given by its low 16 bits. append fills the
 * last chunk, notes moments for each finished block of 1024 rows and passes a full chunk to the
 * store when one is set. Readers go through a slot's base pointer, so they need not know whether
 * the bytes are in memory or in the store. Nothing here locks; another thread should read from
 * snapshot or share_rows, both taken on the thread that appends.
 */
#include "channel_log.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

namespace vorin {

// Gives the tag's index in tags_, adding it when new. Rows hold this index, so entries must not
// move or be removed while rows exist.
std::uint32_t ChannelLog::intern(const QString& tag)
{
    // Successive rows mostly repeat a tag. The bounds test matters after clear, when last_tag_ is
    // 0 and tags_ is empty.
    if (last_tag_ < tags_.size() && tags_[last_tag_] == tag) return last_tag_;
    if (tags_.size() <= FEW_TAGS) {
        // A channel sees a handful of tags: looking through them costs less than a hash.
        const auto it = std::find(tags_.begin(), tags_.end(), tag);
        if (it != tags_.end()) return last_tag_ = static_cast<std::uint32_t>(it - tags_.begin());
    } else if (const auto it = tag_index_.constFind(tag); it != tag_index_.constEnd()) {
        return last_tag_ = *it;
    }
    tags_.push_back(tag);
    last_tag_ = static_cast<std::uint32_t>(tags_.size() - 1);
    // The ninth tag brings all nine into the hash at once; each later one adds only itself.
    // Leaving out the first eight would make them look new and be stored again.
    if (tags_.size() == FEW_TAGS + 1)
        for (std::uint32_t i = 0; i < tags_.size(); ++i) tag_index_.insert(tags_[i], i);
    else if (tags_.size() > FEW_TAGS + 1)
        tag_index_.insert(tag, last_tag_);
    return last_tag_;
}

void ChannelLog::OwnedBytes::operator()(char* p) const
{
    // munmap needs the length that was mapped, so the deleter carries it; 0 means the bytes came
    // from new[].
    if (mapped > 0) ::munmap(p, mapped);
    else delete[] p;
}

std::unique_ptr<char[], ChannelLog::OwnedBytes> ChannelLog::allocate_chunk(std::size_t bytes)
{
    constexpr std::size_t MAPPED_FROM = 256 * 1024;
    // At 28 bytes a row, 8192 rows (229,376 bytes) still come from the heap, and 16,384 rows
    // (458,752 bytes) get a mapping. If mapping fails, the heap serves instead.
    if (bytes >= MAPPED_FROM) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) return std::unique_ptr<char[], OwnedBytes>(static_cast<char*>(p), OwnedBytes{bytes});
    }
    return std::unique_ptr<char[], OwnedBytes>(new char[bytes], OwnedBytes{0});  // not zero-filled: pages are touched as rows arrive
}

ChannelLog::Slot ChannelLog::new_slot(std::size_t capacity)
{
    Slot slot;
    slot.owned = allocate_chunk(chunk_bytes(capacity));
    slot.base = slot.owned.get();
    slot.capacity = capacity;
    return slot;
}

// The first `rows` rows of `slot` in a new heap chunk of `capacity` rows.
ChannelLog::Slot ChannelLog::copy_of(const Slot& slot, std::size_t rows, std::size_t capacity)
{
    Slot copy = new_slot(capacity);
    copy_rows(slot, rows, copy);
    return copy;
}

// Each column starts at a multiple of the capacity, so one copy of the whole block would misplace
// them: growing from 64 to 128 rows moves the temperatures from byte 1024 to byte 2048. The tags
// come last and are 4 bytes each, hence their own copy.
void ChannelLog::copy_rows(const Slot& from, std::size_t rows, Slot& to)
{
    char* into = to.writable();
    for (Column c : {TIME, PERIOD, TEMPERATURE})
        std::memcpy(into + c * to.capacity * sizeof(double), from.base + c * from.capacity * sizeof(double), rows * sizeof(double));
    std::memcpy(into + TAG * to.capacity * sizeof(double), from.base + TAG * from.capacity * sizeof(double), rows * sizeof(std::uint32_t));
}

ChannelLog::Slot ChannelLog::slot_to_fill(std::size_t capacity) const
{
    // Only whole chunks fit the store's fixed size; the small first chunk stays in memory until it
    // grows to 65,536 rows.
    if (store_ && capacity == CHUNK_ROWS) {
        if (std::shared_ptr<void> room = store_->reserve(CHUNK_BYTES)) {
            Slot slot;
            slot.in_store = std::move(room);
            slot.base = static_cast<const char*>(slot.in_store.get());
            slot.capacity = capacity;
            return slot;
        }
    }
    return new_slot(capacity);
}

void ChannelLog::append(double time, double period, double temperature, const QString& tag)
{
    // A chunk is added only when the row starts one and none is there for it yet.
    if (offset(size_) == 0 && (size_ >> CHUNK_BITS) == chunks_.size())
        chunks_.push_back(slot_to_fill(chunks_.empty() ? FIRST_CHUNK_ROWS : CHUNK_ROWS));
    Slot& slot = chunks_[size_ >> CHUNK_BITS];
    const std::size_t o = offset(size_);
    // Only the first chunk gets here, doubling from 64 rows; later ones have full capacity, which
    // an offset never reaches.
    if (o == slot.capacity) {
        Slot grown = slot_to_fill(2 * slot.capacity);
        copy_rows(slot, o, grown);
        slot = std::move(grown);
    }
    char* base = slot.writable();
    const std::size_t column_bytes = slot.capacity * sizeof(double);
    reinterpret_cast<double*>(base + TIME * column_bytes)[o] = time;
    reinterpret_cast<double*>(base + PERIOD * column_bytes)[o] = period;
    reinterpret_cast<double*>(base + TEMPERATURE * column_bytes)[o] = temperature;
    reinterpret_cast<std::uint32_t*>(base + TAG * column_bytes)[o] = intern(tag);
    // Counted only once all four columns are written, since the steps below read the row back
    // through size_.
    ++size_;
    // Row 1024 completes block 0, rows [0, 1024). This comes before the chunk is stored, so its
    // pages are read before they may be let go.
    if (size_ % MOMENT_ROWS == 0) block_moments_.push_back(moments_of_rows(size_ - MOMENT_ROWS, size_));
    if (offset(size_) == 0 && store_) store_full_chunk();
    // Told last, so a sink that looks at the log finds the row in place.
    if (sink_) sink_->row_appended(channel_id_, time, period, temperature, tag);
}

// The copy keeps the store, tags, notes and moments but gets no sink, so work on it is not
// reported as a change to the run.
ChannelLog ChannelLog::snapshot() const
{
    ChannelLog copy(channel_id_);
    copy.size_ = size_;
    copy.store_ = store_;
    copy.tags_ = tags_;
    copy.tag_index_ = tag_index_;
    copy.annotations_ = annotations_;
    copy.block_moments_ = block_moments_;
    copy.chunks_.reserve(chunks_.size());
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
        const Slot& slot = chunks_[k];
        // A chunk still filling in the store's room is not `stored` yet and is copied too, as its
        // rows go on being written. With 70,000 rows the second chunk copies 4464.
        if (!slot.stored) {
            copy.chunks_.push_back(copy_of(slot, std::min(CHUNK_ROWS, size_ - k * CHUNK_ROWS), slot.capacity));
            continue;
        }
        Slot s;
        s.stored = slot.stored;
        s.base = slot.base;
        s.capacity = slot.capacity;
        copy.chunks_.push_back(std::move(s));
    }
    return copy;
}

void SharedColumns::release() const
{
    // Copied pieces carry no store, so for them this does nothing.
    if (store && chunk) store->release(chunk, chunk_bytes);
}

std::vector<SharedColumns> ChannelLog::share_rows(std::size_t from, std::size_t to) const
{
    std::vector<SharedColumns> pieces;
    to = std::min(to, size_);
    while (from < to) {
        const Slot& slot = chunks_[from >> CHUNK_BITS];
        // A piece ends at its chunk's end, because a column is contiguous only within one chunk:
        // rows [65000, 70000) become pieces of 536 and 4464 rows.
        const std::size_t rows = std::min(to, ((from >> CHUNK_BITS) + 1) << CHUNK_BITS) - from;
        const double* time = column<double>(from, TIME) + offset(from);
        const double* temperature = column<double>(from, TEMPERATURE) + offset(from);
        SharedColumns piece;
        piece.rows = rows;
        if (slot.stored) {
            // The handle keeps the bytes readable even if the log is cleared meanwhile.
            piece.keep = slot.stored;
            piece.time = time;
            piece.temperature = temperature;
            piece.store = store_;
            piece.chunk = slot.base;
            piece.chunk_bytes = CHUNK_BYTES;
        } else {
            // One array holds all the times, then all the temperatures; `keep` shares its
            // ownership with the piece.
            auto copy = std::shared_ptr<double[]>(new double[2 * rows]);
            std::memcpy(copy.get(), time, rows * sizeof(double));
            std::memcpy(copy.get() + rows, temperature, rows * sizeof(double));
            piece.time = copy.get();
            piece.temperature = copy.get() + rows;
            piece.keep = std::shared_ptr<const void>(copy, copy.get());
        }
        pieces.push_back(std::move(piece));
        from += rows;
    }
    return pieces;
}

void ChannelLog::store_full_chunk()
{
    Slot& slot = chunks_.back();
    if (slot.in_store) {  // written in place: it is stored already, and its pages may go
        // Moving the handle ends writing to this chunk: from now on it is shared, not copied. Its
        // address stays the same, so base needs no change.
        slot.stored = std::move(slot.in_store);
        store_->release(slot.base, CHUNK_BYTES);
        return;
    }
    std::shared_ptr<const void> stored = store_->store(slot.owned.get(), CHUNK_BYTES);
    if (!stored) return;  // the store cannot take it (a full disk): it stays in memory
    // Readers must be pointed at the stored bytes before the chunk's own memory is freed.
    slot.base = static_cast<const char*>(stored.get());
    slot.stored = std::move(stored);
    slot.owned.reset();
}

void ChannelLog::release_stored() const
{
    if (!store_) return;
    for (const Slot& slot : chunks_)
        if (slot.stored || slot.in_store) store_->release(slot.base, CHUNK_BYTES);  // the store keeps the rows
}

void ChannelLog::release_stored_before(std::size_t row) const
{
    if (!store_) return;
    // The shift rounds down, so the chunk holding `row` is spared: row 140,000 releases chunks 0
    // and 1. The minimum covers a row past the end.
    for (std::size_t c = 0; c < std::min(row >> CHUNK_BITS, chunks_.size()); ++c)
        if (chunks_[c].stored) store_->release(chunks_[c].base, CHUNK_BYTES);
}

std::size_t ChannelLog::stored_bytes() const
{
    std::size_t bytes = 0;
    for (const Slot& slot : chunks_)
        if (slot.stored) bytes += CHUNK_BYTES;
    return bytes;
}

void ChannelLog::clear()
{
    // Told before the count is reset, and only if there were rows. The sink and the store stay set
    // for the rows that follow.
    if (sink_ && size_ > 0) sink_->cleared(channel_id_);
    size_ = 0;
    chunks_.clear();
    tags_.clear();
    tag_index_.clear();
    last_tag_ = 0;
    annotations_.clear();
    block_moments_.clear();
}

LogRow ChannelLog::row(std::size_t i) const
{
    LogRow r;
    r.channel = channel_id_;
    r.time = time(i);
    r.period = period(i);
    // Derived from the period, not stored; a period of 0 gives 0 instead of a division by zero.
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
    // A new entry always has a higher row than those before it, which keeps the list sorted for
    // the search in annotation.
    if (!annotations_.empty() && annotations_.back().first == last)
        annotations_.back().second = note;
    else
        annotations_.emplace_back(last, note);
    if (sink_) sink_->annotated(channel_id_, note);
}

const QString& ChannelLog::annotation(std::size_t i) const
{
    // Returned by reference for rows without a note, so it has to outlive the call.
    static const QString none;
    const auto it = std::lower_bound(annotations_.begin(), annotations_.end(), i,
                                     [](const auto& entry, std::size_t row) { return entry.first < row; });
    return it != annotations_.end() && it->first == i ? it->second : none;
}

std::size_t ChannelLog::memory_bytes() const
{
    std::size_t bytes = sizeof(*this) + chunks_.capacity() * sizeof(chunks_[0]) + block_moments_.capacity() * sizeof(block_moments_[0]);
    // Chunks held by the store are left out, including one still being filled there. Text is
    // counted at two bytes per unit of capacity.
    for (const Slot& slot : chunks_)
        if (slot.owned) bytes += chunk_bytes(slot.capacity);
    for (const QString& t : tags_) bytes += 2 * sizeof(QString) + 16 + static_cast<std::size_t>(t.capacity()) * 2;
    for (const auto& a : annotations_)
        bytes += sizeof(a) + static_cast<std::size_t>(a.second.capacity()) * 2;
    return bytes;
}

stats::SpanMoments ChannelLog::moments_of_rows(std::size_t from, std::size_t to) const
{
    // Needed for more than speed: when the log ends exactly at a chunk's end, an empty tail would
    // otherwise look up a chunk that does not exist.
    if (from >= to) return {};
    return stats::SpanMoments::of(column<double>(from, TIME) + offset(from), column<double>(from, TEMPERATURE) + offset(from), to - from);
}

// Rows [1000, 5000) merge rows 1000 to 1023, the noted blocks 1 to 3, and rows 4096 to 4999. A
// `to` past the end is cut to the log's size.
stats::SpanMoments ChannelLog::moments(std::size_t from, std::size_t to) const
{
    to = std::min(to, size_);
    stats::SpanMoments m;
    if (from >= to) return m;
    const std::size_t first_whole = (from + MOMENT_ROWS - 1) / MOMENT_ROWS;
    const std::size_t end_whole = std::min(to / MOMENT_ROWS, block_moments_.size());
    // No whole block lies inside: [1000, 1500) is read as [1000, 1024) and [1024, 1500). Splitting
    // at block ends keeps each read within one chunk.
    if (first_whole >= end_whole) {  // inside one block or two neighbours
        for (std::size_t a = from; a < to;) {
            const std::size_t b = std::min(to, (a / MOMENT_ROWS + 1) * MOMENT_ROWS);
            m.merge(moments_of_rows(a, b));
            a = b;
        }
        return m;
    }
    m.merge(moments_of_rows(from, first_whole * MOMENT_ROWS));
    for (std::size_t k = first_whole; k < end_whole; ++k) m.merge(block_moments_[k]);
    m.merge(moments_of_rows(end_whole * MOMENT_ROWS, to));
    return m;
}

std::pair<std::size_t, std::size_t> ChannelLog::rows_between(double from, double to) const
{
    // The first row whose time is not below `bound` (or, `after`, above it).
    auto first_beyond = [this](double bound, bool after) {
        std::size_t low = 0, high = size_;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const double t = time(middle);
            if (after ? t <= bound : t < bound) low = middle + 1;
            else high = middle;
        }
        return low;
    };
    // Written this way round so that a NaN bound, like a reversed range, gives no rows.
    if (!(from <= to)) return {0, 0};
    const std::size_t first = first_beyond(from, false);
    // Both bounds are inclusive: times 1, 2, 2, 3 with the range [2, 2] give {1, 3}. When nothing
    // lies in the range, both numbers are equal.
    return {first, std::max(first, first_beyond(to, true))};
}

}  // namespace vorin
