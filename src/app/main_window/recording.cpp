// The run's journal: started with the run's first sample, told of every logged change, ended
// with the run; and the offer to recover runs of earlier sessions.
#include <cstdio>

#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QStatusBar>

#include "app/main_window.h"
#include "app/recovery_dialog.h"
#include "common/background_task.h"
#include "recording/chunk_file.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/journal_keeper.h"
#include "run/run.h"

namespace vorin {

void MainWindow::start_journal() { (void)journal_keeper_->start(); }  // a failure is shown through `unprotected`

void MainWindow::setup_journal()
{
    journal_keeper_ = new JournalKeeper(*run_, services_.recovery_folder, this);
    connect(journal_keeper_, &JournalKeeper::unprotected, this, &MainWindow::show_unprotected);
    // Removed under the run (another program, a user): what it held is gone, so the mark
    // stays; a new journal keeps the run from now on.
    connect(journal_keeper_, &JournalKeeper::removed, this, &MainWindow::replace_removed_journal);
    connect(journal_keeper_, &JournalKeeper::chunks_in_memory, this, [this](const QString& reason) {
        report(EventKind::Error, reason);
        std::fprintf(stderr, "vorin-telemetry: %s\n", reason.toLocal8Bit().constData());
    });
}

RunJournal* MainWindow::journal() const { return journal_keeper_->journal(); }

void MainWindow::replace_removed_journal(const QString& why)
{
    if (closing_ || !journal()) return;
    const bool replaced = journal_keeper_->start().ok();
    const QString since = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
    show_unprotected(QStringLiteral("Recovery journal stopped (") + why +
                     (replaced ? QStringLiteral("); a new journal keeps the run from ") + since + QStringLiteral(" on")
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

void MainWindow::finish_journal() { journal_keeper_->finish(); }

}  // namespace vorin
