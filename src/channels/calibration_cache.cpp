#include "calibration_cache.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/json.h"
#include "common/csv.h"
#include "common/diagnostics.h"

namespace vorin {
namespace {

std::mutex& cache_file_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds the in-process mutex and a lock file beside the cache, so that two running copies
// of the program never interleave their read-modify-write cycles. The mutex is taken only
// for each try at the file lock: a thread waiting on the other copy keeps no one else here
// waiting with it longer than one try.
class CacheFileLock {
public:
    explicit CacheFileLock(const QString& cache_path) : file_lock_(cache_path + QStringLiteral(".lock"))
    {
        QDir().mkpath(QFileInfo(cache_path).absolutePath());
        file_lock_.setStaleLockTime(30000);  // a copy that crashed while holding it
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::unique_lock<std::mutex> guard(cache_file_mutex());
            if (file_lock_.tryLock(0)) {
                guard_ = std::move(guard);
                locked_ = true;
                return;
            }
            guard.unlock();
            if (file_lock_.error() != QLockFile::LockFailedError || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        guard_ = std::unique_lock<std::mutex>(cache_file_mutex());  // the file stays as unguarded as before
    }
    // False when the other copy held the file for too long or the folder is not writable:
    // a look-up still reads the file, a save refuses (nothing on disk is put at risk).
    bool locked() const { return locked_; }

private:
    std::unique_lock<std::mutex> guard_;  // released after the file lock (members end in reverse)
    QLockFile file_lock_;
    bool locked_ = false;
};

const std::string UTF8_BOM = "\xEF\xBB\xBF";

const QString WARNING_PREFIX = QStringLiteral("[CalibrationCache] Warning \u2013 ");

QString from_utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool is_valid_utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8() ==
           QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

int column_of(const std::vector<std::string>& header, const char* name)
{
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return static_cast<int>(i);
    return -1;
}

// The record's text without the white space around it, as UTF-8. Plain ASCII (every record
// the program writes) is trimmed in place; other text goes through QString (which also mends
// bytes that are no UTF-8), kept in `scratch`.
std::string_view trimmed_json_text(const std::string& field, std::string& scratch)
{
    const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        scratch = from_utf8(field).trimmed().toStdString();
        return scratch;
    }
    std::string_view text(field);
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// One data line of the file: the tag and its record, or nullopt for a line to skip.
std::optional<std::pair<QString, Json>> parse_entry(const std::vector<std::string>& fields, int tag_col,
                                                    int json_col)
{
    if (tag_col < 0 || json_col < 0) return std::nullopt;
    const auto size = static_cast<int>(fields.size());
    if (tag_col >= size || json_col >= size) return std::nullopt;
    if (!is_valid_utf8(fields[static_cast<std::size_t>(tag_col)])) return std::nullopt;
    const QString tag = from_utf8(fields[static_cast<std::size_t>(tag_col)]).trimmed();
    std::string scratch;
    const std::string_view text = trimmed_json_text(fields[static_cast<std::size_t>(json_col)], scratch);
    if (tag.isEmpty() || text.empty()) return std::nullopt;
    std::optional<Json> record = parse_outside_json(text.data(), text.data() + text.size());
    if (!record || !record->is_object()) return std::nullopt;
    return std::make_pair(tag, std::move(*record));
}

}  // namespace

// Out of line: the header names the JSON value without defining it.
CacheEntries::CacheEntries() = default;
CacheEntries::CacheEntries(const CacheEntries&) = default;
CacheEntries::CacheEntries(CacheEntries&&) noexcept = default;
CacheEntries& CacheEntries::operator=(const CacheEntries&) = default;
CacheEntries& CacheEntries::operator=(CacheEntries&&) noexcept = default;
CacheEntries::~CacheEntries() = default;
std::size_t CacheEntries::size() const { return entries_.size(); }

void CacheEntries::set(const QString& tag, const Json& record)
{
    const auto it = index_.constFind(tag);
    if (it != index_.constEnd()) {
        entries_[*it].second = record;
        return;
    }
    index_.insert(tag, entries_.size());
    entries_.emplace_back(tag, record);
}

const Json* CacheEntries::find(const QString& tag) const
{
    const auto it = index_.constFind(tag);
    return it == index_.constEnd() ? nullptr : &entries_[*it].second;
}

QString _get_cache_dir()
{
#if defined(Q_OS_WIN)
    const QString base = qEnvironmentVariable("LOCALAPPDATA", QDir::homePath() + "/AppData/Local");
    return QDir(base).filePath(QStringLiteral("Quamo/VorinTelemetry/Cache"));
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Caches/VorinTelemetry");
#else
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return QDir(base).filePath(QStringLiteral("VorinTelemetry"));
#endif
}

QString _get_cache_file_path() { return QDir(_get_cache_dir()).filePath(QString::fromLatin1(CACHE_FILE_NAME)); }

CalibrationDiskCache::CalibrationDiskCache(QString file_path, Diagnostics diagnostics)
    : file_path_(std::move(file_path)), diagnostics_(std::move(diagnostics))
{
}

void CalibrationDiskCache::say(const QString& text) const
{
    if (diagnostics_)
        diagnostics_(text);
    else
        print_diagnostic(text);
}

CacheText read_cache_text(std::string_view text)
{
    CacheText result;
    if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
    std::vector<std::string> fields;
    int tag_col = -1, json_col = -1;
    // Read a line at a time: the program never writes a line break inside an entry (tags come
    // from single lines, the JSON is written compact), so a damaged line — a quote lost or
    // added — costs that line only, never the entries after it.
    for (std::size_t start = 0, line_no = 0; start < text.size(); ++line_no) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        csv::Reader reader(text.substr(start, end - start));
        start = end + 1;
        if (line_no == 0) {
            if (!reader.next(fields)) fields.clear();  // an empty first line is no header either
            tag_col = column_of(fields, "tag_id");
            json_col = column_of(fields, "json_data");
            if (tag_col < 0 || json_col < 0) {
                // Not our header: the lines cannot be read, and rewriting would lose them.
                result.complete = false;
                return result;
            }
        }
        while (reader.next(fields))
            if (auto entry = parse_entry(fields, tag_col, json_col)) result.entries.set(entry->first, entry->second);
    }
    return result;
}

std::string cache_text(const CacheEntries& entries)
{
    std::string text = "tag_id,json_data";
    text.append(csv::LINE_END);
    for (const auto& [tag, record] : entries.items()) {
        csv::append_field(text, tag);
        text.push_back(',');
        csv::append_field(text, record.dump(-1, ' ', true, Json::error_handler_t::replace));
        text.append(csv::LINE_END);
    }
    return text;
}

CacheText CalibrationDiskCache::load_unlocked() const
{
    QFile file(file_path_);
    if (!file.exists()) return {};
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        say(WARNING_PREFIX + QStringLiteral("could not read cache file: ") + file.errorString());
        return {{}, false};
    }
    CacheText read = read_cache_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!read.complete) say(WARNING_PREFIX + QStringLiteral("could not read cache file: unknown header line"));
    return read;
}

bool CalibrationDiskCache::write_unlocked(const CacheEntries& entries) const
{
    const QFileInfo info(file_path_);
    if (!QDir().mkpath(info.absolutePath())) {
        say(WARNING_PREFIX + QStringLiteral("could not write cache file: cannot create folder ") + info.absolutePath());
        return false;
    }
    const std::string text = cache_text(entries);
    // Written beside the old file and renamed over it, so a crash never leaves half a cache;
    // any failed write (a full disk) cancels the rename and the old file stays.
    QSaveFile file(file_path_);
    const auto size = static_cast<qint64>(text.size());
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(text.data(), size) == size &&
              file.flush() && file.error() == QFileDevice::NoError;
    QString error = file.errorString();
    if (ok) {
        ok = file.commit();
        error = file.errorString();
    } else {
        file.cancelWriting();
    }
    if (!ok) say(WARNING_PREFIX + QStringLiteral("could not write cache file: ") + error);
    return ok;
}

CacheEntries CalibrationDiskCache::load_disk_cache() const
{
    const CacheFileLock lock(file_path_);
    return load_unlocked().entries;
}

std::optional<Json> CalibrationDiskCache::lookup(const QString& tag) const
{
    const CacheFileLock lock(file_path_);
    const CacheText loaded = load_unlocked();
    if (const Json* record = loaded.entries.find(tag)) return *record;
    return std::nullopt;
}

bool CalibrationDiskCache::save_to_disk_cache(const QString& tag, const Json& record) const
{
    const CacheFileLock lock(file_path_);
    if (!lock.locked()) {
        say(WARNING_PREFIX + QStringLiteral("could not write cache file: it is locked by another copy of the program"));
        return false;
    }
    CacheText loaded = load_unlocked();
    if (!loaded.complete) {
        say(WARNING_PREFIX + QStringLiteral("cache file not rewritten: it could not be read completely"));
        return false;
    }
    loaded.entries.set(tag, record);
    return write_unlocked(loaded.entries);
}

bool CalibrationDiskCache::_write_full_cache(const CacheEntries& entries) const
{
    const CacheFileLock lock(file_path_);
    return write_unlocked(entries);
}

}  // namespace vorin
