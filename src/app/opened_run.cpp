#include "app/opened_run.h"

#include <algorithm>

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

// The CSV's channels in column order: wells numbered from 0, block references from 100.
// Channels are independent: two threads fill them (the chunk file takes chunks from both).
void take_csv(OpenedRun& run, energy::DataMap data, const std::vector<QString>& column_order, const std::shared_ptr<ChunkStore>& store)
{
    int well = 0, reference = BLOCK_REF_CHANNEL_BASE;
    std::vector<std::pair<QString, energy::Series>> items = data.take_items();
    // The file's column order is the plate's: a renamed well keeps its place.
    const auto place = [&column_order](const QString& key) { return std::find(column_order.begin(), column_order.end(), key) - column_order.begin(); };
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return place(a.first) < place(b.first); });
    const auto references = std::count_if(items.begin(), items.end(), [](const auto& item) { return item.first.startsWith(QLatin1String("BlockRef")); });
    if (static_cast<std::size_t>(references) > MAX_OPENED_CHANNELS || items.size() - static_cast<std::size_t>(references) > MAX_OPENED_CHANNELS) {
        run.error = QStringLiteral("the file holds more than 100 wells or 100 block references");
        return;
    }
    std::vector<int> ids;
    for (auto& [key, series] : items) {
        const int id = key.startsWith(QLatin1String("BlockRef")) ? reference++ : well++;
        ChannelController& c = run.run->add_channel(id, QColor(), key, saved_kind(id));
        if (store) c.logged_data().set_chunk_store(store);
        ids.push_back(id);
    }
    Run& into = *run.run;
    const auto fill = [&items, &ids, &into](std::size_t k) {
        energy::Series& series = items[k].second;
        // One batch made once and filled in place: a row costs its two numbers.
        std::vector<RunSample> batch(std::min(series.time.size(), INGEST_BATCH), RunSample::recorded(ids[k], 0.0, 0.0, 0.0, QString()));
        for (std::size_t from = 0; from < series.time.size(); from += batch.size()) {
            const std::size_t rows = std::min(batch.size(), series.time.size() - from);
            for (std::size_t j = 0; j < rows; ++j) {
                batch[j].time = series.time[from + j];
                batch[j].temperature = series.temp[from + j];
            }
            into.ingest(batch.data(), rows);
        }
        std::vector<double>().swap(series.time);  // each series freed once taken
        std::vector<double>().swap(series.temp);
    };
    HelperThread().split(items.size(), fill);
}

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

void read_csv_run(OpenedRun& run, const QString& path, const ReadProgress& progress, const std::shared_ptr<ChunkStore>& store)
{
    energy::LoadResult loaded = energy::load_all_channels_csv(path, progress);
    if (!loaded.ok()) {
        run.error = loaded.message;
        return;
    }
    take_csv(run, std::move(loaded.data), loaded.column_order, store);
    if (run.error.isEmpty()) take_description(run, path);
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
