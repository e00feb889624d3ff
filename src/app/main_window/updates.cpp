// The About box (the update check is UpdateChecks').
#include "app/main_window.h"
#include "updates/update_checker.h"

namespace vorin {

// The body's three values go into a single arg() call, which fills %1 to %3 in one pass; with
// chained calls, a value containing something like %2 would itself be replaced. The body is HTML,
// the title plain text.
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
