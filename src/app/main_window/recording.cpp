// The run's journal: started with the run's first sample, told of every logged change, ended
// with the run; and the offer to recover runs of earlier sessions.
#include <cstdio>

#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QStatusBar>

#include "app/channel_table.h"
#include "app/main_window.h"
#include "common/background_task.h"
#include "app/recovery_dialog.h"
#include "recording/chunk_file.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"

namespace vorin {

void MainWindow::start_journal()
{
    finish_journal();
    if (services_.recovery_folder.isEmpty()) return;
    QString error;
    journal_ = RunJournal::start(services_.recovery_folder, global_start_time_, global_start_datetime_, &error);
    if (!journal_) {
        show_unprotected(QStringLiteral("Recovery journal not written (") + error + QStringLiteral("); the run goes on without it"));
        return;
    }
    show_unprotected({});
    journal_->on_failure([this](const QString& message) {
        if (QFileInfo::exists(journal_->path())) {
            show_unprotected(QStringLiteral("Recovery journal stopped (") + message + QStringLiteral("); the run goes on without it"));
            return;
        }
        // Removed under the run (another program, a user): what it held is gone, so the mark
        // stays; a new journal keeps the run from now on.
        QTimer::singleShot(0, this, [this, message] { replace_removed_journal(message); });
    });
    QString chunk_error;
    chunk_store_ = ChunkFile::open(services_.recovery_folder, &chunk_error);
    if (!chunk_store_) {  // the run stays protected; its full chunks stay in memory instead
        const QString reason = QStringLiteral("Chunk file not opened (") + chunk_error + QStringLiteral("); full chunks stay in memory");
        report(EventKind::Error, reason);
        std::fprintf(stderr, "vorin-telemetry: %s\n", reason.toLocal8Bit().constData());
    }
    journal_->before_flush([this] {
        for (const auto& [id, record] : *channels_) journal_->note_current_tag(id, record.controller->current_tag_id());
    });
    log_fanout_.add(journal_.get());
    for (auto& [id, record] : *channels_) attach_to_journal(*record.controller);
}

void MainWindow::replace_removed_journal(const QString& why)
{
    if (closing_ || !journal_) return;
    start_journal();
    const QString since = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
    show_unprotected(QStringLiteral("Recovery journal stopped (") + why +
                     (journal_ ? QStringLiteral("); a new journal keeps the run from ") + since + QStringLiteral(" on")
                               : QStringLiteral("); the run goes on without it")));
}

void MainWindow::show_unprotected(const QString& reason)
{
    // A status message is gone in seconds; a run without its journal stays marked until a
    // journal works again.
    journal_warning_->setVisible(!reason.isEmpty());
    journal_warning_->setToolTip(reason);
    if (reason.isEmpty()) return;
    report(EventKind::Error, reason);
    std::fprintf(stderr, "vorin-telemetry: %s\n", reason.toLocal8Bit().constData());
}

void MainWindow::attach_to_journal(ChannelController& controller)
{
    controller.logged_data().set_sink(&log_fanout_);  // the publisher hears the log too
    if (!journal_) return;
    controller.logged_data().set_chunk_store(chunk_store_);
    if (controller.channel_name()) journal_->named(controller.channel_id(), *controller.channel_name());
}

void MainWindow::finish_journal()
{
    if (!journal_) return;
    log_fanout_.remove(journal_.get());
    for (auto& [id, record] : *channels_)
        record.controller->logged_data().set_chunk_store(nullptr);  // chunks stored so far stay readable
    chunk_store_.reset();
    journal_->finish();
    journal_.reset();
}

void MainWindow::offer_recovery()
{
    if (services_.recovery_folder.isEmpty() || recovery_scan_) return;
    const QString folder = services_.recovery_folder;
    // Only the user's own folder has an old place; a folder given by a test or the demo has not.
    const QString old_folder = folder == default_recovery_folder() ? legacy_recovery_folder() : QString();
    QPointer<MainWindow> self(this);
    recovery_scan_ = std::make_unique<BackgroundTask>([self, folder, old_folder](const std::atomic<bool>& cancelled) {
        adopt_journals(old_folder, folder);
        prune_saved_journals(folder);
        if (cancelled) return;
        const QStringList candidates = recovery_candidates(folder);
        QMetaObject::invokeMethod(self, [self, candidates] {
            if (self) self->show_recovery_offer(candidates);
        }, Qt::QueuedConnection);
    });
}

RecoveryDialog* MainWindow::recovery_offer() const { return recovery_offer_.data(); }

void MainWindow::show_recovery_offer(const QStringList& journals)
{
    QStringList offered = journals;
    if (journal_) offered.removeAll(journal_->path());
    if (offered.isEmpty() || closing_) {
        emit recovery_scan_done(0);
        return;
    }
    // Not modal to the application: the window goes on drawing the live run behind it.
    recovery_offer_ = new RecoveryDialog(offered, services_.prompter, downloads_folder(), this);
    recovery_offer_->setAttribute(Qt::WA_DeleteOnClose);
    recovery_offer_->setWindowModality(Qt::WindowModal);
    recovery_offer_->open();
    emit recovery_scan_done(static_cast<int>(offered.size()));
}

}  // namespace vorin
