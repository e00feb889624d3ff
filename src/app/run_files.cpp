/*
 * Opens runs from disk in viewer windows and offers the journals found in the recovery folder. A
 * chosen path comes back through the prompter's callback and goes on to open_run. The recovery
 * search runs as a task whose result returns to this object, which then shows the dialog. The task
 * pointer also records that a search was started, so a second request does nothing until shut_down
 * has cleared it.
 */
#include "app/run_files.h"
#include "app/opened_run.h"

#include <QDir>
#include <QWidget>

#include "app/preferences.h"
#include "app/recovery_dialog.h"
#include "app/run_viewer.h"
#include "app/services.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "widgets/prompter.h"

namespace vorin {

RunFiles::RunFiles(Context context) : QObject(context.window), context_(std::move(context)) {}

// The scan's callback uses this object, so the task has to end before the members go.
RunFiles::~RunFiles() { shut_down(); }

void RunFiles::choose_run_to_open()
{
    context_.prompter->open_file(context_.window, QStringLiteral("Open Run"), context_.preferences.start_folder(FolderUse::Load),
                                 run_files_filter(), [this](const QString& path) {
                                     if (path.isEmpty()) return;
                                     context_.preferences.note_folder(FolderUse::Load, path);
                                     open_run(path);
                                 });
}

RunViewer* RunFiles::open_run(const QString& path)
{
    // A viewer is given a scratch folder even when recovery is switched off.
    const QString scratch = context_.recovery_folder.isEmpty() ? QDir::tempPath() : context_.recovery_folder;
    auto* viewer = new RunViewer(path, context_.prompter, scratch);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // Viewers delete themselves on closing and leave null entries. They are swept out only here,
    // so whoever walks the list must test each pointer.
    run_viewers_.removeAll(nullptr);
    run_viewers_.append(viewer);
    viewer->show();
    emit said({EventKind::User, QStringLiteral("Opened ") + path, Reach::Log});
    return viewer;
}

RecoveryDialog* RunFiles::recovery_offer() const { return recovery_offer_.data(); }

void RunFiles::close_viewers()
{
    for (const QPointer<RunViewer>& viewer : run_viewers_)
        if (viewer) viewer->close();
}

void RunFiles::offer_recovery()
{
    if (context_.recovery_folder.isEmpty() || recovery_scan_) return;
    const QString folder = context_.recovery_folder;
    // Only the user's own folder has an old place; a folder given by a test or the demo has not.
    const QString old_folder = folder == default_recovery_folder() ? legacy_recovery_folder() : QString();
    // The folders are captured by value, so the worker does not touch context_. Adoption comes
    // first, so that pruning and listing also cover what it brings in.
    recovery_scan_ = std::make_unique<Task<QStringList>>(
        this,
        [folder, old_folder](const std::atomic<bool>& cancelled) {
            adopt_journals(old_folder, folder);
            prune_saved_journals(folder);
            return cancelled ? QStringList() : recovery_candidates(folder);
        },
        [this](const QStringList& candidates) { show_recovery_offer(candidates); });
}

void RunFiles::show_recovery_offer(const QStringList& journals)
{
    QStringList offered = journals;
    // The live journal is asked for now, not when the scan began, as a run may have started
    // meanwhile.
    if (RunJournal* live = context_.journal()) offered.removeAll(live->path());
    if (offered.isEmpty() || context_.closing()) {
        // Sent although no dialog opens, so a listener still learns that the scan has ended.
        emit recovery_scan_done(0);
        return;
    }
    // Not modal to the application: the window goes on drawing the live run behind it.
    recovery_offer_ = new RecoveryDialog(offered, context_.prompter, context_.downloads_folder, context_.window);
    recovery_offer_->setAttribute(Qt::WA_DeleteOnClose);
    recovery_offer_->setWindowModality(Qt::WindowModal);
    recovery_offer_->open();
    emit recovery_scan_done(static_cast<int>(offered.size()));
}

}  // namespace vorin
