// The update check (silent at start, manual from the menus) and the About box.
#include "app/main_window.h"
#include "updates/update_checker.h"

namespace vorin {

UpdateChecker* MainWindow::make_update_checker()
{
    // Not a child of the window: a check under way lives until its run has ended, and the
    // window's destructor ends it (stop_workers) instead of destroying a running thread.
    auto* checker = new UpdateChecker(services_.update_check_url);
    checker->set_timeout_ms(services_.timing.update_check_timeout_ms);
    connect(checker, &QThread::finished, checker, &QObject::deleteLater);
    update_checkers_.append(checker);
    return checker;
}

void MainWindow::_check_for_updates()
{
    auto* checker = make_update_checker();
    _update_checker = checker;
    connect(checker, &UpdateChecker::update_available, this, &MainWindow::_on_update_available);
    checker->start();
}

void MainWindow::_check_for_updates_manual()
{
    report(EventKind::Status, QStringLiteral("Checking for updates…"));
    auto* checker = make_update_checker();
    _manual_update_checker = checker;
    connect(checker, &UpdateChecker::update_available, this, &MainWindow::_on_update_available);
    connect(checker, &UpdateChecker::no_update, this, &MainWindow::_on_no_update_manual);
    connect(checker, &UpdateChecker::check_failed, this, &MainWindow::_on_update_check_failed);
    checker->start();
}

void MainWindow::_on_update_available(const QString& remote_version)
{
    const QString text = QStringLiteral("<b>A new version of %1 is available!</b><br><br>Current version: %2<br>"
                                        "New version: %3<br><br>Click <b>Download</b> to open the downloads page.")
                             .arg(QString::fromLatin1(APP_NAME), QString::fromLatin1(APP_VERSION), remote_version.toHtmlEscaped());
    services_.prompter->question(this, QStringLiteral("Update Available"), text, QStringLiteral("Download"), QStringLiteral("Dismiss"),
                                 true, Prompter::Default::Accept, [this](bool download) {
                                     if (download) services_.prompter->open_url(services_.download_page_url);
                                 });
}

void MainWindow::_on_no_update_manual()
{
    const QString version = QString::fromLatin1(APP_VERSION);
    report(EventKind::Status, QStringLiteral("You're up to date — version %1").arg(version));
    services_.prompter->message(this, Prompter::Icon::Information, QStringLiteral("No Updates Available"),
                                QStringLiteral("You are already running the latest version (%1).").arg(version));
}

void MainWindow::_on_update_check_failed(const QString& error)
{
    report(EventKind::Error, QStringLiteral("Update check failed: ") + error);
    services_.prompter->message(this, Prompter::Icon::Warning, QStringLiteral("Update Check Failed"),
                                QStringLiteral("Could not reach the update server.\n\n") + error);
}

void MainWindow::_show_about_dialog()
{
    services_.prompter->message(this, Prompter::Icon::Information, QStringLiteral("About %1").arg(QString::fromLatin1(APP_NAME)),
                                QStringLiteral("<h2>%1</h2><p><b>Version:</b> %2<br><b>Release date:</b> %3</p>"
                                               "<p>Real-time reaction telemetry software suite for the Quamo VORIN platform.</p>")
                                    .arg(QString::fromLatin1(APP_NAME), QString::fromLatin1(APP_VERSION),
                                         QString::fromLatin1(APP_VERSION_DATE)),
                                true);
}

}  // namespace vorin
