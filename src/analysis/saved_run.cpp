/*
 * Reads a saved run for a caller that takes its rows in blocks, and turns a typed time into
 * seconds from a run's start. The path's suffix picks the reader: a journal is replayed into
 * channel logs whose pieces are handed on, and anything else is streamed as CSV. Both fill the
 * same info record, which for a CSV starts out with what the description beside it says.
 */
#include "analysis/saved_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "analysis/data_sources.h"
#include "recording/chunk_file.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"
#include "recording/run_description.h"

namespace vorin::analysis {
namespace {

// In bytes, 64 MiB. A larger description is passed over as if there were none, before any of it is
// read.
constexpr qint64 LARGEST_DESCRIPTION = 64 << 20;

bool is_journal(const QString& path) { return path.endsWith(QLatin1String(journal::SUFFIX), Qt::CaseInsensitive); }

Outcome read_csv(const QString& path, const RowsTaken& take, SavedRunInfo& info)
{
    // Has to come before the rebuilding of the channel list below, which looks up its labels in
    // what this call leaves in info.channels.
    read_description_of(path, info);
    const energy::LoadResult loaded = energy::stream_all_channels_csv(path, [&take](const std::vector<energy::ChannelRows>& block) {
        for (const energy::ChannelRows& rows : block)
            if (!take(*rows.key, rows.rows->time.data(), rows.rows->temp.data(), rows.rows->time.size())) return false;
        return true;
    });
    if (!loaded.ok()) return Outcome::failed(loaded.message);
    // The described channels now serve only as a lookup of labels. The list is rebuilt from the
    // file's columns, so it takes their order and drops described channels the file lacks; a
    // column with no described label is labelled with its key. When the read fails, the return
    // above leaves the described channels in place.
    std::vector<SavedChannel> described = std::move(info.channels);
    info.channels.clear();
    for (const QString& key : loaded.column_order) {
        QString label = key;
        for (const SavedChannel& c : described)
            if (c.key == key && !c.label.isEmpty()) label = c.label;
        info.channels.push_back({key, label});
    }
    return Outcome::done();
}

// A journal's rows are replayed into logs first (their full chunks in an unnamed file), then
// handed over a piece at a time, each piece let go once read.
Outcome read_journal_run(const QString& path, const RowsTaken& take, SavedRunInfo& info)
{
    // If the temporary file can't be opened, the replay still goes ahead, with a null store.
    Result<std::shared_ptr<ChunkFile>> store = ChunkFile::open(QDir::tempPath());
    JournalRead read = read_journal(path, true, store ? store.value() : nullptr);
    if (!read.ok) return Outcome::failed(read.error);
    info.start = read.content.start;
    for (const auto& [id, channel] : read.content.channels) {
        const QString key = energy::_display_name_to_key(channel->get_display_name());
        info.channels.push_back({key, key});
        const ChannelLog& log = channel->logged_data();
        for (const SharedColumns& piece : log.share_rows(0, log.size())) {
            const bool going_on = take(key, piece.time, piece.temperature, piece.rows);
            // Released before the answer is looked at, so that a stop lets this piece go as well.
            // `take` must therefore not keep the pointers it was given.
            piece.release();
            if (!going_on) return Outcome::failed(QStringLiteral("cancelled"));
        }
    }
    return Outcome::done();
}

}  // namespace

void read_description_of(const QString& csv_path, SavedRunInfo& info)
{
    QFile file(run_description_path(csv_path));
    if (!QFileInfo(file.fileName()).isFile() || file.size() > LARGEST_DESCRIPTION || !file.open(QIODevice::ReadOnly)) return;
    const std::optional<RunDescription> description = parse_run_description(file.readAll());
    if (!description) return;
    if (description->start.isValid()) info.start = description->start;
    // Appends to the list, so a second call with the same `info` would list the channels twice.
    for (const RunDescription::Channel& c : description->channels) info.channels.push_back({energy::_display_name_to_key(c.name), c.label});
}

Outcome read_saved_run(const QString& path, const RowsTaken& take, SavedRunInfo& info)
{
    try {
        return is_journal(path) ? read_journal_run(path, take, info) : read_csv(path, take, info);
    } catch (const std::bad_alloc&) {
        // Running out of memory in either reader becomes an ordinary failure. Rows handed over
        // before that stay with the caller.
        return Outcome::failed(QStringLiteral("not enough memory to read the run"));
    }
}

std::optional<double> run_seconds_from_text(const QString& text, const QDateTime& start, QString& error)
{
    bool number = false;
    const double seconds = text.trimmed().toDouble(&number);
    // A plain number wins over a clock time and may be negative. Text such as "inf" parses as a
    // number but is not finite, so it goes on to the pattern and ends in the error there.
    if (number && std::isfinite(seconds)) return seconds;
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}(?:\\.\\d+)?))?$"));
    const QRegularExpressionMatch match = clock.match(text.trimmed());
    if (!match.hasMatch()) {
        error = QStringLiteral("\"%1\" is neither seconds nor a clock time HH:MM[:SS]").arg(text);
        return std::nullopt;
    }
    const int hours = match.captured(1).toInt(), minutes = match.captured(2).toInt();
    // In whole milliseconds, as the clock shows it: "40.1" must give 100.1 s, not a hair more.
    const qint64 millis = match.captured(3).isEmpty() ? 0 : qRound64(match.captured(3).toDouble() * 1000.0);
    // The pattern limits only the count of digits, so "24:00" and "12:60" match and are refused
    // here. Seconds are tested after rounding: 59.9996 becomes 60000 ms and is refused too.
    if (hours > 23 || minutes > 59 || millis >= 60000) {
        error = QStringLiteral("\"%1\" is not a time of day").arg(text);
        return std::nullopt;
    }
    if (!start.isValid()) {
        error = QStringLiteral("the run's start is not known (no description beside it): give %1 in seconds").arg(text);
        return std::nullopt;
    }
    constexpr qint64 DAY = 86400000;
    // Only the start's time of day counts, not its date. With a start at 23:50:00, "00:10" gives
    // 600000 - 85800000 = -85200000 ms, and adding a day makes 1200000 ms, or 1200 s. A time equal
    // to the start gives 0; one just before it means the next day.
    qint64 offset = (hours * 3600000LL + minutes * 60000LL + millis) - start.time().msecsSinceStartOfDay();
    if (offset < 0) offset += DAY;  // past midnight
    return static_cast<double>(offset) / 1000.0;
}

}  // namespace vorin::analysis
