/*
 * Runs version checks on checker threads and tells the user the outcome. The plain check listens
 * only for a newer version, so being up to date or failing passes silently, while the manual check
 * reports all three outcomes. Each checker has no parent, is listed in update_checkers_ and
 * deletes itself once finished; shut_down ends those still alive.
 */
#include "app/update_checks.h"

#include <QWidget>

#include "common/constants.h"
#include "common/thread_order.h"
#include "common/version.h"
#include "updates/update_checker.h"
#include "widgets/prompter.h"

namespace vorin {

UpdateChecks::UpdateChecks(Where where, std::shared_ptr<Prompter> prompter, QWidget* window)
    : QObject(window), where_(std::move(where)), prompter_(std::move(prompter)), window_(window)
{
}

// Safe to reach after an earlier shut_down, which leaves the list empty.
UpdateChecks::~UpdateChecks() { shut_down(); }

void UpdateChecks::shut_down()
{
    // Threads are stopped, never destroyed running.
    for (const QPointer<UpdateChecker>& checker : std::as_const(update_checkers_)) {
        // A checker that finished and was deleted leaves a null entry behind, since entries are
        // removed only by the clear below.
        if (!checker) continue;
        // The order matters: abort asks the check to stop, join waits for the thread, and only
        // then may it be deleted, because Qt ends the program when a running QThread is destroyed.
        checker->abort();
        join(*checker);
        // A deleteLater still pending from the finished signal does no harm: Qt discards events
        // posted to a destroyed object.
        delete checker.data();
    }
    update_checkers_.clear();
}

UpdateChecker* UpdateChecks::make_update_checker()
{
    // Not a child of the window: a check under way lives until its run has ended, and the
    // window's destructor ends it (stop_workers) instead of destroying a running thread.
    auto* checker = new UpdateChecker(where_.version_file);
    checker->set_timeout_ms(where_.timeout_ms);
    connect(checker, &QThread::finished, checker, &QObject::deleteLater);
    update_checkers_.append(checker);
    return checker;
}

void UpdateChecks::_check_for_updates()
{
    auto* checker = make_update_checker();
    _update_checker = checker;
    connect(checker, &UpdateChecker::update_available, this, &UpdateChecks::_on_update_available);
    // Started after the connection is made, so no result can be emitted unheard.
    checker->start();
}

void UpdateChecks::_check_for_updates_manual()
{
    emit said({EventKind::Status, QStringLiteral("Checking for updates…"), Reach::StatusBar});
    auto* checker = make_update_checker();
    _manual_update_checker = checker;
    connect(checker, &UpdateChecker::update_available, this, &UpdateChecks::_on_update_available);
    connect(checker, &UpdateChecker::no_update, this, &UpdateChecks::_on_no_update_manual);
    connect(checker, &UpdateChecker::check_failed, this, &UpdateChecks::_on_update_check_failed);
    checker->start();
}

void UpdateChecks::_on_update_available(const QString& remote_version)
{
    // The three values go in through one arg call, so a "%1" inside the remote version is not
    // substituted again. That version is escaped because the text is HTML: "2<3" becomes "2&lt;3".
    const QString text = QStringLiteral(
                             "<b>A new version of %1 is available!</b><br><br>Current version: %2<br>"
                             "New version: %3<br><br>Click <b>Download</b> to open the downloads page.")
                             .arg(QString::fromLatin1(APP_NAME), QString::fromLatin1(APP_VERSION), remote_version.toHtmlEscaped());
    // The callback holds its own copies of the prompter pointer and the page and does not capture
    // this, so it can still run after this object is gone.
    prompter_->question(window_, QStringLiteral("Update Available"), text, QStringLiteral("Download"), QStringLiteral("Dismiss"), true,
                        Prompter::Default::Accept, [prompter = prompter_, page = where_.download_page](bool download) {
                            if (download) prompter->open_url(page);
                        });
}

void UpdateChecks::_on_no_update_manual()
{
    const QString version = QString::fromLatin1(APP_VERSION);
    emit said({EventKind::Status, QStringLiteral("You're up to date — version %1").arg(version), Reach::StatusBar});
    prompter_->message(window_, Prompter::Icon::Information, QStringLiteral("No Updates Available"),
                       QStringLiteral("You are already running the latest version (%1).").arg(version));
}

void UpdateChecks::_on_update_check_failed(const QString& error)
{
    emit said({EventKind::Error, QStringLiteral("Update check failed: ") + error, Reach::StatusBar});
    prompter_->message(window_, Prompter::Icon::Warning, QStringLiteral("Update Check Failed"),
                       QStringLiteral("Could not reach the update server.\n\n") + error);
}

}  // namespace vorin
