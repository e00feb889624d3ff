/*
 * Opens one saved run in a window of its own. The constructor builds the plot over an empty run
 * and starts a worker that reads the file; the worker's OpenedRun comes back to show_run, which
 * fills that same run, restores colours, derived traces and notes, and only then enables the
 * tools. A failed or cancelled read takes the same way back but leaves the tools disabled, and
 * both ends are announced through `opened`. The tool windows are made on first use and work on the
 * viewer's run, so they must not outlive it.
 */
#include "app/run_viewer.h"
#include "app/opened_run.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/derived_traces_dialog.h"
#include "app/live_plot.h"
#include "app/span_statistics_window.h"
#include "common/background_task.h"
#include "common/clock.h"
#include "recording/chunk_file.h"
#include "recording/journal_format.h"
#include "run/channel_table.h"
#include "run/derived_traces.h"
#include "widgets/progress_relay.h"

namespace vorin {
namespace {

// The temperature of the row nearest `time` (rows nearly in time order).
double value_near(const ChannelLog& log, double time)
{
    // A lower bound search: it ends on the first row that is not earlier than `time`, which relies
    // on the rows being in time order.
    std::size_t lo = 0, hi = log.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (log.time(mid) < time) lo = mid + 1;
        else hi = mid;
    }
    // A time after the last row leaves lo at size(), so it is held to the last row. The log must
    // have at least one row, because size() - 1 wraps on an empty one; show_run checks this before
    // calling.
    return log.temperature(std::min(lo, log.size() - 1));
}

}  // namespace

RunViewer::RunViewer(const QString& path, std::shared_ptr<Prompter> prompter, const QString& scratch_folder, QWidget* parent)
    : QMainWindow(parent), path_(path), prompter_(std::move(prompter)), run_(Run::saved())
{
    setObjectName(QStringLiteral("run_viewer"));
    // Closing only hides the window: the run, the plot and the tool windows stay until the viewer
    // itself is deleted.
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
    statistics_button_ = new QPushButton(QStringLiteral("Span Statistics"), central);
    statistics_button_->setObjectName(QStringLiteral("viewer_statistics_button"));
    statistics_button_->setEnabled(false);
    derived_button_ = new QPushButton(QStringLiteral("Derived Traces"), central);
    derived_button_->setObjectName(QStringLiteral("viewer_derived_button"));
    derived_button_->setEnabled(false);
    bar->addWidget(status_, 1);
    bar->addWidget(progress_);
    bar->addWidget(cancel_);
    bar->addWidget(derived_button_);
    bar->addWidget(statistics_button_);
    bar->addWidget(analysis_button_);
    column->addLayout(bar);
    // The plot is built over the channels while they are still empty, so show_run has to fill run_
    // in place and not put another run there.
    plot_ = new LivePlot(
        run_->channels(),
        [this] {
            // Worked out at each call, since the wells are unknown until the file is read: with 5
            // recorded wells it gives 24, 6 and 4, with up to four it gives 4, 2 and 2.
            return ReaderLayout{reader_wells(), reader_wells() > 4 ? 6 : 2, reader_wells() > 4 ? 4 : 2};
        },
        prompter_, central);
    plot_->show_saved_run();
    column->addWidget(plot_, 1);
    setCentralWidget(central);
    resize(1200, 800);
    connect(analysis_button_, &QPushButton::clicked, this, &RunViewer::open_energy_analysis);
    connect(statistics_button_, &QPushButton::clicked, this, &RunViewer::open_span_statistics);
    connect(derived_button_, &QPushButton::clicked, this, &RunViewer::open_derived_traces);
    connect(&run_->derived(), &DerivedTraces::rows_added, plot_, [this](int id) { plot_->mark_dirty(id); });
    store_ = ChunkFile::open(scratch_folder).take();  // without one, the chunks stay in memory
    // Connected before reading_ is made, hence the check. Cancelling only asks the worker to stop;
    // the progress bar and this button are hidden in show_run.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (reading_) reading_->cancel();
    });
    // The worker's function holds copies, a shared store and a guarded pointer to the bar, not the
    // window. The members are touched only by the second function, which takes the result.
    reading_ = std::make_unique<Task<OpenedRun>>(
        this,
        [path, store = store_, bar = QPointer<QProgressBar>(progress_)](const std::atomic<bool>& cancelled) {
            OpenedRun run = open_run_file(path, progress_relay(bar, cancelled), store);
            // A read that was cut short without an error of its own gets this exact word, which
            // show_run compares to tell a cancelled read from a failed one. A real error is kept.
            if (cancelled && run.error.isEmpty()) run.error = QStringLiteral("cancelled");
            return run;
        },
        [this](OpenedRun run) { show_run(std::move(run)); });
}

RunViewer::~RunViewer()
{
    reading_.reset();  // before the channels and the plot it reports to
    // Made without a parent, so Qt does not delete it with this window. It goes here, before the
    // members are destroyed, because its channel source points into run_.
    delete analysis_;
}

// The size is judged from the number of wells in the file: up to four count as a 4-well reader,
// and five or more as a 24-well one.
int RunViewer::reader_wells() const { return static_cast<int>(run_->channels().ids_of(ChannelKind::Well).size()) > 4 ? 24 : 4; }

const ChannelTable& RunViewer::channel_table() const { return run_->channels(); }

void RunViewer::show_run(OpenedRun run)
{
    progress_->hide();
    cancel_->hide();
    // loaded_ stays false on this path, so the tool buttons stay disabled and the open functions
    // that check it return null.
    if (!run.error.isEmpty()) {
        error_ = run.error;
        status_->setText(run.error == QLatin1String("cancelled") ? QStringLiteral("Opening cancelled.")
                                                                  : QStringLiteral("Could not open the run: ") + run.error);
        emit opened(run.error);
        return;
    }
    // Colours are settled before run_ adopts the channels: a colour saved with the run wins,
    // otherwise the default pen for the channel's kind and id is used.
    for (const auto& [id, record] : run.run->channels()) {
        const auto saved = run.colours.find(id);
        run.run->channels().set_colour(id, saved != run.colours.end()         ? QColor(saved->second)
                                           : record.kind == ChannelKind::Well ? well_pen(id).color()
                                                                              : block_pen(id).color());
    }
    run_->adopt(*run.run);
    // Has to follow adopt, because the inputs are looked up by name among run_'s channels.
    restore_derived(run.derived);
    for (const auto& [id, record] : run_->channels()) plot_->mark_dirty(id, record.kind == ChannelKind::BlockReference);
    // A note is drawn at its time and at the channel's temperature there. Notes of channels that
    // are absent or have no rows are passed over, which also keeps value_near away from an empty
    // log.
    for (const auto& [id, note] : run.notes)
        if (const ChannelController* c = run_->channel(id); c && !c->logged_data().empty())
            plot_->add_annotation(id, note.first, value_near(c->logged_data(), note.first), note.second);
    plot_->set_run_start_source([run = run_.get()] { return run->global_start_datetime(); });
    // The layout function now counts the wells that were read, where before it saw none.
    plot_->reader_layout_changed();
    plot_->draw_now();
    loaded_ = true;
    analysis_button_->setEnabled(true);
    statistics_button_->setEnabled(true);
    derived_button_->setEnabled(true);
    std::size_t rows = 0;
    // The longest channel gives the number, not the sum: channels of 900 and 1200 rows are
    // reported as 1200 rows.
    for (const auto& [id, record] : run_->channels()) rows = std::max(rows, record.controller->logged_data().size());
    // restore_derived may already have left a notice, so the file's own is put in front and joined
    // with "; " instead of replacing it.
    if (!run.notice.isEmpty()) notice_ = run.notice + (notice_.isEmpty() ? QString() : QStringLiteral("; ") + notice_);
    status_->setText(QStringLiteral("%1 channel(s), %2 rows — read-only").arg(run_->channels().size()).arg(rows) +
                     (notice_.isEmpty() ? QString() : QStringLiteral(" — ") + notice_));
    emit opened({});
}

// The derived traces the run was shown with, computed again over its channels (by name).
void RunViewer::restore_derived(const std::vector<RunDescription::Derived>& traces)
{
    // Names, not ids, tie a saved trace to its inputs. If two channels share a name, emplace keeps
    // the first one met.
    std::map<QString, int> by_name;
    for (const auto& [id, record] : run_->channels()) by_name.emplace(record.controller->get_display_name(), id);
    QStringList missing;
    for (const RunDescription::Derived& trace : traces) {
        std::vector<int> inputs;
        for (const QString& name : trace.inputs)
            if (const auto it = by_name.find(name); it != by_name.end()) inputs.push_back(it->second);
        const ChannelRecord* first = inputs.empty() ? nullptr : run_->channels().find(inputs.front());
        // Made only when each input was found: a trace with two inputs of which one is absent has
        // 1 against 2 and is listed as missing. The checks before add also keep `first` from being
        // used when it is null. The trace is drawn in a darker shade of its first input's colour.
        const bool made = inputs.size() == static_cast<std::size_t>(trace.inputs.size()) && first &&
                          run_->derived().add({trace.kind, inputs, trace.parameters}, trace.name, first->colour.darker(150));
        if (!made) missing << trace.name;
    }
    if (!missing.isEmpty())
        notice_ = QStringLiteral(
                      "derived traces not made again (their channels are not all in the file, or they are of a kind "
                      "this program does not know): %1")
                      .arg(missing.join(QStringLiteral(", ")));
}

SpanStatisticsWindow* RunViewer::open_span_statistics()
{
    if (!loaded_) return nullptr;
    // The statistics window deletes itself on closing, which empties this QPointer, so the next
    // call makes a new one; while it is open the same window is raised again.
    if (!statistics_) statistics_ = new SpanStatisticsWindow({*run_, *plot_, prompter_, FolderMemory{}}, this);
    statistics_->show();
    statistics_->raise();
    return statistics_;
}

DerivedTracesDialog* RunViewer::open_derived_traces()
{
    if (!loaded_) return nullptr;
    if (!derived_) derived_ = new DerivedTracesDialog(*run_, this);
    derived_->show();
    derived_->raise();
    return derived_;
}

void RunViewer::open_energy_analysis()
{
    if (!analysis_) {
        analysis_ = new energy::EnergyAnalysisWindow(nullptr, prompter_, std::make_shared<SystemClock>());
        analysis_->set_file_loader(load_run_for_analysis);
    }
    // The source asks the channel table at each call, so the analysis gets the controllers as they
    // are then and not a list fixed now.
    analysis_->set_channels([table = &run_->channels()] { return table->controllers(); });
    analysis_->show_window();
    // A CSV is analysed whole from the file; a journal's run from its channels.
    if (run_format_of(path_).analysed_from_file) analysis_->load_file(path_);
    else analysis_->_set_live_mode(true);
}

}  // namespace vorin
