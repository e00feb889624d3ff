#include "journal_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <csignal>
#include <cerrno>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QSaveFile>
#include <QSysInfo>

#include "common/csv.h"
#include "recording/all_channels_export.h"
#include "recording/chunk_file.h"
#include "recording/journal_format.h"

namespace vorin {
namespace {

// The host replayed channels live in: the run is over, nothing is fetched.
struct ReplayHost : ChannelHost {
    double start = 0;
    QDateTime start_time;
    double global_start_time() const override { return start; }
    QDateTime global_start_datetime() const override { return start_time; }
    // Equal to the start, so a channel that measures elapsed time through this host gets zero
    // instead of the time since the recorded run.
    double now() const override { return start; }
    void fetch_calibration(int, const QString&) override {}
};

// Reads fields from one record's payload; any read past its end marks it bad.
class Fields {
public:
    // Keeps a pointer into the payload, so those bytes must stay in place while it reads. A copy
    // is a second, independent cursor over the same bytes.
    explicit Fields(QByteArrayView bytes) : data_(bytes.data()), size_(static_cast<std::size_t>(bytes.size())) {}
    bool at_end() const { return pos_ >= size_; }
    bool bad() const { return bad_; }
    template <typename T>
    T get()
    {
        // pos_ never passes size_, so the subtraction cannot wrap. With 3 bytes left and a double
        // asked for, the result is 0, the cursor jumps to the end and bad() stays true for good,
        // so a caller may read several fields and check once.
        T value{};
        if (size_ - pos_ < sizeof(T)) {
            bad_ = true;
            pos_ = size_;
            return value;
        }
        // Copied rather than cast, because a field follows the one before it without padding and
        // may be unaligned.
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    QString text()
    {
        // A failed length read yields 0, which would pass for a valid empty text, so bad_ is
        // tested first. A true length of 0 is fine and gives an empty string.
        const auto length = get<std::uint32_t>();
        if (bad_ || length > journal::MAX_TEXT || size_ - pos_ < length) {
            bad_ = true;
            pos_ = size_;
            return {};
        }
        const QString s = QString::fromUtf8(data_ + pos_, static_cast<qsizetype>(length));
        pos_ += length;
        return s;
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

class Replayer {
public:
    Replayer(JournalContent& content, bool replay, std::shared_ptr<ChunkStore> store)
        : c_(content), replay_(replay), store_(std::move(store))
    {
    }

    // After a damaged stretch the tags it defined are unknown: later entries may name them.
    void note_damage() { after_damage_ = true; }
    // Records were lost here: what they held is said with the run times around them.
    void note_lost_records(std::size_t records)
    {
        note_damage();
        loss_pending_ = true;
        if (c_.damage.size() >= JournalContent::MAX_DAMAGE_LISTED) return;
        c_.damage.push_back({!seen_record_, records, last_sample_time_.value_or(0.0), std::nullopt});
        open_loss_ = c_.damage.size() - 1;
    }
    void record_read() { seen_record_ = true; }
    bool start_seen() const { return start_seen_; }
    // Channels holding samples whose name may be in a lost record: never named, and a loss
    // came before their first sample.
    std::vector<int> names_maybe_lost() const
    {
        std::vector<int> ids;
        for (const auto& [id, present] : c_.channel_ids)
            if (!named_.count(id) && unnamed_after_loss_.count(id)) ids.push_back(id);
        return ids;
    }

    // False when the record holds an unknown or cut entry (the journal is damaged).
    bool apply(QByteArrayView payload)
    {
        // Entries take effect as they are read, so a false result does not undo those before the
        // fault.
        Fields f(payload);
        while (!f.at_end() && !f.bad()) {
            if (!entry(f)) return false;
        }
        // Catches entries cut short for which entry() itself returned true, such as a note that
        // runs past the record's end.
        return !f.bad();
    }

private:
    static bool valid_channel_ahead(const Fields& f)
    {
        Fields peek = f;
        const int id = peek.get<std::uint16_t>();
        return !peek.bad() && id < journal::CHANNEL_LIMIT;
    }
    ChannelController& channel(int id)
    {
        auto& slot = c_.channels[id];
        if (!slot) {
            slot = std::make_unique<ChannelController>(id, host_);
            slot->logged_data().set_chunk_store(store_);
        }
        return *slot;
    }
    void sample(int id, double time, double period, double temperature, const QString& tag)
    {
        // A damaged record's time that is no number spans nothing (and would make the span
        // depend on the order records are read in).
        if (std::isfinite(time)) {
            if (!timed_ || time < c_.first_time) c_.first_time = time;
            if (!timed_ || time > c_.last_time) c_.last_time = time;
            timed_ = true;
        }
        ++c_.samples;
        c_.saved = false;
        last_sample_time_ = time;
        if (open_loss_) c_.damage[*std::exchange(open_loss_, std::nullopt)].before = time;
        if (id != last_channel_) {  // runs of one channel's samples look it up once
            if (!c_.channel_ids.count(id) && loss_pending_) unnamed_after_loss_.insert(id);
            c_.channel_ids[id] = true;
        }
        last_channel_ = id;
        if (!replay_) return;
        channel(id).logged_data().append(time, period, temperature, tag);
    }
    bool entry(Fields& f)
    {
        const auto type = f.get<std::uint8_t>();
        const bool names_channel = type == journal::SAMPLE || type == journal::ANNOTATION || type == journal::NAME ||
                                   type == journal::CLEARED || type == journal::CURRENT_TAG;
        if (names_channel && !valid_channel_ahead(f)) return false;
        switch (type) {
        case journal::RUN_START:
            c_.start_epoch = f.get<double>();
            c_.start = QDateTime::fromString(f.text(), Qt::ISODateWithMs);
            host_.start = c_.start_epoch;
            host_.start_time = c_.start;
            start_seen_ = !f.bad();
            return true;
        case journal::TAG: {
            const auto index = f.get<std::uint32_t>();
            const QString tag = f.text();
            if (f.bad()) return false;
            if (index == tags_.size()) {
                tags_.push_back(tag);
                return true;
            }
            // Tags defined in a damaged stretch leave a hole; anything else is damage.
            if (!after_damage_ || index < tags_.size() || index >= tags_.size() + MAX_TAG_HOLE) return false;
            tags_.resize(index + 1);
            tags_[index] = tag;
            return true;
        }
        case journal::SAMPLE: {
            const int id = f.get<std::uint16_t>();
            const double time = f.get<double>(), period = f.get<double>(), temperature = f.get<double>();
            const auto tag = f.get<std::uint32_t>();
            if (f.bad() || (tag >= tags_.size() && !after_damage_)) return false;
            static const QString unknown;  // both sides references: no copy of the tag per row
            sample(id, time, period, temperature, tag < tags_.size() ? tags_[tag] : unknown);
            return true;
        }
        case journal::ANNOTATION: {
            const int id = f.get<std::uint16_t>();
            const QString note = f.text();
            if (replay_ && !f.bad()) channel(id).logged_data().annotate_last(note);
            return true;
        }
        case journal::NAME: {
            const int id = f.get<std::uint16_t>();
            const QString name = f.text();
            if (!f.bad()) named_.insert(id);
            if (replay_ && !f.bad()) channel(id).set_channel_name(name);
            return true;
        }
        case journal::CLEARED: {
            const int id = f.get<std::uint16_t>();
            c_.channel_ids.erase(id);
            last_channel_ = -1;
            if (replay_ && c_.channels.count(id)) c_.channels[id]->logged_data().clear();
            return true;
        }
        case journal::CURRENT_TAG: {
            const int id = f.get<std::uint16_t>();
            const QString tag = f.text();
            if (replay_ && !f.bad()) channel(id).restore_current_tag(tag.isEmpty() ? std::nullopt : std::optional<QString>(tag));
            return true;
        }
        case journal::SAVED:
            c_.saved = true;
            return true;
        case journal::FINISHED:
            c_.finished = true;
            return true;
        default:
            return false;
        }
    }

    JournalContent& c_;
    bool replay_;
    std::shared_ptr<ChunkStore> store_;
    ReplayHost host_;
    std::vector<QString> tags_;
    bool after_damage_ = false;
    bool loss_pending_ = false;  // records were lost somewhere before
    bool seen_record_ = false;
    bool start_seen_ = false;
    bool timed_ = false;  // a finite sample time was seen
    std::optional<double> last_sample_time_;
    std::optional<std::size_t> open_loss_;  // the loss waiting for the time of the next sample
    int last_channel_ = -1;  // of the newest sample
    std::set<int> named_, unnamed_after_loss_;
    // Tags defined in a lost stretch leave a hole; a stretch defines a few tags, not thousands.
    static constexpr std::size_t MAX_TAG_HOLE = 4096;
};

// Doubles as a marker: is_empty_run() compares the error with this text to tell a journal without
// records from other failures.
const char NO_RECORD[] = "the journal holds no complete record";

// Thrown by a progress report that asks to stop.
struct Cancelled {};

using journal::u32_at;

}  // namespace

namespace {

// A journal's bytes: in memory, or read from a file a window at a time (a record is one
// second of a run, so a window holds many and reading costs one call per window). A view
// holds until the next one is asked for.
class JournalBytes {
public:
    explicit JournalBytes(QByteArrayView memory) : memory_(memory), size_(memory.size()) {}
    explicit JournalBytes(QIODevice& file) : file_(&file), size_(file.size()) {}
    qint64 size() const { return size_; }
    // [offset, offset + length), or nothing when the file cannot give it all.
    std::optional<QByteArrayView> view(qint64 offset, qint64 length)
    {
        if (offset < 0 || length < 0 || length > size_ - offset) return std::nullopt;
        if (!file_) return memory_.sliced(offset, length);
        if (offset < window_start_ || offset + length > window_start_ + window_.size()) {
            if (!file_->seek(offset)) return std::nullopt;
            window_ = file_->read(std::min(std::max(length, WINDOW), size_ - offset));
            window_start_ = offset;
            if (window_.size() < length) return std::nullopt;
        }
        return QByteArrayView(window_).sliced(offset - window_start_, length);
    }
    // Up to `length` bytes from `offset` (fewer at the end), without reading again when the
    // window holds some.
    std::optional<QByteArrayView> view_some(qint64 offset, qint64 length)
    {
        return view(offset, std::min(length, size_ - offset));
    }
    static constexpr qint64 WINDOW = 1 << 20;

private:
    QByteArrayView memory_;
    QIODevice* file_ = nullptr;
    qint64 size_;
    QByteArray window_;
    qint64 window_start_ = 0;
};

bool is_entry_type(char c)
{
    // Every entry type has to be in this list: a record starting with one left out would be passed
    // over in the search after damage.
    for (const char type : {journal::RUN_START, journal::TAG, journal::SAMPLE, journal::ANNOTATION, journal::NAME,
                            journal::CLEARED, journal::CURRENT_TAG, journal::SAVED, journal::FINISHED})
        if (c == type) return true;
    return false;
}

// One whole record found in the file.
struct FoundRecord {
    qint64 offset = 0;
    qint64 head = 0;            // bytes of its head
    qint64 size = 0;            // head and payload
    std::uint32_t sequence = 0; // version 1: its place in the file
    std::uint32_t crc = 0;
    qint64 payload_offset() const { return offset + head; }
    qint64 payload_length() const { return size - head; }
};

// Finds records in a journal of one format version: whole ones, the next one after damage,
// and a record cut short by the end of the file.
class RecordScanner {
public:
    RecordScanner(JournalBytes& bytes, std::uint32_t version) : bytes_(bytes), v2_(version >= 2) {}
    qint64 head_size() const { return v2_ ? journal::RECORD_HEAD : journal::FIRST_RECORD_HEAD; }

    // The record at `offset` when its length fits and its checksums match.
    std::optional<FoundRecord> at(qint64 offset, std::uint32_t max_length = journal::MAX_RECORD)
    {
        const std::optional<QByteArrayView> head = bytes_.view(offset, head_size());
        if (!head) return std::nullopt;
        FoundRecord r;
        r.offset = offset;
        r.head = head_size();
        std::uint32_t length = 0;
        if (v2_) {
            journal::RecordHead h;
            if (!journal::read_record_head(head->data(), &h)) return std::nullopt;
            length = h.length;
            r.crc = h.payload_crc;
            r.sequence = h.sequence;
        } else {
            length = u32_at(head->data());
            r.crc = u32_at(head->data() + 4);
            // An empty record is never written: zeros must not pass for one.
            if (length == 0 || length > max_length) return std::nullopt;
        }
        const std::optional<QByteArrayView> payload = bytes_.view(offset + r.head, length);
        if (!payload || journal::crc32(payload->data(), length) != r.crc) return std::nullopt;
        r.size = r.head + length;
        if (!v2_) largest_ = std::max(largest_, length);
        return r;
    }

    // The next whole record at or after `from`. Version 2 looks only where its mark is, so
    // damage costs a search, not a checksum, per byte; version 1 looks where a length no
    // larger than a few times the largest record seen is followed by a known entry type.
    std::optional<FoundRecord> next_from(qint64 from, const Progress& progress)
    {
        const qint64 size = bytes_.size();
        qint64 at = from;
        while (at + head_size() <= size) {
            if (progress && ++steps_ % 64 == 0 && !progress(static_cast<double>(at) / static_cast<double>(size))) throw Cancelled();
            const std::optional<qint64> candidate = v2_ ? next_mark(at) : next_plausible_v1(at);
            if (!candidate) return std::nullopt;
            if (auto r = at_candidate(*candidate)) return r;
            at = *candidate + 1;
        }
        return std::nullopt;
    }

    // Where a record cut short by the end of the file starts, at or after `from`: its head
    // holds (version 2: mark and checksum; version 1: nothing to check) and its length runs
    // past the end, or the file ends inside a head.
    std::optional<qint64> torn_start(qint64 from)
    {
        const qint64 size = bytes_.size();
        if (!v2_) {
            if (size - from < head_size()) return from;
            const std::optional<QByteArrayView> head = bytes_.view(from, head_size());
            if (head && u32_at(head->data()) <= journal::MAX_RECORD && u32_at(head->data()) > size - from - head_size()) return from;
            return std::nullopt;
        }
        for (qint64 at = from; at < size;) {
            const std::optional<qint64> mark = next_mark(at, /*partial_at_end=*/true);
            if (!mark) return std::nullopt;
            if (size - *mark < head_size()) return *mark;  // the file ends inside the head
            const std::optional<QByteArrayView> head = bytes_.view(*mark, head_size());
            journal::RecordHead h;
            if (head && journal::read_record_head(head->data(), &h) && h.length > size - *mark - head_size()) return *mark;
            at = *mark + 1;
        }
        return std::nullopt;
    }

private:
    std::optional<FoundRecord> at_candidate(qint64 offset) { return v2_ ? at(offset) : at(offset, v1_resync_bound()); }
    // Version 1 after damage: lengths a few times the largest record seen (at least 1 MiB), so
    // random bytes cost few checksums.
    std::uint32_t v1_resync_bound() const
    {
        return std::min<std::uint32_t>(journal::MAX_RECORD, std::max<std::uint32_t>(4 * largest_, 1u << 20));
    }
    // The next place at or after `at` where the record mark starts (with `partial_at_end`,
    // also a start of the mark cut by the end of the file).
    std::optional<qint64> next_mark(qint64 at, bool partial_at_end = false)
    {
        const qint64 size = bytes_.size();
        const QByteArrayView mark(journal::RECORD_MARK, sizeof journal::RECORD_MARK);
        while (at < size) {
            const std::optional<QByteArrayView> window = bytes_.view_some(at, JournalBytes::WINDOW);
            if (!window) return std::nullopt;
            const qsizetype found = window->indexOf(mark);
            if (found >= 0) return at + found;
            const qint64 end = at + window->size();
            if (end >= size) {
                if (!partial_at_end) return std::nullopt;
                for (qint64 k = std::max(at, size - qint64(mark.size()) + 1); k < size; ++k)
                    if (QByteArrayView(window->data() + (k - at), size - k) == mark.first(size - k)) return k;
                return std::nullopt;
            }
            at = end - (mark.size() - 1);  // a mark across the window's end
        }
        return std::nullopt;
    }
    std::optional<qint64> next_plausible_v1(qint64 at)
    {
        const qint64 size = bytes_.size();
        const std::uint32_t bound = v1_resync_bound();
        while (at + 9 <= size) {
            const std::optional<QByteArrayView> window = bytes_.view_some(at, JournalBytes::WINDOW);
            if (!window || window->size() < 9) return std::nullopt;
            const qint64 last = window->size() - 9;
            for (qint64 k = 0; k <= last; ++k) {
                const std::uint32_t length = u32_at(window->data() + k);
                if (length != 0 && length <= bound && static_cast<qint64>(length) <= size - (at + k) - 8 && is_entry_type(window->at(k + 8)))
                    return at + k;
            }
            at += last + 1;
        }
        return std::nullopt;
    }

    JournalBytes& bytes_;
    const bool v2_;
    std::uint32_t largest_ = 0;  // version 1: the largest whole record seen
    std::uint64_t steps_ = 0;
};

// What the file holds, in the order found: whole records, damaged stretches between them, a
// torn end.
struct RecordIndex {
    std::vector<FoundRecord> records;
    std::vector<std::pair<qint64, qint64>> damaged;  // offset, bytes
    bool torn = false;
    qint64 good_end = 0;  // where an appended record goes: after the last whole one, or after damage
};

RecordIndex index_records(JournalBytes& bytes, RecordScanner& scanner, qint64 first, const Progress& progress)
{
    RecordIndex index;
    const qint64 size = bytes.size();
    const double scale = std::max<double>(1.0, static_cast<double>(size));
    qint64 offset = first;
    index.good_end = offset;
    for (int n = 0; offset < size; ++n) {
        if (progress && n % 16 == 0 && !progress(0.5 * static_cast<double>(offset) / scale)) throw Cancelled();
        if (auto record = scanner.at(offset)) {
            index.records.push_back(*record);
            offset += record->size;
            index.good_end = offset;
            continue;
        }
        const std::optional<FoundRecord> next = scanner.next_from(offset + 1, progress);
        if (next) {
            index.damaged.emplace_back(offset, next->offset - offset);
            offset = next->offset;
            continue;
        }
        // Nothing whole follows: only a record cut short by the end of the file is a torn end
        // (a crash mid-write); anything else is damage, and stays in the file.
        const std::optional<qint64> torn = scanner.torn_start(offset);
        if (!torn || *torn > offset) index.damaged.emplace_back(offset, torn.value_or(size) - offset);
        index.torn = torn.has_value();
        index.good_end = torn.value_or(size);
        break;
    }
    return index;
}

// Replays the records in the order they were written. A record found twice is read once; one
// found out of its place is put back in it; missing sequence numbers are lost records.
void replay_in_order(JournalBytes& bytes, RecordIndex& index, Replayer& replayer, JournalContent& content, const Progress& progress)
{
    std::vector<std::size_t> order(index.records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return index.records[a].sequence < index.records[b].sequence; });
    const double scale = std::max<double>(1.0, static_cast<double>(order.size()));
    std::optional<std::uint32_t> previous;
    std::uint32_t previous_crc = 0;
    std::size_t previous_place = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        if (progress && n % 16 == 0 && !progress(0.5 + 0.5 * static_cast<double>(n) / scale)) throw Cancelled();
        const FoundRecord& r = index.records[order[n]];
        if (previous && r.sequence == *previous && r.crc == previous_crc) {
            ++content.repeated_records;
            continue;
        }
        const std::uint32_t expected = previous ? *previous + 1 : 0;
        if (r.sequence > expected) {
            content.lost_records += r.sequence - expected;
            replayer.note_lost_records(r.sequence - expected);
        }
        const std::optional<QByteArrayView> payload = bytes.view(r.payload_offset(), r.payload_length());
        // A record whose checksum holds but whose entries do not is never written by the
        // program; the entries before the fault are kept.
        if (!payload || !replayer.apply(*payload)) {
            ++content.damaged_stretches;
            content.damaged_bytes += r.size;
            replayer.note_lost_records(1);
        }
        if (previous && order[n] < previous_place) ++content.reordered_records;
        replayer.record_read();
        previous_place = order[n];
        previous = r.sequence;
        previous_crc = r.crc;
    }
    content.next_sequence = previous ? *previous + 1 : 0;
}

// The format version of a header, or nothing when the header is not a journal's.
std::optional<std::uint32_t> header_version(JournalBytes& bytes)
{
    const std::optional<QByteArrayView> header = bytes.view(0, journal::HEADER_SIZE);
    if (!header || std::memcmp(header->data(), journal::MAGIC, 8) != 0) return std::nullopt;
    return u32_at(header->data() + 8);
}

// For a damaged header: the version whose records the file holds, and where the first is.
std::optional<std::pair<std::uint32_t, qint64>> records_behind_damaged_header(JournalBytes& bytes)
{
    for (const std::uint32_t version : {journal::VERSION, journal::FIRST_VERSION}) {
        RecordScanner scanner(bytes, version);
        const qint64 from = version >= 2 ? 0 : journal::HEADER_SIZE;
        if (auto r = scanner.at(from)) return std::make_pair(version, r->offset);
        if (auto r = scanner.next_from(from, {})) return std::make_pair(version, r->offset);
    }
    return std::nullopt;
}

JournalRead read_journal_from(JournalBytes& bytes, const QString& path, bool replay, std::shared_ptr<ChunkStore> store,
                              const Progress& progress)
{
    JournalRead out;
    out.content.path = path;
    const std::optional<std::uint32_t> version = header_version(bytes);
    std::uint32_t read_as = version.value_or(0);
    qint64 first = journal::HEADER_SIZE;
    try {
        if (read_as != journal::VERSION && read_as != journal::FIRST_VERSION) {
            // A damaged header costs its own bytes only when whole records follow it.
            const auto behind = records_behind_damaged_header(bytes);
            if (!behind) {
                out.error = version ? QStringLiteral("journal format version %1 is not supported (this program reads versions %2 and %3)")
                                          .arg(*version)
                                          .arg(journal::FIRST_VERSION)
                                          .arg(journal::VERSION)
                                    : QStringLiteral("not a run journal");
                return out;
            }
            read_as = behind->first;
            first = behind->second;
            out.content.header_damaged = true;
            ++out.content.damaged_stretches;
            out.content.damaged_bytes += std::max<qint64>(first, journal::HEADER_SIZE);
        }
        out.content.version = read_as;
        RecordScanner scanner(bytes, read_as);
        RecordIndex index = index_records(bytes, scanner, first, progress);
        if (read_as < 2)
            for (std::size_t i = 0; i < index.records.size(); ++i) index.records[i].sequence = static_cast<std::uint32_t>(i);
        Replayer replayer(out.content, replay, std::move(store));
        for (const auto& [offset, size] : index.damaged) {
            ++out.content.damaged_stretches;
            out.content.damaged_bytes += size;
        }
        if (!index.damaged.empty() || out.content.header_damaged) replayer.note_damage();
        out.content.torn = index.torn;
        out.content.good_end = index.good_end;
        if (index.records.empty()) {
            out = JournalRead{};
            out.content.path = path;
            out.error = QLatin1String(NO_RECORD);
            return out;
        }
        replay_in_order(bytes, index, replayer, out.content, progress);
        out.content.start_lost = !replayer.start_seen();
        out.content.names_lost = replayer.names_maybe_lost();
    } catch (const std::bad_alloc&) {
        out = JournalRead{};
        out.error = QStringLiteral("not enough memory to read the journal");
        return out;
    } catch (const Cancelled&) {
        out = JournalRead{};
        out.error = QStringLiteral("cancelled");
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace

JournalRead read_journal(const QString& path, bool replay, std::shared_ptr<ChunkStore> store, const Progress& progress)
{
    // A named pipe never answers and a device never ends: only files are read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        JournalRead out;
        out.content.path = path;
        out.error = QStringLiteral("Not a regular file.");
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JournalRead out;
        out.content.path = path;
        out.error = file.errorString();
        return out;
    }
    JournalBytes bytes(file);
    return read_journal_from(bytes, path, replay, std::move(store), progress);
}

JournalRead read_journal_bytes(QByteArrayView memory, bool replay)
{
    JournalBytes bytes(memory);
    return read_journal_from(bytes, QString(), replay, nullptr, {});
}

namespace {

std::mutex live_journals_mutex;
QSet<QString> live_journals;

// Makes different spellings of one path match, such as "a/../run.vjournal" and "run.vjournal".
// Symbolic links are not resolved, so the name used must be the same one.
QString journal_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Whether a live program holds the journal's lock. Only looked at, never taken: a look that
// held the lock a moment would make the journal's own writer fail to take it, and a lock
// file that is being written reads as held.
bool owner_is_alive(const QString& journal_path)
{
    if (journal_is_live(journal_path)) return true;
    const QString lock_path = journal_path + QStringLiteral(".lock");
    const QFileInfo lock_file(lock_path);
    if (!lock_file.exists()) return false;
    QLockFile lock(lock_path);
    qint64 pid = 0;
    QString host, application;
    if (!lock.getLockInfo(&pid, &host, &application))  // being written now, or damaged and old
        return lock_file.lastModified().secsTo(QDateTime::currentDateTime()) < 10;
    if (host != QSysInfo::machineHostName()) return true;  // another machine's program: not ours to judge
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

void set_journal_live(const QString& path, bool live)
{
    std::lock_guard<std::mutex> guard(live_journals_mutex);
    // A set, not a counter: one call with false ends the mark, however often it was made.
    if (live) live_journals.insert(journal_key(path));
    else live_journals.remove(journal_key(path));
}

bool journal_is_live(const QString& path)
{
    std::lock_guard<std::mutex> guard(live_journals_mutex);
    return live_journals.contains(journal_key(path));
}

namespace {

QFileInfoList journals_in(const QString& folder)
{
    // QDir::Time puts the newest first, and Reversed turns that into oldest first. The pattern
    // must match the end of the name, which leaves out the ".lock" and ".summary" files. The list
    // is a snapshot, so callers may remove or move files while going through it.
    return QDir(folder).entryInfoList({QStringLiteral("*") + QLatin1String(journal::SUFFIX)}, QDir::Files, QDir::Time | QDir::Reversed);
}

}  // namespace

QString summary_path(const QString& journal_path) { return journal_path + QStringLiteral(".summary"); }

QByteArray journal_summary_text(const JournalContent& c)
{
    QStringList ids;
    for (const auto& [id, present] : c.channel_ids) ids << QString::number(id);
    // 17 significant digits bring a double back exactly: 0.1 is written as 0.10000000000000001.
    const auto number = [](double v) { return QString::number(v, 'g', 17); };
    const QString text = QStringLiteral("size=") + QString::number(c.good_end) + QStringLiteral("\nstart_epoch=") + number(c.start_epoch) +
                         QStringLiteral("\nstart=") + c.start.toString(Qt::ISODateWithMs) + QStringLiteral("\nsamples=") +
                         QString::number(static_cast<qulonglong>(c.samples)) + QStringLiteral("\nfirst=") + number(c.first_time) +
                         QStringLiteral("\nlast=") + number(c.last_time) + QStringLiteral("\nsaved=") + QString::number(int(c.saved)) +
                         QStringLiteral("\nfinished=") + QString::number(int(c.finished)) + QStringLiteral("\ntorn=") +
                         QString::number(int(c.torn)) + QStringLiteral("\nchannels=") + ids.join(u',') + u'\n';
    return text.toUtf8();
}

bool write_journal_summary(const JournalContent& c)
{
    // Not synced: a summary lost in a power cut only means the journal is read in full.
    QSaveFile file(summary_path(c.path));
    const QByteArray bytes = journal_summary_text(c);
    // QSaveFile replaces the old summary only on commit, so a failure at any of the three steps
    // leaves the earlier file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

std::optional<JournalContent> read_journal_summary_text(QByteArrayView text, qint64 journal_size)
{
    QHash<QString, QString> v;
    for (const QByteArray& line : QByteArray::fromRawData(text.data(), text.size()).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Splits at the first '=', so a value may contain more of them. Lines without a key are
        // ignored, and of duplicate keys the last one wins.
        if (eq > 0) v.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    JournalContent c;
    // A missing number converts from an empty string and fails, which rejects the summary. A
    // missing flag reads as false, so without a "saved" line the run counts as unsaved.
    bool ok[6] = {};
    c.good_end = v.value(QStringLiteral("size")).toLongLong(&ok[0]);
    c.start_epoch = v.value(QStringLiteral("start_epoch")).toDouble(&ok[1]);
    c.samples = v.value(QStringLiteral("samples")).toULongLong(&ok[2]);
    c.first_time = v.value(QStringLiteral("first")).toDouble(&ok[3]);
    c.last_time = v.value(QStringLiteral("last")).toDouble(&ok[4]);
    c.start = QDateTime::fromString(v.value(QStringLiteral("start")), Qt::ISODateWithMs);
    c.saved = v.value(QStringLiteral("saved")) == u"1";
    c.finished = v.value(QStringLiteral("finished")) == u"1";
    c.torn = v.value(QStringLiteral("torn")) == u"1";
    ok[5] = true;
    for (const QString& id : v.value(QStringLiteral("channels")).split(u',', Qt::SkipEmptyParts)) {
        const int n = id.toInt(&ok[5]);
        // Returns at once because ok[5] is overwritten by each id: in "3,x,5" the good 5 would
        // hide the bad x.
        if (!ok[5] || n < 0 || n >= journal::CHANNEL_LIMIT) return std::nullopt;
        c.channel_ids[n] = true;
    }
    // A summary of another size describes an earlier state of the journal. One that claims
    // no sample is never believed: a journal is written from its first sample on, so that
    // summary is damaged or foreign, and the journal is read instead.
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || c.good_end != journal_size || c.samples == 0)
        return std::nullopt;
    return c;
}

namespace {

std::optional<JournalContent> read_summary(const QString& path)
{
    QFile file(summary_path(path));
    // The size limit keeps a foreign file of that name from being loaded whole.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) return std::nullopt;
    // Compared with the journal's size at this moment, so a summary stops counting as soon as the
    // journal has grown or been cut.
    std::optional<JournalContent> c = read_journal_summary_text(file.readAll(), QFileInfo(path).size());
    if (c) c->path = path;
    return c;
}

}  // namespace

JournalRead summarise_journal(const QString& path, const Progress& progress)
{
    if (auto summary = read_summary(path)) {
        JournalRead out;
        out.ok = true;
        out.content = std::move(*summary);
        return out;
    }
    JournalRead read = read_journal(path, false, nullptr, progress);
    // A damaged journal has no summary: each reading says again what was lost.
    if (read.ok && !read.content.torn && !read.content.damaged()) write_journal_summary(read.content);
    return read;
}

QStringList unsaved_journals(const QString& folder)
{
    QStringList found;
    for (const QFileInfo& info : journals_in(folder)) {
        if (owner_is_alive(info.filePath())) continue;
        // Without a usable summary this reads the whole journal, so the first look through a
        // folder of long runs can take a while.
        const JournalRead read = summarise_journal(info.filePath());
        if (is_empty_run(read)) {
            discard_journal(info.filePath());  // killed before its first sample: nothing to offer
            continue;
        }
        if (!read.ok || !read.content.saved) found << info.filePath();  // an unreadable one is the user's to judge
    }
    return found;
}

void adopt_journals(const QString& old_folder, const QString& folder)
{
    // An empty name has to be caught here, as QDir would take it for the current directory.
    if (old_folder.isEmpty() || QDir(old_folder) == QDir(folder) || !QDir(old_folder).exists()) return;
    for (const QFileInfo& info : journals_in(old_folder)) {
        // The folder is created only once there is an ended journal to move into it.
        if (owner_is_alive(info.filePath()) || !QDir().mkpath(folder)) continue;
        const QString target = QDir(folder).filePath(info.fileName());
        // An existing file of the same name is never overwritten; the journal then stays where it
        // was.
        if (QFileInfo::exists(target) || !QFile::rename(info.filePath(), target)) continue;
        QFile::remove(info.filePath() + QStringLiteral(".lock"));
        // The journal's size has not changed, so its summary still holds in the new place. If this
        // rename fails, the only cost is a full read later.
        QFile::rename(summary_path(info.filePath()), summary_path(target));
    }
}

QStringList recovery_candidates(const QString& folder)
{
    QStringList found;
    for (const QFileInfo& info : journals_in(folder)) {
        if (owner_is_alive(info.filePath())) continue;
        const auto summary = read_summary(info.filePath());
        // Only files no longer than a header are opened, which keeps this quick. A bare 12-byte
        // header counts as an empty run; a shorter file fails as "not a run journal" and is
        // listed.
        if (!summary && info.size() <= static_cast<qint64>(journal::HEADER_SIZE) &&
            is_empty_run(read_journal(info.filePath(), false))) {
            discard_journal(info.filePath());  // nothing after its header: killed before its first record
            continue;
        }
        // A missing summary says nothing about saving, so the journal is listed rather than passed
        // over.
        if (!summary || !summary->saved) found << info.filePath();
    }
    return found;
}

void prune_saved_journals(const QString& folder, int days)
{
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    for (const QFileInfo& info : journals_in(folder)) {
        // Age counts from the last change to the file, so marking a journal as saved starts the
        // days anew. The cheap date test comes before the lock is tried.
        if (info.lastModified() >= cutoff || owner_is_alive(info.filePath())) continue;
        // Read in full: nothing is deleted on a summary's word.
        const JournalRead read = read_journal(info.filePath(), false);
        if (read.ok && read.content.saved) discard_journal(info.filePath());
    }
}

namespace {

// A record appended to a journal read as `content`, in its own format version.
QByteArray saved_mark_record(const JournalContent& content, QByteArrayView payload)
{
    if (content.version >= 2) return journal::record_of(content.next_sequence, payload);
    QByteArray record;
    journal::put_u32(record, static_cast<std::uint32_t>(payload.size()));
    journal::put_u32(record, journal::crc32(payload.data(), static_cast<std::size_t>(payload.size())));
    record.append(payload.data(), payload.size());
    return record;
}

}  // namespace

Outcome mark_journal_saved(const QString& path)
{
    const JournalRead read = read_journal(path, false);
    if (!read.ok) return Outcome::failed(read.error);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return Outcome::failed(file.errorString());
    // A torn end (a power cut mid-write) hides anything appended after it from every reader.
    if (file.size() > read.content.good_end && !file.resize(read.content.good_end)) return Outcome::failed(file.errorString());
    const char payload[1] = {char(journal::SAVED)};
    const QByteArray record = saved_mark_record(read.content, QByteArrayView(payload, 1));
    if (!file.seek(read.content.good_end) || file.write(record) != record.size() || !file.flush()) return Outcome::failed(file.errorString());
    file.close();
    JournalContent marked;
    marked.path = path;
    marked.start_epoch = read.content.start_epoch;
    marked.start = read.content.start;
    marked.samples = read.content.samples;
    marked.first_time = read.content.first_time;
    marked.last_time = read.content.last_time;
    marked.finished = read.content.finished;
    marked.channel_ids = read.content.channel_ids;
    marked.good_end = read.content.good_end;
    marked.saved = true;
    marked.torn = false;
    marked.good_end += record.size();
    write_journal_summary(marked);
    return Outcome::done();
}

QString discard_journal(const QString& path)
{
    QFile journal(path);
    // The journal goes first: if it cannot be removed, its lock and summary files stay with it.
    if (!journal.remove()) return journal.errorString();
    QFile::remove(path + QStringLiteral(".lock"));
    QFile::remove(summary_path(path));
    return {};
}

bool is_empty_run(const JournalRead& read)
{
    const JournalContent& c = read.content;
    if (read.ok) return c.samples == 0 && !c.torn && !c.damaged();
    return read.error == QLatin1String(NO_RECORD) && QFileInfo(c.path).size() <= static_cast<qint64>(journal::HEADER_SIZE);
}

namespace {

// A run time in tenths of a second; a damaged record's absurd time (1e300 s) in exponent form
// rather than as three hundred digits.
void append_run_time(std::string& out, double seconds)
{
    // Written as a negation so that NaN takes the fixed form; infinities go on to to_chars.
    if (!(std::abs(seconds) >= 1e15)) {
        csv::append_fixed(out, seconds, 1);
        return;
    }
    char buffer[32];
    // With no digits after the point, 1e300 becomes "1e+300", far below 32 characters. to_chars
    // writes no terminating zero, so the end pointer marks how much to append.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::scientific, 0).ptr;
    out.append(buffer, end);
}

}  // namespace

QString describe_damage(const JournalContent& c)
{
    if (!c.damaged()) return {};
    std::string text = c.damaged_stretches > 0 ? std::to_string(c.damaged_stretches) + " damaged stretch(es) (" +
                                                     std::to_string(c.damaged_bytes) + " bytes) skipped"
                                               : std::to_string(c.lost_records) + " record(s) missing";
    if (c.header_damaged) text += "; header damaged";
    if (c.start_lost) text += "; the run's start date was lost";
    std::string samples;
    for (const JournalDamage& d : c.damage) {
        // The run's start is a record of its own: losing it alone loses no sample.
        if (d.at_start && d.records <= 1 && c.start_lost) continue;
        samples += samples.empty() ? "; samples lost " : ", ";
        if (d.at_start) {
            samples += "before ";
            append_run_time(samples, d.before.value_or(0.0));
            samples += " s";
            continue;
        }
        samples += d.before ? "between " : "after ";
        append_run_time(samples, d.after);
        samples += " s";
        if (!d.before) continue;
        samples += " and ";
        append_run_time(samples, *d.before);
        samples += " s";
    }
    if (c.damage.size() >= JournalContent::MAX_DAMAGE_LISTED && !samples.empty()) samples += " and elsewhere";
    text += samples;
    if (!c.names_lost.empty()) {
        text += "; the names of channel(s) ";
        for (std::size_t i = 0; i < c.names_lost.size(); ++i) text += (i ? ", " : "") + std::to_string(c.names_lost[i]);
        text += " may have been lost (shown by their default names)";
    }
    if (c.damage.empty() && !c.start_lost && c.names_lost.empty()) text += "; no record was lost";
    return QString::fromStdString(text);
}

QString describe_repairs(const JournalContent& c)
{
    QStringList parts;
    if (c.repeated_records > 0) parts << QStringLiteral("%1 repeated record(s) read once").arg(c.repeated_records);
    if (c.reordered_records > 0) parts << QStringLiteral("%1 record(s) out of order put back in place").arg(c.reordered_records);
    return parts.join(QStringLiteral("; "));
}

bool same_file(const QString& a, const QString& b)
{
    // Both files must exist, so an output not yet created never matches. stat follows symbolic
    // links, and hard links share an inode, so either kind of second name is recognised.
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

QString write_recovered(const JournalContent& content, const QString& csv_path, const Progress& progress)
{
    std::vector<const ChannelController*> channels;
    // Leaves out channels that were cleared, or that were created only by a name, note or tag
    // entry. The pointers borrow from content, in order of channel number.
    for (const auto& [id, c] : content.channels)
        if (!c->logged_data().empty()) channels.push_back(c.get());
    // Writing is the second half of the job: row 50 of 200 reports 0.625. The maximum avoids
    // dividing by zero when there are no rows.
    const auto rows_done = [&](std::size_t row, std::size_t rows) { return !progress || progress(0.5 + 0.5 * double(row) / double(std::max<std::size_t>(rows, 1))); };
    const ExportResult written = _write_all_channels_csv(csv_path, channels, rows_done);
    if (written.ok) return {};
    return QStringLiteral("cannot write ") + csv_path + QStringLiteral(": ") + written.error;
}

std::shared_ptr<ChunkFile> scratch_beside(const QString& csv_path)
{
    auto store = ChunkFile::open(QFileInfo(csv_path).absolutePath());
    return store ? store.take() : ChunkFile::open(QDir::tempPath()).take();
}

}  // namespace

Recovery recover_to_csv(const QString& journal_path, const QString& csv_path, const Progress& progress)
{
    if (same_file(journal_path, csv_path)) return {QStringLiteral("cannot write ") + csv_path + QStringLiteral(": it is the journal itself"), {}, {}};
    try {
        const auto reading = [&](double f) { return !progress || progress(0.5 * f); };
        const JournalRead read = read_journal(journal_path, true, scratch_beside(csv_path), reading);
        if (!read.ok) return {QStringLiteral("cannot read ") + journal_path + QStringLiteral(": ") + read.error, {}, {}};
        const QString loss = describe_damage(read.content), repairs = describe_repairs(read.content);
        if (read.content.channel_count() == 0)
            return {QStringLiteral("cannot recover ") + journal_path + QStringLiteral(": no samples"), loss, repairs};
        return {write_recovered(read.content, csv_path, progress), loss, repairs};
    } catch (const std::bad_alloc&) {
        return {QStringLiteral("cannot recover ") + journal_path + QStringLiteral(": not enough memory"), {}, {}};
    }
}

}  // namespace vorin
