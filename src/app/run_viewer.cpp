#include "app/run_viewer.h"

#include <exception>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "analysis/data_sources.h"
#include "analysis/energy_analysis_window.h"
#include "app/background_task.h"
#include "app/channel_table.h"
#include "app/live_plot.h"
#include "common/clock.h"
#include "recording/chunk_file.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"
#include "recording/run_description.h"
#include "widgets/progress_relay.h"

namespace vorin {
namespace {

constexpr qint64 LARGEST_DESCRIPTION = 64 << 20;  // notes and gaps of a long run, with room

// Wells take the numbers below the block references' (which start at 100), as on a reader.
constexpr std::size_t MAX_OPENED_CHANNELS = BLOCK_REF_CHANNEL_BASE;

bool is_journal(const QString& path) { return path.endsWith(QLatin1String(journal::SUFFIX), Qt::CaseInsensitive); }

// The CSV's channels in column order: wells numbered from 0, block references from 100.
// Channels are independent: two threads fill them (the chunk file takes chunks from both).
void take_csv(OpenedRun& run, energy::DataMap data, StoredRunHost& host, const std::shared_ptr<ChunkStore>& store)
{
    int well = 0, reference = BLOCK_REF_CHANNEL_BASE;
    std::vector<std::pair<QString, energy::Series>> items = data.take_items();
    const auto references = std::count_if(items.begin(), items.end(), [](const auto& item) { return item.first.startsWith(QLatin1String("BlockRef")); });
    if (static_cast<std::size_t>(references) > MAX_OPENED_CHANNELS || items.size() - static_cast<std::size_t>(references) > MAX_OPENED_CHANNELS) {
        run.error = QStringLiteral("the file holds more than 100 wells or 100 block references");
        return;
    }
    std::vector<ChannelController*> filled;
    for (auto& [key, series] : items) {
        const int id = key.startsWith(QLatin1String("BlockRef")) ? reference++ : well++;
        auto c = std::make_unique<ChannelController>(id, host);
        c->set_channel_name(key);
        if (store) c->logged_data().set_chunk_store(store);
        filled.push_back(c.get());
        run.channels[id] = std::move(c);
    }
    const auto fill = [&items, &filled](std::size_t first) {
        for (std::size_t k = first; k < items.size(); k += 2) {
            energy::Series& series = items[k].second;
            for (std::size_t i = 0; i < series.time.size(); ++i) filled[k]->restore_row(series.time[i], 0.0, series.temp[i], QString());
            std::vector<double>().swap(series.time);  // each series freed once taken
            std::vector<double>().swap(series.temp);
        }
    };
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            fill(1);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        fill(0);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure) std::rethrow_exception(failure);
}

// A journal's replayed channels, copied into channels of this run's host (display series and
// overview made as the rows go in), notes kept as marks.
void take_journal(OpenedRun& run, JournalContent& content, StoredRunHost& host, const std::shared_ptr<ChunkStore>& store)
{
    host.set_start(content.start);
    run.start = content.start;
    for (auto& [id, replayed] : content.channels) {
        auto c = std::make_unique<ChannelController>(id, host);
        c->set_channel_name(replayed->channel_name());
        if (store) c->logged_data().set_chunk_store(store);
        const ChannelLog& log = replayed->logged_data();
        for (std::size_t i = 0; i < log.size(); ++i) {
            c->restore_row(log.time(i), log.period(i), log.temperature(i), log.tag(i));
            if (!log.annotation(i).isEmpty()) run.notes.push_back({id, {log.time(i), log.annotation(i)}});
        }
        replayed.reset();  // its chunks go as soon as copied
        run.channels[id] = std::move(c);
    }
}

// The description beside a CSV, when there is one: the start, colours and notes.
void take_description(OpenedRun& run, const QString& csv_path, StoredRunHost& host)
{
    QFile file(run_description_path(csv_path));
    if (file.size() > LARGEST_DESCRIPTION || !file.open(QIODevice::ReadOnly)) return;
    const std::optional<RunDescription> d = parse_run_description(file.readAll());
    if (!d) return;
    if (d->start.isValid()) {
        run.start = d->start.toLocalTime();
        host.set_start(run.start);
    }
    std::map<QString, int> by_name;
    for (const auto& [id, c] : run.channels) by_name[c->get_display_name()] = id;
    for (const RunDescription::Channel& c : d->channels)
        if (const auto it = by_name.find(c.name); it != by_name.end() && !c.colour.isEmpty()) run.colours[it->second] = c.colour;
    for (const RunDescription::Note& note : d->notes)
        if (const auto it = by_name.find(note.channel); it != by_name.end()) run.notes.push_back({it->second, {note.time, note.text}});
}

// The temperature of the row nearest `time` (rows nearly in time order).
double value_near(const ChannelLog& log, double time)
{
    std::size_t lo = 0, hi = log.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (log.time(mid) < time) lo = mid + 1;
        else hi = mid;
    }
    return log.temperature(std::min(lo, log.size() - 1));
}

}  // namespace

OpenedRun open_run_file(const QString& path, StoredRunHost& host, const std::function<bool(double)>& progress,
                        std::shared_ptr<ChunkStore> store)
{
    OpenedRun run;
    try {
        if (is_journal(path)) {
            JournalRead read = read_journal(path, true, store, progress);
            if (!read.ok) {
                run.error = read.error;
                return run;
            }
            take_journal(run, read.content, host, store);
        } else {
            energy::LoadResult loaded = energy::load_all_channels_csv(path, progress);
            if (!loaded.ok()) {
                run.error = loaded.message;
                return run;
            }
            take_csv(run, std::move(loaded.data), host, store);
            if (run.error.isEmpty()) take_description(run, path, host);
        }
    } catch (const std::bad_alloc&) {
        run.channels.clear();
        run.error = QStringLiteral("not enough memory to open the run");
    }
    if (run.error.isEmpty() && run.channels.empty()) run.error = QStringLiteral("the file holds no samples");
    return run;
}

RunViewer::RunViewer(const QString& path, std::shared_ptr<Prompter> prompter, const QString& scratch_folder, QWidget* parent)
    : QMainWindow(parent), path_(path), prompter_(std::move(prompter)), host_(std::make_shared<StoredRunHost>()),
      channels_(std::make_unique<ChannelTable>())
{
    setObjectName(QStringLiteral("run_viewer"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" (read-only) — VORIN Telemetry"));
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    auto* bar = new QHBoxLayout();
    status_ = new QLabel(QStringLiteral("Opening ") + QFileInfo(path).fileName() + QStringLiteral("…"), central);
    status_->setObjectName(QStringLiteral("viewer_status"));
    progress_ = new QProgressBar(central);
    progress_->setRange(0, 1000);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), central);
    cancel_->setObjectName(QStringLiteral("viewer_cancel"));
    analysis_button_ = new QPushButton(QStringLiteral("Energy Analysis"), central);
    analysis_button_->setObjectName(QStringLiteral("viewer_analysis_button"));
    analysis_button_->setEnabled(false);
    bar->addWidget(status_, 1);
    bar->addWidget(progress_);
    bar->addWidget(cancel_);
    bar->addWidget(analysis_button_);
    column->addLayout(bar);
    plot_ = new LivePlot(*channels_, [this] { return ReaderLayout{reader_wells(), reader_wells() > 4 ? 6 : 2, reader_wells() > 4 ? 4 : 2}; },
                         prompter_, central);
    plot_->show_saved_run();
    column->addWidget(plot_, 1);
    setCentralWidget(central);
    resize(1200, 800);
    connect(analysis_button_, &QPushButton::clicked, this, &RunViewer::open_energy_analysis);
    QString error;
    store_ = ChunkFile::open(scratch_folder, &error);  // without one, the chunks stay in memory
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (reading_) reading_->cancel();
    });
    QPointer<RunViewer> self(this);
    reading_ = std::make_unique<BackgroundTask>(
        [self, path, host = host_, store = store_, bar = QPointer<QProgressBar>(progress_)](const std::atomic<bool>& cancelled) {
            auto run = std::make_shared<OpenedRun>(open_run_file(path, *host, progress_relay(bar, cancelled), store));
            if (cancelled && run->error.isEmpty()) run->error = QStringLiteral("cancelled");
            QMetaObject::invokeMethod(self, [self, run] {
                if (self) self->show_run(std::move(*run));
            }, Qt::QueuedConnection);
        });
}

RunViewer::~RunViewer()
{
    reading_.reset();  // before the channels and the plot it reports to
    delete analysis_;
}

int RunViewer::reader_wells() const { return static_cast<int>(channels_->ids_of(ChannelKind::Well).size()) > 4 ? 24 : 4; }

void RunViewer::show_run(OpenedRun run)
{
    progress_->hide();
    cancel_->hide();
    if (!run.error.isEmpty()) {
        error_ = run.error;
        status_->setText(run.error == QLatin1String("cancelled") ? QStringLiteral("Opening cancelled.")
                                                                  : QStringLiteral("Could not open the run: ") + run.error);
        emit opened(run.error);
        return;
    }
    for (auto& [id, controller] : run.channels) {
        const QString name = controller->get_display_name();
        ChannelRecord& record = channels_->add(std::move(controller));
        record.kind = id >= BLOCK_REF_CHANNEL_BASE ? ChannelKind::BlockReference : ChannelKind::Well;
        QPen pen = record.kind == ChannelKind::Well ? well_pen(id) : block_pen(id);
        if (const auto colour = run.colours.find(id); colour != run.colours.end()) pen.setColor(QColor(colour->second));
        record.line = plot_->add_line(pen, name);
        plot_->mark_dirty(id, record.kind == ChannelKind::BlockReference);
    }
    for (const auto& [id, note] : run.notes)
        if (const ChannelController* c = channels_->controller(id); c && !c->logged_data().empty())
            plot_->add_annotation(id, note.first, value_near(c->logged_data(), note.first), note.second);
    plot_->set_run_start_source([host = host_] { return host->global_start_datetime(); });
    plot_->reader_layout_changed();
    plot_->_rebuild_legend();
    plot_->_flush_dirty_channels();
    loaded_ = true;
    analysis_button_->setEnabled(true);
    std::size_t rows = 0;
    for (const auto& [id, record] : *channels_) rows = std::max(rows, record.controller->logged_data().size());
    status_->setText(QStringLiteral("%1 channel(s), %2 rows — read-only").arg(channels_->size()).arg(rows));
    emit opened({});
}

void RunViewer::open_energy_analysis()
{
    if (!analysis_) analysis_ = new energy::EnergyAnalysisWindow(nullptr, prompter_, std::make_shared<SystemClock>());
    analysis_->set_channels([table = channels_.get()] { return table->controllers(); });
    analysis_->show_window();
    // A CSV is analysed whole from the file; a journal's run from its channels.
    if (!is_journal(path_)) analysis_->load_file(path_);
    else analysis_->_set_live_mode(true);
}

}  // namespace vorin
