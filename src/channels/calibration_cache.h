// The calibration records kept across runs: "calibration_cache.csv" in the per-user cache
// folder, one line per tag ("tag_id","json_data"), compact JSON with \u escapes, CR LF.
// Every access to the file holds one process-wide lock, so concurrent fetch workers lose no
// entry and never read a half-written file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>

#include "common/json_fwd.h"

namespace vorin {

// Tag → record, in the order the tags were first stored.
class CacheEntries {
public:
    CacheEntries();
    CacheEntries(const CacheEntries&);
    CacheEntries(CacheEntries&&) noexcept;
    CacheEntries& operator=(const CacheEntries&);
    CacheEntries& operator=(CacheEntries&&) noexcept;
    ~CacheEntries();
    void set(const QString& tag, const Json& record);
    const Json* find(const QString& tag) const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const std::vector<std::pair<QString, Json>>& items() const { return entries_; }

private:
    std::vector<std::pair<QString, Json>> entries_;
    QHash<QString, std::size_t> index_;
};

// The cache file's text: its usable entries, and whether every line could be read (a file with
// another header cannot, and is never rewritten).
struct CacheText {
    CacheEntries entries;
    bool complete = true;
};
CacheText read_cache_text(std::string_view text);
std::string cache_text(const CacheEntries& entries);

QString _get_cache_dir();
QString _get_cache_file_path();

inline constexpr const char* CACHE_FILE_NAME = "calibration_cache.csv";

class CalibrationDiskCache {
public:
    using Diagnostics = std::function<void(const QString&)>;
    // `file_path` defaults to the per-user cache file; diagnostics go to standard output.
    explicit CalibrationDiskCache(QString file_path = _get_cache_file_path(), Diagnostics diagnostics = {});

    const QString& file_path() const { return file_path_; }

    // Every usable entry of the file; empty when it does not exist. Damaged lines are skipped.
    CacheEntries load_disk_cache() const;
    // The record stored for one tag, if any.
    std::optional<Json> lookup(const QString& tag) const;
    // Read, set or replace the tag's entry, write back. False (with a diagnostic) when the
    // record could not be stored; a file that could not be read completely is left as it is,
    // so no entry on disk is lost.
    bool save_to_disk_cache(const QString& tag, const Json& record) const;
    // Creates the folder when missing and replaces the file's content with `entries`.
    bool _write_full_cache(const CacheEntries& entries) const;

private:
    CacheText load_unlocked() const;
    bool write_unlocked(const CacheEntries& entries) const;
    void say(const QString& text) const;

    QString file_path_;
    Diagnostics diagnostics_;
};

}  // namespace vorin
