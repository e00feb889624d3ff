// The unbounded record of every stored sample of one channel, kept compactly for long runs:
// columns in fixed-size chunks (no reallocation copies, no 2x growth slack), tags interned,
// annotations kept aside since only few rows carry one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <QHash>
#include <QString>

#include "common/span_statistics.h"

namespace vorin {

struct LogRow {
    int channel = 0;
    double time = 0;         // s since the run start
    double period = 0;       // µs; 0 on the reference and infrared paths
    double frequency = 0;    // Hz; 0 on the reference and infrared paths
    double temperature = 0;  // °C
    QString tag;
    QString annotation;
};

// Told of every change to a log as it happens (the run's journal), on the thread that makes it.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void row_appended(int channel, double time, double period, double temperature, const QString& tag) = 0;
    virtual void annotated(int channel, const QString& note) = 0;
    virtual void cleared(int channel) = 0;
    virtual void named(int channel, const QString& name) = 0;  // empty: the default name
};

// Passes every change on to the listeners it has now, in the order they were added; the one
// sink every channel's log is given, so listeners come and go without touching the logs.
class LogFanout final : public LogSink {
public:
    void add(LogSink* listener) { listeners_.push_back(listener); }
    void remove(LogSink* listener) { listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end()); }
    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override
    {
        for (LogSink* l : listeners_) l->row_appended(channel, time, period, temperature, tag);
    }
    void annotated(int channel, const QString& note) override
    {
        for (LogSink* l : listeners_) l->annotated(channel, note);
    }
    void cleared(int channel) override
    {
        for (LogSink* l : listeners_) l->cleared(channel);
    }
    void named(int channel, const QString& name) override
    {
        for (LogSink* l : listeners_) l->named(channel, name);
    }

private:
    std::vector<LogSink*> listeners_;
};

// Keeps full log chunks out of the heap: in a file the operating system pages in and out, so
// a long run's memory does not grow with its length.
class ChunkStore {
public:
    virtual ~ChunkStore() = default;
    // Takes a full chunk's bytes; returns where they can be read from now on (the handle keeps
    // them readable), or nothing to keep the chunk in memory.
    virtual std::shared_ptr<const void> store(const void* bytes, std::size_t size) = 0;
    // The bytes are not needed soon: the system may drop them from memory (they stay stored).
    virtual void release(const void* bytes, std::size_t size) = 0;
    // Room for a chunk in the store, written in place as rows arrive: its pages are the store's
    // from the start, so the rows already written can leave memory (`release`) while the chunk
    // fills. Nothing when the store cannot give room; the chunk is then filled in memory.
    virtual std::shared_ptr<void> reserve(std::size_t) { return nullptr; }
};

// Some rows' times and temperatures, readable on any thread while the log goes on growing.
struct SharedColumns {
    std::shared_ptr<const void> keep;  // holds the bytes below
    const double* time = nullptr;
    const double* temperature = nullptr;
    std::size_t rows = 0;
    // A stored chunk's pages, to let go of once read (a long look back must not stay resident).
    std::shared_ptr<class ChunkStore> store;
    const void* chunk = nullptr;
    std::size_t chunk_bytes = 0;
    void release() const;
};

class ChannelLog {
public:
    explicit ChannelLog(int channel_id) : channel_id_(channel_id) {}

    void append(double time, double period, double temperature, const QString& tag);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();

    LogRow row(std::size_t i) const;
    double time(std::size_t i) const { return column<double>(i, TIME)[offset(i)]; }
    double temperature(std::size_t i) const { return column<double>(i, TEMPERATURE)[offset(i)]; }
    double period(std::size_t i) const { return column<double>(i, PERIOD)[offset(i)]; }
    const QString& tag(std::size_t i) const { return tags_[column<std::uint32_t>(i, TAG)[offset(i)]]; }

    // Sets the note of the newest row (replacing any earlier note on that row).
    void annotate_last(const QString& note);
    // The note of row i; empty when it has none.
    const QString& annotation(std::size_t i) const;

    // The log as it is now, for reading on another thread while this one grows: stored chunks
    // are shared, the chunk being filled (and any kept on the heap) copied. Tells no sink.
    ChannelLog snapshot() const;
    // Rows [from, to) in pieces, stored chunks shared and the rest copied (a zoom into hours past).
    std::vector<SharedColumns> share_rows(std::size_t from, std::size_t to) const;

    void set_sink(LogSink* sink) { sink_ = sink; }
    // Full chunks go to the store from now on (nothing: they stay in memory).
    void set_chunk_store(std::shared_ptr<ChunkStore> store) { store_ = std::move(store); }
    const std::shared_ptr<ChunkStore>& chunk_store() const { return store_; }
    // Lets stored chunks leave memory after a long read (an export, an analysis), and the rows
    // of the chunk being filled when the store holds it.
    void release_stored() const;
    // The same for the stored chunks wholly before `row`, while a long read moves on.
    void release_stored_before(std::size_t row) const;
    static constexpr std::size_t rows_per_chunk() { return CHUNK_ROWS; }
    // Bytes of full chunks held in the store, not on the heap.
    std::size_t stored_bytes() const;
    LogSink* sink() const { return sink_; }

    // Bytes held, for the memory benchmark.
    std::size_t memory_bytes() const;

    // The moments of rows [from, to) (their finite values): whole blocks from what was noted as
    // each block filled, only the ends read, so a day's span costs a few thousand rows.
    stats::SpanMoments moments(std::size_t from, std::size_t to) const;
    // The rows whose time lies in [from, to] as [first, end), found by bisection: a log's times
    // are in the order its samples were taken.
    std::pair<std::size_t, std::size_t> rows_between(double from, double to) const;
    static constexpr std::size_t rows_per_moment_block() { return MOMENT_ROWS; }

private:
    static constexpr std::size_t CHUNK_BITS = 16;
    static constexpr std::size_t CHUNK_ROWS = std::size_t{1} << CHUNK_BITS;
    // The first chunk starts this small and doubles as it fills, so a channel of few rows
    // costs little; every later chunk is allocated whole.
    static constexpr std::size_t FIRST_CHUNK_ROWS = 64;
    // A chunk holds its rows in columns, each `capacity` rows long: time, period and
    // temperature (doubles), then the tag's index (32 bits). A full chunk is what the store keeps.
    enum Column { TIME, PERIOD, TEMPERATURE, TAG };
    static constexpr std::size_t chunk_bytes(std::size_t capacity) { return capacity * (3 * sizeof(double) + sizeof(std::uint32_t)); }
    static constexpr std::size_t CHUNK_BYTES = CHUNK_ROWS * (3 * sizeof(double) + sizeof(std::uint32_t));
    // A chunk's own bytes. A large one is a mapping of its own, not heap: chunks come and go
    // all run long, and on the heap each would leave a hole that small allocations split, so the
    // heap would grow a little with every chunk stored.
    struct OwnedBytes {
        OwnedBytes() : mapped(0) {}
        explicit OwnedBytes(std::size_t bytes) : mapped(bytes) {}
        std::size_t mapped;  // bytes mapped; 0: from the heap
        void operator()(char* p) const;
    };
    static std::unique_ptr<char[], OwnedBytes> allocate_chunk(std::size_t bytes);
    // A chunk on the heap (being filled, or kept there) or readable from the store.
    struct Slot {
        std::unique_ptr<char[], OwnedBytes> owned;
        std::shared_ptr<void> in_store;  // being filled in the store's room
        std::shared_ptr<const void> stored;
        const char* base = nullptr;
        std::size_t capacity = 0;  // rows
        char* writable() const { return owned ? owned.get() : static_cast<char*>(in_store.get()); }
    };
    template <typename T>
    const T* column(std::size_t i, Column c) const
    {
        const Slot& slot = chunks_[i >> CHUNK_BITS];
        return reinterpret_cast<const T*>(slot.base + c * slot.capacity * sizeof(double));
    }
    static Slot new_slot(std::size_t capacity);
    static Slot copy_of(const Slot& slot, std::size_t rows, std::size_t capacity);
    // A chunk to fill: a whole one in the store's room when it gives one, else in memory.
    Slot slot_to_fill(std::size_t capacity) const;
    static void copy_rows(const Slot& from, std::size_t rows, Slot& to);
    void store_full_chunk();
    static std::size_t offset(std::size_t i) { return i & (CHUNK_ROWS - 1); }
    std::uint32_t intern(const QString& tag);
    // The moments of rows [from, to) inside one chunk, read from the rows.
    stats::SpanMoments moments_of_rows(std::size_t from, std::size_t to) const;
    // A block of rows, inside one chunk; its moments are noted when it fills.
    static constexpr std::size_t MOMENT_ROWS = 1024;
    static_assert(CHUNK_ROWS % MOMENT_ROWS == 0 && FIRST_CHUNK_ROWS <= MOMENT_ROWS, "a block lies inside one chunk");

    int channel_id_;
    LogSink* sink_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Slot> chunks_;
    std::shared_ptr<ChunkStore> store_;
    std::vector<QString> tags_;
    static constexpr std::size_t FEW_TAGS = 8;
    QHash<QString, std::uint32_t> tag_index_;  // once there are more than FEW_TAGS
    std::uint32_t last_tag_ = 0;
    std::vector<std::pair<std::size_t, QString>> annotations_;  // by row, ascending
    std::vector<stats::SpanMoments> block_moments_;             // of every full block, in order
};

}  // namespace vorin
