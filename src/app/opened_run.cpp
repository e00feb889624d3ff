#include "app/opened_run.h"

#include <algorithm>
#include <map>

#include <QFile>
#include <QFileInfo>

#include "analysis/data_sources.h"
#include "common/constants.h"
#include "common/helper_thread.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"
#include "recording/run_description.h"

namespace vorin {
namespace {

constexpr qint64 LARGEST_DESCRIPTION = 64 << 20;  // notes and gaps of a long run, with room
constexpr qint64 SMALL_DESCRIPTION = 1 << 20;     // always read, whatever the run's size
constexpr std::size_t INGEST_BATCH = 4096;        // rows handed to the run at once

void add_notice(OpenedRun& run, const QString& text)
{
    if (!run.notice.isEmpty()) run.notice += QStringLiteral("; ");
    run.notice += text;
}

// Wells take the numbers below the block references' (which start at 100), as on a reader.
constexpr std::size_t MAX_OPENED_CHANNELS = BLOCK_REF_CHANNEL_BASE;

// Every channel of a saved run is a well or a block reference.
ChannelKind saved_kind(int id) { return id >= BLOCK_REF_CHANNEL_BASE ? ChannelKind::BlockReference : ChannelKind::Well; }

// A journal's replayed channels, copied into channels of this run's host (display series and
// overview made as the rows go in), notes kept as marks.
void take_journal(OpenedRun& run, JournalContent& content, const std::shared_ptr<ChunkStore>& store)
{
    run.run->restore_start(content.start);
    run.start = content.start;
    std::vector<RunSample> batch;
    for (auto& [id, replayed] : content.channels) {
        ChannelController& c = run.run->add_channel(id, QColor(), replayed->channel_name().value_or(QString()), saved_kind(id));
        if (!replayed->channel_name()) c.set_channel_name(std::nullopt);
        if (store) c.logged_data().set_chunk_store(store);
        const ChannelLog& log = replayed->logged_data();
        for (std::size_t i = 0; i < log.size(); ++i) {
            batch.push_back(RunSample::recorded(id, log.time(i), log.period(i), log.temperature(i), log.tag(i)));
            if (!log.annotation(i).isEmpty()) run.notes.push_back({id, {log.time(i), log.annotation(i)}});
            if (batch.size() == INGEST_BATCH || i + 1 == log.size()) {
                run.run->ingest(batch.data(), batch.size());
                batch.clear();
            }
        }
        replayed.reset();  // its chunks go as soon as copied
    }
}

// The description beside a CSV, when there is one: the start, colours and notes.
void take_description(OpenedRun& run, const QString& csv_path)
{
    QFile file(run_description_path(csv_path));
    if (!file.exists()) return;
    // A side file never costs more than the run it describes.
    const qint64 allowed = std::min(LARGEST_DESCRIPTION, std::max(SMALL_DESCRIPTION, QFileInfo(csv_path).size()));
    if (file.size() > allowed) {
        add_notice(run, QStringLiteral("the run description beside it (%1 bytes) is larger than a description of this run can be, "
                                       "and was not read")
                            .arg(file.size()));
        return;
    }
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) return;
    const std::optional<RunDescription> d = parse_run_description(file.readAll());
    if (!d) return;
    if (d->left_out > 0 || d->cut > 0)
        add_notice(run, QStringLiteral("its description holds more than can be shown: %1 entries left out, %2 texts cut").arg(d->left_out).arg(d->cut));
    if (d->start.isValid()) {
        run.start = d->start.toLocalTime();
        run.run->restore_start(run.start);
    }
    std::map<QString, int> by_name;
    for (const auto& [id, record] : run.run->channels()) by_name[record.controller->get_display_name()] = id;
    for (const RunDescription::Channel& c : d->channels)
        if (const auto it = by_name.find(c.name); it != by_name.end() && !c.colour.isEmpty()) run.colours[it->second] = c.colour;
    for (const RunDescription::Note& note : d->notes)
        if (const auto it = by_name.find(note.channel); it != by_name.end()) run.notes.push_back({it->second, {note.time, note.text}});
    run.derived = d->derived;
}

void read_journal_run(OpenedRun& run, const QString& path, const ReadProgress& progress, const std::shared_ptr<ChunkStore>& store)
{
    JournalRead read = read_journal(path, true, store, progress);
    if (!read.ok) {
        run.error = read.error;
        return;
    }
    take_journal(run, read.content, store);
}

// A CSV is read a block at a time straight into the run's channels (the chunk file takes their
// full chunks), so opening a run of any length keeps to the memory of its display series.
// Channels are numbered as they first have rows, in the file's column order: wells from 0,
// block references from 100.
class CsvIntoRun {
public:
    CsvIntoRun(OpenedRun& run, std::shared_ptr<ChunkStore> store) : run_(run), store_(std::move(store)) {}
    // A block's channels go in on two threads: channels are independent (the chunk file takes
    // chunks from both).
    bool take(const std::vector<energy::ChannelRows>& block)
    {
        ids_of_block_.clear();
        for (const energy::ChannelRows& channel : block) {
            ids_of_block_.push_back(channel_for(*channel.key));
            if (ids_of_block_.back() < 0) return false;
        }
        batches_.resize(std::max(batches_.size(), block.size()));
        helper_.split(block.size(), [&](std::size_t k) { ingest(ids_of_block_[k], *block[k].rows, batches_[k]); });
        return true;
    }

private:
    int channel_for(const QString& key)
    {
        if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
        const bool reference = key.startsWith(QLatin1String("BlockRef"));
        int& next = reference ? next_reference_ : next_well_;
        if (next - (reference ? BLOCK_REF_CHANNEL_BASE : 0) >= static_cast<int>(MAX_OPENED_CHANNELS)) {
            run_.error = QStringLiteral("the file holds more than 100 wells or 100 block references");
            return -1;
        }
        const int id = next++;
        ChannelController& c = run_.run->add_channel(id, QColor(), key, saved_kind(id));
        if (store_) c.logged_data().set_chunk_store(store_);
        ids_.emplace(key, id);
        return id;
    }
    // One batch a channel, made once and filled in place: a row costs its two numbers.
    void ingest(int id, const energy::Series& rows, std::vector<RunSample>& batch)
    {
        for (std::size_t from = 0; from < rows.time.size(); from += INGEST_BATCH) {
            const std::size_t n = std::min(INGEST_BATCH, rows.time.size() - from);
            batch.resize(n, RunSample::recorded(id, 0.0, 0.0, 0.0, QString()));
            for (std::size_t j = 0; j < n; ++j) {
                batch[j].channel = id;
                batch[j].time = rows.time[from + j];
                batch[j].temperature = rows.temp[from + j];
            }
            run_.run->ingest(batch.data(), n);
        }
    }
    OpenedRun& run_;
    std::shared_ptr<ChunkStore> store_;
    std::map<QString, int> ids_;
    int next_well_ = 0, next_reference_ = BLOCK_REF_CHANNEL_BASE;
    std::vector<int> ids_of_block_;
    std::vector<std::vector<RunSample>> batches_;
    HelperThread helper_;
};

void read_csv_run(OpenedRun& run, const QString& path, const ReadProgress& progress, const std::shared_ptr<ChunkStore>& store)
{
    CsvIntoRun into(run, store);
    const energy::LoadResult loaded = energy::stream_all_channels_csv(
        path, [&into](const std::vector<energy::ChannelRows>& block) { return into.take(block); }, progress);
    if (!loaded.ok()) {
        if (run.error.isEmpty()) run.error = loaded.message;
        return;
    }
    take_description(run, path);
}

bool is_journal(const QString& path) { return path.endsWith(QLatin1String(journal::SUFFIX), Qt::CaseInsensitive); }
bool anything(const QString&) { return true; }

}  // namespace

const std::vector<RunFormat>& run_formats()
{
    // The all-channels CSV last: it takes what no other format holds.
    static const std::vector<RunFormat> formats = {
        {QStringLiteral("*") + QLatin1String(journal::SUFFIX), is_journal, read_journal_run, false},
        {QStringLiteral("*.csv"), anything, read_csv_run, true},
    };
    return formats;
}

const RunFormat& run_format_of(const QString& path)
{
    for (const RunFormat& format : run_formats())
        if (format.holds(path)) return format;
    return run_formats().back();
}

QString run_files_filter()
{
    QStringList patterns;
    for (auto it = run_formats().rbegin(); it != run_formats().rend(); ++it) patterns << it->pattern;
    return QStringLiteral("Runs (") + patterns.join(u' ') + QStringLiteral(");;All Files (*)");
}

OpenedRun open_run_file(const QString& path, const ReadProgress& progress, std::shared_ptr<ChunkStore> store)
{
    OpenedRun run;
    run.run = Run::saved();
    try {
        run_format_of(path).read(run, path, progress, store);
    } catch (const std::bad_alloc&) {
        run.run = Run::saved();
        run.error = QStringLiteral("not enough memory to open the run");
    }
    if (run.error.isEmpty() && run.run->channels().empty()) run.error = QStringLiteral("the file holds no samples");
    if (run.notes.size() > OpenedRun::MAX_MARKS) {
        add_notice(run, QStringLiteral("%1 notes, the first %2 drawn").arg(run.notes.size()).arg(OpenedRun::MAX_MARKS));
        run.notes.resize(OpenedRun::MAX_MARKS);
    }
    for (auto& [id, note] : run.notes)  // a mark shows the start of a long note; the file keeps it whole
        if (note.second.size() > RunDescription::MAX_TEXT) note.second = note.second.left(RunDescription::MAX_TEXT - 1) + QChar(0x2026);
    return run;
}

energy::LoadResult load_run_for_analysis(const QString& path, const ReadProgress& progress)
{
    if (run_format_of(path).analysed_from_file) return energy::load_all_channels_csv(path, progress);
    energy::LoadResult loaded;
    OpenedRun opened = open_run_file(path, progress, nullptr);
    if (!opened.error.isEmpty()) {
        loaded.failure = opened.error == QLatin1String("cancelled") ? energy::LoadResult::Failure::Io : energy::LoadResult::Failure::Format;
        loaded.message = opened.error;
        return loaded;
    }
    loaded.data = energy::prepare_data_dict_from_channels(opened.run->channels().controllers());
    for (const auto& [key, series] : loaded.data.items()) loaded.column_order.push_back(key);
    return loaded;
}

}  // namespace vorin
