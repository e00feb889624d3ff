#include "journal_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QSaveFile>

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
    double now() const override { return start; }
    void fetch_calibration(int, const QString&) override {}
};

// Reads fields from one record's payload; any read past its end marks it bad.
class Fields {
public:
    explicit Fields(QByteArrayView bytes) : data_(bytes.data()), size_(static_cast<std::size_t>(bytes.size())) {}
    bool at_end() const { return pos_ >= size_; }
    bool bad() const { return bad_; }
    template <typename T>
    T get()
    {
        T value{};
        if (size_ - pos_ < sizeof(T)) {
            bad_ = true;
            pos_ = size_;
            return value;
        }
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    QString text()
    {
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
    // Run time of the newest sample read (for what a damaged stretch cost).
    std::optional<double> last_sample_time() const { return last_sample_time_; }
    // Called with the time of the next sample read.
    void on_next_sample(std::function<void(double)> callback) { next_sample_ = std::move(callback); }

    // False when the record holds an unknown or cut entry (the journal is damaged).
    bool apply(QByteArrayView payload)
    {
        Fields f(payload);
        while (!f.at_end() && !f.bad()) {
            if (!entry(f)) return false;
        }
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
        if (c_.samples == 0 || time < c_.first_time) c_.first_time = time;
        if (c_.samples == 0 || time > c_.last_time) c_.last_time = time;
        ++c_.samples;
        c_.saved = false;
        last_sample_time_ = time;
        if (next_sample_) std::exchange(next_sample_, nullptr)(time);
        if (id != last_channel_) c_.channel_ids[id] = true;  // runs of one channel's samples look it up once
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
            sample(id, time, period, temperature, tag < tags_.size() ? tags_[tag] : QString());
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
    std::optional<double> last_sample_time_;
    std::function<void(double)> next_sample_;
    int last_channel_ = -1;  // of the newest sample
    // Tags defined in a lost stretch leave a hole; a stretch defines a few tags, not thousands.
    static constexpr std::size_t MAX_TAG_HOLE = 4096;
};

const char NO_RECORD[] = "the journal holds no complete record";

// Thrown by a progress report that asks to stop.
struct Cancelled {};

std::uint32_t u32_at(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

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

private:
    static constexpr qint64 WINDOW = 1 << 20;
    QByteArrayView memory_;
    QIODevice* file_ = nullptr;
    qint64 size_;
    QByteArray window_;
    qint64 window_start_ = 0;
};

// The payload of the record at `offset` when its length fits the journal and its checksum
// matches, nothing otherwise.
std::optional<QByteArrayView> record_at(JournalBytes& bytes, qint64 offset)
{
    const std::optional<QByteArrayView> head = bytes.view(offset, 8);
    if (!head) return std::nullopt;
    const std::uint32_t length = u32_at(head->data()), crc = u32_at(head->data() + 4);
    if (length > journal::MAX_RECORD) return std::nullopt;
    const std::optional<QByteArrayView> payload = bytes.view(offset + 8, length);
    if (!payload || journal::crc32(payload->data(), length) != crc) return std::nullopt;
    return payload;
}

bool is_entry_type(char c)
{
    for (const char type : {journal::RUN_START, journal::TAG, journal::SAMPLE, journal::ANNOTATION, journal::NAME,
                            journal::CLEARED, journal::CURRENT_TAG, journal::SAVED, journal::FINISHED})
        if (c == type) return true;
    return false;
}

// The offset of the next whole record after damage at `from`, or nothing when none follows.
// Looks only where a length that fits the journal is followed by a known entry type, so the
// checksum is computed for few places.
std::optional<qint64> next_record_after(JournalBytes& bytes, qint64 from, const Progress& progress)
{
    const qint64 size = bytes.size();
    for (qint64 at = from; at + 9 <= size; ++at) {
        if (progress && (at - from) % (1 << 20) == (1 << 20) - 1 && !progress(static_cast<double>(at) / static_cast<double>(size)))
            throw Cancelled();
        const std::optional<QByteArrayView> head = bytes.view(at, 9);
        if (!head) return std::nullopt;
        const std::uint32_t length = u32_at(head->data());
        if (length == 0 || length > journal::MAX_RECORD || static_cast<qint64>(length) > size - at - 8 || !is_entry_type(head->at(8)))
            continue;
        if (record_at(bytes, at)) return at;
    }
    return std::nullopt;
}

void note_damage(JournalContent& content, Replayer& replayer, qint64 offset, qint64 bytes)
{
    ++content.damaged_stretches;
    content.damaged_bytes += bytes;
    replayer.note_damage();
    if (content.damage.size() >= JournalContent::MAX_DAMAGE_LISTED) return;
    const double after = replayer.last_sample_time().value_or(0.0);
    content.damage.push_back({offset, bytes, after, after});
    const std::size_t index = content.damage.size() - 1;
    replayer.on_next_sample([&content, index](double time) { content.damage[index].before = time; });
}

// Reads every whole record. A record that cannot be read is skipped up to the next one that
// can (the stretch is noted as damage); with none after it, it is a torn end.
bool read_records(JournalBytes& bytes, Replayer& replayer, JournalContent& content, const Progress& progress)
{
    const qint64 size = bytes.size();
    const double scale = std::max<double>(1.0, static_cast<double>(size));
    bool started = false;
    qint64 offset = journal::HEADER_SIZE;
    content.good_end = offset;
    for (int n = 0; offset < size; ++n) {
        if (progress && n % 16 == 0 && !progress(static_cast<double>(offset) / scale)) throw Cancelled();
        const std::optional<QByteArrayView> payload = record_at(bytes, offset);
        if (!payload) {
            const std::optional<qint64> next = next_record_after(bytes, offset + 1, progress);
            if (!next) {
                content.torn = true;  // a record cut short by a crash: nothing readable follows
                break;
            }
            note_damage(content, replayer, offset, *next - offset);
            offset = *next;
            continue;
        }
        const qint64 record_bytes = 8 + payload->size();
        // A record whose checksum holds but whose entries do not is never written by the
        // program; the entries before the fault are kept.
        if (!replayer.apply(*payload)) note_damage(content, replayer, offset, record_bytes);
        started = true;
        offset += record_bytes;
        content.good_end = offset;
    }
    return started;
}

}  // namespace

namespace {

JournalRead read_journal_from(JournalBytes& bytes, const QString& path, bool replay, std::shared_ptr<ChunkStore> store,
                              const Progress& progress)
{
    JournalRead out;
    out.content.path = path;
    const std::optional<QByteArrayView> header = bytes.view(0, journal::HEADER_SIZE);
    if (!header || std::memcmp(header->data(), journal::MAGIC, 8) != 0) {
        out.error = QStringLiteral("not a run journal");
        return out;
    }
    if (const auto version = u32_at(header->data() + 8); version != journal::VERSION) {
        out.error = QStringLiteral("journal format version %1 is not supported (this program reads version %2)")
                        .arg(version)
                        .arg(journal::VERSION);
        return out;
    }
    Replayer replayer(out.content, replay, std::move(store));
    try {
        if (!read_records(bytes, replayer, out.content, progress)) {
            out.error = QLatin1String(NO_RECORD);
            return out;
        }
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

QString journal_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool owner_is_alive(const QString& journal_path)
{
    if (journal_is_live(journal_path)) return true;
    QLockFile lock(journal_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

}  // namespace

void set_journal_live(const QString& path, bool live)
{
    std::lock_guard<std::mutex> guard(live_journals_mutex);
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
    return QDir(folder).entryInfoList({QStringLiteral("*") + QLatin1String(journal::SUFFIX)}, QDir::Files, QDir::Time | QDir::Reversed);
}

}  // namespace

QString summary_path(const QString& journal_path) { return journal_path + QStringLiteral(".summary"); }

QByteArray journal_summary_text(const JournalContent& c)
{
    QStringList ids;
    for (const auto& [id, present] : c.channel_ids) ids << QString::number(id);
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
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

std::optional<JournalContent> read_journal_summary_text(QByteArrayView text, qint64 journal_size)
{
    QHash<QString, QString> v;
    for (const QByteArray& line : QByteArray::fromRawData(text.data(), text.size()).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) v.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    JournalContent c;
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
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) return std::nullopt;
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
    if (read.ok && !read.content.torn && read.content.damaged_stretches == 0) write_journal_summary(read.content);
    return read;
}

QStringList unsaved_journals(const QString& folder)
{
    QStringList found;
    for (const QFileInfo& info : journals_in(folder)) {
        if (owner_is_alive(info.filePath())) continue;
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
    if (old_folder.isEmpty() || QDir(old_folder) == QDir(folder) || !QDir(old_folder).exists()) return;
    for (const QFileInfo& info : journals_in(old_folder)) {
        if (owner_is_alive(info.filePath()) || !QDir().mkpath(folder)) continue;
        const QString target = QDir(folder).filePath(info.fileName());
        if (QFileInfo::exists(target) || !QFile::rename(info.filePath(), target)) continue;
        QFile::remove(info.filePath() + QStringLiteral(".lock"));
        QFile::rename(summary_path(info.filePath()), summary_path(target));
    }
}

QStringList recovery_candidates(const QString& folder)
{
    QStringList found;
    for (const QFileInfo& info : journals_in(folder)) {
        if (owner_is_alive(info.filePath())) continue;
        const auto summary = read_summary(info.filePath());
        if (!summary && info.size() <= static_cast<qint64>(journal::HEADER_SIZE) &&
            is_empty_run(read_journal(info.filePath(), false))) {
            discard_journal(info.filePath());  // nothing after its header: killed before its first record
            continue;
        }
        if (!summary || !summary->saved) found << info.filePath();
    }
    return found;
}

void prune_saved_journals(const QString& folder, int days)
{
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    for (const QFileInfo& info : journals_in(folder)) {
        if (info.lastModified() >= cutoff || owner_is_alive(info.filePath())) continue;
        // Read in full: nothing is deleted on a summary's word.
        const JournalRead read = read_journal(info.filePath(), false);
        if (read.ok && read.content.saved) discard_journal(info.filePath());
    }
}

Outcome mark_journal_saved(const QString& path)
{
    const JournalRead read = read_journal(path, false);
    if (!read.ok) return Outcome::failed(read.error);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return Outcome::failed(file.errorString());
    // A torn end (a power cut mid-write) hides anything appended after it from every reader.
    if (file.size() > read.content.good_end && !file.resize(read.content.good_end)) return Outcome::failed(file.errorString());
    const char payload[1] = {char(journal::SAVED)};
    const std::uint32_t length = 1, crc = journal::crc32(payload, 1);
    char record[9];
    for (int i = 0; i < 4; ++i) {
        record[i] = char((length >> (8 * i)) & 0xFF);
        record[4 + i] = char((crc >> (8 * i)) & 0xFF);
    }
    record[8] = payload[0];
    if (!file.seek(read.content.good_end) || file.write(record, 9) != 9 || !file.flush()) return Outcome::failed(file.errorString());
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
    marked.good_end += 9;
    write_journal_summary(marked);
    return Outcome::done();
}

QString discard_journal(const QString& path)
{
    QFile journal(path);
    if (!journal.remove()) return journal.errorString();
    QFile::remove(path + QStringLiteral(".lock"));
    QFile::remove(summary_path(path));
    return {};
}

bool is_empty_run(const JournalRead& read)
{
    const JournalContent& c = read.content;
    if (read.ok) return c.samples == 0 && !c.torn && c.damaged_stretches == 0;
    return read.error == QLatin1String(NO_RECORD) && QFileInfo(c.path).size() <= static_cast<qint64>(journal::HEADER_SIZE);
}

namespace {

// A run time in tenths of a second; a damaged record's absurd time (1e300 s) in exponent form
// rather than as three hundred digits.
void append_run_time(std::string& out, double seconds)
{
    if (!(std::abs(seconds) >= 1e15)) {
        csv::append_fixed(out, seconds, 1);
        return;
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::scientific, 0).ptr;
    out.append(buffer, end);
}

}  // namespace

QString describe_damage(const JournalContent& c)
{
    if (c.damaged_stretches == 0) return {};
    std::string text = std::to_string(c.damaged_stretches) + " damaged stretch(es) (" + std::to_string(c.damaged_bytes) +
                       " bytes) skipped; samples lost between ";
    for (std::size_t i = 0; i < c.damage.size(); ++i) {
        if (i > 0) text += ", ";
        append_run_time(text, c.damage[i].after);
        text += " s and ";
        append_run_time(text, c.damage[i].before);
        text += " s";
    }
    if (c.damaged_stretches > c.damage.size()) text += " and elsewhere";
    return QString::fromStdString(text);
}

bool same_file(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

QString write_recovered(const JournalContent& content, const QString& csv_path, const Progress& progress)
{
    std::vector<const ChannelController*> channels;
    for (const auto& [id, c] : content.channels)
        if (!c->logged_data().empty()) channels.push_back(c.get());
    const auto rows_done = [&](std::size_t row, std::size_t rows) { return !progress || progress(0.5 + 0.5 * double(row) / double(std::max<std::size_t>(rows, 1))); };
    const ExportResult written = _write_all_channels_csv(csv_path, channels, rows_done);
    if (written.ok) return {};
    return QStringLiteral("cannot write ") + csv_path + QStringLiteral(": ") + written.error;
}

std::shared_ptr<ChunkFile> scratch_beside(const QString& csv_path)
{
    QString error;
    auto store = ChunkFile::open(QFileInfo(csv_path).absolutePath(), &error);
    return store ? store : ChunkFile::open(QDir::tempPath(), &error);
}

}  // namespace

Recovery recover_to_csv(const QString& journal_path, const QString& csv_path, const Progress& progress)
{
    if (same_file(journal_path, csv_path)) return {QStringLiteral("cannot write ") + csv_path + QStringLiteral(": it is the journal itself"), {}};
    try {
        const auto reading = [&](double f) { return !progress || progress(0.5 * f); };
        const JournalRead read = read_journal(journal_path, true, scratch_beside(csv_path), reading);
        if (!read.ok) return {QStringLiteral("cannot read ") + journal_path + QStringLiteral(": ") + read.error, {}};
        const QString loss = describe_damage(read.content);
        if (read.content.channel_count() == 0)
            return {QStringLiteral("cannot recover ") + journal_path + QStringLiteral(": no samples"), loss};
        return {write_recovered(read.content, csv_path, progress), loss};
    } catch (const std::bad_alloc&) {
        return {QStringLiteral("cannot recover ") + journal_path + QStringLiteral(": not enough memory"), {}};
    }
}

}  // namespace vorin
