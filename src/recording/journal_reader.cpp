#include "journal_reader.h"

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include "recording/all_channels_export.h"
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
    explicit Fields(const QByteArray& bytes) : data_(bytes.constData()), size_(static_cast<std::size_t>(bytes.size())) {}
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
    Replayer(JournalContent& content, bool replay) : c_(content), replay_(replay) {}

    // False when the record holds an unknown or cut entry (the journal is damaged).
    bool apply(const QByteArray& payload)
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
        if (!slot) slot = std::make_unique<ChannelController>(id, host_);
        return *slot;
    }
    void sample(int id, double time, double period, double temperature, const QString& tag)
    {
        if (c_.samples == 0 || time < c_.first_time) c_.first_time = time;
        if (c_.samples == 0 || time > c_.last_time) c_.last_time = time;
        ++c_.samples;
        c_.saved = false;
        c_.channel_ids[id] = true;
        if (!replay_) return;
        channel(id).logged_data.append(time, period, temperature, tag);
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
            if (index != tags_.size()) return false;
            tags_.push_back(tag);
            return true;
        }
        case journal::SAMPLE: {
            const int id = f.get<std::uint16_t>();
            const double time = f.get<double>(), period = f.get<double>(), temperature = f.get<double>();
            const auto tag = f.get<std::uint32_t>();
            if (f.bad() || tag >= tags_.size()) return false;
            sample(id, time, period, temperature, tags_[tag]);
            return true;
        }
        case journal::ANNOTATION: {
            const int id = f.get<std::uint16_t>();
            const QString note = f.text();
            if (replay_ && !f.bad()) channel(id).logged_data.annotate_last(note);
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
            if (replay_ && c_.channels.count(id)) c_.channels[id]->logged_data.clear();
            return true;
        }
        case journal::CURRENT_TAG: {
            const int id = f.get<std::uint16_t>();
            const QString tag = f.text();
            if (replay_ && !f.bad()) channel(id).current_tag_id = tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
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
    ReplayHost host_;
    std::vector<QString> tags_;
};

std::uint32_t u32_at(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

}  // namespace

JournalRead read_journal(const QString& path, bool replay)
{
    JournalRead out;
    out.content.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    const QByteArray header = file.read(journal::HEADER_SIZE);
    if (header.size() < static_cast<qsizetype>(journal::HEADER_SIZE) || std::memcmp(header.constData(), journal::MAGIC, 8) != 0) {
        out.error = QStringLiteral("not a run journal");
        return out;
    }
    if (const auto version = u32_at(header.constData() + 8); version != journal::VERSION) {
        out.error = QStringLiteral("journal format version %1 is not supported (this program reads version %2)")
                        .arg(version)
                        .arg(journal::VERSION);
        return out;
    }
    Replayer replayer(out.content, replay);
    bool started = false;
    for (;;) {
        const QByteArray head = file.read(8);
        if (head.isEmpty()) break;  // the clean end
        const std::uint32_t length = u32_at(head.constData()), crc = head.size() == 8 ? u32_at(head.constData() + 4) : 0;
        const QByteArray payload = head.size() == 8 && length <= journal::MAX_RECORD ? file.read(length) : QByteArray();
        if (head.size() < 8 || length > journal::MAX_RECORD || payload.size() != static_cast<qsizetype>(length) ||
            journal::crc32(payload.constData(), length) != crc || !replayer.apply(payload)) {
            out.content.torn = true;  // a record cut short by a crash: keep what came before
            break;
        }
        started = true;
    }
    if (!started) {
        out.error = QStringLiteral("the journal holds no complete record");
        return out;
    }
    out.ok = true;
    return out;
}

namespace {

bool owner_is_alive(const QString& journal_path)
{
    QLockFile lock(journal_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

QFileInfoList journals_in(const QString& folder)
{
    return QDir(folder).entryInfoList({QStringLiteral("*") + QLatin1String(journal::SUFFIX)}, QDir::Files, QDir::Time | QDir::Reversed);
}

}  // namespace

QStringList unsaved_journals(const QString& folder)
{
    QStringList found;
    for (const QFileInfo& info : journals_in(folder)) {
        if (owner_is_alive(info.filePath())) continue;
        const JournalRead read = read_journal(info.filePath(), false);
        if (!read.ok || !read.content.saved) found << info.filePath();  // an unreadable one is the user's to judge
    }
    return found;
}

void prune_saved_journals(const QString& folder, int days)
{
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    for (const QFileInfo& info : journals_in(folder)) {
        if (info.lastModified() >= cutoff || owner_is_alive(info.filePath())) continue;
        const JournalRead read = read_journal(info.filePath(), false);
        if (read.ok && read.content.saved) discard_journal(info.filePath());
    }
}

bool mark_journal_saved(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::Append)) return false;
    const char payload[1] = {char(journal::SAVED)};
    const std::uint32_t length = 1, crc = journal::crc32(payload, 1);
    char record[9];
    for (int i = 0; i < 4; ++i) {
        record[i] = char((length >> (8 * i)) & 0xFF);
        record[4 + i] = char((crc >> (8 * i)) & 0xFF);
    }
    record[8] = payload[0];
    return file.write(record, 9) == 9 && file.flush();
}

bool discard_journal(const QString& path)
{
    QFile::remove(path + QStringLiteral(".lock"));
    return QFile::remove(path);
}

QString recover_to_csv(const QString& journal_path, const QString& csv_path)
{
    const JournalRead read = read_journal(journal_path, true);
    if (!read.ok) return read.error;
    std::vector<const ChannelController*> channels;
    for (const auto& [id, c] : read.content.channels)
        if (!c->logged_data.empty()) channels.push_back(c.get());
    const ExportResult written = _write_all_channels_csv(csv_path, channels);
    return written.ok ? QString() : written.error;
}

}  // namespace vorin
