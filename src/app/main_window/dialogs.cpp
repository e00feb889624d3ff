// Saving data, and closing the window.
#include <QCloseEvent>
#include <QStatusTipEvent>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <qcustomplot.h>

#include "common/background_task.h"
#include "common/csv.h"

#include "analysis/energy_analysis_window.h"
#include "app/event_log.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "app/reader_connection.h"
#include "app/run_viewer.h"
#include "common/csv_file.h"
#include "recording/all_channels_export.h"
#include "recording/run_description.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/remote_watch.h"
#include "updates/update_checker.h"
#include "widgets/progress_relay.h"

namespace vorin {

QString MainWindow::downloads_folder() const { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

namespace {

// Controllers of saved copies: the run is over for them, nothing is fetched.
struct SnapshotHost : ChannelHost {
    double global_start_time() const override { return 0; }
    QDateTime global_start_datetime() const override { return {}; }
    double now() const override { return 0; }
    void fetch_calibration(int, const QString&) override {}
};

using Snapshot = std::vector<std::unique_ptr<ChannelController>>;

// Each channel with data as it is now: name, current tag and log (stored chunks shared).
std::shared_ptr<Snapshot> snapshot_of(const std::vector<const ChannelController*>& channels)
{
    static SnapshotHost host;
    auto copies = std::make_shared<Snapshot>();
    for (const ChannelController* c : channels) {
        if (c->logged_data().empty()) continue;
        auto copy = std::make_unique<ChannelController>(c->channel_id(), host);
        copy->set_channel_name(c->channel_name());
        copy->restore_current_tag(c->current_tag_id());
        copy->logged_data() = c->logged_data().snapshot();
        copies->push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

void MainWindow::save_all_channels_to_folder()
{
    if (saving_) {
        report(EventKind::Status, QStringLiteral("A save is still running."));
        return;
    }
    const QString proposed =
        QDir(preferences_->start_folder(FolderUse::Save)).filePath(all_channels_default_filename(run_->global_start_datetime()));
    services_.prompter->save_file(this, QStringLiteral("Save All Channels Data"), proposed, QStringLiteral("CSV Files (*.csv)"),
                                  [this](const QString& path, const QString&) { save_all_channels_to(path); });
}

void MainWindow::save_all_channels_to(const QString& path)
{
    if (path.isEmpty() || saving_) return;
    // Taken after the dialog: samples kept arriving. Later ones are not in this file.
    const std::shared_ptr<Snapshot> copies = snapshot_of(run_->channels().controllers());
    if (copies->empty()) {
        report(EventKind::Status, QStringLiteral("No data to save."));
        return;
    }
    preferences_->note_folder(FolderUse::Save, path);
    const std::size_t journal_samples = journal() ? journal()->samples_noted() : 0;
    auto description = std::make_shared<RunDescription>(describe_run());
    const QString unreceived = unreceived_text();
    save_progress_->setValue(0);
    save_progress_->show();
    save_cancel_->show();
    QPointer<MainWindow> self(this);
    saving_ = std::make_unique<BackgroundTask>([self, bar = QPointer<QProgressBar>(save_progress_), copies, path,
                                                journal_samples, description, unreceived](const std::atomic<bool>& cancelled) {
        std::vector<const ChannelController*> channels;
        for (const auto& c : *copies) channels.push_back(c.get());
        const auto report = progress_relay(bar, cancelled);
        ExportResult result = _write_all_channels_csv(path, channels, [&](std::size_t row, std::size_t rows) {
            return report(double(row) / double(std::max<std::size_t>(rows, 1)));
        });
        // The run's description beside the file; the file stands without it, so its failure is
        // said but does not undo the save.
        QString description_error;
        if (result.ok) {
            describe_logs(*description, channels);
            description_error = csv::write_file_atomically(run_description_path(path), run_description_json(*description)).reason();
        }
        for (const auto& c : *copies) c->logged_data().release_stored();  // a long run's file pages may go
        const int count = static_cast<int>(copies->size());
        QMetaObject::invokeMethod(self, [self, path, count, result, journal_samples, description_error, unreceived] {
            if (!self) return;
            self->_save_finished(path, count, result.ok, result.error, journal_samples, description_error);
            if (result.ok && !unreceived.isEmpty()) self->report(EventKind::Status, QFileInfo(path).fileName() + QStringLiteral(": ") + unreceived);
        }, Qt::QueuedConnection);
    });
}

RunDescription MainWindow::describe_run() const
{
    RunDescription d;
    d.start = run_->global_start_datetime();
    d.reader_id = run_->reader().device_id.value_or(QString());
    d.reader_type = run_->reader().reader_type;
    for (const auto& [id, record] : run_->channels()) {
        if (record.controller->logged_data().empty()) continue;
        const bool well = record.kind == ChannelKind::Well;
        const QColor colour = well ? well_colour(id) : record.colour;
        d.channels.push_back({id, record.controller->get_display_name(), well ? run_->grid_name(id) : QString(), colour.name()});
    }
    for (const LoggedEvent& e : event_log_->entries())
        if (e.kind == EventKind::Device && (!d.start.isValid() || e.when >= d.start)) d.events.push_back({e.when, kind_text(e.kind), e.text});
    // A watcher that joined late shows the run's start from the reader's overview, but holds
    // no samples of it: the file says so.
    for (const auto& [name, first] : unreceived_starts()) d.gaps.push_back({name, 0.0, first});
    return d;
}

std::vector<std::pair<QString, double>> MainWindow::unreceived_starts() const
{
    std::vector<std::pair<QString, double>> starts;
    if (!is_remote_view()) return starts;
    for (const auto& [id, record] : run_->channels()) {
        const ChannelLog& log = record.controller->logged_data();
        if (!log.empty() && log.time(0) > UNRECEIVED_START) starts.emplace_back(record.controller->get_display_name(), log.time(0));
    }
    return starts;
}

QString MainWindow::unreceived_text() const
{
    double earliest = -1;
    for (const auto& [name, first] : unreceived_starts()) earliest = earliest < 0 ? first : std::min(earliest, first);
    if (earliest < 0) return {};
    return QStringLiteral("not received: 0–%1 s (drawn from the reader's overview, not in the file)").arg(csv::format_fixed(earliest, 0));
}

void MainWindow::_save_finished(const QString& path, int channels, bool ok, const QString& error, std::size_t journal_samples,
                                const QString& description_error)
{
    saving_.reset();
    save_progress_->hide();
    save_cancel_->hide();
    // The journal is marked only when nothing arrived after the snapshot: as with a sample
    // after a save, a later one makes the run unsaved.
    if (ok && journal() && journal()->samples_noted() == journal_samples) journal()->mark_saved();
    if (ok && !description_error.isEmpty())
        report(EventKind::Error, QStringLiteral("Saved data from %1 channel(s) to ").arg(channels) + path +
                                     QStringLiteral("; the run description beside it was not written: ") + description_error);
    else if (ok)
        report(EventKind::User, QStringLiteral("Saved data from %1 channel(s) to ").arg(channels) + path);
    else if (error == QLatin1String("cancelled"))
        report(EventKind::Status, QStringLiteral("Save cancelled; an existing file of that name is unchanged."));
    else
        report(EventKind::Error, QStringLiteral("Error saving data: ") + error);
}

void MainWindow::save_channel_data_dialog(int channel_id)
{
    const ChannelController* channel = run_->channels().controller(channel_id);
    if (!channel) return;
    if (channel->logged_data().empty()) {
        report(EventKind::Status, QStringLiteral("Ch %1: No data to save.").arg(channel_id));
        return;
    }
    const QString proposed = QDir(preferences_->start_folder(FolderUse::Save)).filePath(channel->_generate_default_filename());
    services_.prompter->save_file(this, QStringLiteral("Save Channel Data"), proposed, QStringLiteral("CSV Files (*.csv)"),
                                  [this, channel_id](const QString& path, const QString&) {
                                      // The channel may have gone while the dialog was open.
                                      const ChannelController* chosen = run_->channels().controller(channel_id);
                                      if (path.isEmpty() || !chosen) return;
                                      save_channel_to(*chosen, path);
                                  });
}

// A day's channel is tens of megabytes: written from a snapshot on a thread of its own, the
// window goes on meanwhile.
void MainWindow::save_channel_to(const ChannelController& channel, const QString& path)
{
    if (channel_saving_) {
        report(EventKind::Status, QStringLiteral("A save is still running."));
        return;
    }
    const std::shared_ptr<Snapshot> copy = snapshot_of({&channel});
    channel_saving_ = std::make_unique<Task<Outcome>>(
        this, [copy, path](const std::atomic<bool>&) { return copy->front()->_write_data_to_csv(path); },
        [this, path](const Outcome& written) {
            channel_saving_.reset();
            if (written) preferences_->note_folder(FolderUse::Save, path);
            report(written ? EventKind::Status : EventKind::Error, written.text());
        });
}

void MainWindow::_open_energy_analysis()
{
    if (!analysis_window) {
        analysis_window = new energy::EnergyAnalysisWindow(this, services_.prompter, services_.clock);
        analysis_window->set_folder_memory(preferences_->folder_memory());
    }
    analysis_window->set_channels([table = &run_->channels()] { return table->controllers(); });
    analysis_window->show_window();
}

void MainWindow::choose_run_to_open()
{
    services_.prompter->open_file(this, QStringLiteral("Open Run"), preferences_->start_folder(FolderUse::Load),
                                  QStringLiteral("Runs (*.csv *.vjournal);;All Files (*)"), [this](const QString& path) {
                                      if (path.isEmpty()) return;
                                      preferences_->note_folder(FolderUse::Load, path);
                                      open_run(path);
                                  });
}

RunViewer* MainWindow::open_run(const QString& path)
{
    const QString scratch = services_.recovery_folder.isEmpty() ? QDir::tempPath() : services_.recovery_folder;
    auto* viewer = new RunViewer(path, services_.prompter, scratch);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    run_viewers_.removeAll(nullptr);
    run_viewers_.append(viewer);
    viewer->show();
    report(EventKind::User, QStringLiteral("Opened ") + path, Reach::Log);
    return viewer;
}

bool MainWindow::event(QEvent* event)
{
    // Hovering a menu entry sends its status tip; an empty one would wipe the message for good.
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty()) return true;
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    for (const QPointer<RunViewer>& viewer : run_viewers_)
        if (viewer) viewer->close();  // opened runs go with the program
    for (const QPointer<MainWindow>& remote : remote_windows_)
        if (remote) remote->close();  // and so do remote views opened from here
    if (preferences_->remembering()) remember_layout();
    connection_->shut_down();
    remote_.reset();
    finish_journal();
    if (analysis_window) analysis_window->close();
    event->accept();
}

}  // namespace vorin
